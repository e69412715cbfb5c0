/*
 * Tests local port forwarding over an SSH session to a test sshd. Each test builds a
 * BraskPortForwarding with `establish` or `echoForwarding`, which run `establishWithSession` on
 * the session's engine thread. It then connects plain TCP clients to the forwarded local port and
 * checks the relayed bytes, the bridge bookkeeping, the errors reported and the teardown.
 * ForwardingRecorder and LogLines collect delegate notices and log lines under atomics or a mutex,
 * because the engine thread writes them while the test thread reads them. The fixture's
 * `forwardings` list keeps every forwarding so that TearDown can destroy each one before it ends
 * the session.
 */
#include "forwarding/BraskPortForwarding.h"
#include "platform/brask/BraskCoreError.h"
#include "session/TvMMLogger.h"
#include "tests/forwarding/SshdSuite.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>
#include <vector>

#include <poll.h>

using namespace fwdtest;

namespace {

// Records a forwarding's notices.
class ForwardingRecorder : public BraskPortForwardingDelegate
{
public:
    // By default the recorder answers all three operations; tests pass a smaller mask, or 0, to
    // check that unanswered notices are not sent.
    explicit ForwardingRecorder(
        int answered = OperationDidEstablish | OperationDidDistroyWithError | OperationDidBridgeConnection)
        : m_answered(answered)
    { }
    // Counts each call in `asked`, so a test can check how often the forwarding queried the
    // delegate; `asked` is mutable because this method is const.
    int answeredOperations() const override
    {
        ++asked;
        return m_answered;
    }
    // The counters are atomics because the forwarding calls these notices from its engine thread
    // while the test thread reads them.
    void portForwardingDidEstablish(const std::shared_ptr<BraskPortForwarding> &) override { ++established; }
    // A QList is not safe to share across threads, so errors are appended only under `m_mutex`.
    void didDistroyWithError(const std::shared_ptr<BraskPortForwarding> &, const TvError &error) override
    {
        std::lock_guard lock(m_mutex);
        m_errors.append(error);
    }
    // `onBridge` lets a test run code on the engine thread inside the notice itself, for example
    // to measure the live bridges or to destroy the forwarding.
    void didBridgeConnection(const std::shared_ptr<BraskPortForwarding> &forwarding,
        const std::shared_ptr<BraskBridgeConnection> &bridge) override
    {
        ++bridges;
        if (onBridge)
            onBridge(forwarding, bridge);
    }
    // Returns a copy taken under the lock, so the caller can inspect it without holding the mutex.
    QList<TvError> errors() const
    {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }

    mutable std::atomic<int> asked{0};
    std::atomic<int> established{0};
    std::atomic<int> bridges{0};
    std::function<void(const std::shared_ptr<BraskPortForwarding> &, const std::shared_ptr<BraskBridgeConnection> &)>
        onBridge;

private:
    // The bit mask of operations returned to every query.
    int m_answered;
    mutable std::mutex m_mutex;
    QList<TvError> m_errors;
};

// Collects (level, line) pairs from a forwarding's log sink; it is held by shared_ptr because the
// sink lambda keeps its own reference.
struct LogLines
{
    void add(qint64 level, const QString &line)
    {
        std::lock_guard lock(mutex);
        lines.append({level, line});
    }
    // Counts only entries whose level equals `level` exactly, as in the single warning expected
    // for wildcard binds.
    int count(qint64 level) const
    {
        std::lock_guard lock(mutex);
        return int(
            std::count_if(lines.begin(), lines.end(), [level](const auto &entry) { return entry.first == level; }));
    }
    // Public so that a test can lock it and scan `lines` for a specific message.
    mutable std::mutex mutex;
    QList<std::pair<qint64, QString>> lines;
};

class LocalForwarding : public SshdSuite
{
protected:
    void SetUp() override
    {
        session = connectSession(*sshd, [](BraskSession &session) { session.setCiphers("aes128-gcm@openssh.com"); });
        // An ASSERT in SetUp stops the test body from running at all when the session cannot
        // connect.
        ASSERT_TRUE(session);
    }
    void TearDown() override
    {
        // The delegate is cleared before `destroy`, so the teardown sends no notices to a recorder
        // whose test has already finished.
        for (const auto &forwarding : forwardings) {
            forwarding->setDelegate({});
            forwarding->destroy();
        }
        forwardings.clear();
        // Tests that end the session themselves reset `session`, which skips this block.
        if (session.session) {
            session.session->disconnect();
            // The disconnect must be reported once and without an error; `braskEnginesEnded` then
            // checks that no engine is left running after the test.
            EXPECT_TRUE(session.delegate->waitForDisconnect());
            EXPECT_EQ(session.delegate->disconnects(), 1);
            EXPECT_FALSE(session.delegate->error()) << qPrintable(session.delegate->error()->description);
            session = {};
        }
        EXPECT_TRUE(braskEnginesEnded());
    }

