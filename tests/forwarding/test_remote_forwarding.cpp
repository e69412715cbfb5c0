/*
 * Tests remote port forwarding, where the server listens and the client carries each connection on
 * to a destination, against a running sshd fixture. The RemoteForwarding fixture hands a fresh
 * Tunnel to connectSession. Tunnel offers each channel the server opens to the forwarding it
 * matches. remote() builds a forwarding, registers it with the Tunnel, starts it on the session's
 * engine and waits for the first answer. Recorder collects every delegate callback so the tests
 * can check them afterwards. TearDown detaches and destroys every registered forwarding before it
 * ends the session, then checks that every engine has ended.
 */
#include "forwarding/BraskPortForwarding.h"
#include "platform/brask/BraskCoreError.h"
#include "tests/forwarding/SshdSuite.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace fwdtest;

namespace {

// The counters are atomic and the error list is guarded by a mutex because callbacks come from the
// engine while the test thread polls the counters in waitUntil.
class Recorder : public BraskPortForwardingDelegate
{
public:
    void portForwardingDidEstablish(const std::shared_ptr<BraskPortForwarding> &) override { ++established; }
    // Each failure appends its error and counts once. Tests read errors.value(0), which gives a
    // default TvError when nothing was recorded.
    void didDistroyWithError(const std::shared_ptr<BraskPortForwarding> &, const TvError &error) override
    {
        std::lock_guard lock(mutex);
        errors.append(error);
        ++failed;
    }
    void didBridgeConnection(
        const std::shared_ptr<BraskPortForwarding> &, const std::shared_ptr<BraskBridgeConnection> &) override
    {
        ++bridges;
    }
    std::atomic<int> established{0};
    std::atomic<int> failed{0};
    std::atomic<int> bridges{0};
    std::mutex mutex;
    QList<TvError> errors;
};

// The tunnel's part: offers each server-opened channel to the forwarding it belongs to.
class Tunnel : public SessionDelegate
{
public:
    // Every offered channel is counted whether it matches or not. The list is copied under the
    // lock and matched outside it, so add() or a test clearing the list cannot change it
    // mid-lookup. Returning false when no forwarding matches refuses the channel, and the client
    // on the server side then sees EOF.
    bool didAcceptForwardChannel(
        const std::shared_ptr<BraskSession> &session, const std::shared_ptr<BraskChannel> &channel) override
    {
        ++offeredChannels;
        QList<std::shared_ptr<BraskPortForwarding>> list;
        {
            std::lock_guard lock(mutex);
            list = forwardings;
        }
        const auto forwarding = BraskPortForwarding::forwardingForChannel(list, channel);
        return forwarding && forwarding->acceptNewForwardChannel(channel);
    }
    void add(const std::shared_ptr<BraskPortForwarding> &forwarding)
    {
        std::lock_guard lock(mutex);
        forwardings.append(forwarding);
    }
    std::mutex mutex;
    QList<std::shared_ptr<BraskPortForwarding>> forwardings;
};

class RemoteForwarding : public SshdSuite
{
protected:
    // Delegates are cleared before destroy() so the teardown reports nothing to recorders.
    // Forwardings go before the session ends and the tunnel is dropped last, so the final check
    // sees every engine finished.
    void TearDown() override
    {
        if (tunnel)
            for (const auto &forwarding : tunnel->forwardings) {
                forwarding->setDelegate({});
                forwarding->destroy();
            }
        endSession();
        tunnel.reset();
        EXPECT_TRUE(braskEnginesEnded());
    }

    // Each connect makes a new Tunnel, so forwardings registered for an earlier session are no
    // longer offered channels.
    bool connect(SshdFixture &server)
    {
        tunnel = std::make_shared<Tunnel>();
        session = connectSession(server, {}, tunnel);
        return bool(session);
    }

    // The forwarding joins the Tunnel before it is established, so channels the server opens once
    // it listens can already be matched. The forwarding is returned whether it was established or
    // failed; callers read the recorder to tell which.
    std::shared_ptr<BraskPortForwarding> remote(const QString &bind, qint64 port, const QString &host, qint64 hostport,
        const std::shared_ptr<Recorder> &recorder)
    {
        auto forwarding = std::make_shared<BraskPortForwarding>();
        forwarding->setType(BraskForwardingModel::Remote);
        forwarding->setBind_address(bind);
        forwarding->setPort(port);
        forwarding->setHost(host);
        forwarding->setHostport(hostport);
        forwarding->setDelegate(recorder);
        tunnel->add(forwarding);
        // status starts as an error, so the check below passes only if establishWithSession
        // actually ran and returned an empty status.
        TvStatus status = TvError{};
        EXPECT_TRUE(onEngine(session.session, [&] { status = forwarding->establishWithSession(session.session); }));
        EXPECT_FALSE(status) << "a remote forwarding answers later";
        // A remote forwarding answers only through the delegate, so this waits for either counter
        // to move.
        EXPECT_TRUE(waitUntil([&] { return recorder->established.load() + recorder->failed.load() > 0; }));
        return forwarding;
    }

