/*
 * Checks the application's start-up and process-level behaviour. A suite-wide fixture runs the
 * whole launch once, after making the data look like an older user's. A probe filled from inside
 * the main-window factory records what was in place when the window was built, and later tests
 * share that launched delegate and its window. Separate tests cover the watcher that turns
 * termination signals into quit calls on the main thread, and the single-instance lock and local
 * socket through which a later process hands a request to the first. The last tests cover the
 * alert texts shown when that hand-off fails.
 */
#include "app/AppDelegate.h"
#include "app/MorvaneLaunchAlerts.h"
#include "app/MorvaneProcess.h"
#include "app/MorvaneQuitSignals.h"
#include "app/MorvaneSingleInstance.h"
#include "app/mainwindow/MainWindowController.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "forwarding/MorvaneController.h"
#include "forwarding/TunnelTaskManger.h"
#include "platform/model/BraskModelArchiver.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "platform/widgets/TvQtAlertRunner.h"
#include "session/BraskPreferences.h"
#include "session/TvMMLogger.h"
#include "tests/Ordax/TestKeys.h"
#include "tests/support/QtWait.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What the main window's start-up found when it decoded the stored tunnels.
struct LaunchProbe
{
    // Filled by the factory below: whether it ran, the log text of the decoded tunnel, the class
    // name of the decoded model, and the question runner in place at that moment.
    bool ran = false;
    QString logHeader;
    QString tunnelClass;
    std::shared_ptr<TvAlertRunner> runner;
};

// The whole launch runs once per test process, as it does once per application process.
class Launch : public testing::Test
{
protected:
    // Order matters here. The key and the removed model version must be in place before launch so
    // the data upgrade has something to copy. The application names and the question runner are
    // cleared first, so the launch test can show that process preparation set them.
    static void SetUpTestSuite()
    {
        keys = std::make_unique<QTemporaryDir>();
        // Generates an ed25519 key in a temporary directory. Its path is kept for the hash check
        // in the upgrade test.
        oldKey = TestKeys::generate(keys->path(), QStringLiteral("id_old"), QStringLiteral("ed25519"));
        // A user of an older version: a key in the old key directory, and data never upgraded.
        const QString oldDirectory = QDir::homePath() + QStringLiteral("/.ssh/identities");
        QDir().mkpath(oldDirectory);
        QFile::copy(oldKey, oldDirectory + QStringLiteral("/id_old"));
        TvUserDefaults::standardUserDefaults().removeValue(QStringLiteral("model_version"));

        // A fresh process: no names, no runner, until the process entry sets them up.
        QCoreApplication::setApplicationName(QString());
        QCoreApplication::setOrganizationName(QString());
        TvQuestionQueue::shared().setRunner(nullptr);
        // Prepares the process before any delegate exists, which is what gives the names and
        // runner their values.
        MorvanePrepareProcess();
        // A user who has read the upgrade notes: their application-modal alert would wait for a person.
        BraskPreferences::sharedPreferences().setShowUpgradeNotes(false);

        // The delegate is given a factory for the main window. The factory decodes one stored
        // tunnel record and records its class, its log text and the question runner before it
        // builds the window.
        delegate = std::make_unique<AppDelegate>([](TunnelTaskManger *queue) {
            // The main window's start-up decodes the stored tunnels and may turn them on.
            const QByteArray stored = R"([{"$class": "TsTunnel", "$version": 0, "name": "stored"}])";
            const BraskUnarchivedModels decoded = BraskModelArchiver::unarchiveModels(stored);
            probe.ran = true;
            if (!decoded.models.isEmpty()) {
                probe.tunnelClass = QString::fromLatin1(decoded.models[0]->metaObject()->className());
                // Only a tunnel controller has a logger, so the log text is read only when the
                // cast succeeds; otherwise it stays empty and the header check in the launch test
                // fails.
                if (auto tunnel = std::dynamic_pointer_cast<MorvaneController>(decoded.models[0]))
                    probe.logHeader = tunnel->logger()->logsString();
            }
            probe.runner = TvQuestionQueue::shared().runner();
            return std::make_unique<MainWindowController>(queue);
        });
        // Finishing the launch builds the main window through the factory above, so the probe is
        // filled before any test of the suite runs.
        delegate->applicationDidFinishLaunching();
    }

