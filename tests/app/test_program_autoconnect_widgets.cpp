// The `morvane` program itself on a prepared settings file holding one tunnel to the sshd fixture, whose
// host key is already known (so no question waits): an auto-connect tunnel comes up by itself and carries
// curl through its dynamic forwarding; the desktop entry's actions turn every tunnel on and off, handed
// from a later launch to the running process or carried out by a first launch; and quitting turns the
// tunnel off and ends the process, with a responsive server and with a frozen one.
#include "app/mainwindow/MainWindowController.h"
#include "app/store/MorvanePreferences.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "forwarding/MorvaneController.h"
#include "platform/brask/BraskCoreFinalize.h"
#include "platform/brask/BraskEngine.h"
#include "tests/support/MemoryProxyPasswordStore.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/QtWait.h"
#include "tests/support/SshdProfile.h"
#include "tests/support/StoredSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libssh/libssh.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>

#include <sys/wait.h>

namespace {

const QString program = QStringLiteral(MORVANE_PROGRAM);

// The program keeps its window's state once the window has settled after the launch showed it (a first
// launch writes it, a later one only if the window came up different): the settings once that is done.
std::optional<StoredSettings> settingsAtRest()
{
    const auto rest = 4 * MainWindowController::WindowStateSaveDelay;
    StoredSettings last = StoredSettings::read();
    QElapsedTimer unchanged;
    unchanged.start();
    const bool rested = waitUntil(
        [&] {
            const StoredSettings now = StoredSettings::read();
            if (!(now == last)) {
                last = now;
                unchanged.restart();
            }
            return last.bytes.contains(MainWindowController::WindowFrameKey.toUtf8())
                && unchanged.elapsed() >= rest.count();
        },
        60000);
    return rested ? std::optional(last) : std::nullopt;
}

// The desktop entry's action `name`: its command's arguments after the program's name.
QStringList desktopActionArguments(const QString &name)
{
    const QStringList lines = QString::fromUtf8(readWholeFile(QStringLiteral(MORVANE_DESKTOP_ENTRY))).split(u'\n');
    const qsizetype group = lines.indexOf(QStringLiteral("[Desktop Action %1]").arg(name));
    if (group < 0)
        return {};
    for (qsizetype i = group + 1; i < lines.size() && !lines[i].startsWith(u'['); ++i) {
        if (lines[i].startsWith(QStringLiteral("Exec="))) {
            QStringList command = lines[i].mid(5).split(u' ', Qt::SkipEmptyParts);
            if (command.value(0) != QStringLiteral("morvane"))
                return {};
            return command.mid(1);
        }
    }
    return {};
}

class ProgramWithTunnel : public testing::Test
{
protected:
    void SetUp() override
    {
        registerTunnelClasses();
        SshdFixture::Options options;
        options.hostKeyTypes = {QStringLiteral("ed25519")};
        sshd = std::make_unique<SshdFixture>(options);
        ASSERT_TRUE(sshd->start()) << qPrintable(sshd->log());
        ASSERT_TRUE(origin.start());
        origin.setFile(QStringLiteral("/file.bin"), body);

        // The program runs with this process's home: its key directory and settings are the ones written
        // here.
        auto *keys = BraskPrivateKeyContainer::sharedPrivateKeyContainer();
        const auto keyId = keys->importAtPath(sshd->clientKey(QStringLiteral("ed25519")));
        ASSERT_TRUE(keyId) << qPrintable(keyId.error().description);

        preferences = std::make_unique<MorvanePreferences>(nullptr, &passwords);
        preferences->setShowUpgradeNotes(false);
        preferences->updateModelVersionNumber();
        auto known = BraskKnownHostModel::initWithHostName(QStringLiteral("127.0.0.1"), sshd->port(), QString());
        known->setHost_key(sshd->hostKeyBase64(QStringLiteral("ed25519")));
        known->setHost_key_type(SSH_KEYTYPE_ED25519);
        preferences->addKnownHost(known);

        dynamicPort = freeLoopbackPort();
        ASSERT_NE(dynamicPort, 0);
        tunnel = std::make_shared<MorvaneController>();
        tunnel->setName(QStringLiteral("fixture"));
        pointProfileAtSshd(*tunnel, *sshd, *keyId);
        tunnel->setCheck_host_ip(false);
        auto rule = std::make_shared<BraskForwardingModel>();
        rule->setType(BraskForwardingModel::Dynamic);
        rule->setPort(dynamicPort);
        tunnel->setForwardings({rule});
        storeTunnel(false);

        ASSERT_TRUE(runtime.isValid());
        ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()).constData(), 1);
    }

    void TearDown() override
    {
        // A frozen server's sessions are let go, so the fixture can end them.
        if (sshd)
            for (pid_t session : sshd->sessionPids())
                ::kill(session, SIGCONT);
        unsetenv("XDG_RUNTIME_DIR");
    }

    void storeTunnel(bool autoConnect)
    {
        tunnel->setAuto_connect(autoConnect);
        preferences->setAllTunnels({tunnel});
    }

    QString log() const { return runtime.filePath(QStringLiteral("morvane.log")); }
    QString socketPath() const { return runtime.filePath(QStringLiteral("morvane.socket")); }

    // Starts the first instance and waits until it serves later launches.
    void startFirst(const QStringList &arguments = {})
    {
        ASSERT_TRUE(first.start(program, arguments, log()));
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(socketPath()) || !first.isRunning(); }));
        ASSERT_TRUE(first.isRunning()) << readWholeFile(log()).toStdString();
    }

    // One fetch through the tunnel's dynamic forwarding.
    bool carriesCurl()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1/file.bin").arg(origin.port());
        const QString proxy = QStringLiteral("127.0.0.1:%1").arg(dynamicPort);
        fetched = runProcess(QStringLiteral("curl"),
            {"-sS", "--max-time", "20", "--noproxy", "", "--socks5-hostname", proxy, url}, 30000);
        return fetched.ok() && fetched.out == body;
    }

    // Waits until the tunnel carries curl; until it has connected, its forwarding port refuses.
    bool waitUntilCarried()
    {
        return waitUntil([&] { return first.isRunning() && carriesCurl(); }, 60000);
    }

    bool portOpen() const { return tcpAccepts(QStringLiteral("127.0.0.1"), dynamicPort); }

    // Sends `signal` to the first instance; the quit it starts is timed from here.
    bool signalFirst(int signal)
    {
        sinceSignal.start();
        return ::kill(first.pid(), signal) == 0;
    }

    // Waits until the first instance ended, at most `deadline` after the signal; answers its exit code (-1:
    // killed by a signal, or still running at the deadline).
    int exitCodeWithin(std::chrono::milliseconds deadline)
    {
        if (!waitUntil([&] { return !first.isRunning(); }, int(deadline.count() - sinceSignal.elapsed())))
            return -1;
        const int status = first.exitStatus();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    int quitWithin(int signal, std::chrono::milliseconds deadline)
    {
        return signalFirst(signal) ? exitCodeWithin(deadline) : -1;
    }

    std::unique_ptr<SshdFixture> sshd;
    HttpOrigin origin;
    const QByteArray body = QByteArray(50000, 'y');
    MemoryProxyPasswordStore passwords;
    std::unique_ptr<MorvanePreferences> preferences;
    std::shared_ptr<MorvaneController> tunnel;
    quint16 dynamicPort = 0;
    QTemporaryDir runtime;
    ChildProcess first;
    QElapsedTimer sinceSignal;
    ProcessResult fetched;
};

