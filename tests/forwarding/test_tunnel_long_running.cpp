// A tunnel kept on for a long time against a real OpenSSH server: it comes back from outage after outage
// on a small retry budget (the budget counts failures in a row), still gives up on a forwarding the server
// always refuses, and its keep-alives leave its log alone.
//
// The keep-alive test runs many keep-alive rounds with a short interval. With MORVANE_KEEPALIVE_SOAK_SECONDS
// set it instead keeps the tunnel on that long with the engine's own interval (about 15 s), e.g. 600 for ten
// real minutes.
#include "credentials/BraskPrivateKeyContainer.h"
#include "forwarding/MorvaneController.h"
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

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <iostream>

using namespace fwdtest;

namespace {

using Tunnel = std::shared_ptr<MorvaneController>;

// Runs a blocking client on a thread of its own while the main thread keeps serving events, since the
// tunnel's engine thread may wait for it.
template <typename Work> auto offThread(Work work)
{
    auto result = std::async(std::launch::async, std::move(work));
    waitUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 120000);
    return result.get();
}

class TunnelLongRunning : public testing::Test
{
protected:
    static void SetUpTestSuite() { registerTunnelClasses(); }

    void SetUp() override
    {
        ASSERT_TRUE(echo.start());
        BraskPreferences::resetKnownHostsForTesting();
        TvQuestionQueue::shared().setRunner(runner);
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

    static BraskModelPtr rule(qint64 type, quint16 port, quint16 targetPort)
    {
        auto model = std::make_shared<BraskForwardingModel>();
        model->setType(type);
        model->setBind_address(QStringLiteral("127.0.0.1"));
        model->setPort(port);
        model->setHost(QStringLiteral("127.0.0.1"));
        model->setHostport(targetPort);
        return model;
    }

    // A tunnel to `server` with one forwarding; the first connect to a server asks about its key, and
    // it is trusted.
    Tunnel makeTunnel(SshdFixture &server, const BraskModelPtr &forwarding)
    {
        runner->enqueue(TvScriptedAlertRunner::button(1));
        auto tunnel = std::make_shared<MorvaneController>();
        pointProfileAtSshd(*tunnel, server, keyId);
        tunnel->setForwardings({forwarding});
        tunnel->setRetryScheduler(scheduler);
        return tunnel;
    }

    // The tunnel's sessions send keep-alives at `interval` instead of the engine's own.
    static void keepAlivesEvery(MorvaneController &tunnel, std::chrono::milliseconds interval)
    {
        tunnel.setSessionFactory([interval](std::weak_ptr<BraskSessionDelegate> delegate) {
            auto session = BraskSession::initWithDelegate(std::move(delegate));
            session->setKeepAliveInterval(interval);
            return session;
        });
    }

    static std::string logOf(const Tunnel &tunnel) { return tunnel->logger()->logsString().toStdString(); }

    static bool turnedOff(const Tunnel &tunnel)
    {
        return tunnel->turnOff()
            && waitUntil([&] { return tunnel->statusCode() == BraskStatusNotConnected && !tunnel->session(); });
    }

    // Waits until the tunnel has settled on a retry: status 8 with its retry due.
    bool waitForRetry(const Tunnel &tunnel)
    {
        return waitUntil(
            [&] { return tunnel->statusCode() == BraskStatusRetrying && scheduler->tasks.size() == 1; }, 60000);
    }

    EchoServer echo;
    // DEBUG1 makes sshd log each global request it gets, which the keep-alive test counts.
    SshdFixture sshd{SshdFixture::Options{.hostKeyTypes = {"ed25519"}, .extraConfig = {"LogLevel DEBUG1"}}};
    std::shared_ptr<TvScriptedAlertRunner> runner = std::make_shared<TvScriptedAlertRunner>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    QString keyId;
};

TEST_F(TunnelLongRunning, comesBackFromOutageAfterOutageOnABudgetOfTwo)
{
    const quint16 port = freeLoopbackPort();
    const Tunnel tunnel = makeTunnel(sshd, rule(BraskForwardingModel::Local, port, echo.port()));
    tunnel->setConnection_attempts(2);
    ASSERT_TRUE(tunnel->turnOn());
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusConnected; }, 60000)) << logOf(tunnel);

    // Each outage takes the whole budget: the drop, then a retry that finds the server still gone. The
    // next retry finds it back.
    for (int outage = 1; outage <= 4; ++outage) {
        SCOPED_TRACE(outage);
        EXPECT_EQ(tunnel->retryRemains(), 2);
        sshd.stop();
        ASSERT_TRUE(waitForRetry(tunnel)) << logOf(tunnel);
        EXPECT_EQ(tunnel->retryRemains(), 1);
        ASSERT_EQ(scheduler->fire(), 1);
        ASSERT_TRUE(waitForRetry(tunnel)) << logOf(tunnel);
        EXPECT_EQ(tunnel->retryRemains(), 0);
        ASSERT_TRUE(sshd.restart()) << qPrintable(sshd.log());
        ASSERT_EQ(scheduler->fire(), 1);
        ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusConnected; }, 60000)) << logOf(tunnel);
        EXPECT_EQ(tunnel->retryRemains(), 2);
        const QByteArray payload = randomBytes(4096, quint32(outage));
        const QByteArray echoed = offThread([&] {
            BraskFd client = connectTcp(QStringLiteral("127.0.0.1"), port);
            return client.valid() ? exchange(client.get(), payload) : QByteArray();
        });
        EXPECT_TRUE(echoed == payload);
    }

    // After the fourth the tunnel still retries the next drop.
    sshd.stop();
    ASSERT_TRUE(waitForRetry(tunnel)) << logOf(tunnel);
    EXPECT_EQ(tunnel->retryRemains(), 1);
    EXPECT_TRUE(turnedOff(tunnel));
    // One question about the server's key, the first time only.
    EXPECT_EQ(runner->asked().size(), 1);
}