    // Destroys the delegate first, then clears the runner and removes the key directory.
    static void TearDownTestSuite()
    {
        delegate.reset();
        TvQuestionQueue::shared().setRunner(nullptr);
        keys.reset();
    }

    // Looked up through the delegate each time, so a test can see whether the same window object
    // is kept.
    static QMainWindow *mainWindow() { return delegate->mainWindowController()->window(); }

    // Static, so the results of the single launch outlive each test object and every test of the
    // suite reads the same probe, delegate and window.
    static inline LaunchProbe probe;
    static inline std::unique_ptr<AppDelegate> delegate;
    static inline std::unique_ptr<QTemporaryDir> keys;
    static inline QString oldKey;
};

TEST_F(Launch, NamesModelClassesAndTheQuestionRunnerComeBeforeTheMainWindow)
{
    // Every later check here depends on the factory having run during the launch.
    ASSERT_TRUE(probe.ran);
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Morvane"));
    // A record stored under the class name TsTunnel must decode to the tunnel controller class,
    // which requires the class mapping to be registered before the window is built.
    EXPECT_EQ(probe.tunnelClass, QStringLiteral("MorvaneController"));
    EXPECT_TRUE(probe.logHeader.contains(QStringLiteral("#Software:\tMorvane"))) << probe.logHeader.toStdString();
    ASSERT_TRUE(probe.runner);
    // The runner set before the window is the Qt alert runner, not null.
    EXPECT_TRUE(std::dynamic_pointer_cast<TvQtAlertRunner>(probe.runner));
    // The delegate's task manager is the shared one, not a separate instance.
    EXPECT_EQ(delegate->tunnelTaskManager(), TunnelTaskManger::sharedTunnelTaskManager());
}

TEST_F(Launch, ShowsTheMainWindowWithItsMenusAndIcon)
{
    QMainWindow *window = mainWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Morvane"));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_NE(window->findChild<QWidget *>(QStringLiteral("tunnelTableView")), nullptr);

    // Three menus in a fixed order. Entries are found by object name, and the quit and
    // close-window entries carry Ctrl+Q and Ctrl+W.
    const QList<TvMenuDescription> menus = delegate->mainMenus();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0].objectName, QStringLiteral("fileMenu"));
    EXPECT_NE(menus[0].item(QStringLiteral("preferencesAction")), nullptr);
    EXPECT_NE(menus[0].item(QStringLiteral("importPrivateKeyAction")), nullptr);
    EXPECT_EQ(menus[1].objectName, QStringLiteral("goToSmartGroupMenu"));
    EXPECT_EQ(menus[2].objectName, QStringLiteral("helpMenu"));
    EXPECT_NE(menus[2].item(QStringLiteral("aboutAction")), nullptr);
    const TvMenuItemDescription *quit = menus[0].item(QStringLiteral("quitAction"));
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut, QKeySequence(QStringLiteral("Ctrl+Q")));
    const TvMenuItemDescription *close = menus[0].item(QStringLiteral("closeWindowAction"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->shortcut, QKeySequence(QStringLiteral("Ctrl+W")));
    EXPECT_NE(window->menuBar()->findChild<QAction *>(QStringLiteral("quitAction")), nullptr);
}

TEST_F(Launch, ClosingTheWindowKeepsTheProcessAndAReopenShowsIt)
{
    QMainWindow *window = mainWindow();
    window->show();
    // Closing hides the window without ending the application, because quitting when the last
    // window closes is turned off.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    window->close();
    EXPECT_FALSE(window->isVisible());
    // The window is kept, not destroyed.
    EXPECT_EQ(mainWindow(), window);

    // A request the delegate knows returns true and shows the hidden window again; an unknown name
    // is refused with false.
    EXPECT_TRUE(delegate->handleRequest(AppDelegate::ShowRequest));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(delegate->handleRequest(QStringLiteral("format-disk")));
}

TEST_F(Launch, TheQuitMenuItemEndsTheEventLoopEvenUnderAnOpenAlert)
{
    QAction *quit = mainWindow()->menuBar()->findChild<QAction *>(QStringLiteral("quitAction"));
    ASSERT_NE(quit, nullptr);
    TvQtAlertRunner runner;
    std::optional<TvAlertResult> answer;
    // The outer timer runs once exec starts. It queues the quit trigger and then opens a modal
    // alert, whose own loop picks the trigger up. So exec returning 0, with the alert answered as
    // cancelled, shows that quit ends both loops.
    QTimer::singleShot(0, [&] {
        // Chosen while an alert waits in its own loop: every loop ends.
        QTimer::singleShot(0, quit, &QAction::trigger);
        TvAlert alert;
        alert.messageText = QStringLiteral("An open question");
        alert.buttons = {QStringLiteral("OK")};
        answer = runner.runModal(alert);
    });
    EXPECT_EQ(QApplication::exec(), 0);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->cancelled);
}