    std::shared_ptr<Tunnel> tunnel;
};

// With port 0 the server chooses the port, and boundPort() must report it. With an empty bind
// address the listen host is reported as "localhost".
TEST_F(RemoteForwarding, portZeroReportsTheBoundPortAndCarriesTraffic)
{
    ASSERT_TRUE(connect(*sshd));
    auto recorder = std::make_shared<Recorder>();
    auto forwarding = remote(QString(), 0, "127.0.0.1", echo->port(), recorder);
    ASSERT_EQ(recorder->established.load(), 1);
    ASSERT_TRUE(forwarding->isEstablished());
    const quint16 bound = forwarding->boundPort();
    ASSERT_NE(bound, 0);
    EXPECT_EQ(forwarding->remoteListenHost(), QStringLiteral("localhost"));

    // An 8 MiB payload goes through the server's listener to the echo server and back, and the
    // hashes must match.
    const QByteArray payload = randomBytes(8 * 1024 * 1024, 8);
    QStringList listening;
    // listening receives the addresses sshd holds a listener on for this port, so an empty list
    // means the reported port is wrong.
    BraskFd client = connectToServerListener(*sshd, bound, &listening);
    ASSERT_FALSE(listening.isEmpty()) << "sshd holds no listener on the reported port " << bound;
    ASSERT_TRUE(client.valid());
    const QByteArray received = exchange(client.get(), payload);
    EXPECT_EQ(sha256(received), sha256(payload));
    EXPECT_EQ(recorder->bridges.load(), 1);
    // Once the exchange is done, the bridged connection must leave the forwarding's list.
    EXPECT_TRUE(waitUntil([&] { return forwarding->connections().isEmpty(); }));
}

TEST_F(RemoteForwarding, portZeroUnderTrafficStillReportsTheRightPort)
{
    ASSERT_TRUE(connect(*sshd));
    // A remote forwarding carries a stream the whole time. Every forward binds 127.0.0.1 explicitly: which
    // address the server listens on is not what this test is about, and a port sshd holds on 127.0.0.1 can be
    // no other process's there.
    const qint64 streamed = 256 * 1024 * 1024;
    SourceTarget source(streamed);
    ASSERT_TRUE(source.start());
    auto streamRecorder = std::make_shared<Recorder>();
    // This forwarding carries 256 MiB from SourceTarget for the whole loop below.
    auto stream = remote("127.0.0.1", 0, "127.0.0.1", source.port(), streamRecorder);
    ASSERT_EQ(streamRecorder->established.load(), 1);
    BraskFd streamClient = connectToServerListener(*sshd, stream->boundPort());
    ASSERT_TRUE(streamClient.valid());
    std::atomic<bool> stop{false};
    std::atomic<qint64> streamedIn{0};
    // The reader polls with a 100 ms timeout so it sees stop. It ends on EOF or on a receive
    // error.
    std::thread reader([&] {
        char buffer[65536];
        while (!stop) {
            pollfd p{streamClient.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(streamClient.get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            streamedIn += n;
        }
    });
    // The reader ends with the test, also when an assertion returns early.
    const auto endReader = qScopeGuard([&] {
        stop = true;
        if (reader.joinable())
            reader.join();
    });
    // More than 4 MiB must have arrived before the loop starts, so every request below is made
    // while packets are flowing.
    ASSERT_TRUE(waitUntil([&] { return streamedIn.load() > 4 * 1024 * 1024; }));

    // libssh reads the chosen port from the last packet it received, which under traffic is another
    // one: the request must neither fail nor report a wrong port.
    for (int i = 0; i < 8; ++i) {
        auto recorder = std::make_shared<Recorder>();
        auto forwarding = remote("127.0.0.1", 0, "127.0.0.1", echo->port(), recorder);
        ASSERT_EQ(recorder->established.load(), 1) << qPrintable(recorder->errors.value(0).description);
        const quint16 bound = forwarding->boundPort();
        ASSERT_NE(bound, 0);
        QStringList listening;
        BraskFd client = connectToServerListener(*sshd, bound, &listening);
        ASSERT_EQ(listening, QStringList{QStringLiteral("127.0.0.1")}) << "the reported port is not the one sshd bound";
        ASSERT_TRUE(client.valid()) << bound << "\n" << qPrintable(sshd->log().right(3000));
        EXPECT_EQ(exchange(client.get(), "through the chosen port"), "through the chosen port");
    }
    // The reader is stopped and joined here so the byte count is final. The scope guard then finds
    // it no longer joinable.
    stop = true;
    reader.join();
    EXPECT_GT(streamedIn.load(), 4 * 1024 * 1024);
}

TEST_F(RemoteForwarding, aRefusedRequestFailsWithAnError)
{
    SshdFixture::Options options;
    // PermitListen none makes this sshd refuse every remote listen request.
    options.extraConfig << "PermitListen none";
    SshdFixture strict(options);
    ASSERT_TRUE(strict.start()) << qPrintable(strict.log());
    ASSERT_TRUE(connect(strict));
    auto recorder = std::make_shared<Recorder>();
    // remote() still returns the forwarding after a failure; the refusal arrives as a delegate
    // error with the refused-remote-forward code.
    auto forwarding = remote("*", 0, "127.0.0.1", echo->port(), recorder);
    EXPECT_EQ(recorder->established.load(), 0);
    ASSERT_EQ(recorder->failed.load(), 1);
    EXPECT_EQ(recorder->errors.value(0).code, BraskChannelErrorRemoteForwardRefused);
    EXPECT_FALSE(forwarding->isEstablished());
    EXPECT_EQ(forwarding->remoteListenHost(), std::nullopt);
    // The session belongs to the local strict server, so it is disconnected and cleared here,
    // before strict is destroyed at the closing brace.
    session.session->disconnect();
    EXPECT_TRUE(session.delegate->waitForDisconnect());
    session = {};
}

TEST_F(RemoteForwarding, unusableOrRefusingDestinationsCloseEachChannel)
{
    ASSERT_TRUE(connect(*sshd));
    const quint16 closedPort = freeLoopbackPort();
    struct Case
    {
        QString host;
        qint64 port;
    };
    // One case has an empty destination host and the other a loopback port with nothing listening.
    // In both, the server grants the listener, and each client connection then ends with EOF and
    // no data.
    for (const Case &test : {Case{QString(), echo->port()}, Case{QStringLiteral("127.0.0.1"), closedPort}}) {
        SCOPED_TRACE(qPrintable(test.host + ":" + QString::number(test.port)));
        auto recorder = std::make_shared<Recorder>();
        auto forwarding = remote("127.0.0.1", 0, test.host, test.port, recorder);
        ASSERT_EQ(recorder->established.load(), 1);
        BraskFd client = connectToServerListener(*sshd, forwarding->boundPort());
        ASSERT_TRUE(client.valid());
        bool eof = false;
        EXPECT_TRUE(readUntilEOF(client.get(), -1, 60000, &eof).isEmpty());
        EXPECT_TRUE(eof);
        EXPECT_TRUE(waitUntil([&] { return forwarding->connections().isEmpty(); }));
    }
    // A destination that is no port at all: the rule does not start, and the server is asked nothing.
    auto recorder = std::make_shared<Recorder>();
    // 70000 is above 65535, so establishWithSession fails at once, before any request is sent.
    auto unusable = std::make_shared<BraskPortForwarding>();
    unusable->setType(BraskForwardingModel::Remote);
    unusable->setPort(0);
    unusable->setHost("127.0.0.1");
    unusable->setHostport(70000);
    unusable->setDelegate(recorder);
    tunnel->add(unusable);
    // status starts empty here, so ASSERT_TRUE passes only if an error came back.
    TvStatus status;
    EXPECT_TRUE(onEngine(session.session, [&] { status = unusable->establishWithSession(session.session); }));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, BraskCoreErrorRefused);
    EXPECT_EQ(status->description, QStringLiteral("The destination port 70000 is not a port number from 1 to 65535"));
    EXPECT_EQ(recorder->failed.load(), 1);
    EXPECT_EQ(recorder->established.load(), 0);
    EXPECT_EQ(unusable->boundPort(), 0);
    // No disconnect shows that the refusal stayed local and did not touch the session.
    EXPECT_EQ(session.delegate->disconnects(), 0);
}

TEST_F(RemoteForwarding, channelsAreMatchedByBoundPortAndUnmatchedOnesRefused)
{
    ASSERT_TRUE(connect(*sshd));
    auto recorder = std::make_shared<Recorder>();
    auto forwarding = remote("127.0.0.1", 0, "127.0.0.1", echo->port(), recorder);
    ASSERT_TRUE(forwarding->isEstablished());
    const quint16 bound = forwarding->boundPort();

    // The same port on the server, but the forwarding is gone from the tunnel: nothing matches.
    {
        // The list is cleared under the Tunnel's own mutex so didAcceptForwardChannel sees it
        // empty. The server's listener is still bound, so the channel arrives, matches nothing and
        // is refused.
        std::lock_guard lock(tunnel->mutex);
        tunnel->forwardings.clear();
    }
    BraskFd client = connectToServerListener(*sshd, bound);
    ASSERT_TRUE(client.valid());
    bool eof = false;
    EXPECT_TRUE(readUntilEOF(client.get(), -1, 60000, &eof).isEmpty());
    EXPECT_TRUE(eof);
    EXPECT_EQ(recorder->bridges.load(), 0);
    // The forwarding is put back so the Tunnel still holds it when TearDown runs.
    tunnel->add(forwarding);

    // Local and dynamic forwardings take no forwarded channel.
    auto local = std::make_shared<BraskPortForwarding>();
    // A null channel is enough: both calls must refuse a Local forwarding without looking at any
    // channel.
    local->setType(BraskForwardingModel::Local);
    EXPECT_FALSE(local->acceptNewForwardChannel(nullptr));
    EXPECT_EQ(BraskPortForwarding::forwardingForChannel({local}, nullptr), nullptr);
    forwarding->setDelegate({});
    forwarding->destroy();
}

} // namespace
