// Whole tunnels against a real OpenSSH server: a tunnel with a local, a remote and a dynamic forwarding
// connects and carries real clients' traffic on all three, comes back by itself once its server returns
// and after its server stopped answering for a while, lets go of its listening ports the moment it is
// off, and the connect queue connects several tunnels strictly one after another.
#include "credentials/BraskPrivateKeyContainer.h"
#include "forwarding/MorvaneController.h"
#include "forwarding/TunnelTaskManger.h"
#include "platform/brask/BraskChannel.h"
#include "platform/brask/BraskCoreError.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "session/BraskPreferences.h"
#include "session/TvMMLogger.h"
#include "tests/forwarding/ForwardingTestSupport.h"
#include "tests/session/ManualScheduler.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/SshdProfile.h"
#include "tests/support/TvScriptedAlertRunner.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTimer>

#include <gtest/gtest.h>

#include <future>

#include <signal.h>

using namespace fwdtest;

namespace {

using Tunnel = std::shared_ptr<MorvaneController>;

// Retries a tenth of a second after a failure instead of the tunnel's three seconds, and remembers the
// delays the tunnel asked for.
class QuickRetryScheduler : public BraskRetryScheduler
{
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        askedDelays << delay.count();
        QTimer::singleShot(100, QCoreApplication::instance(), std::move(task));
    }
    QList<qint64> askedDelays;
};

// What a tunnel reported to whoever started its connect, each call in order.
struct Outcome
{
    bool success = false;
    std::optional<TvError> error;
};

MorvaneController::CompletionBlock recordInto(QList<Outcome> &outcomes)
{
    return [&outcomes](bool success, const std::optional<TvError> &error) { outcomes.append({success, error}); };
}

// Runs blocking client work (curl, a socket exchange) on a thread of its own while the main thread keeps
// serving events, since the tunnels' engine threads may wait for it.
template <typename Work> auto offMainThread(Work work)
{
    auto result = std::async(std::launch::async, std::move(work));
    waitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 180000);
    return result.get();
}

// Whether a listener can be opened on the port of 127.0.0.1, and of ::1 where that exists.
bool canListenOn(quint16 port)
{
    QTcpServer v4;
    if (!v4.listen(QHostAddress::LocalHost, port))
        return false;
    QTcpServer v6;
    return !ipv6LoopbackUsable() || v6.listen(QHostAddress::LocalHostIPv6, port);
}

bool isConnecting(qint64 status)
{
    return status >= BraskStatusConnecting && status <= BraskStatusRequesting;
}

// Listening ports of a tunnel with one forwarding of each type.
struct Ports
{
    quint16 local = 0;
    quint16 remote = 0;
    quint16 dynamic = 0;
};

class TunnelEndToEnd : public testing::Test
{
protected:
    static void SetUpTestSuite() { registerTunnelClasses(); }

    void SetUp() override
    {
        ASSERT_TRUE(origin.start());
        origin.setFile("/file.bin", body);
        ASSERT_TRUE(echo.start());
        BraskPreferences::resetKnownHostsForTesting();
        TvQuestionQueue::shared().setRunner(runner);
        // Each test has a server of its own: the first connect to it asks about its key, and is trusted.
        runner->enqueue(TvScriptedAlertRunner::button(1));
        ASSERT_TRUE(sshd.start()) << qPrintable(sshd.log());
        auto *store = BraskPrivateKeyContainer::sharedPrivateKeyContainer();
        const auto imported = store->importAtPath(sshd.clientKey("ed25519"));
        ASSERT_TRUE(imported) << qPrintable(imported.error().description);
        store->refreshCache();
        keyId = *imported;
    }
    void TearDown() override
    {
        EXPECT_TRUE(braskEnginesEnded());
        TvQuestionQueue::shared().setRunner(nullptr);
    }