TEST_F(Launch, TheDataUpgradeCopiesOldKeysThroughTheKeyStore)
{
    // Copied keys are expected under the store's container path, keeping their file name.
    BraskPrivateKeyContainer *store = BraskPrivateKeyContainer::sharedPrivateKeyContainer();
    const QString copied = store->containerPath() + QStringLiteral("/id_old");

    // The main window's load runs the upgrade once the event loop runs.
    EXPECT_TRUE(waitUntil([] {
        return BraskPreferences::sharedPreferences().modelVersionNumber() == BraskPreferences::CurrentModelVersion;
    }));
    ASSERT_TRUE(QFile::exists(copied));
    // The user's file stays where it was.
    EXPECT_TRUE(QFile::exists(QDir::homePath() + QStringLiteral("/.ssh/identities/id_old")));
    store->refreshCache();
    // The store is expected to index the key by the lowercase hex SHA-1 of the key file's bytes.
    const QString id
        = QString::fromLatin1(QCryptographicHash::hash(TestKeys::readAll(oldKey), QCryptographicHash::Sha1).toHex());
    ASSERT_NE(store->privateKeyWithId(id), nullptr);
    EXPECT_EQ(store->privateKeyWithId(id)->key_name(), QStringLiteral("id_old"));
}

// ---------------------------------------------------------------- quit signals

TEST(QuitSignals, TermIntAndHupQuitOnTheMainThread)
{
    // For each of SIGTERM, SIGINT and SIGHUP, a watcher lives inside a block so that its
    // destructor runs before the counts are checked. Its callback must run on the application's
    // main thread.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        int quits = 0;
        {
            MorvaneQuitSignals watcher([&] {
                EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
                ++quits;
            });
            ASSERT_TRUE(watcher.isWatching());
            // A second watcher is refused while one watches.
            EXPECT_FALSE(MorvaneQuitSignals([] {}).isWatching());
            // Raising twice while watching checks that a burst of signals yields one or two quit
            // calls.
            std::raise(signal);
            std::raise(signal);
            EXPECT_TRUE(waitUntil([&] { return quits > 0; })) << signal;
            // Lets a second queued call arrive before the watcher is destroyed.
            QCoreApplication::processEvents();
        }
        // Coalesced into one request or two, never lost.
        EXPECT_GE(quits, 1) << signal;
        EXPECT_LE(quits, 2) << signal;
    }
    // The previous handler is back.
    struct sigaction current = {};
    ::sigaction(SIGTERM, nullptr, &current);
    // After the last watcher is gone, SIGTERM's handler is the default again.
    EXPECT_EQ(current.sa_handler, SIG_DFL);
}

// ---------------------------------------------------------------- single instance

class SingleInstance : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(directory.isValid()); }
    QTemporaryDir directory;
};

// The first instance takes the lock and listens. Its callback records every request but accepts
// only "show", so the later instance sees Done for that and Refused, with a quoted message, for
// anything else. The socket file must also give group and others no read or write access.
TEST_F(SingleInstance, ALaterProcessHandsItsRequestToTheFirst)
{
    MorvaneSingleInstance first(directory.path());
    ASSERT_EQ(first.acquire(), MorvaneSingleInstance::Role::First);
    QStringList received;
    ASSERT_TRUE(first.listen([&](const QString &request) {
        received << request;
        return request == QLatin1String("show");
    }));
    // The socket is the user's alone.
    EXPECT_FALSE(QFileInfo(first.socketPath())
                     .permissions()
                     .testAnyFlags(QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));

    MorvaneSingleInstance later(directory.path());
    ASSERT_EQ(later.acquire(), MorvaneSingleInstance::Role::Later);
    EXPECT_EQ(later.handOff(QStringLiteral("show")), MorvaneSingleInstance::HandOff::Done);
    EXPECT_EQ(later.handOff(QStringLiteral("dance")), MorvaneSingleInstance::HandOff::Refused);
    EXPECT_EQ(later.errorString(), QStringLiteral("It does not accept the request “dance”."));
    EXPECT_EQ(received, (QStringList{QStringLiteral("show"), QStringLiteral("dance")}));
}