TEST_F(ProgramWithTunnel, AStoredAutoConnectTunnelComesUpAndCarriesCurl)
{
    storeTunnel(true);
    startFirst();
    EXPECT_TRUE(waitUntilCarried()) << fetched.err.constData() << readWholeFile(log()).toStdString();
    EXPECT_EQ(quitWithin(SIGTERM, std::chrono::seconds(60)), 0) << readWholeFile(log()).toStdString();
}

TEST_F(ProgramWithTunnel, TheDesktopEntrysActionsAreHandedToTheRunningProcess)
{
    const QStringList turnAllOn = desktopActionArguments(QStringLiteral("turn-all-on"));
    const QStringList turnAllOff = desktopActionArguments(QStringLiteral("turn-all-off"));
    ASSERT_EQ(turnAllOn, QStringList{QStringLiteral("--turn-all-on")});
    ASSERT_EQ(turnAllOff, QStringList{QStringLiteral("--turn-all-off")});

    startFirst();
    EXPECT_FALSE(portOpen());

    ProcessResult later = runProcess(program, turnAllOn);
    EXPECT_TRUE(later.ok()) << later.exitCode << " " << later.err.toStdString();
    EXPECT_TRUE(waitUntilCarried()) << fetched.err.constData() << readWholeFile(log()).toStdString();

    later = runProcess(program, turnAllOff);
    EXPECT_TRUE(later.ok()) << later.exitCode << " " << later.err.toStdString();
    // Turned off: the forwarding stops listening and the server's session ends.
    EXPECT_TRUE(waitUntil([&] { return !portOpen() && sshd->sessionPids().isEmpty(); }, 60000))
        << readWholeFile(log()).toStdString();
    EXPECT_TRUE(first.isRunning());

    // Both flags at once are refused before anything is handed over.
    later = runProcess(program, turnAllOn + turnAllOff);
    EXPECT_NE(later.exitCode, 0);
    EXPECT_FALSE(portOpen());

    EXPECT_EQ(quitWithin(SIGTERM, std::chrono::seconds(60)), 0) << readWholeFile(log()).toStdString();
}