    // A forwarding established on the session's engine thread, as the tunnel does it.
    std::shared_ptr<BraskPortForwarding> establish(qint64 type, const QString &bind, qint64 port, const QString &host,
        qint64 hostport, std::shared_ptr<ForwardingRecorder> recorder, TvStatus *result = nullptr,
        std::shared_ptr<LogLines> log = nullptr)
    {
        auto forwarding = std::make_shared<BraskPortForwarding>();
        forwarding->setType(type);
        // A null bind leaves the bind address unset, while any other string, including an empty
        // one, is passed on; the bind-address test covers both cases.
        if (!bind.isNull())
            forwarding->setBind_address(bind);
        forwarding->setPort(port);
        forwarding->setHost(host);
        forwarding->setHostport(hostport);
        forwarding->setDelegate(recorder);
        if (log)
            forwarding->setLogSink([log](qint64 level, const QString &line) { log->add(level, line); });
        TvStatus status;
        // The lambda writes `status` by reference on the engine thread, so it is read only after
        // `onEngine` has returned. EXPECT is used here because an ASSERT cannot return from a
        // function that returns a value.
        EXPECT_TRUE(onEngine(session.session, [&] { status = forwarding->establishWithSession(session.session); }));
        if (result)
            *result = status;
        // A forwarding is kept even when it failed, so TearDown still destroys every attempt.
        forwardings.append(forwarding);
        return forwarding;
    }

    // A local forwarding to the echo server on a free port.
    std::shared_ptr<BraskPortForwarding> echoForwarding(
        quint16 &port, std::shared_ptr<ForwardingRecorder> recorder = nullptr)
    {
        // A port found free can be taken before the bind, so this makes up to five attempts and
        // returns the first that succeeds, or nullptr after five failures. Failed attempts stay in
        // `forwardings`.
        recorder = recorder ? recorder : std::make_shared<ForwardingRecorder>();
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = freeLoopbackPort(true);
            TvStatus status;
            auto forwarding = establish(0, QString(), port, "127.0.0.1", echo->port(), recorder, &status);
            if (!status)
                return forwarding;
        }
        return nullptr;
    }

    QList<std::shared_ptr<BraskPortForwarding>> forwardings;
};

TEST_F(LocalForwarding, carries64MiBEachWayIntact)
{
    quint16 port = 0;
    auto recorder = std::make_shared<ForwardingRecorder>();
    // `echoForwarding` sets `port` through its reference to the port it bound.
    auto forwarding = echoForwarding(port, recorder);
    ASSERT_TRUE(forwarding);
    EXPECT_TRUE(forwarding->isEstablished());
    EXPECT_EQ(recorder->established.load(), 1);
    EXPECT_EQ(forwarding->boundPort(), 0);

    const QByteArray payload = randomBytes(64 * 1024 * 1024, 64);
    BraskFd client = connectTcp("127.0.0.1", port);
    ASSERT_TRUE(client.valid());
    // 64 MiB is echoed back through the forwarding, within a 120 s limit.
    const QByteArray received = exchange(client.get(), payload, 120000);
    EXPECT_EQ(received.size(), payload.size());
    // Comparing digests rather than the 64 MiB arrays keeps a mismatch report short.
    EXPECT_EQ(sha256(received), sha256(payload));
    // A single client connection yields exactly one bridge notice.
    EXPECT_EQ(recorder->bridges.load(), 1);
    // The bridge ended once both sides closed, and its forwarding dropped it.
    EXPECT_TRUE(waitUntil([&] { return forwarding->connections().isEmpty(); }));
}

TEST_F(LocalForwarding, keepsBytesIntactAcrossReKeys)
{
    SshdFixture::Options options;
    // DEBUG1 names every key exchange in sshd's log (libssh logs them only at its debug level).
    options.extraConfig << "RekeyLimit 1M"
                        << "LogLevel DEBUG1";
    // A second sshd is started with a 1M RekeyLimit; the fixture's session is disconnected and
    // replaced with one connected to this server.
    SshdFixture rekeying(options);
    ASSERT_TRUE(rekeying.start()) << qPrintable(rekeying.log());
    session.session->disconnect();
    ASSERT_TRUE(session.delegate->waitForDisconnect());
    session = connectSession(rekeying);
    ASSERT_TRUE(session);

    quint16 port = 0;
    auto forwarding = echoForwarding(port);
    ASSERT_TRUE(forwarding);
    // 12 MiB each way under a 1M RekeyLimit forces repeated key exchanges while data is in flight.
    const QByteArray payload = randomBytes(12 * 1024 * 1024, 12);
    BraskFd client = connectTcp("127.0.0.1", port);
    ASSERT_TRUE(client.valid());
    const QByteArray received = exchange(client.get(), payload, 120000);
    EXPECT_EQ(sha256(received), sha256(payload)) << received.size();
    // This server goes away with the test: the session ends first.
    session.session->disconnect();
    EXPECT_TRUE(session.delegate->waitForDisconnect());
    EXPECT_FALSE(session.delegate->error());
    // The first key exchange and the re-keys, each ending in the server's "SSH2_MSG_NEWKEYS received".
    EXPECT_GE(rekeying.log().count(QStringLiteral("SSH2_MSG_NEWKEYS received")), 4) << qPrintable(rekeying.log());
    // Resetting the session here makes TearDown skip its disconnect block.
    session = {};
}