// A third object that never took the lock tries to listen on the same path. Its failure must leave
// the first socket serving, which the later hand-off reaching the first callback exactly once
// proves.
TEST_F(SingleInstance, OnlyTheHolderOfTheLockReplacesTheSocket)
{
    MorvaneSingleInstance first(directory.path());
    ASSERT_EQ(first.acquire(), MorvaneSingleInstance::Role::First);
    int served = 0;
    ASSERT_TRUE(first.listen([&](const QString &) { return ++served > 0; }));

    // A process that could not take the lock (it went on unguarded) leaves the running one's socket alone,
    // and says that it cannot serve.
    MorvaneSingleInstance unguarded(directory.path());
    EXPECT_FALSE(unguarded.listen([](const QString &) { return true; }));
    EXPECT_FALSE(unguarded.errorString().isEmpty());
    // The failure text is expected to be the instance's own wording rather than one beginning with
    // the Qt class name.
    EXPECT_FALSE(unguarded.errorString().startsWith(QStringLiteral("QLocalServer")))
        << unguarded.errorString().toStdString();
    MorvaneSingleInstance later(directory.path());
    ASSERT_EQ(later.acquire(), MorvaneSingleInstance::Role::Later);
    EXPECT_EQ(later.handOff(QStringLiteral("show")), MorvaneSingleInstance::HandOff::Done);
    EXPECT_EQ(served, 1);
}

// In the hand-off failure alert, the reason passed as the third argument leads the informative
// text, followed by advice that depends on the outcome. Every case has a single OK button, which
// is also the cancel button.
TEST(SingleInstanceTexts, WhatALaterLaunchAndAnUnreachableMorvaneTell)
{
    const struct
    {
        MorvaneSingleInstance::HandOff outcome;
        QString request;
        QString message;
        QString informative;
    } rows[] = {
        {MorvaneSingleInstance::HandOff::NoAnswer, AppDelegate::TurnAllOffRequest,
            "Morvane is already running but does not answer.",
            "WHY It has not turned the tunnels off.\n\nIf it stays this way, end the running Morvane (with your "
            "desktop's system monitor, for example), then start Morvane again."},
        {MorvaneSingleInstance::HandOff::NoAnswer, AppDelegate::TurnAllOnRequest,
            "Morvane is already running but does not answer.",
            "WHY It has not turned the tunnels on.\n\nIf it stays this way, end the running Morvane (with your "
            "desktop's system monitor, for example), then start Morvane again."},
        {MorvaneSingleInstance::HandOff::Refused, AppDelegate::ShowRequest, "The running Morvane refused the request.",
            "WHY Its window was not shown.\n\nIt may be another version of Morvane: quit it, then start Morvane "
            "again."},
    };
    for (const auto &row : rows) {
        const TvAlert alert = MorvaneHandOffFailedAlert(row.outcome, row.request, QStringLiteral("WHY"));
        EXPECT_EQ(alert.messageText, row.message);
        EXPECT_EQ(alert.informativeText, row.informative);
        EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("OK")});
        EXPECT_EQ(alert.cancelButton, 0);
    }
    // The unreachable alert puts the socket path and the error into its informative text.
    const TvAlert unreachable = MorvaneUnreachableAlert(QStringLiteral("/run/user/1/morvane.socket"), "Address in use");
    EXPECT_EQ(unreachable.messageText, QStringLiteral("Starting Morvane again will not reach this Morvane."));
    EXPECT_TRUE(unreachable.informativeText.startsWith(
        QStringLiteral("Morvane could not serve /run/user/1/morvane.socket: Address in use. ")))
        << unreachable.informativeText.toStdString();
}

TEST_F(SingleInstance, ALaterProcessWaitsForAFirstThatIsStillStarting)
{
    MorvaneSingleInstance first(directory.path());
    ASSERT_EQ(first.acquire(), MorvaneSingleInstance::Role::First);
    bool shown = false;
    // The first listens only once the later one is already trying.
    QTimer::singleShot(200, [&] { first.listen([&](const QString &) { return shown = true; }); });
    MorvaneSingleInstance later(directory.path());
    EXPECT_EQ(later.handOff(QStringLiteral("show")), MorvaneSingleInstance::HandOff::Done);
    EXPECT_TRUE(shown);
}