TEST_F(TunnelLongRunning, aRemoteForwardingTheServerAlwaysRefusesEndsAfterItsBudget)
{
    SshdFixture refusing{
        SshdFixture::Options{.hostKeyTypes = {"ed25519"}, .extraConfig = {"AllowTcpForwarding local"}}};
    ASSERT_TRUE(refusing.start()) << qPrintable(refusing.log());
    refusing.authorizePublicKeyFile(sshd.clientKey("ed25519") + QStringLiteral(".pub"));
    const Tunnel tunnel = makeTunnel(refusing, rule(BraskForwardingModel::Remote, freeLoopbackPort(), echo.port()));
    tunnel->setConnection_attempts(2);
    QList<qint64> statuses;
    QObject::connect(tunnel.get(), &BraskSessionController::statusCodeChanged,
        [&statuses, &tunnel] { statuses << tunnel->statusCode(); });
    ASSERT_TRUE(tunnel->turnOn());

    // Every attempt logs in and is refused its forwarding; none connects, so the budget only goes down.
    for (int retry = 1; retry <= 2; ++retry) {
        SCOPED_TRACE(retry);
        ASSERT_TRUE(waitForRetry(tunnel)) << logOf(tunnel);
        EXPECT_EQ(tunnel->retryRemains(), 2 - retry);
        ASSERT_EQ(scheduler->fire(), 1);
    }
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusNotConnected && !tunnel->session(); }, 60000))
        << logOf(tunnel);
    EXPECT_EQ(scheduler->fire(), 0);
    ASSERT_TRUE(tunnel->lastError());
    EXPECT_EQ(tunnel->lastError()->code, BraskChannelErrorRemoteForwardRefused) << logOf(tunnel);
    EXPECT_EQ(statuses.count(BraskStatusRequesting), 3);
    EXPECT_FALSE(statuses.contains(BraskStatusConnected));
}

TEST_F(TunnelLongRunning, keepAlivesOfAConnectedTunnelAddNothingToItsLog)
{
    const int soakSeconds = qEnvironmentVariableIntValue("MORVANE_KEEPALIVE_SOAK_SECONDS");
    const bool soak = soakSeconds > 0;

    const quint16 port = freeLoopbackPort();
    const Tunnel tunnel = makeTunnel(sshd, rule(BraskForwardingModel::Local, port, echo.port()));
    if (soak) {
        // The engine's own interval and a count a lost server reaches in well under a minute.
        tunnel->setServer_alive_count_max(2);
    } else {
        // Many rounds in little time. No count the server could reach by being slow: a busy machine may
        // keep sshd from answering for a second, and that is not what this test is about. That each
        // keep-alive was answered shows in the next one: the engine sends it only once the last one's
        // answer was read, so sshd seeing the rounds go on means the answers came and were taken.
        tunnel->setServer_alive_count_max(100000);
        keepAlivesEvery(*tunnel, std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(tunnel->turnOn());
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusConnected; }, 60000)) << logOf(tunnel);
    const QList<TvMMLogEntry> connected = tunnel->logger()->entries();
    ASSERT_EQ(connected.last().content(), QStringLiteral("All port forwarding are established"));
    const auto keepAlivesSeen = [&] { return sshd.log().count(QStringLiteral("rtype keepalive@openssh.com")); };
    const qsizetype requestsBefore = keepAlivesSeen();
    int statusChanges = 0;
    QObject::connect(tunnel.get(), &BraskSessionController::statusCodeChanged, [&] { ++statusChanges; });

    QElapsedTimer quiet;
    quiet.start();
    if (soak) {
        waitUntil([] { return false; }, soakSeconds * 1000);
        // Two in a row unanswered would have ended the attempt: still connected means each was answered.
        EXPECT_GE(keepAlivesSeen() - requestsBefore, soakSeconds / 15 / 2) << qPrintable(sshd.log());
    } else {
        constexpr int rounds = 40;
        EXPECT_TRUE(waitUntil([&] { return keepAlivesSeen() - requestsBefore >= rounds; }, 120000))
            << qPrintable(sshd.log());
    }
    const qsizetype keepAlives = keepAlivesSeen() - requestsBefore;