TEST_F(ProgramWithTunnel, AFirstLaunchCarriesOutItsOwnRequestAfterItsStartUp)
{
    startFirst({QStringLiteral("--turn-all-on")});
    EXPECT_TRUE(waitUntilCarried()) << fetched.err.constData() << readWholeFile(log()).toStdString();
    EXPECT_EQ(quitWithin(SIGINT, std::chrono::seconds(60)), 0) << readWholeFile(log()).toStdString();
}

TEST_F(ProgramWithTunnel, QuitWithAResponsiveServerDoesNotWaitForTheEnginesBoundAndWritesNothing)
{
    storeTunnel(true);
    startFirst();
    ASSERT_TRUE(waitUntilCarried()) << fetched.err.constData() << readWholeFile(log()).toStdString();
    const std::optional<StoredSettings> rested = settingsAtRest();
    ASSERT_TRUE(rested) << readWholeFile(log()).toStdString();
    const StoredSettings before = *rested;

    const qsizetype serverLogBefore = sshd->log().size();
    ASSERT_TRUE(signalFirst(SIGTERM));
    // The tunnel was turned off, not cut: the server records the client's own disconnect (a connection cut
    // when the process ends shows as "Connection closed" instead).
    ASSERT_TRUE(waitUntil([&] { return sshd->log().mid(serverLogBefore).contains("Received disconnect from"); }))
        << qPrintable(sshd->log()) << readWholeFile(log()).toStdString();
    // A quit that waited for the engine's drain bound sends that disconnect no sooner than the whole bound
    // after the signal, however fast the machine, so one that reached the server earlier did not wait for
    // it. The disconnect comes before the process's exit and its leak check, the slow part of a quit under
    // the sanitizers: what it takes on a loaded machine is a small part of the bound.
    EXPECT_LT(sinceSignal.elapsed(), std::chrono::milliseconds(BraskEngineDrainTimeout).count())
        << qPrintable(sshd->log()) << readWholeFile(log()).toStdString();
    // A quit that waited for the engine's whole bound would take all of it, so any deadline short of the
    // bound shows it did not; the one here leaves a loaded machine running the sanitizers most of the bound
    // for the quit itself (a second in a release build) and the process's exit with its leak check.
    EXPECT_EQ(exitCodeWithin(BraskCoreFinalizeTimeout() * 9 / 10), 0) << readWholeFile(log()).toStdString();
    EXPECT_FALSE(portOpen());
    EXPECT_TRUE(waitUntil([&] { return sshd->sessionPids().isEmpty(); }));
    const StoredSettings after = StoredSettings::read();
    EXPECT_TRUE(after == before) << "before (inode " << before.inode << "):\n"
                                 << before.bytes.toStdString() << "\nafter (inode " << after.inode << "):\n"
                                 << after.bytes.toStdString() << "\n"
                                 << readWholeFile(log()).toStdString();
}

TEST_F(ProgramWithTunnel, QuitWithAFrozenServerEndsWithinTheEnginesBound)
{
    storeTunnel(true);
    startFirst();
    ASSERT_TRUE(waitUntilCarried()) << fetched.err.constData() << readWholeFile(log()).toStdString();
    const QList<pid_t> sessions = sshd->sessionPids();
    ASSERT_FALSE(sessions.isEmpty());
    for (pid_t session : sessions)
        ASSERT_EQ(::kill(session, SIGSTOP), 0);
    // The window keeps its state a moment after it settled: what the quit must leave alone is the file
    // after that.
    const std::optional<StoredSettings> rested = settingsAtRest();
    ASSERT_TRUE(rested) << readWholeFile(log()).toStdString();
    const StoredSettings before = *rested;

    // The bound is what a frozen server can cost a quit at most, but under the sanitizers on a loaded machine
    // the process's own turn-off and exit add to it: the deadline guards against a quit that waits for the
    // server forever, not against a slow machine.
    EXPECT_EQ(quitWithin(SIGTERM, BraskCoreFinalizeTimeout() + std::chrono::seconds(45)), 0)
        << readWholeFile(log()).toStdString();
    EXPECT_FALSE(portOpen());
    const StoredSettings after = StoredSettings::read();
    EXPECT_TRUE(after == before) << "before (inode " << before.inode << "):\n"
                                 << before.bytes.toStdString() << "\nafter (inode " << after.inode << "):\n"
                                 << after.bytes.toStdString() << "\n"
                                 << readWholeFile(log()).toStdString();
}

} // namespace