TEST_F(SingleInstance, NoAnswerFromAHolderThatNeverListens)
{
    MorvaneSingleInstance first(directory.path());
    ASSERT_EQ(first.acquire(), MorvaneSingleInstance::Role::First);
    MorvaneSingleInstance later(directory.path());
    EXPECT_EQ(later.acquire(), MorvaneSingleInstance::Role::Later);
    // The expected texts give the wait in whole seconds: 300 ms reads as 1 second and 1500 ms as
    // 2.
    EXPECT_EQ(later.handOff(QStringLiteral("show"), std::chrono::milliseconds(300)),
        MorvaneSingleInstance::HandOff::NoAnswer);
    EXPECT_EQ(
        later.errorString(), QStringLiteral("Nothing took the request at %1 within 1 second.").arg(later.socketPath()));

    // Nor from a server that never answers.
    QLocalServer silent;
    // A plain local server now holds the path but never reads or replies, so the hand-off times
    // out again.
    ASSERT_TRUE(silent.listen(later.socketPath()));
    EXPECT_EQ(later.handOff(QStringLiteral("show"), std::chrono::milliseconds(1500)),
        MorvaneSingleInstance::HandOff::NoAnswer);
    EXPECT_EQ(later.errorString(), QStringLiteral("It did not answer within 2 seconds."));

    // Nor from one that hangs up without a word.
    QObject::connect(&silent, &QLocalServer::newConnection, [&] {
        // Each connection is closed as soon as it arrives, so the hand-off reports the dropped
        // connection instead of a timeout.
        while (QLocalSocket *client = silent.nextPendingConnection()) {
            client->disconnectFromServer();
            client->deleteLater();
        }
    });
    EXPECT_EQ(later.handOff(QStringLiteral("show")), MorvaneSingleInstance::HandOff::NoAnswer);
    EXPECT_EQ(later.errorString(), QStringLiteral("It ended the connection without answering."));
}

TEST_F(SingleInstance, TheLockAndSocketOfADeadProcessAreTakenOver)
{
    // A lock file naming a process that is gone, and its socket file left behind.
    const pid_t gone = [] {
        // The child exits at once and is reaped, so its process id names no running process.
        const pid_t child = fork();
        if (child == 0)
            _exit(0);
        int status = 0;
        waitpid(child, &status, 0);
        return child;
    }();
    MorvaneSingleInstance instance(directory.path());
    // A lock file holding the gone process id, a name and this host's name, one per line.
    ASSERT_TRUE(writeWholeFile(instance.lockPath(),
        QByteArray::number(gone) + "\nmorvane\n" + QSysInfo::machineHostName().toUtf8() + "\n", 0644));
    {
        // A socket file nobody serves any more, as a crash leaves it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(instance.socketPath());
        // The strict less-than leaves room for the terminating zero, which the zeroed address
        // already supplies.
        ASSERT_LT(size_t(path.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        // Binding creates the socket file; closing without unlinking leaves it on disk with
        // nothing listening.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(fd);
    }
    // The dead holder's lock and the leftover socket file must not stop this instance from
    // becoming first and serving.
    ASSERT_EQ(instance.acquire(), MorvaneSingleInstance::Role::First);
    ASSERT_TRUE(instance.listen([](const QString &) { return true; }));
    MorvaneSingleInstance later(directory.path());
    EXPECT_EQ(later.acquire(), MorvaneSingleInstance::Role::Later);
    EXPECT_EQ(later.handOff(QStringLiteral("show")), MorvaneSingleInstance::HandOff::Done);
}

TEST_F(SingleInstance, AnOverlongRequestIsDropped)
{
    MorvaneSingleInstance first(directory.path());
    ASSERT_EQ(first.acquire(), MorvaneSingleInstance::Role::First);
    int requests = 0;
    ASSERT_TRUE(first.listen([&](const QString &) { return ++requests > 0; }));
    QLocalSocket client;
    client.connectToServer(first.socketPath());
    ASSERT_TRUE(waitUntil([&] { return client.state() == QLocalSocket::ConnectedState; }));
    // Sends 4096 bytes of one character. The server is expected to hang up and never pass them to
    // the callback.
    client.write(QByteArray(4096, 'x'));
    EXPECT_TRUE(waitUntil([&] { return client.state() == QLocalSocket::UnconnectedState; }));
    EXPECT_EQ(requests, 0);
}

} // namespace