TEST_F(LocalForwarding, relaysHalfCloseAndTheReplyThatFollows)
{
    // The target answers only after the client's EOF, then ends its side.
    TcpTarget replyAfterEOF([](asiopeer::tcp::socket socket) -> asiopeer::awaitable<void> {
        std::string request;
        try {
            char chunk[4096];
            for (;;) {
                // This read loop ends only when the read throws, which happens once the client's
                // EOF arrives; the reply is sent after that, so it proves the forwarding carried
                // the half-close through.
                const std::size_t n = co_await socket.async_read_some(asio::buffer(chunk), asiopeer::use_awaitable);
                request.append(chunk, n);
            }
        } catch (const std::exception &) { }
        // For the 8-byte "question" this builds "got 8 bytes: question".
        const std::string reply = "got " + std::to_string(request.size()) + " bytes: " + request;
        asio::error_code ignored;
        co_await asio::async_write(socket, asio::buffer(reply), asio::redirect_error(asiopeer::use_awaitable, ignored));
        socket.shutdown(asiopeer::tcp::socket::shutdown_send, ignored);
    });
    ASSERT_TRUE(replyAfterEOF.start());
    const quint16 port = freeLoopbackPort();
    TvStatus status;
    establish(0, "127.0.0.1", port, "127.0.0.1", replyAfterEOF.port(), std::make_shared<ForwardingRecorder>(), &status);
    ASSERT_FALSE(status) << qPrintable(status->description);

    BraskFd client = connectTcp("127.0.0.1", port);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(writeAll(client.get(), QByteArray("question")));
    ::shutdown(client.get(), SHUT_WR);
    bool eof = false;
    // Judging by the calls in this file, -1 means read with no byte limit until EOF, and 60000 is
    // the timeout in milliseconds.
    EXPECT_EQ(readUntilEOF(client.get(), -1, 60000, &eof), "got 8 bytes: question");
    EXPECT_TRUE(eof);
}