    // A free port outside the range the system hands out for outgoing connections, so that no client
    // elsewhere takes it between choosing it here and the tunnel or sshd listening on it; each port once.
    quint16 unusedPort()
    {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const auto port = quint16(QRandomGenerator::global()->bounded(20000, 32000));
            if (!chosenPorts.contains(port) && canListenOn(port)) {
                chosenPorts.insert(port);
                return port;
            }
        }
        ADD_FAILURE() << "no free port";
        return 0;
    }

    static BraskModelPtr rule(qint64 type, const QString &bindAddress, quint16 port, quint16 targetPort = 0)
    {
        auto model = std::make_shared<BraskForwardingModel>();
        model->setType(type);
        model->setBind_address(bindAddress);
        model->setPort(port);
        if (type != BraskForwardingModel::Dynamic) {
            model->setHost(QStringLiteral("127.0.0.1"));
            model->setHostport(targetPort);
        }
        return model;
    }

    // Local to the echo server on 127.0.0.1, remote (server side on localhost) to the HTTP origin, and a
    // dynamic proxy on localhost.
    BraskModelList allThreeKinds(Ports &ports)
    {
        ports = {unusedPort(), unusedPort(), unusedPort()};
        return {rule(BraskForwardingModel::Local, QStringLiteral("127.0.0.1"), ports.local, echo.port()),
            rule(BraskForwardingModel::Remote, QString(), ports.remote, origin.port()),
            rule(BraskForwardingModel::Dynamic, QString(), ports.dynamic)};
    }

    // A tunnel to the fixture's sshd that logs in with the fixture's client key from the key store.
    Tunnel makeTunnel(const BraskModelList &forwardings)
    {
        auto tunnel = std::make_shared<MorvaneController>();
        pointProfileAtSshd(*tunnel, sshd, keyId);
        tunnel->setForwardings(forwardings);
        return tunnel;
    }

    static std::string logOf(const Tunnel &tunnel) { return tunnel->logger()->logsString().toStdString(); }

    static ProcessResult curl(const QStringList &arguments)
    {
        return offMainThread([arguments] {
            return runProcess(QStringLiteral("curl"), QStringList{"-sS", "--max-time", "60"} + arguments, 90000);
        });
    }

    static void expectEchoThrough(quint16 port, quint32 seed)
    {
        const QByteArray payload = randomBytes(256 * 1024 + 3, seed);
        const QByteArray echoed = offMainThread([port, &payload] {
            BraskFd client = connectTcp(QStringLiteral("127.0.0.1"), port);
            return client.valid() ? exchange(client.get(), payload) : QByteArray();
        });
        EXPECT_EQ(echoed.size(), payload.size());
        EXPECT_TRUE(echoed == payload);
    }

    // Traffic on each forwarding: bytes echoed through the local one, the origin's file fetched through
    // the server's end of the remote one, and with curl through the dynamic proxy as SOCKS5 (the proxy
    // resolving the name) and as a plain HTTP proxy.
    void expectTrafficOnEveryForwarding(const Ports &ports)
    {
        expectEchoThrough(ports.local, ports.local);
        const QString proxy = QStringLiteral("127.0.0.1:%1").arg(ports.dynamic);
        struct Case
        {
            const char *name;
            QStringList arguments;
        };
        const Case cases[] = {
            {"remote", {"--noproxy", "*", QStringLiteral("http://127.0.0.1:%1/file.bin").arg(ports.remote)}},
            {"socks5-hostname",
                {"--noproxy", "", "--socks5-hostname", proxy,
                    QStringLiteral("http://localhost:%1/file.bin").arg(origin.port())}},
            {"plain HTTP proxy",
                {"--noproxy", "", "-x", "http://" + proxy,
                    QStringLiteral("http://127.0.0.1:%1/file.bin").arg(origin.port())}},
        };
        for (const Case &test : cases) {
            SCOPED_TRACE(test.name);
            const ProcessResult result = curl(test.arguments);
            EXPECT_TRUE(result.ok()) << result.exitCode << " " << result.err.constData();
            EXPECT_EQ(result.out.size(), body.size());
            EXPECT_TRUE(result.out == body);
        }
    }

    // The local targets: an HTTP origin serving one file, and an echo server.
    const QByteArray body = randomBytes(1024 * 1024 + 7, 17);
    HttpOrigin origin;
    EchoServer echo;
    SshdFixture sshd{SshdFixture::Options{.hostKeyTypes = {"ed25519"}, .extraConfig = {}, .listenIPv6 = true}};
    std::shared_ptr<TvScriptedAlertRunner> runner = std::make_shared<TvScriptedAlertRunner>();
    QString keyId;
    QSet<quint16> chosenPorts;
};

