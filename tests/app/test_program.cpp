// The `morvane` program itself, started as a user starts it: one instance per user, a second launch
// that hands over to the first (or says why it could not), its arguments, closing the window, and quitting
// by menu shortcut and by SIGTERM.
#include "session/BraskPreferences.h"
#include "tests/support/Processes.h"
#include "tests/support/QtWait.h"
#include "tests/support/VirtualDisplay.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>

#include <sys/wait.h>

namespace {

const QString program = QStringLiteral(MORVANE_PROGRAM);

// The display and platform this process names, set aside while it lives: what the programs started
// meanwhile see is `display` as DISPLAY (unset when empty) and no platform of Qt's.
class DisplayEnvironment
{
public:
    explicit DisplayEnvironment(const QString &display = {})
    {
        for (const char *name : names)
            saved << (qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("WAYLAND_DISPLAY");
        if (display.isEmpty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", display.toLocal8Bit().constData(), 1);
    }
    ~DisplayEnvironment()
    {
        for (qsizetype i = 0; i < saved.size(); ++i) {
            if (saved[i])
                setenv(names[i], saved[i]->constData(), 1);
            else
                unsetenv(names[i]);
        }
    }
    DisplayEnvironment(const DisplayEnvironment &) = delete;
    DisplayEnvironment &operator=(const DisplayEnvironment &) = delete;

private:
    static constexpr const char *names[] = {"DISPLAY", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"};
    QList<std::optional<QByteArray>> saved;
};

// A running Morvane that refuses every request, as a Morvane of another version would: it holds the
// instance lock, serves the socket and answers "refused", keeping what it was asked.
class RefusingInstance
{
public:
    explicit RefusingInstance(const QString &runtime) : lock(runtime + QStringLiteral("/morvane.lock"))
    {
        lock.setStaleLockTime(0);
        locked = lock.tryLock(0) && server.listen(runtime + QStringLiteral("/morvane.socket"));
        QObject::connect(&server, &QLocalServer::newConnection, [this] {
            while (QLocalSocket *client = server.nextPendingConnection()) {
                QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] {
                    if (!client->canReadLine())
                        return;
                    requests << QString::fromUtf8(client->readLine()).trimmed();
                    client->write("refused\n");
                    client->disconnectFromServer();
                });
                QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }

    QLockFile lock;
    QLocalServer server;
    bool locked = false;
    QStringList requests;
};

class Program : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // The program runs with this process's home: a user who has read the upgrade notes, whose modal
        // alert would otherwise stand in front of the window these tests drive.
        BraskPreferences::sharedPreferences().setShowUpgradeNotes(false);
        ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
        // A runtime directory of its own, as the session gives every user.
        runtime = root.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1);
    }

    void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

    QString socketPath() const { return runtime + QStringLiteral("/morvane.socket"); }
    QString log(const QString &name) const { return root.filePath(name + QStringLiteral(".log")); }

    // Starts the first instance and waits until it serves later launches.
    void startFirst(ChildProcess &first, const QStringList &arguments = {})
    {
        ASSERT_TRUE(first.start(program, arguments, log(QStringLiteral("first"))));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socketPath()) || !first.isRunning(); }));
        ASSERT_TRUE(first.isRunning()) << readWholeFile(log(QStringLiteral("first"))).toStdString();
    }

    // Waits for a launch to end; answers its exit code (-1: killed by a signal, or still running).
    int waitForExit(ChildProcess &launch)
    {
        if (!waitUntil([&] { return !launch.isRunning(); }, 60000))
            return -1;
        const int status = launch.exitStatus();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    QTemporaryDir root;
    QString runtime;
};