TEST_F(LocalForwarding, aStalledClientKeepsTheBridgesPendingBytesUnderItsCap)
{
    // 1 GiB is offered; the test expects under an eighth of that, 128 MiB, to leave the source
    // while the client is stalled.
    const qint64 offered = qint64(1) << 30;
    SourceTarget source(offered);
    ASSERT_TRUE(source.start());
    const quint16 port = freeLoopbackPort();
    auto recorder = std::make_shared<ForwardingRecorder>();
    TvStatus status;
    auto forwarding = establish(0, "127.0.0.1", port, "127.0.0.1", source.port(), recorder, &status);
    ASSERT_FALSE(status) << qPrintable(status->description);

    BraskFd client = connectTcp("127.0.0.1", port);
    ASSERT_TRUE(client.valid());
    const int small = 64 * 1024;
    ::setsockopt(client.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(waitUntil([&] { return forwarding->connections().size() == 1; }));
    const auto bridge = forwarding->connections().value(0);
    ASSERT_TRUE(bridge);

    // Nothing is read: the bridge fills up to its cap, then the server is held back.
    ASSERT_TRUE(waitUntil(
        [&] { return bridge->pendingClientWriteBytes() > BraskBridgeConnection::kClientWriteCap / 2; }, 60000));
    // The source's sent count holding steady shows that the server side is being held back.
    ASSERT_TRUE(waitUntilSteady([&] { return source.sent(); }));
    EXPECT_LE(bridge->maxPendingClientWriteBytes(), BraskBridgeConnection::kClientWriteCap);
    EXPECT_LT(source.sent(), offered / 8) << "the source is held back far short of what it offers";

    // Reading again lets it flow, byte-exact.
    const qint64 wanted = 32 * 1024 * 1024;
    // The client reads 32 MiB after the stall, and the received prefix must match the source's
    // pattern byte for byte.
    const QByteArray received = readUntilEOF(client.get(), wanted);
    ASSERT_GE(received.size(), wanted);
    EXPECT_EQ(received.left(wanted), SourceTarget::pattern(wanted));
    // The cap must still hold after draining, not only while the client is stalled.
    EXPECT_LE(bridge->maxPendingClientWriteBytes(), BraskBridgeConnection::kClientWriteCap);
}

TEST_F(LocalForwarding, aClosedTargetPortClosesTheClientAndTheSessionStaysUp)
{
    // Nothing listens on `closedPort`, so every bridge's connection to the target fails.
    const quint16 closedPort = freeLoopbackPort();
    const quint16 port = freeLoopbackPort();
    auto recorder = std::make_shared<ForwardingRecorder>();
    TvStatus status;
    auto forwarding = establish(0, "127.0.0.1", port, "127.0.0.1", closedPort, recorder, &status);
    ASSERT_FALSE(status);

    // Three clients in a row show that repeated failures neither break the forwarding nor the
    // session; each client must get EOF with no data.
    for (int i = 0; i < 3; ++i) {
        BraskFd client = connectTcp("127.0.0.1", port);
        ASSERT_TRUE(client.valid());
        bool eof = false;
        EXPECT_TRUE(readUntilEOF(client.get(), -1, 60000, &eof).isEmpty());
        EXPECT_TRUE(eof);
    }
    EXPECT_TRUE(waitUntil([&] { return forwarding->connections().isEmpty(); }));
    // The failed target connections must not end the SSH session.
    EXPECT_EQ(session.delegate->disconnects(), 0);
    EXPECT_TRUE(forwarding->isEstablished());

    // The session still carries traffic.
    quint16 echoPort = 0;
    // A new forwarding on the same session still relays data, which shows the session stayed
    // usable.
    ASSERT_TRUE(echoForwarding(echoPort));
    BraskFd client = connectTcp("127.0.0.1", echoPort);
    EXPECT_EQ(exchange(client.get(), "still here"), "still here");
}

TEST_F(LocalForwarding, aSessionLostMidStreamResetsTheClientInsteadOfEndingItCleanly)
{
    // 512 MiB ensures the stream is still running when the server's processes are killed.
    SourceTarget source(512 * 1024 * 1024);
    ASSERT_TRUE(source.start());
    const quint16 port = freeLoopbackPort();
    TvStatus status;
    establish(0, "127.0.0.1", port, "127.0.0.1", source.port(), std::make_shared<ForwardingRecorder>(), &status);
    ASSERT_FALSE(status);
    BraskFd client = connectTcp("127.0.0.1", port);
    ASSERT_TRUE(client.valid());
    // Reading the first MiB confirms that data was flowing before the kill.
    ASSERT_GE(readUntilEOF(client.get(), 1024 * 1024).size(), 1024 * 1024);

    // The server's end of the SSH connection dies mid-stream.
    for (const pid_t pid : sshd->sessionPids())
        ::kill(pid, SIGKILL);
    // The killed sshd session processes end the SSH connection; `session` is reset so TearDown
    // skips its disconnect.
    ASSERT_TRUE(session.delegate->waitForDisconnect());
    session = {};

    // A clean end of stream would pass a cut download off as complete.
    char buffer[65536];
    ssize_t n;
    // Buffered data is drained until recv returns 0 (a clean EOF) or an error, and EINTR is
    // retried; the test then requires a reset, ECONNRESET, rather than 0.
    do {
        pollfd p{client.get(), POLLIN, 0};
        // poll fails the test if nothing at all arrives within 60 s.
        ASSERT_GT(::poll(&p, 1, 60000), 0);
        n = ::recv(client.get(), buffer, sizeof buffer, 0);
    } while (n > 0 || (n < 0 && errno == EINTR));
    EXPECT_EQ(n, -1);
    EXPECT_EQ(errno, ECONNRESET);
}

TEST_F(LocalForwarding, deliversEveryByteWhenTheTargetClosesWithWritesPending)
{
    const qint64 total = 8 * 1024 * 1024;
    SourceTarget source(total, true);
    ASSERT_TRUE(source.start());
    const quint16 port = freeLoopbackPort();
    TvStatus status;
    auto forwarding
        = establish(0, "127.0.0.1", port, "127.0.0.1", source.port(), std::make_shared<ForwardingRecorder>(), &status);
    ASSERT_FALSE(status);

    BraskFd client = connectTcp("127.0.0.1", port);
    ASSERT_TRUE(client.valid());
    // The target is done and gone before the client reads a byte.
    ASSERT_TRUE(waitUntil([&] { return source.finished(); }, 60000));
    bool eof = false;
    const QByteArray received = readUntilEOF(client.get(), -1, 60000, &eof);
    EXPECT_TRUE(eof);
    // Every byte must arrive, then EOF, with exactly 8 MiB matching the pattern.
    EXPECT_EQ(received.size(), total);
    EXPECT_EQ(received, SourceTarget::pattern(total));
}

namespace {

// Reads until EOF, hashing as it goes (a hundred of these at once would otherwise hold a GiB); false
// when a read waited longer than `timeoutMs` or failed.
bool hashUntilEOF(int fd, QCryptographicHash &hash, qint64 &total, int timeoutMs)
{
    // A single 256 KiB buffer is reused, so memory use per stream stays fixed no matter how much
    // is read.
    std::vector<char> buffer(256 * 1024);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The timeout applies to each wait for data, not to the whole download; a timeout or a
        // poll error returns false.
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A return of 0 from recv is the peer's EOF, the only path that returns true.
        if (n == 0)
            return true;
        hash.addData(QByteArrayView(buffer.data(), n));
        total += n;
    }
}

} // namespace

