#include "app/AppDelegate.h"

#include "app/MorvaneApplicationMenus.h"

#include "app/mainwindow/MainWindowController.h"
#include "app/preferences/AboutPreferencesViewController.h"
#include "app/preferences/GeneralPreferencesViewController.h"
#include "app/preferences/PrivateKeysPreferencesViewController.h"
#include "app/preferences/TvPreferencesWindowController.h"
#include "app/sheet/SettingsPanelPresenter.h"
#include "app/status/MorvaneStatusController.h"
#include "app/store/BraskSmartGroup.h"
#include "app/store/MorvanePreferences.h"
#include "app/toolkit/TvBundle.h"
#include "app/toolkit/TvQtFileChooser.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "forwarding/MorvaneController.h"
#include "forwarding/TunnelTaskManger.h"
#include "platform/brask/BraskCoreFinalize.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/widgets/TvQtAlertRunner.h"
#include "session/BraskPreferences.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTimer>

AppDelegate::AppDelegate(MainWindowFactory mainWindowFactory, QObject *parent)
    : QObject(parent), m_mainWindowFactory(std::move(mainWindowFactory))
{
    if (!m_mainWindowFactory)
        m_mainWindowFactory = [this](TunnelTaskManger *queue) {
            auto controller = std::make_unique<MainWindowController>(queue);
            // The sheet's key import picks files as the Private Keys pane does.
            controller->setTunnelSheetPresenter(std::make_shared<SettingsPanelPresenter>(
                BraskPrivateKeyContainer::sharedPrivateKeyContainer(), m_fileChooser));
            return controller;
        };
    m_fileChooser = std::make_shared<TvQtFileChooser>();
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
    const auto migration = [keys] { return keys->migratePrivateKeyContainer(); };
    BraskPreferences::sharedPreferences().setKeyMigration(migration);
    MorvanePreferences::sharedPreferences().setKeyMigration(migration);

    m_tunnelTaskManager = TunnelTaskManger::sharedTunnelTaskManager();
    m_mainWindowController = m_mainWindowFactory(m_tunnelTaskManager);
    TvFillMenuBar(*m_mainWindowController->window()->menuBar(), [this] { return mainMenus(); });
    // The icon mode decides whether the window shows and whether there is a status item.
    m_statusController = std::make_unique<MorvaneStatusController>(MorvanePreferences::sharedPreferences(),
        m_tunnelTaskManager, m_mainWindowController.get(),
        MorvaneStatusApplication{
            [this] { openMainWindow(); }, [this] { openPreferencesWindow(); }, [this] { quit(); }});
    m_statusController->applicationDidFinishLaunching();
}

void AppDelegate::applicationWillTerminate()
{
    // The one thing not stored yet: a name or comment still being typed in the detail pane.
    if (m_mainWindowController)
        m_mainWindowController->commitEditing();
    turnOffAllTunnels();
    m_statusController.reset();
    m_preferencesWindowController.reset();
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
    if (request == TurnAllOnRequest)
        turnOnAllTunnels();
    else if (request == TurnAllOffRequest)
        turnOffAllTunnels();
    else
        return false;
    return true;
}

void AppDelegate::handleRequestAfterLaunch(const QString &request)
{
    // The launch shows what the settings ask for; only the other requests are left to carry out.
    if (request == ShowRequest || !m_mainWindowController)
        return;
    connect(
        m_mainWindowController.get(), &MainWindowController::didFinishLoading, this,
        [this, request] { handleRequest(request); }, Qt::SingleShotConnection);
}

void AppDelegate::openMainWindow()
{
    if (m_mainWindowController)
        m_mainWindowController->showWindow();
}

void AppDelegate::turnOnAllTunnels()
{
    if (m_mainWindowController)
        m_mainWindowController->turnOnAllTunnels();
}

void AppDelegate::turnOffAllTunnels()
{
    if (m_mainWindowController)
        m_mainWindowController->turnOffAllTunnels();
}

void AppDelegate::goToSmartGroup(const QString &searchText)
{
    openMainWindow();
    if (m_mainWindowController)
        m_mainWindowController->toggleSmartGroupWithSearchText(searchText);
}

TvPreferencesWindowController *AppDelegate::preferencesWindowController()
{
    if (!m_preferencesWindowController) {
        QList<TvPreferencePane *> panes{
            new GeneralPreferencesViewController(
                MorvanePreferences::sharedPreferences(), QSystemTrayIcon::isSystemTrayAvailable()),
            new PrivateKeysPreferencesViewController(
                BraskPrivateKeyContainer::sharedPrivateKeyContainer(), m_fileChooser),
            nullptr,
            new AboutPreferencesViewController(),
        };
        m_preferencesWindowController = std::make_unique<TvPreferencesWindowController>(
            panes, MorvanePreferences::sharedPreferences().userDefaults());
        // Dropped once the close has been handled; the next opening makes a new one.
        connect(
            m_preferencesWindowController.get(), &TvPreferencesWindowController::windowWillClose, this,
            [this] {
                if (m_preferencesWindowController && !m_preferencesWindowController->window()->isVisible())
                    m_preferencesWindowController.reset();
            },
            Qt::QueuedConnection);
    }
    return m_preferencesWindowController.get();
}

void AppDelegate::openPreferencesWindow()
{
    preferencesWindowController()->showWindow();
}

void AppDelegate::openAboutWindow()
{
    preferencesWindowController()->selectControllerAtIndex(3);
    QTimer::singleShot(0, this, [this] { openPreferencesWindow(); });
}

void AppDelegate::importPrivateKey()
{
    openPreferencesWindow();
    preferencesWindowController()->selectControllerAtIndex(1);
    QTimer::singleShot(0, this, [this] {
        if (!m_preferencesWindowController)
            return;
        if (auto *keys = qobject_cast<PrivateKeysPreferencesViewController *>(
                m_preferencesWindowController->selectedViewController()))
            keys->importPrivateKey();
    });
}

void AppDelegate::quit()
{
    // exit(), not quit(): it ends every event loop at once, an open alert's included, and no window can
    // refuse it.
    QCoreApplication::exit(0);
}

QList<TvMenuDescription> AppDelegate::mainMenus()
{
    MorvaneApplicationMenuState state;
    state.links = m_supportLinks;
    if (MainWindowController *window = m_mainWindowController.get()) {
        state.window = window->actionState();
        for (const auto &tunnel : window->selectedTunnels())
            state.selectedNames << tunnel->name();
        state.hasTunnels = !window->preferences().allTunnels().isEmpty();
        for (const auto &group : window->preferences().smartGroups())
            state.smartGroups.append({group->smartgroup_name(), group->search_text()});
    }

    MorvaneApplicationMenuActions run;
    run.windowAction = [this](MainWindowAction action) {
        if (m_mainWindowController)
            m_mainWindowController->runAction(action);
    };
    run.importPrivateKey = [this] { importPrivateKey(); };
    run.openPreferences = [this] { openPreferencesWindow(); };
    run.openAbout = [this] { openAboutWindow(); };
    run.turnOnAllTunnels = [this] { turnOnAllTunnels(); };
    run.turnOffAllTunnels = [this] { turnOffAllTunnels(); };
    run.closeWindow = [] {
        if (QWidget *window = QApplication::activeWindow())
            window->close();
    };
    run.quit = [this] { quit(); };
    run.goToSmartGroup = [this](const QString &searchText) { goToSmartGroup(searchText); };
    run.openUrl = [](const QUrl &url) { MorvaneSupportLinks::open(url); };
    return MorvaneApplicationMenus::describe(state, run);
}
