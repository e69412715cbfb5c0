// The `morvane` program itself on a prepared settings file: an auto-connect tunnel to the sshd fixture,
// whose host key is already known (so no question waits), comes up by itself and carries curl through
// its dynamic forwarding.
#include "app/store/MorvanePreferences.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "forwarding/MorvaneController.h"
#include "tests/support/MemoryProxyPasswordStore.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/QtWait.h"
#include "tests/support/SshdProfile.h"

#include <QDir>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <libssh/libssh.h>

#include <csignal>
#include <cstdlib>

namespace {

TEST(ProgramAutoConnect, AStoredAutoConnectTunnelComesUpAndCarriesCurl)
{
    registerTunnelClasses();
    SshdFixture::Options options;
    options.hostKeyTypes = {QStringLiteral("ed25519")};
    SshdFixture sshd(options);
    ASSERT_TRUE(sshd.start()) << qPrintable(sshd.log());
    HttpOrigin origin;
    ASSERT_TRUE(origin.start());
    const QByteArray body(50000, 'y');
    origin.setFile(QStringLiteral("/file.bin"), body);

    // The program runs with this process's home: its key directory and settings are the ones written here.
    auto *keys = BraskPrivateKeyContainer::sharedPrivateKeyContainer();
    const auto keyId = keys->importAtPath(sshd.clientKey(QStringLiteral("ed25519")));
    ASSERT_TRUE(keyId) << qPrintable(keyId.error().description);

    MemoryProxyPasswordStore passwords;
    MorvanePreferences preferences(nullptr, &passwords);
    preferences.setShowUpgradeNotes(false);
    preferences.updateModelVersionNumber();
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

    QTemporaryDir runtime;
    ASSERT_TRUE(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()).constData(), 1);
    const QString log = runtime.filePath(QStringLiteral("morvane.log"));
    ChildProcess program;
    ASSERT_TRUE(program.start(QStringLiteral(MORVANE_PROGRAM), {}, log));

    const QString url = QStringLiteral("http://127.0.0.1:%1/file.bin").arg(origin.port());
    const QString proxy = QStringLiteral("127.0.0.1:%1").arg(dynamicPort);
    ProcessResult fetched;
    // The program connects on its own; until it has, the proxy port refuses.
    const bool carried = waitUntil(
        [&] {
            if (!program.isRunning())
                return false;
            fetched = runProcess(QStringLiteral("curl"),
                {"-sS", "--max-time", "20", "--noproxy", "", "--socks5-hostname", proxy, url}, 30000);
            return fetched.ok();
        },
        60000);
    EXPECT_TRUE(carried) << fetched.err.constData() << readWholeFile(log).toStdString();
    EXPECT_TRUE(fetched.out == body);

    ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
    EXPECT_TRUE(waitUntil([&] { return !program.isRunning(); }, 60000));
    unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