// A hundred streams of 10 MiB at once through one session: libssh then reads many packets of many
// channels in each call, the last packets of a stream often inside a read made for that very channel,
// and every channel's bytes must still all arrive, in order, before its end.
TEST_F(LocalForwarding, aHundredParallelDownloadsOf10MiBAllArriveIntact)
{
    constexpr qint64 each = 10 * 1024 * 1024;
    constexpr int connections = 100;
    SourceTarget source(each);
    ASSERT_TRUE(source.start());
    const quint16 port = freeLoopbackPort();
    TvStatus status;
    auto forwarding
        = establish(0, "127.0.0.1", port, "127.0.0.1", source.port(), std::make_shared<ForwardingRecorder>(), &status);
    ASSERT_FALSE(status);
    const QByteArray expected = sha256(SourceTarget::pattern(each));

    // Each total starts at -1, so a client that failed to connect or timed out cannot be mistaken
    // for one that read 0 bytes.
    std::vector<qint64> totals(connections, -1);
    std::vector<QByteArray> digests(connections);
    std::vector<std::thread> clients;
    for (int i = 0; i < connections; ++i)
        clients.emplace_back([&, i] {
            BraskFd client = connectTcp("127.0.0.1", port);
            if (!client.valid())
                return;
            QCryptographicHash hash(QCryptographicHash::Sha256);
            qint64 total = 0;
            if (hashUntilEOF(client.get(), hash, total, 120000))
                totals[std::size_t(i)] = total;
            digests[std::size_t(i)] = hash.result();
        });
    for (auto &client : clients)
        client.join();
    for (int i = 0; i < connections; ++i) {
        EXPECT_EQ(totals[std::size_t(i)], each) << "download " << i;
        EXPECT_EQ(digests[std::size_t(i)], expected) << "download " << i;
    }
    // After all the downloads, every bridge must end and leave the forwarding's list.
    EXPECT_TRUE(waitUntil([&] { return forwarding->connections().isEmpty(); }, 60000));
}

TEST_F(LocalForwarding, theChannelGetsOneChunkInFlightOfAtMostTheReadBound)
{
    quint16 port = 0;
    auto forwarding = echoForwarding(port);
    ASSERT_TRUE(forwarding);
    BraskFd client = connectTcp("127.0.0.1", port);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(waitUntil([&] { return forwarding->connections().size() == 1; }));
    const auto bridge = forwarding->connections().value(0);
    const QByteArray payload = randomBytes(100000, 100);
    EXPECT_EQ(exchange(client.get(), payload), payload);
    // The 100000 bytes sent to the channel are counted exactly once.
    EXPECT_EQ(bridge->bytesToChannel(), quint64(payload.size()));
    // No single write to the channel may exceed `kMaxReadSize`, and no more than one write may be
    // outstanding at a time.
    EXPECT_LE(bridge->largestChannelWrite(), qint64(BraskBridgeConnection::kMaxReadSize));
    EXPECT_EQ(bridge->maxChannelWritesInFlight(), 1);
}

TEST_F(LocalForwarding, bindAddressesListenWhereTheRuleSays)
{
    // When ::1 is not usable, every `on6` expectation becomes false and the IPv6 probes are
    // skipped.
    const bool v6 = ipv6LoopbackUsable();
    struct Case
    {
        QString bind;
        bool on4;
        bool on6;
        bool warns;
    };
    // Null, empty, "localhost" and "lo" listen on both loopbacks; a literal loopback address
    // listens on that family only; every spelling of a wildcard address listens as well but logs
    // exactly one warning.
    const Case cases[] = {
        {QString(), true, v6, false},
        {QStringLiteral(""), true, v6, false},
        {QStringLiteral("localhost"), true, v6, false},
        {QStringLiteral("127.0.0.1"), true, false, false},
        {QStringLiteral("::1"), false, v6, false},
        {QStringLiteral("lo"), true, v6, false},
        {QStringLiteral("*"), true, v6, true},
        {QStringLiteral("0.0.0.0"), true, v6, true},
        {QStringLiteral("::"), true, v6, true},
        // The unspecified address however it is written.
        {QStringLiteral("[::]"), true, v6, true},
        {QStringLiteral("::0"), true, v6, true},
        {QStringLiteral("[0:0:0:0:0:0:0:0]"), true, v6, true},
        {QStringLiteral(" 0.0.0.0 "), true, v6, true},
    };
    for (const Case &test : cases) {
        // The "::1" case cannot bind without a usable IPv6 loopback.
        if (test.bind == "::1" && !v6)
            continue;
        // A null bind is shown as "(none)" so it can be told apart from the empty-string case in
        // failure output.
        SCOPED_TRACE(qPrintable(test.bind.isNull() ? QStringLiteral("(none)") : test.bind));
        const quint16 port = freeLoopbackPort(true);
        auto log = std::make_shared<LogLines>();
        auto recorder = std::make_shared<ForwardingRecorder>();
        TvStatus status;
        auto forwarding = establish(0, test.bind, port, "127.0.0.1", echo->port(), recorder, &status, log);
        ASSERT_FALSE(status) << qPrintable(status->description);
        EXPECT_EQ(tcpAccepts("127.0.0.1", port), test.on4);
        if (v6) {
            EXPECT_EQ(tcpAccepts("::1", port), test.on6);
        }
        EXPECT_EQ(log->count(TvMMLogLevelWarning), test.warns ? 1 : 0);
        // Each case's forwarding is destroyed, and the test waits until its port stops accepting,
        // so the next case starts without a leftover listener.
        forwarding->setDelegate({});
        forwarding->destroy();
        EXPECT_TRUE(waitUntil([&] { return !tcpAccepts("127.0.0.1", port); }));
    }
}