TEST_F(Program, ASecondLaunchHandsOverAndExitsAndSigtermQuitsInOrder)
{
    ChildProcess first;
    startFirst(first);

    const ProcessResult second = runProcess(program, {});
    EXPECT_TRUE(second.ok()) << second.exitCode << " " << second.err.toStdString();
    EXPECT_TRUE(first.isRunning());
    // Only one process ever served the socket.
    EXPECT_TRUE(QFileInfo::exists(socketPath()));

    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(waitForExit(first), 0) << readWholeFile(log(QStringLiteral("first"))).toStdString();

    // With nobody running, the next launch is the first again.
    ChildProcess next;
    startFirst(next);
    ASSERT_EQ(::kill(next.pid(), SIGINT), 0);
    EXPECT_EQ(waitForExit(next), 0) << readWholeFile(log(QStringLiteral("first"))).toStdString();
}

TEST_F(Program, AnArgumentMorvaneDoesNotKnowIsRefusedAndQtsOwnStillWork)
{
    ChildProcess first;
    startFirst(first);
    const auto refused = [&](const QStringList &arguments, const QString &why) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const ProcessResult launch = runProcess(program, arguments);
        EXPECT_EQ(launch.exitCode, 2);
        const QString err = QString::fromUtf8(launch.err);
        EXPECT_TRUE(err.contains(why)) << launch.err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("Usage: morvane [--turn-all-on | --turn-all-off]")))
            << launch.err.toStdString();
    };
    // Refused before anything is handed to the running Morvane.
    refused({QStringLiteral("--turn-all-of")}, QStringLiteral("unknown argument “--turn-all-of”"));
    refused({QStringLiteral("--turn-all-off"), QStringLiteral("now")}, QStringLiteral("unknown argument “now”"));
    refused({QStringLiteral("--turn-all-on"), QStringLiteral("--turn-all-off")},
        QStringLiteral("choose one of --turn-all-on and --turn-all-off"));
    // Qt's own options, with their values, are Qt's.
    for (const QStringList &arguments : {QStringList{"-platform", "offscreen", "--turn-all-off"},
             QStringList{"-style", "Fusion"}, QStringList{"--turn-all-on", "-reverse"}}) {
        const ProcessResult launch = runProcess(program, arguments);
        EXPECT_TRUE(launch.ok()) << arguments.join(u' ').toStdString() << ": " << launch.err.toStdString();
    }

    refused({QStringLiteral("--turn-all-off"), QStringLiteral("-display")}, QStringLiteral("“-display” needs a value"));

    // Without any display (a script, a cron job): the request is still handed over, Qt's options included,
    // and a mistyped one still refused.
    {
        const DisplayEnvironment none;
        for (const QStringList &arguments : {QStringList{"--turn-all-off"},
                 QStringList{"-display", ":0", "--turn-all-off"}, QStringList{"--display", ":0"}}) {
            const ProcessResult headless = runProcess(program, arguments);
            EXPECT_TRUE(headless.ok()) << arguments.join(u' ').toStdString() << ": " << headless.exitCode << " "
                                       << headless.err.toStdString();
        }
        refused({QStringLiteral("--turn-all-of")}, QStringLiteral("unknown argument “--turn-all-of”"));
    }

    EXPECT_TRUE(first.isRunning());
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(waitForExit(first), 0) << readWholeFile(log(QStringLiteral("first"))).toStdString();
}