TEST_F(TunnelEndToEnd, connectsAndCarriesTrafficOnALocalARemoteAndADynamicForwarding)
{
    Ports ports;
    const Tunnel tunnel = makeTunnel(allThreeKinds(ports));
    QList<qint64> statuses;
    QObject::connect(tunnel.get(), &BraskSessionController::statusCodeChanged,
        [&statuses, &tunnel] { statuses << tunnel->statusCode(); });
    QList<Outcome> outcomes;

    tunnel->connectWithCompletionBlock(recordInto(outcomes));
    ASSERT_TRUE(waitUntil([&] { return !outcomes.isEmpty(); }, 60000)) << logOf(tunnel);
    ASSERT_TRUE(outcomes[0].success) << logOf(tunnel);
    EXPECT_FALSE(outcomes[0].error.has_value());
    EXPECT_EQ(tunnel->statusCode(), BraskStatusConnected);
    EXPECT_EQ(statuses, (QList<qint64>{2, 3, 4, 5, 6}));
    EXPECT_EQ(tunnel->statusTitle(), QStringLiteral("Connected"));
    EXPECT_EQ(runner->asked().size(), 1);

    const auto forwardings = tunnel->forwardingControllers();
    ASSERT_EQ(forwardings.size(), 3);
    for (const auto &forwarding : forwardings)
        EXPECT_TRUE(forwarding->isEstablished()) << qPrintable(forwarding->typeName());
    EXPECT_EQ(forwardings[1]->boundPort(), ports.remote);
    EXPECT_EQ(tunnel->logger()->logsString().count(QStringLiteral("All port forwarding are established")), 1);

    expectTrafficOnEveryForwarding(ports);
    EXPECT_EQ(outcomes.size(), 1);
    EXPECT_EQ(tunnel->statusCode(), BraskStatusConnected);

    ASSERT_TRUE(tunnel->turnOff());
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusNotConnected && !tunnel->session(); }));
    // A disconnect after the connect completed calls nobody again.
    EXPECT_EQ(outcomes.size(), 1);
}