TEST_F(LocalForwarding, unusableRulesFailWithAnErrorAndOpenNothing)
{
    struct Case
    {
        qint64 type;
        QString bind;
        qint64 port;
        int code;
        QString description;
        // Cases that leave `hostport` at 0 target the echo server.
        qint64 hostport = 0; // the echo server's when 0
    };
    const quint16 busy = freeLoopbackPort();
    const quint16 unused = freeLoopbackPort();
    asiopeer::Loop loop;
    // `holder` keeps the `busy` port bound for the whole test, which makes the EADDRINUSE case
    // fail on binding.
    asio::ip::tcp::acceptor holder(loop.context(), asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), busy));
    // A destination port past 65535 in a stored rule, which cut down to 32 bits would be the echo's.
    const qint64 wrapping = (qint64(1) << 32) + echo->port();
    const Case cases[] = {
        {3, QString(), unused, 1008, QStringLiteral("Unknown port forwarding type: 3")},
        {-1, QString(), unused, 1008, QStringLiteral("Unknown port forwarding type: -1")},
        {0, QString(), 0, BraskCoreErrorRefused, {}},
        {0, QString(), 65536, BraskCoreErrorRefused, {}},
        {2, QString(), 65537, BraskCoreErrorRefused, {}},
        {1, QString(), 65536, BraskCoreErrorRefused, {}},
        {1, QString(), -1, BraskCoreErrorRefused, {}},
        {0, QStringLiteral("nosuchinterface0"), unused, ENODEV, {}},
        {0, QStringLiteral("127.0.0.1"), busy, EADDRINUSE, {}},
        {0, QString(), unused, BraskCoreErrorRefused,
            QStringLiteral("The destination port %1 is not a port number from 1 to 65535").arg(wrapping), wrapping},
        {1, QString(), unused, BraskCoreErrorRefused,
            QStringLiteral("The destination port %1 is not a port number from 1 to 65535").arg(wrapping), wrapping},
        {0, QString(), unused, BraskCoreErrorRefused,
            QStringLiteral("The destination port 2147483648 is not a port number from 1 to 65535"), qint64(1) << 31},
        {0, QString(), unused, BraskCoreErrorRefused,
            QStringLiteral("The destination port 65536 is not a port number from 1 to 65535"), 65536},
        {1, QString(), unused, BraskCoreErrorRefused,
            QStringLiteral("The destination port -1 is not a port number from 1 to 65535"), -1},
    };
    for (const Case &test : cases) {
        // The type and the listen port are packed into one traced number: type 1 with port 65536
        // shows as 1065536.
        SCOPED_TRACE(test.type * 1000000 + test.port);
        SCOPED_TRACE(test.hostport);
        auto recorder = std::make_shared<ForwardingRecorder>();
        TvStatus status;
        auto forwarding = establish(test.type, test.bind, test.port, "127.0.0.1",
            test.hostport ? test.hostport : echo->port(), recorder, &status);
        // Every case must fail; the same error must reach the delegate exactly once, and nothing
        // may be established.
        ASSERT_TRUE(status);
        EXPECT_EQ(status->code, test.code) << qPrintable(status->description);
        // Description and domain are checked only where the case gives a description; the errno
        // cases compare only the code.
        if (!test.description.isEmpty()) {
            EXPECT_EQ(status->description, test.description);
            EXPECT_EQ(status->domain, BraskCoreErrorDomain);
        }
        ASSERT_EQ(recorder->errors().size(), 1);
        EXPECT_EQ(recorder->errors().value(0), *status);
        EXPECT_EQ(recorder->established.load(), 0);
        EXPECT_FALSE(forwarding->isEstablished());
    }
    // No failed case may leave a listener on `unused`.
    EXPECT_FALSE(tcpAccepts("127.0.0.1", unused));
}

