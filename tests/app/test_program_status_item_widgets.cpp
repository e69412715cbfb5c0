// The `morvane` program in icon mode 1 on a real X server with a system tray: the main window closes at
// launch and only the status item remains; an auto-connect tunnel to the sshd fixture carries curl; when
// sshd goes away the icon animates while the tunnel retries, and when it is back the tunnel connects again
// by itself; a second launch brings the main window.
#include "app/store/MorvanePreferences.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "forwarding/MorvaneController.h"
#include "tests/support/MemoryProxyPasswordStore.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/QtWait.h"
#include "tests/support/SshdProfile.h"
#include "tests/support/VirtualDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <libssh/libssh.h>

#include <csignal>
#include <cstdlib>
#include <utility>

namespace {

class ProgramStatusItem : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        importTool = QStandardPaths::findExecutable(QStringLiteral("import"));
        ASSERT_FALSE(trayer.isEmpty()) << "trayer is missing (scripts/deps test installs it)";
        ASSERT_FALSE(xdotool.isEmpty()) << "xdotool is missing (scripts/deps test installs it)";
        ASSERT_FALSE(importTool.isEmpty()) << "import is missing (scripts/deps test installs imagemagick)";

        const QString failure = display.start(root.path());
        ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();

        // The tray host: a panel at the top that embeds the icons of the system tray protocol.
        ASSERT_TRUE(tray.start(trayer,
            {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
                QStringLiteral("120"), QStringLiteral("--height"), QStringLiteral("32"), QStringLiteral("--tint"),
                QStringLiteral("0xe8e8e8"), QStringLiteral("--transparent"), QStringLiteral("true"),
                QStringLiteral("--alpha"), QStringLiteral("0")},
            log(QStringLiteral("trayer"))));
        ASSERT_TRUE(waitUntil([&] { return !(trayWindow = trayerWindow()).isEmpty() || !tray.isRunning(); }))
            << readWholeFile(log(QStringLiteral("trayer"))).toStdString();
        ASSERT_FALSE(trayWindow.isEmpty()) << "trayer ended with wait status " << tray.exitStatus() << ": "
                                           << readWholeFile(log(QStringLiteral("trayer"))).toStdString();

        runtime = root.filePath(QStringLiteral("runtime"));
        ASSERT_TRUE(QDir().mkpath(runtime));
        ASSERT_TRUE(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1);
    }

    void TearDown() override
    {
        unsetenv("XDG_RUNTIME_DIR");
        tray.stop();
        display.stop();
    }

    QString log(const QString &name) const { return root.filePath(name + QStringLiteral(".log")); }

    ProcessResult xdo(const QStringList &arguments) { return runProcess(xdotool, arguments, 30000); }

    QString trayerWindow()
    {
        const ProcessResult found
            = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"), "trayer"});
        return found.ok() ? QString::fromLatin1(found.out).trimmed().split(u'\n').first() : QString();
    }

    // The visible window titled "Morvane"; empty when there is none.
    QString visibleMainWindow()
    {
        const ProcessResult found = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--name"), QStringLiteral("^Morvane$")});
        return found.ok() ? QString::fromLatin1(found.out).trimmed().split(u'\n').first() : QString();
    }

    // The image the tray shows once it has stayed the same through three of the status item's half-second
    // readings; empty when it changed meanwhile (an animation) or the tray could not be read.
    QByteArray steadyTrayImage()
    {
        const QByteArray first = trayPixels();
        QElapsedTimer held;
        held.start();
        while (held.elapsed() < 1600) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(100);
            if (trayPixels() != first)
                return {};
        }
        return first;
    }

    // The pixels the tray shows now.
    QByteArray trayPixels()
    {
        const ProcessResult shot = runProcess(importTool,
            {QStringLiteral("-window"), trayWindow, QStringLiteral("-depth"), QStringLiteral("8"),
                QStringLiteral("rgb:-")},
            30000);
        return shot.ok() ? shot.out : QByteArray();
    }

    QTemporaryDir root;
    QString runtime;
    QString xdotool;
    QString importTool;
    QString trayWindow;
    VirtualDisplay display;
    ChildProcess tray;
};