TEST_F(TunnelEndToEnd, comesBackByItselfWhenItsServerReturnsOnTheSamePort)
{
    Ports ports;
    const Tunnel tunnel = makeTunnel(allThreeKinds(ports));
    const auto scheduler = std::make_shared<QuickRetryScheduler>();
    tunnel->setRetryScheduler(scheduler);
    tunnel->setConnection_attempts(100);
    QList<qint64> statuses;
    QObject::connect(tunnel.get(), &BraskSessionController::statusCodeChanged,
        [&statuses, &tunnel] { statuses << tunnel->statusCode(); });
    QList<Outcome> outcomes;
    tunnel->connectWithCompletionBlock(recordInto(outcomes));
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusConnected; }, 60000)) << logOf(tunnel);
    expectTrafficOnEveryForwarding(ports);

    // sshd goes away together with the process serving the tunnel's connection.
    const quint16 sshPort = sshd.port();
    statuses.clear();
    sshd.stop();
    // Retrying, and at least one retry met the closed port.
    ASSERT_TRUE(waitUntil([&] { return scheduler->askedDelays.size() >= 2; }, 60000)) << logOf(tunnel);
    ASSERT_GE(statuses.size(), 2);
    EXPECT_EQ(statuses.mid(0, 2), (QList<qint64>{BraskStatusNotConnected, BraskStatusRetrying}));
    EXPECT_FALSE(statuses.contains(BraskStatusConnected));
    ASSERT_TRUE(tunnel->lastError().has_value());
    EXPECT_NE(tunnel->lastError()->code, 1);
    // Between sessions the tunnel holds no listener.
    EXPECT_TRUE(canListenOn(ports.local));
    EXPECT_TRUE(canListenOn(ports.dynamic));

    // The same server, same keys and configuration, back on its port.
    ASSERT_TRUE(sshd.restart()) << sshd.log().toStdString();
    ASSERT_EQ(sshd.port(), sshPort);

    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusConnected; }, 60000)) << logOf(tunnel);
    EXPECT_TRUE(statuses.contains(BraskStatusRetrying));
    EXPECT_EQ(statuses.count(BraskStatusConnected), 1);
    EXPECT_EQ(statuses.mid(statuses.size() - 5), (QList<qint64>{2, 3, 4, 5, 6}));
    for (const qint64 delay : std::as_const(scheduler->askedDelays))
        EXPECT_EQ(delay, 3000);
    expectTrafficOnEveryForwarding(ports);
    // The retries ran outside the connect that was started: its one outcome was the first success.
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_TRUE(outcomes[0].success);
    // Same key: no second question.
    EXPECT_EQ(runner->asked().size(), 1);

    ASSERT_TRUE(tunnel->turnOff());
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusNotConnected && !tunnel->session(); }));
}

// Processes stopped as a network outage stops a server: not a packet in or out, the kernel still holding
// their sockets. They run again at the latest when the test ends.
class FrozenProcesses
{
public:
    explicit FrozenProcesses(QList<pid_t> pids) : m_pids(std::move(pids))
    {
        for (pid_t pid : std::as_const(m_pids))
            ::kill(pid, SIGSTOP);
    }
    ~FrozenProcesses() { thaw(); }
    void thaw()
    {
        for (pid_t pid : std::exchange(m_pids, {}))
            ::kill(pid, SIGCONT);
    }

private:
    QList<pid_t> m_pids;
};

TEST_F(TunnelEndToEnd, comesBackWithEveryForwardingAfterItsServerStoppedAnswering)
{
    Ports ports;
    const Tunnel tunnel = makeTunnel(allThreeKinds(ports));
    const auto scheduler = std::make_shared<ManualScheduler>();
    tunnel->setRetryScheduler(scheduler);
    tunnel->setConnection_attempts(5);
    // Keep-alives a few tenths of a second apart instead of 15 s, and a server given up only after half a
    // minute of silence: a busy machine delays sshd's answers by far less, so only the frozen server below
    // is given up, never a session that is to stay up and carry traffic.
    tunnel->setServer_alive_count_max(100);
    tunnel->setSessionFactory([](std::weak_ptr<BraskSessionDelegate> delegate) {
        auto session = BraskSession::initWithDelegate(std::move(delegate));
        session->setKeepAliveInterval(std::chrono::milliseconds(300));
        return session;
    });
    QList<Outcome> outcomes;
    tunnel->connectWithCompletionBlock(recordInto(outcomes));
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusConnected; }, 60000)) << logOf(tunnel);
    expectEchoThrough(ports.local, 1);

    // The server stops answering; keep-alive gives the silent session up.
    FrozenProcesses frozen(sshd.sessionPids());
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusRetrying; }, 120000)) << logOf(tunnel);
    ASSERT_TRUE(tunnel->lastError());
    EXPECT_EQ(tunnel->lastError()->code, BraskCoreErrorConnectionLost);
    EXPECT_TRUE(tunnel->lastError()->description.contains("keep-alive")) << logOf(tunnel);

    // The retry logs in, but the old session's process still holds the remote port: the server refuses
    // the remote forwarding, and the tunnel is still retrying.
    ASSERT_EQ(scheduler->fire(), 1);
    ASSERT_TRUE(waitUntil(
        [&] {
            return tunnel->statusCode() == BraskStatusRetrying
                || (tunnel->statusCode() == BraskStatusNotConnected && !tunnel->session());
        },
        60000))
        << logOf(tunnel);
    ASSERT_TRUE(tunnel->lastError());
    EXPECT_EQ(tunnel->lastError()->code, BraskChannelErrorRemoteForwardRefused) << logOf(tunnel);
    ASSERT_EQ(tunnel->statusCode(), BraskStatusRetrying) << logOf(tunnel);
    EXPECT_EQ(scheduler->tasks.size(), 1u);

    // The server answers again: the old session's process finds its client gone and lets go of the port.
    frozen.thaw();
    ASSERT_TRUE(waitUntil([&] { return !tcpAccepts(QStringLiteral("127.0.0.1"), ports.remote); }, 60000));
    ASSERT_EQ(scheduler->fire(), 1);
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusConnected; }, 60000)) << logOf(tunnel);
    EXPECT_EQ(tunnel->forwardingControllers().size(), 3);
    expectTrafficOnEveryForwarding(ports);
    // The retries ran outside the connect that was started: its one outcome was the first success.
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_TRUE(outcomes[0].success);

    ASSERT_TRUE(tunnel->turnOff());
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusNotConnected && !tunnel->session(); }));
}