// At its limit of live bridges a forwarding stops accepting: connections wait in the listen queue and
// are taken, in order, as bridges end.
TEST_F(LocalForwarding, acceptingPausesAtTheLimitOfLiveBridgesAndResumesAsOneEnds)
{
    // A default-constructed forwarding allows 1024 live bridges.
    EXPECT_EQ(BraskPortForwarding().maximumBridges(), 1024);
    auto recorder = std::make_shared<ForwardingRecorder>();
    std::atomic<qsizetype> mostBridges{0};
    recorder->onBridge = [&mostBridges](const std::shared_ptr<BraskPortForwarding> &forwarding,
                             const std::shared_ptr<BraskBridgeConnection> &) {
        // Records the largest number of live connections seen at any bridge notice; the test later
        // requires it never to exceed the limit of 2.
        mostBridges = std::max(mostBridges.load(), forwarding->connections().size());
    };
    auto log = std::make_shared<LogLines>();
    std::shared_ptr<BraskPortForwarding> forwarding;
    quint16 port = 0;
    // This is the same five-attempt retry as `echoForwarding`, written out so that
    // `setMaximumBridges(2)` is applied before `establishWithSession`.
    for (int attempt = 0; attempt < 5 && !forwarding; ++attempt) {
        port = freeLoopbackPort();
        auto candidate = std::make_shared<BraskPortForwarding>();
        candidate->setType(BraskForwardingModel::Local);
        candidate->setBind_address("127.0.0.1");
        candidate->setPort(port);
        candidate->setHost("127.0.0.1");
        candidate->setHostport(echo->port());
        candidate->setDelegate(recorder);
        candidate->setLogSink([log](qint64 level, const QString &line) { log->add(level, line); });
        candidate->setMaximumBridges(2);
        TvStatus status;
        ASSERT_TRUE(onEngine(session.session, [&] { status = candidate->establishWithSession(session.session); }));
        forwardings.append(candidate);
        if (!status)
            forwarding = candidate;
    }
    ASSERT_TRUE(forwarding);

    // Two clients make two live bridges: the limit.
    BraskFd first = connectTcp("127.0.0.1", port);
    BraskFd second = connectTcp("127.0.0.1", port);
    ASSERT_TRUE(first.valid() && second.valid());
    // A one-byte round trip on each client makes sure both bridges are live before the pause is
    // checked.
    for (const BraskFd *client : {&first, &second}) {
        ASSERT_TRUE(writeAll(client->get(), "a"));
        EXPECT_EQ(readUntilEOF(client->get(), 1), "a");
    }
    // For port 50123, this builds "Port 50123 has 2 open connections: new connections wait until
    // one ends".
    const QString paused
        = QStringLiteral("Port %1 has 2 open connections: new connections wait until one ends").arg(port);
    ASSERT_TRUE(waitUntil([&] {
        // The log sink appends from the engine thread, so the lines are scanned under LogLines's
        // own mutex.
        std::lock_guard lock(log->mutex);
        return std::any_of(log->lines.begin(), log->lines.end(),
            [&](const auto &entry) { return entry.first == TvMMLogLevelWarning && entry.second == paused; });
    }));

    // A third connects (the system's listen queue takes it) but is not taken while the two live.
    BraskFd third = connectTcp("127.0.0.1", port);
    ASSERT_TRUE(third.valid());
    ASSERT_TRUE(writeAll(third.get(), "c"));
    // Three empty tasks on the engine thread let it run what it had queued, so a wrongful accept
    // of the third client would show in the counts below.
    for (int round = 0; round < 3; ++round)
        ASSERT_TRUE(onEngine(session.session, [] {}));
    EXPECT_EQ(forwarding->connections().size(), 2);
    EXPECT_EQ(recorder->bridges.load(), 2);
    pollfd waiting{third.get(), POLLIN, 0};
    // A zero-timeout poll confirms that the third client's byte has not been echoed.
    EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "nothing relayed for the waiting connection";

    // One ends: the waiting connection is taken and relayed.
    first = BraskFd();
    EXPECT_EQ(readUntilEOF(third.get(), 1), "c");
    EXPECT_EQ(recorder->bridges.load(), 3);
    EXPECT_LE(mostBridges.load(), 2);
    EXPECT_EQ(exchange(second.get(), "b"), "b");
}