#if MORVANE_LIBSSH_GLOBAL_REQUEST
    // The keep-alive's answer is read for what it is: no other global request goes out with it. (A shared
    // libssh hides whether the answer already came, and its collection may send a request of its own.)
    EXPECT_FALSE(sshd.log().contains(QStringLiteral("cancel-tcpip-forward"))) << qPrintable(sshd.log());
#endif
    EXPECT_EQ(statusChanges, 0);
    EXPECT_EQ(tunnel->statusCode(), BraskStatusConnected);
    const QList<TvMMLogEntry> after = tunnel->logger()->entries();
    EXPECT_EQ(after.size(), connected.size()) << logOf(tunnel);
    std::cout << "keep-alives answered while connected: " << keepAlives << " in " << quiet.elapsed() / 1000
              << " s; log lines added: " << (after.size() - connected.size()) << std::endl;

    // And the connection works after all that.
    const QByteArray payload = randomBytes(4096, 7);
    const QByteArray echoed = offThread([&] {
        BraskFd client = connectTcp(QStringLiteral("127.0.0.1"), port);
        return client.valid() ? exchange(client.get(), payload) : QByteArray();
    });
    EXPECT_TRUE(echoed == payload);
    EXPECT_TRUE(turnedOff(tunnel));
}

TEST_F(TunnelLongRunning, aServerThatStopsAnsweringEndsTheAttemptWithOneLineForIt)
{
    const Tunnel tunnel = makeTunnel(sshd, rule(BraskForwardingModel::Local, freeLoopbackPort(), echo.port()));
    tunnel->setServer_alive_count_max(1);
    keepAlivesEvery(*tunnel, std::chrono::seconds(2));
    ASSERT_TRUE(tunnel->turnOn());
    ASSERT_TRUE(waitUntil(
        [&] { return tunnel->statusCode() == BraskStatusConnected || tunnel->statusCode() == BraskStatusRetrying; },
        60000))
        << logOf(tunnel);

    // A frozen server holds the connection open and answers nothing: only the keep-alives can end it. (A
    // machine busy enough to keep sshd silent for four seconds ends the attempt before that, the same way.)
    if (tunnel->statusCode() == BraskStatusConnected) {
        const QList<pid_t> sessions = sshd.sessionPids();
        ASSERT_FALSE(sessions.isEmpty());
        for (pid_t session : sessions)
            ::kill(session, SIGSTOP);
        const bool retrying = waitForRetry(tunnel);
        for (pid_t session : sessions)
            ::kill(session, SIGCONT);
        ASSERT_TRUE(retrying) << logOf(tunnel);
    }
    ASSERT_TRUE(waitForRetry(tunnel)) << logOf(tunnel);
    ASSERT_TRUE(tunnel->lastError());
    EXPECT_EQ(tunnel->lastError()->code, BraskCoreErrorConnectionLost) << logOf(tunnel);

    // The retry waits for the test's scheduler: this was the one ending.
    const QString log = tunnel->logger()->logsString();
    EXPECT_EQ(log.count(QStringLiteral("did not answer 1 keep-alive request")), 1) << qPrintable(log);
    EXPECT_FALSE(log.contains(QStringLiteral("1 keep-alive requests"))) << qPrintable(log);
    EXPECT_EQ(log.count(QStringLiteral("Disconnected from server")), 1) << qPrintable(log);
    EXPECT_TRUE(turnedOff(tunnel));
}

} // namespace