TEST_F(TunnelEndToEnd, turningOffLetsGoOfEveryListeningPortAtOnce)
{
    Ports ports;
    const Tunnel tunnel = makeTunnel(allThreeKinds(ports));
    QList<Outcome> outcomes;
    tunnel->connectWithCompletionBlock(recordInto(outcomes));
    ASSERT_TRUE(waitUntil([&] { return !outcomes.isEmpty(); }, 60000)) << logOf(tunnel);
    ASSERT_TRUE(outcomes[0].success) << logOf(tunnel);
    EXPECT_FALSE(canListenOn(ports.local));
    EXPECT_FALSE(canListenOn(ports.dynamic));
    EXPECT_TRUE(tcpAccepts(QStringLiteral("127.0.0.1"), ports.remote));

    // Checked in the very moment the tunnel reports status 0.
    QList<qint64> statuses;
    std::optional<bool> portsFreeAtStatusZero;
    QObject::connect(tunnel.get(), &BraskSessionController::statusCodeChanged, [&] {
        statuses << tunnel->statusCode();
        if (tunnel->statusCode() == BraskStatusNotConnected && !portsFreeAtStatusZero)
            portsFreeAtStatusZero = canListenOn(ports.local) && canListenOn(ports.dynamic);
    });
    ASSERT_TRUE(tunnel->turnOff());
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusNotConnected && !tunnel->session(); }));
    EXPECT_EQ(statuses, (QList<qint64>{BraskStatusDisconnecting, BraskStatusNotConnected}));
    ASSERT_TRUE(portsFreeAtStatusZero.has_value());
    EXPECT_TRUE(*portsFreeAtStatusZero);
    EXPECT_TRUE(tunnel->forwardingControllers().isEmpty());
    EXPECT_FALSE(tunnel->lastError().has_value()) << qPrintable(tunnel->lastError()->description);
    EXPECT_EQ(outcomes.size(), 1);
    // The server's end goes with the session that asked for it.
    EXPECT_TRUE(waitUntil([&] { return !tcpAccepts(QStringLiteral("127.0.0.1"), ports.remote); }));

    // Turned on again at once, the tunnel listens on the very same ports.
    QList<Outcome> again;
    tunnel->connectWithCompletionBlock(recordInto(again));
    ASSERT_TRUE(waitUntil([&] { return !again.isEmpty(); }, 60000)) << logOf(tunnel);
    EXPECT_TRUE(again[0].success) << logOf(tunnel);
    expectEchoThrough(ports.local, 5);
    ASSERT_TRUE(tunnel->turnOff());
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusNotConnected && !tunnel->session(); }));
}