// A later launch whose display cannot be opened (a terminal left from an ended X session, a script run over
// SSH) still hands its request over, which needs no window. When the running Morvane refuses it, the
// standard error says so and the launch ends as the failure it is, not in Qt's abort.
TEST_F(Program, ALaterLaunchWhoseDisplayCannotBeOpenedStillHandsItsRequestOver)
{
    AbsentDisplay absent;
    const QString reserved = absent.reserve();
    ASSERT_TRUE(reserved.isEmpty()) << reserved.toStdString();

    ChildProcess first;
    ASSERT_NO_FATAL_FAILURE(startFirst(first));
    ProcessResult handedOver;
    {
        const DisplayEnvironment gone(absent.name());
        handedOver = runProcess(program, {QStringLiteral("--turn-all-off")});
    }
    EXPECT_TRUE(handedOver.ok()) << handedOver.exitCode << " " << handedOver.err.toStdString();
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(waitForExit(first), 0) << readWholeFile(log(QStringLiteral("first"))).toStdString();

    RefusingInstance running(runtime);
    ASSERT_TRUE(running.locked);
    ChildProcess later;
    {
        const DisplayEnvironment gone(absent.name());
        ASSERT_TRUE(later.start(program, {QStringLiteral("--turn-all-off")}, log(QStringLiteral("later"))));
    }
    const int status = waitForExit(later);
    const QString told = QString::fromUtf8(readWholeFile(log(QStringLiteral("later"))));
    EXPECT_EQ(status, EXIT_FAILURE) << later.exitStatus() << " " << told.toStdString();
    EXPECT_EQ(running.requests, QStringList{QStringLiteral("turn-all-off")});
    for (const QString &part : {QStringLiteral("The running Morvane refused the request."),
             QStringLiteral("It does not accept the request “turn-all-off”.")})
        EXPECT_TRUE(told.contains(part)) << told.toStdString();
}

// On a real X server: the window is closed with its menu shortcut and the process stays, a second launch
// brings the window back, and the Quit shortcut ends the process.
class ProgramOnX11 : public Program
{
protected:
    void SetUp() override
    {
        Program::SetUp();
        if (HasFatalFailure())
            return;
        xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        ASSERT_FALSE(xdotool.isEmpty()) << "xdotool is missing (scripts/deps test installs it)";
        const QString failure = display.start(root.path());
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    }

    void TearDown() override
    {
        display.stop();
        Program::TearDown();
    }

    ProcessResult xdo(const QStringList &arguments) { return runProcess(xdotool, arguments, 30000); }

    // The visible windows of the process `pid`.
    QStringList visibleWindowsOf(pid_t pid)
    {
        const ProcessResult found = xdo(
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)});
        return found.ok() ? QString::fromLatin1(found.out).trimmed().split(u'\n', Qt::SkipEmptyParts) : QStringList();
    }

    // The visible window titled "Morvane"; empty when there is none.
    QString visibleWindow()
    {
        const ProcessResult found = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--name"), QStringLiteral("^Morvane$")});
        return found.ok() ? QString::fromLatin1(found.out).trimmed().split(u'\n').first() : QString();
    }

    // Gives the window the keyboard and presses `keys` there.
    void press(const QString &window, const QString &keys)
    {
        ASSERT_TRUE(xdo({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window}).ok());
        ASSERT_TRUE(xdo({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys}).ok());
    }

    // A first launch with `arguments` shows its window; closing it with its menu shortcut leaves the process
    // running, a later launch with the same arguments brings the window back, and the Quit shortcut ends the
    // process. With `noDisplayNamed`, the launches run with neither DISPLAY nor a Qt platform set.
    void closeReopenAndQuit(const QStringList &arguments, bool noDisplayNamed)
    {
        std::optional<DisplayEnvironment> launching;
        const auto launch = [&](auto &&start) {
            if (noDisplayNamed)
                launching.emplace();
            start();
            launching.reset();
        };
        ChildProcess first;
        launch([&] { startFirst(first, arguments); });
        ASSERT_FALSE(HasFatalFailure());
        QString window;
        ASSERT_TRUE(waitUntil([&] { return !(window = visibleWindow()).isEmpty() || !first.isRunning(); }))
            << readWholeFile(log(QStringLiteral("first"))).toStdString();
        ASSERT_FALSE(window.isEmpty()) << readWholeFile(log(QStringLiteral("first"))).toStdString();

        press(window, QStringLiteral("ctrl+w"));
        ASSERT_TRUE(waitUntil([&] { return visibleWindow().isEmpty(); }));
        EXPECT_TRUE(first.isRunning());

        ProcessResult second;
        launch([&] { second = runProcess(program, arguments); });
        EXPECT_TRUE(second.ok()) << second.exitCode << " " << second.err.toStdString();
        ASSERT_TRUE(waitUntil([&] { return !(window = visibleWindow()).isEmpty(); }));

        press(window, QStringLiteral("ctrl+q"));
        EXPECT_EQ(waitForExit(first), 0) << readWholeFile(log(QStringLiteral("first"))).toStdString();
    }

    VirtualDisplay display;
    QString xdotool;
};