TEST_F(LocalForwarding, onlyTheOperationsTheDelegateAnswersAreSentAndItIsAskedOnce)
{
    // This delegate answers only the established notice, so bridge notices must not be sent to it.
    auto partial = std::make_shared<ForwardingRecorder>(BraskPortForwardingDelegate::OperationDidEstablish);
    const quint16 port = freeLoopbackPort();
    TvStatus status;
    auto forwarding = establish(0, "127.0.0.1", port, "127.0.0.1", echo->port(), partial, &status);
    ASSERT_FALSE(status);
    // Setting the same delegate again must not query it a second time, so `asked` stays at 1.
    forwarding->setDelegate(partial); // the same delegate again: not asked again
    BraskFd client = connectTcp("127.0.0.1", port);
    EXPECT_EQ(exchange(client.get(), "x"), "x");
    EXPECT_EQ(partial->established.load(), 1);
    EXPECT_EQ(partial->bridges.load(), 0) << "not answered, so not sent";
    EXPECT_EQ(partial->asked.load(), 1);

    // A delegate that answers nothing is queried once when it is set and then receives no bridge
    // notices; the replaced delegate receives no further notices either.
    auto silent = std::make_shared<ForwardingRecorder>(0);
    forwarding->setDelegate(silent);
    EXPECT_EQ(silent->asked.load(), 1);
    BraskFd second = connectTcp("127.0.0.1", port);
    EXPECT_EQ(exchange(second.get(), "y"), "y");
    EXPECT_EQ(silent->bridges.load(), 0);
    EXPECT_EQ(partial->bridges.load(), 0);
}

TEST_F(LocalForwarding, destroyEndsLiveBridgesAndEmptiesTheList)
{
    quint16 port = 0;
    auto recorder = std::make_shared<ForwardingRecorder>();
    auto forwarding = echoForwarding(port, recorder);
    ASSERT_TRUE(forwarding);
    std::vector<BraskFd> clients;
    // Each client's "ping" round trip ensures its bridge exists before the count of 4 is checked.
    for (int i = 0; i < 4; ++i) {
        clients.push_back(connectTcp("127.0.0.1", port));
        ASSERT_TRUE(writeAll(clients.back().get(), QByteArray("ping")));
        EXPECT_EQ(readUntilEOF(clients.back().get(), 4), "ping");
    }
    ASSERT_EQ(forwarding->connections().size(), 4);
    // A copy of the list is kept so that each bridge can be checked after the forwarding has
    // emptied its own list.
    const auto bridges = forwarding->connections();

    forwarding->setDelegate({});
    forwarding->destroy(); // from the test's thread: posted to the engine thread
    // The forwarding reports itself as not established as soon as `destroy` returns, even though
    // the teardown itself runs on the engine thread.
    EXPECT_FALSE(forwarding->isEstablished());
    ASSERT_TRUE(waitUntil([&] { return forwarding->connections().isEmpty(); }));
    for (auto &client : clients) {
        bool eof = false;
        readUntilEOF(client.get(), -1, 60000, &eof);
        EXPECT_TRUE(eof);
    }
    // Each bridge the forwarding held must report that it ended.
    for (const auto &bridge : bridges)
        EXPECT_TRUE(bridge->hasEnded());
    EXPECT_FALSE(tcpAccepts("127.0.0.1", port));
    EXPECT_EQ(recorder->errors().size(), 0);
}

TEST_F(LocalForwarding, destroyFromTheForwardingsOwnThreadDoesNotWaitOnItself)
{
    quint16 port = 0;
    auto recorder = std::make_shared<ForwardingRecorder>();
    auto forwarding = echoForwarding(port, recorder);
    ASSERT_TRUE(forwarding);
    std::atomic<bool> destroyed{false};
    // This runs on the engine thread inside the bridge notice. `destroyed` becomes true only if
    // `destroy` has already emptied the list and ended the establishment when it returns, which it
    // could not do if it waited on its own thread.
    recorder->onBridge = [&](const std::shared_ptr<BraskPortForwarding> &forwarding, const auto &) {
        forwarding->setDelegate({});
        forwarding->destroy();
        destroyed = forwarding->connections().isEmpty() && !forwarding->isEstablished();
    };
    BraskFd client = connectTcp("127.0.0.1", port);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(waitUntil([&] { return destroyed.load(); }));
    bool eof = false;
    readUntilEOF(client.get(), -1, 60000, &eof);
    EXPECT_TRUE(eof);
}

TEST_F(LocalForwarding, theSessionsEndTearsEverythingDown)
{
    quint16 port = 0;
    auto forwarding = echoForwarding(port);
    ASSERT_TRUE(forwarding);
    BraskFd client = connectTcp("127.0.0.1", port);
    ASSERT_TRUE(writeAll(client.get(), QByteArray("ping")));
    EXPECT_EQ(readUntilEOF(client.get(), 4), "ping");

    // Ending the session from the test must close the clients, empty the bridge list, end the
    // establishment and close the listener, without `destroy` being called.
    session.session->disconnect();
    ASSERT_TRUE(session.delegate->waitForDisconnect());
    bool eof = false;
    readUntilEOF(client.get(), -1, 60000, &eof);
    EXPECT_TRUE(eof);
    EXPECT_TRUE(waitUntil([&] { return forwarding->connections().isEmpty(); }));
    EXPECT_FALSE(forwarding->isEstablished());
    EXPECT_FALSE(tcpAccepts("127.0.0.1", port));
    // Resetting the session here makes TearDown skip its disconnect block.
    session = {};
}

} // namespace