TEST_F(ProgramStatusItem, IconModeOneKeepsOnlyTheStatusItemWhichFollowsTheTunnel)
{
    registerTunnelClasses();
    SshdFixture::Options options;
    options.hostKeyTypes = {QStringLiteral("ed25519")};
    SshdFixture sshd(options);
    ASSERT_TRUE(sshd.start()) << qPrintable(sshd.log());
    HttpOrigin origin;
    ASSERT_TRUE(origin.start());
    const QByteArray body(20000, 'z');
    origin.setFile(QStringLiteral("/file.bin"), body);

    // The program runs with this process's home: its key directory and settings are the ones written here.
    auto *keys = BraskPrivateKeyContainer::sharedPrivateKeyContainer();
    const auto keyId = keys->importAtPath(sshd.clientKey(QStringLiteral("ed25519")));
    ASSERT_TRUE(keyId) << qPrintable(keyId.error().description);
    MemoryProxyPasswordStore passwords;
    MorvanePreferences preferences(nullptr, &passwords);
    preferences.setShowUpgradeNotes(false);
    preferences.updateModelVersionNumber();
    preferences.setIconMode(1);
    auto known = BraskKnownHostModel::initWithHostName(QStringLiteral("127.0.0.1"), sshd.port(), QString());
    known->setHost_key(sshd.hostKeyBase64(QStringLiteral("ed25519")));
    known->setHost_key_type(SSH_KEYTYPE_ED25519);
    preferences.addKnownHost(known);

    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 dynamicPort = probe.serverPort();
    probe.close();
    auto tunnel = std::make_shared<MorvaneController>();
    tunnel->setName(QStringLiteral("fixture"));
    pointProfileAtSshd(*tunnel, sshd, *keyId);
    tunnel->setCheck_host_ip(false);
    tunnel->setAuto_connect(true);
    auto rule = std::make_shared<BraskForwardingModel>();
    rule->setType(BraskForwardingModel::Dynamic);
    rule->setPort(dynamicPort);
    tunnel->setForwardings({rule});
    preferences.setAllTunnels({tunnel});

    const QByteArray emptyTray = trayPixels();
    ASSERT_FALSE(emptyTray.isEmpty());

    ChildProcess program;
    ASSERT_TRUE(program.start(QStringLiteral(MORVANE_PROGRAM), {}, log(QStringLiteral("morvane"))));
    const auto programLog = [&] { return readWholeFile(log(QStringLiteral("morvane"))).toStdString(); };

    const QString url = QStringLiteral("http://127.0.0.1:%1/file.bin").arg(origin.port());
    const QString proxy = QStringLiteral("127.0.0.1:%1").arg(dynamicPort);
    ProcessResult fetched;
    const auto curlWorks = [&] {
        fetched = runProcess(QStringLiteral("curl"),
            {"-sS", "--max-time", "20", "--noproxy", "", "--socks5-hostname", proxy, url}, 30000);
        return fetched.ok() && fetched.out == body;
    };
    ASSERT_TRUE(waitUntil([&] { return !program.isRunning() || curlWorks(); }, 60000))
        << fetched.err.constData() << programLog();
    ASSERT_TRUE(program.isRunning()) << programLog();

    // The window opened and closed at launch: no window, an icon in the tray.
    EXPECT_TRUE(visibleMainWindow().isEmpty());
    // The status item shows the connected image. The item reads the tunnels' state every half second, so
    // the image curl's success is first seen with may still be the one before; the connected image is the
    // one that then stays through several readings. It has to stay through two such spells in a row: a
    // busy machine may hold the program's animation up for one.
    QByteArray connected;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QByteArray before = std::exchange(connected, steadyTrayImage());
            return !connected.isEmpty() && connected == before;
        },
        60000));
    EXPECT_NE(connected, emptyTray);

    // sshd goes away: the tunnel retries, and the icon cycles through its busy frames.
    sshd.stop();
    QSet<QByteArray> frames;
    ASSERT_TRUE(waitUntil(
        [&] {
            const QByteArray shown = trayPixels();
            if (!shown.isEmpty() && shown != connected)
                frames.insert(shown);
            return frames.size() >= 3;
        },
        60000))
        << frames.size() << programLog();
    EXPECT_FALSE(frames.contains(emptyTray));

    // sshd is back: a retry connects without anyone asking, curl works again, the connected image returns.
    ASSERT_TRUE(sshd.restart()) << qPrintable(sshd.log());
    EXPECT_TRUE(waitUntil([&] { return curlWorks(); }, 90000)) << fetched.err.constData() << programLog();
    // The animation stops on the connected image again.
    QByteArray settled;
    EXPECT_TRUE(waitUntil([&] { return (settled = steadyTrayImage()) == connected; }, 60000))
        << frames.contains(settled);
    EXPECT_TRUE(visibleMainWindow().isEmpty());

    // A second launch brings the main window and ends.
    const ProcessResult second = runProcess(QStringLiteral(MORVANE_PROGRAM), {});
    EXPECT_TRUE(second.ok()) << second.exitCode << " " << second.err.toStdString();
    EXPECT_TRUE(waitUntil([&] { return !visibleMainWindow().isEmpty(); }));
    EXPECT_TRUE(program.isRunning());

    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    EXPECT_TRUE(waitUntil([&] { return !program.isRunning(); }, 60000));
}

} // namespace