TEST_F(ProgramOnX11, CloseKeepsRunningReopenShowsAndQuitEnds)
{
    closeReopenAndQuit({}, false);
}

// Qt's -display names the display where the environment names none (a launch from a console or a session
// script): a first launch opens its window there, and a later one hands its request over.
TEST_F(ProgramOnX11, QtsDisplayOptionServesAFirstLaunchAndALaterOne)
{
    closeReopenAndQuit({QStringLiteral("-display"), QStringLiteral(":%1").arg(display.number())}, true);
}

// A running Morvane that refuses the request: here a peer that holds the instance lock and answers every
// request "refused", as a Morvane of another version would. The later launch says so in a window (started
// from a launcher, nobody reads the standard error) and ends with a failure once it is closed.
TEST_F(ProgramOnX11, ALaterLaunchThatCannotHandOverSaysSoInAWindow)
{
    RefusingInstance running(runtime);
    ASSERT_TRUE(running.locked);

    ChildProcess later;
    ASSERT_TRUE(later.start(program, {QStringLiteral("--turn-all-off")}, log(QStringLiteral("later"))));
    QStringList windows;
    ASSERT_TRUE(waitUntil([&] { return !(windows = visibleWindowsOf(later.pid())).isEmpty() || !later.isRunning(); }))
        << readWholeFile(log(QStringLiteral("later"))).toStdString();
    ASSERT_EQ(windows.size(), 1) << readWholeFile(log(QStringLiteral("later"))).toStdString();
    EXPECT_EQ(running.requests, QStringList{QStringLiteral("turn-all-off")});
    const QString told = QString::fromUtf8(readWholeFile(log(QStringLiteral("later"))));
    for (const QString &part : {QStringLiteral("The running Morvane refused the request."),
             QStringLiteral("It does not accept the request “turn-all-off”."),
             QStringLiteral("The tunnels were not turned off.")})
        EXPECT_TRUE(told.contains(part)) << told.toStdString();

    press(windows.first(), QStringLiteral("Return"));
    EXPECT_EQ(waitForExit(later), EXIT_FAILURE) << readWholeFile(log(QStringLiteral("later"))).toStdString();
}

// A Morvane that cannot serve its socket (here a folder with something in it stands where the socket
// belongs) says so in a window beside its main window: later launches cannot reach it.
TEST_F(ProgramOnX11, AMorvaneThatCannotServeLaterLaunchesSaysSo)
{
    ASSERT_TRUE(QDir().mkpath(socketPath() + QStringLiteral("/inside")));
    ChildProcess first;
    ASSERT_TRUE(first.start(program, {}, log(QStringLiteral("first"))));
    QStringList windows;
    ASSERT_TRUE(waitUntil([&] { return (windows = visibleWindowsOf(first.pid())).size() >= 2 || !first.isRunning(); }))
        << windows.size() << " " << readWholeFile(log(QStringLiteral("first"))).toStdString();
    EXPECT_EQ(windows.size(), 2);
    const QString logged = QString::fromUtf8(readWholeFile(log(QStringLiteral("first"))));
    EXPECT_TRUE(logged.contains(QStringLiteral("Cannot serve ") + socketPath())) << logged.toStdString();
    // The folder is someone else's: it stays.
    EXPECT_TRUE(QFileInfo(socketPath() + QStringLiteral("/inside")).isDir());

    // Quitting with the alert open ends cleanly.
    ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
    EXPECT_EQ(waitForExit(first), 0) << readWholeFile(log(QStringLiteral("first"))).toStdString();
}

} // namespace
