// The `morvane` program itself, started as a user starts it: one instance per user, a second launch
// that hands over to the first, closing the window, and quitting by menu shortcut and by SIGTERM.
#include "session/BraskPreferences.h"
#include "tests/support/Processes.h"
#include "tests/support/QtWait.h"
#include "tests/support/VirtualDisplay.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

#include <sys/wait.h>

namespace {

const QString program = QStringLiteral(MORVANE_PROGRAM);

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
    void startFirst(ChildProcess &first)
    {
        ASSERT_TRUE(first.start(program, {}, log(QStringLiteral("first"))));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socketPath()) || !first.isRunning(); }));
        ASSERT_TRUE(first.isRunning()) << readWholeFile(log(QStringLiteral("first"))).toStdString();
    }

    // Waits for the first instance to end; answers its exit code (-1: killed by a signal, or still running).
    int waitForExit(ChildProcess &first)
    {
        if (!waitUntil([&] { return !first.isRunning(); }, 60000))
            return -1;
        const int status = first.exitStatus();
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

    VirtualDisplay display;
    QString xdotool;
};

TEST_F(ProgramOnX11, CloseKeepsRunningReopenShowsAndQuitEnds)
{
    ChildProcess first;
    startFirst(first);
    QString window;
    ASSERT_TRUE(waitUntil([&] { return !(window = visibleWindow()).isEmpty() || !first.isRunning(); }))
        << readWholeFile(log(QStringLiteral("first"))).toStdString();
    ASSERT_FALSE(window.isEmpty()) << readWholeFile(log(QStringLiteral("first"))).toStdString();

    press(window, QStringLiteral("ctrl+w"));
    ASSERT_TRUE(waitUntil([&] { return visibleWindow().isEmpty(); }));
    EXPECT_TRUE(first.isRunning());

    const ProcessResult second = runProcess(program, {});
    EXPECT_TRUE(second.ok()) << second.exitCode << " " << second.err.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !(window = visibleWindow()).isEmpty(); }));

    press(window, QStringLiteral("ctrl+q"));
    EXPECT_EQ(waitForExit(first), 0) << readWholeFile(log(QStringLiteral("first"))).toStdString();
}

} // namespace