TEST_F(TunnelEndToEnd, fiveTunnelsTurnedOnTogetherConnectOneAfterAnother)
{
    constexpr int count = 5;
    QList<Tunnel> tunnels;
    QList<quint16> localPorts;
    for (int i = 0; i < count; ++i) {
        localPorts << unusedPort();
        tunnels << makeTunnel(
            {rule(BraskForwardingModel::Local, QStringLiteral("127.0.0.1"), localPorts.last(), echo.port())});
    }
    auto connectingNow = [&] {
        return int(std::count_if(
            tunnels.begin(), tunnels.end(), [](const Tunnel &tunnel) { return isConnecting(tunnel->statusCode()); }));
    };
    QList<int> connectStarts;
    QList<int> connectedOrder;
    int mostConnectingAtOnce = 0;
    QList<QList<qint64>> statuses(count);
    for (int i = 0; i < count; ++i) {
        QObject::connect(tunnels[i].get(), &BraskSessionController::statusCodeChanged, [&, i] {
            const qint64 status = tunnels[i]->statusCode();
            statuses[i] << status;
            if (status == BraskStatusConnecting)
                connectStarts << i;
            if (status == BraskStatusConnected)
                connectedOrder << i;
            mostConnectingAtOnce = std::max(mostConnectingAtOnce, connectingNow());
        });
    }

    TunnelTaskManger queue;
    ASSERT_TRUE(queue.turnOnTunnels(tunnels));
    EXPECT_TRUE(isConnecting(tunnels[0]->statusCode())) << tunnels[0]->statusCode();
    for (int i = 1; i < count; ++i)
        EXPECT_EQ(tunnels[i]->statusCode(), BraskStatusWaiting) << i;
    EXPECT_EQ(queue.waitingTunnelQueue().size(), count - 1);
    EXPECT_TRUE(queue.isScheduling());

    const bool allConnected = waitUntil(
        [&] {
            return std::all_of(tunnels.begin(), tunnels.end(),
                [](const Tunnel &tunnel) { return tunnel->statusCode() == BraskStatusConnected; });
        },
        120000);
    if (!allConnected)
        for (int i = 0; i < count; ++i)
            ADD_FAILURE() << "tunnel " << i << " in status " << tunnels[i]->statusCode() << ":\n" << logOf(tunnels[i]);
    ASSERT_TRUE(allConnected);
    const QList<int> turnOnOrder{0, 1, 2, 3, 4};
    EXPECT_EQ(connectStarts, turnOnOrder);
    EXPECT_EQ(connectedOrder, turnOnOrder);
    EXPECT_EQ(mostConnectingAtOnce, 1);
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(statuses[i], (QList<qint64>{1, 2, 3, 4, 5, 6})) << i;
    EXPECT_FALSE(queue.isScheduling());
    EXPECT_TRUE(queue.waitingTunnelQueue().isEmpty());
    EXPECT_EQ(TunnelTaskManger::statusOfTunnels(tunnels), TunnelTaskManger::StatusConnected);
    // Only the first connect met an unknown key.
    EXPECT_EQ(runner->asked().size(), 1);

    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        expectEchoThrough(localPorts[i], quint32(i));
    }

    ASSERT_TRUE(queue.turnOffTunnels(tunnels));
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(tunnels.begin(), tunnels.end(),
            [](const Tunnel &tunnel) { return tunnel->statusCode() == BraskStatusNotConnected && !tunnel->session(); });
    }));
    EXPECT_EQ(TunnelTaskManger::statusOfTunnels(tunnels), TunnelTaskManger::StatusIdle);
}

} // namespace
