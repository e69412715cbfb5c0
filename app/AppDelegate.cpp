#include "app/AppDelegate.h"

#include "app/mainwindow/MainWindowController.h"
#include "app/store/MorvanePreferences.h"
#include "app/toolkit/TvBundle.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "forwarding/TunnelTaskManger.h"
#include "platform/brask/BraskCoreFinalize.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/widgets/TvQtAlertRunner.h"
#include "session/BraskPreferences.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

AppDelegate::AppDelegate(MainWindowFactory mainWindowFactory, QObject *parent)
    : QObject(parent), m_mainWindowFactory(std::move(mainWindowFactory))
{
    if (!m_mainWindowFactory)
        m_mainWindowFactory = [](TunnelTaskManger *queue) { return std::make_unique<MainWindowController>(queue); };
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching()
{
    // Host-key questions and credential prompts of engine threads are shown by the question queue's
    // runner; without one each would answer "cancelled". Questions that belong to no window are
    // application-modal. In place before anything can connect.
    TvQuestionQueue::shared().setRunner(std::make_shared<TvQtAlertRunner>());
    // Closing the last window leaves the process running; only Quit ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    TvKitLoadBundle();
    WarmUpPanelNibPaths();

    BraskPrivateKeyContainer *keys = BraskPrivateKeyContainer::sharedPrivateKeyContainer();
    keys->refreshCache();
    // The one-time data upgrade copies the keys of older versions into the key directory through the
    // key store; without this it would mark the data upgraded and leave the old keys behind.
    // The main window runs it on the application's store, which is a store object of its own.
    const auto migration = [keys] { keys->migratePrivateKeyContainer(); };
    BraskPreferences::sharedPreferences().setKeyMigration(migration);
    MorvanePreferences::sharedPreferences().setKeyMigration(migration);

    m_tunnelTaskManager = TunnelTaskManger::sharedTunnelTaskManager();
    m_mainWindowController = m_mainWindowFactory(m_tunnelTaskManager);
    TvFillMenuBar(*m_mainWindowController->window()->menuBar(), mainMenus());
    m_mainWindowController->showWindow();
}

void AppDelegate::applicationWillTerminate()
{
    m_mainWindowController.reset();
    // Open questions are answered "cancelled", sessions are asked to disconnect, and the wait for their
    // threads is bounded, so a frozen server cannot hold the quit.
    m_engineFinalised = BraskCoreFinalize();
    TvQuestionQueue::shared().setRunner(nullptr);
}

bool AppDelegate::applicationShouldHandleReopen()
{
    openMainWindow();
    return true;
}

bool AppDelegate::handleRequest(const QString &request)
{
    if (request == ShowRequest)
        return applicationShouldHandleReopen();
    return false;
}

void AppDelegate::openMainWindow()
{
    if (m_mainWindowController)
        m_mainWindowController->showWindow();
}

void AppDelegate::quit()
{
    // exit(), not quit(): it ends every event loop at once, an open alert's included, and no window can
    // refuse it.
    QCoreApplication::exit(0);
}

QList<TvMenuDescription> AppDelegate::mainMenus()
{
    TvMenuDescription file;
    file.title = QStringLiteral("&File");
    file.objectName = QStringLiteral("fileMenu");

    TvMenuItemDescription close;
    close.title = QStringLiteral("&Close Window");
    close.objectName = QStringLiteral("closeWindowAction");
    close.shortcut = QKeySequence(QStringLiteral("Ctrl+W"));
    close.action = [] {
        if (QWidget *window = QApplication::activeWindow())
            window->close();
    };

    TvMenuItemDescription quitItem;
    quitItem.title = QStringLiteral("&Quit Morvane");
    quitItem.objectName = QStringLiteral("quitAction");
    quitItem.shortcut = QKeySequence(QStringLiteral("Ctrl+Q"));
    quitItem.action = [this] { quit(); };

    file.items = {close, TvMenuItemDescription::separator(), quitItem};
    return {file};
}
