/*
 * Runs a dynamic BraskPortForwarding, which answers both SOCKS5 and HTTP proxy requests, over a
 * real session to a shared sshd fixture, and drives it with curl, raw sockets and local targets.
 * Suite setup starts sshd, an HTTP origin serving a random file and an echo server once; SetUp
 * connects a fresh session for each test, and TearDown destroys the forwarding before it
 * disconnects that session. ModeDelegate records each host the forwarding asks a bridge mode for.
 * ManualDeadlines lets a test pass handshake limits by hand, and FrozenServer stops sshd's session
 * processes so channel open requests stay unanswered for as long as the test needs.
 */
#include "forwarding/BraskDynamicBridgeConnection.h"
#include "forwarding/BraskPortForwarding.h"
#include "tests/forwarding/ForwardingTestSupport.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string_view>
#include <thread>
#include <vector>

using namespace fwdtest;

namespace {

// With mode 0, OperationBridgeModeOfHost is left out of answeredOperations; otherwise every host
// gets m_mode and is recorded under the mutex, because the engine thread writes askedHosts while
// the test thread reads it.
class ModeDelegate : public BraskPortForwardingDelegate
{
public:
    explicit ModeDelegate(int mode = 0) : m_mode(mode) { }
    int answeredOperations() const override
    {
        return BraskPortForwardingDelegate::answeredOperations() | (m_mode ? OperationBridgeModeOfHost : 0);
    }
    void portForwardingDidEstablish(const std::shared_ptr<BraskPortForwarding> &) override { ++established; }
    int bridgeModeOfHost(const std::shared_ptr<BraskPortForwarding> &, const QString &host) override
    {
        std::lock_guard lock(mutex);
        askedHosts << host;
        return m_mode;
    }
    std::atomic<int> established{0};
    std::mutex mutex;
    QStringList askedHosts;

private:
    int m_mode;
};

class DynamicForwarding : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sshd = new SshdFixture;
        ASSERT_TRUE(sshd->start()) << qPrintable(sshd->log());
        origin = new HttpOrigin;
        ASSERT_TRUE(origin->start());
        // The body is kept so that every download can be compared byte for byte.
        body = new QByteArray(randomBytes(3 * 1024 * 1024 + 5, 3));
        origin->setFile("/file.bin", *body);
        echo = new EchoServer;
        ASSERT_TRUE(echo->start());
    }
    static void TearDownTestSuite()
    {
        delete echo;
        delete origin;
        delete body;
        delete sshd;
        echo = nullptr;
        origin = nullptr;
        body = nullptr;
        sshd = nullptr;
    }
    void SetUp() override
    {
        session = connectSession(*sshd);
        ASSERT_TRUE(session);
    }
    void TearDown() override
    {
        if (forwarding) {
            // The delegate is cleared before destroy, and the forwarding goes before its session
            // is disconnected.
            forwarding->setDelegate({});
            forwarding->destroy();
            forwarding.reset();
        }
        if (session.session) {
            session.session->disconnect();
            EXPECT_TRUE(session.delegate->waitForDisconnect());
            // A session error at teardown fails the test even when its checks passed.
            EXPECT_FALSE(session.delegate->error());
            session = {};
        }
        // Checks that all engines have ended once both the forwarding and the session are gone.
        EXPECT_TRUE(braskEnginesEnded());
    }

    // A dynamic forwarding on localhost (127.0.0.1 and ::1) at a free port.
    quint16 startProxy(std::shared_ptr<ModeDelegate> delegate = std::make_shared<ModeDelegate>(),
        BraskDynamicBridgeConnection::HandshakeDeadline deadline = nullptr)
    {
        m_delegate = delegate;
        // A port found free can be taken before the forwarding binds it, so each of up to five
        // attempts uses a new port and a new forwarding; 0 means all five failed.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const quint16 port = freeLoopbackPort(true);
            forwarding = std::make_shared<BraskPortForwarding>();
            forwarding->setType(BraskForwardingModel::Dynamic);
            forwarding->setPort(port);
            forwarding->setDelegate(delegate);
            forwarding->setHandshakeDeadline(deadline);
            TvStatus status;
            // establishWithSession runs on the session's engine thread; a false status means the
            // listener is up.
            EXPECT_TRUE(onEngine(session.session, [&] { status = forwarding->establishWithSession(session.session); }));
            if (!status)
                return port;
        }
        return 0;
    }

    ProcessResult curl(const QStringList &arguments)
    {
        // The process limit is given separately from curl's own 60-second --max-time.
        return runProcess("curl", QStringList{"-sS", "--max-time", "60", "--noproxy", ""} + arguments, 90000);
    }

    static SshdFixture *sshd;
    static HttpOrigin *origin;
    static EchoServer *echo;
    static QByteArray *body;
    TestSession session;
    std::shared_ptr<BraskPortForwarding> forwarding;
    std::shared_ptr<ModeDelegate> m_delegate;
};

SshdFixture *DynamicForwarding::sshd = nullptr;
HttpOrigin *DynamicForwarding::origin = nullptr;
EchoServer *DynamicForwarding::echo = nullptr;
QByteArray *DynamicForwarding::body = nullptr;

TEST_F(DynamicForwarding, curlFetchesByteExactThroughEveryProxyProtocol)
{
    const quint16 proxy = startProxy();
    ASSERT_NE(proxy, 0);
    const QString byName = QStringLiteral("http://localhost:%1/file.bin").arg(origin->port());
    const QString byAddress = QStringLiteral("http://127.0.0.1:%1/file.bin").arg(origin->port());
    const QString proxy4 = QStringLiteral("127.0.0.1:%1").arg(proxy);
    struct Case
    {
        const char *name;
        QStringList arguments;
    };
    // socks5-hostname lets the proxy resolve the name; socks5 gives it an address; -p makes curl
    // tunnel with CONNECT; plain -x sends an absolute-form GET to the proxy.
    QList<Case> cases{
        {"socks5-hostname", {"--socks5-hostname", proxy4, byName}},
        {"socks5", {"--socks5", proxy4, byAddress}},
        {"CONNECT", {"-p", "-x", "http://" + proxy4, byAddress}},
        {"plain HTTP", {"-x", "http://" + proxy4, byAddress}},
    };
    // The IPv6 case runs only when ::1 can be used on this host.
    if (ipv6LoopbackUsable())
        cases.append({"socks5h over IPv6", {"-x", QStringLiteral("socks5h://[::1]:%1").arg(proxy), byName}});
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const ProcessResult result = curl(test.arguments);
        EXPECT_TRUE(result.ok()) << result.exitCode << " " << result.err.constData();
        // The size is compared first, so that a short download shows as a size difference.
        EXPECT_EQ(result.out.size(), body->size());
        EXPECT_TRUE(result.out == *body);
    }
    // The plain request reached the origin in origin form, with the target's Host field and the connection
    // closing after it.
    const auto heads = origin->requestHeads();
    ASSERT_FALSE(heads.isEmpty());
    // Headers are lowered before the search, so the expected field is written in lower case.
    const QByteArray hostField = QStringLiteral("\r\nhost: 127.0.0.1:%1").arg(origin->port()).toLatin1();
    EXPECT_TRUE(std::any_of(heads.begin(), heads.end(), [&](const QByteArray &head) {
        return head.startsWith("GET /file.bin HTTP/1.1\r\n") && head.toLower().contains("connection: close")
            && head.toLower().contains(hostField);
    }));
    // No request may reach the origin in the absolute form that curl sent to the proxy.
    EXPECT_FALSE(
        std::any_of(heads.begin(), heads.end(), [](const QByteArray &head) { return head.startsWith("GET http"); }));
    // Every bridge must close once the curl runs have ended.
    EXPECT_TRUE(waitUntil([&] { return forwarding->connections().isEmpty(); }));
}

TEST_F(DynamicForwarding, aClosedTargetGivesCurlTheProtocolsRefusal)
{
    const quint16 proxy = startProxy();
    ASSERT_NE(proxy, 0);
    // A port found free, with nothing listening on it, serves as a closed target.
    const QString closed = QStringLiteral("http://127.0.0.1:%1/").arg(freeLoopbackPort());
    const QString proxy4 = QStringLiteral("127.0.0.1:%1").arg(proxy);

    const ProcessResult socks = curl({"--socks5-hostname", proxy4, closed});
    EXPECT_EQ(socks.exitCode, 97) << socks.err.constData(); // CURLE_PROXY: the proxy refused
    EXPECT_TRUE(socks.out.isEmpty());

    const ProcessResult tunnel = curl({"-p", "-x", "http://" + proxy4, closed});
    EXPECT_EQ(tunnel.exitCode, 56) << tunnel.err.constData();
    EXPECT_TRUE(tunnel.err.contains("502")) << tunnel.err.constData();

    // An HTTP answer counts as success for curl, so the refusal shows only in the status code that
    // -w prints.
    const ProcessResult plain = curl({"-x", "http://" + proxy4, "-w", "%{http_code}", "-o", "/dev/null", closed});
    EXPECT_TRUE(plain.ok()) << plain.err.constData();
    EXPECT_EQ(plain.out, "502");
    // Refused targets must not take the session down.
    EXPECT_EQ(session.delegate->disconnects(), 0);
}

// Python's http.server is a stock origin that finds nothing for an absolute URL in the request line.
TEST_F(DynamicForwarding, plainHttpReachesAStockOriginInOriginForm)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(writeWholeFile(root.filePath("page.txt"), "from a stock origin\n", 0644));
    ChildProcess server;
    quint16 port = 0;
    // Up to five attempts on a fresh port; stop() first ends any server left over from an earlier
    // attempt.
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt) {
        const quint16 candidate = freeLoopbackPort();
        server.stop();
        if (!server.start("python3",
                {"-m", "http.server", "--bind", "127.0.0.1", "--directory", root.path(), QString::number(candidate)},
                root.filePath("server.log")))
            continue;
        // Waits until the server's process tree listens or the server has exited; only a running
        // server's port is kept.
        if (waitUntil([&] { return treeListensOn(server.pid(), candidate) || !server.isRunning(); })
            && server.isRunning())
            port = candidate;
    }
    ASSERT_NE(port, 0) << readWholeFile(root.filePath("server.log")).constData();
    const QString url = QStringLiteral("http://127.0.0.1:%1/page.txt?x=1").arg(port);

    // What the origin makes of the absolute form a proxy is sent.
    const ProcessResult absolute = curl({"-o", "/dev/null", "-w", "%{http_code}", "--request-target", url,
        QStringLiteral("http://127.0.0.1:%1/").arg(port)});
    EXPECT_EQ(absolute.out, "404") << absolute.err.constData();

    const quint16 proxy = startProxy();
    ASSERT_NE(proxy, 0);
    const ProcessResult proxied
        = curl({"-x", QStringLiteral("http://127.0.0.1:%1").arg(proxy), "-w", " %{http_code}", url});
    EXPECT_TRUE(proxied.ok()) << proxied.err.constData();
    // -w appends " 200" after the page, so the whole output checks both body and status.
    EXPECT_EQ(proxied.out, "from a stock origin\n 200");
    // The server log proves the origin saw the path with its query in origin form.
    EXPECT_TRUE(readWholeFile(root.filePath("server.log")).contains("\"GET /page.txt?x=1 HTTP/1.1\" 200"))
        << readWholeFile(root.filePath("server.log")).constData();
}

// A SOCKS5 greeting and CONNECT request for host:port by name.
QByteArray socksRequestByName(const QByteArray &host, quint16 port)
{
    QByteArray request("\x05\x01\x00\x05\x01\x00\x03", 7);
    // The name length takes one byte; the port follows high byte first, so 8080 is sent as 0x1f
    // then 0x90.
    request += char(host.size());
    request += host;
    request += char(port >> 8);
    request += char(port & 0xff);
    return request;
}

// Each refusal carries the reason the server gave for its own channel, however many are answered at once.
TEST_F(DynamicForwarding, concurrentRefusalsEachGetTheirOwnChannelsReply)
{
    const quint16 proxy = startProxy();
    ASSERT_NE(proxy, 0);
    // An empty label: the server's resolver fails on it at once, without asking any name server.
    const QByteArray unresolvable = socksRequestByName("unresolvable..example", 80);
    const QByteArray closedPort = socksRequestByName("127.0.0.1", freeLoopbackPort());
    const QByteArray methodSelected("\x05\x00", 2);
    // The expected answers are the method selection followed by the reply types for unreachable
    // (4) and refused (5).
    const QByteArray unreachable = methodSelected + BraskProxyHandshake::replyDataForResponseType(4);
    const QByteArray refused = methodSelected + BraskProxyHandshake::replyDataForResponseType(5);

    // One connection, one request, everything read until close: each refusal is checked alone
    // before the concurrent rounds.
    const auto alone = [&](const QByteArray &request) {
        BraskFd client = connectTcp("127.0.0.1", proxy);
        EXPECT_TRUE(client.valid());
        EXPECT_TRUE(writeAll(client.get(), request));
        return readUntilEOF(client.get());
    };
    ASSERT_EQ(alone(unresolvable).toHex(), unreachable.toHex());
    // These ASSERTs stop the test if a single refusal is already wrong, before twenty are sent at
    // once.
    ASSERT_EQ(alone(closedPort).toHex(), refused.toHex());

    struct Round
    {
        const char *name;
        std::function<bool(int)> unresolvableAt; // which of the twenty asks for the unresolvable name
    };
    const Round rounds[] = {
        {"twenty to the unresolvable name", [](int) { return true; }},
        {"both kinds interleaved", [](int i) { return i % 2 == 0; }},
    };
    for (const Round &round : rounds) {
        SCOPED_TRACE(round.name);
        std::vector<BraskFd> clients;
        for (int i = 0; i < 20; ++i) {
            clients.push_back(connectTcp("127.0.0.1", proxy));
            ASSERT_TRUE(clients.back().valid());
        }
        // All requests out before any answer is read, so the server's answers meet in the session.
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(writeAll(clients[i].get(), round.unresolvableAt(i) ? unresolvable : closedPort));
        for (int i = 0; i < 20; ++i) {
            const QByteArray expected = round.unresolvableAt(i) ? unreachable : refused;
            // Replies are read in connection order, and each must match the kind of request sent
            // on that same connection.
            EXPECT_EQ(readUntilEOF(clients[i].get()).toHex(), expected.toHex()) << "request " << i;
        }
    }
    // Forty refusals in two rounds must still leave the session connected.
    EXPECT_EQ(session.delegate->disconnects(), 0);
}

// Freezes every process of the sshd fixture's sessions until it goes out of scope: channel open requests
// then wait for their answer.
class FrozenServer
{
public:
    // The session pids are captured once: the destructor continues exactly the processes the
    // constructor stopped, and copies are deleted so that no second object sends SIGCONT.
    explicit FrozenServer(const SshdFixture &sshd) : m_pids(sshd.sessionPids())
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGSTOP);
    }
    ~FrozenServer()
    {
        for (const pid_t pid : m_pids)
            ::kill(pid, SIGCONT);
    }
    FrozenServer(const FrozenServer &) = delete;
    FrozenServer &operator=(const FrozenServer &) = delete;
    // False when the fixture had no session processes, in which case nothing was frozen.
    bool frozeAny() const { return !m_pids.isEmpty(); }

private:
    QList<pid_t> m_pids;
};

// The host a client names is text in the description, never a pattern.
TEST_F(DynamicForwarding, aBridgesDescriptionShowsTheClientsHostAsItIs)
{
    auto delegate = std::make_shared<ModeDelegate>(BraskBridgeModeTunnel);
    const quint16 proxy = startProxy(delegate);
    ASSERT_NE(proxy, 0);
    // The hosts hold QString::arg placeholders, so substituting them into the description would
    // change the text.
    const QStringList hosts{"h%1.example", "%2%1", "%3 (%L1)"};
    QStringList descriptions;
    {
        // The bridges stay while their channels wait for the frozen server.
        const FrozenServer frozen(*sshd);
        ASSERT_TRUE(frozen.frozeAny());
        std::vector<BraskFd> clients;
        for (const QString &host : hosts) {
            clients.push_back(connectTcp("127.0.0.1", proxy));
            ASSERT_TRUE(clients.back().valid());
            ASSERT_TRUE(writeAll(clients.back().get(), socksRequestByName(host.toUtf8(), 8080)));
        }
        // Every host was asked for, so each bridge has got as far as opening its channel.
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(delegate->mutex);
            return delegate->askedHosts.size() == hosts.size();
        }));
        // Read on the engine thread while the server is still frozen, so the bridges still exist.
        ASSERT_TRUE(onEngine(session.session, [&] {
            for (const auto &bridge : forwarding->connections())
                if (const auto dynamic = std::dynamic_pointer_cast<BraskDynamicBridgeConnection>(bridge))
                    descriptions << dynamic->description();
        }));
    }
    ASSERT_EQ(descriptions.size(), hosts.size()) << qPrintable(descriptions.join('\n'));
    // Captures the host between "host:" and " port:8080"; the descriptions are sorted because
    // connections() order is not relied on.
    static const QRegularExpression form(
        QStringLiteral("^<BraskDynamicBridgeConnection:0x[0-9a-f]+ host:(.*) port:8080>$"));
    QStringList described;
    for (const QString &description : descriptions) {
        const QRegularExpressionMatch match = form.match(description);
        EXPECT_TRUE(match.hasMatch()) << qPrintable(description);
        described << match.captured(1);
    }
    described.sort();
    QStringList expected = hosts;
    expected.sort();
    EXPECT_EQ(described.join(" | ").toStdString(), expected.join(" | ").toStdString());
}

// Handshake limits whose passing the test decides; each one started is recorded.
class ManualDeadlines : public std::enable_shared_from_this<ManualDeadlines>
{
public:
    BraskDynamicBridgeConnection::HandshakeDeadline deadline()
    {
        // The function keeps this object alive through `self`; the returned handle is all the
        // bridge holds, and once it lets go the weak pointer expires and the limit stops counting
        // as running.
        return [self = shared_from_this()](
                   asio::io_context &, std::chrono::steady_clock::duration limit, std::function<void()> expired) {
            auto handle = std::make_shared<int>(0);
            std::lock_guard lock(self->m_mutex);
            self->m_started.push_back({limit, std::move(expired), handle});
            return std::shared_ptr<void>(handle);
        };
    }
    // The limits started so far, and how many of them still run (their bridge has not let them go).
    QList<std::chrono::steady_clock::duration> limits() const
    {
        std::lock_guard lock(m_mutex);
        QList<std::chrono::steady_clock::duration> limits;
        for (const Started &started : m_started)
            limits << started.limit;
        return limits;
    }
    int running() const
    {
        std::lock_guard lock(m_mutex);
        return int(std::count_if(
            m_started.begin(), m_started.end(), [](const Started &started) { return !started.handle.expired(); }));
    }
    // Engine thread: every limit that still runs passes now; answers how many did.
    int passAll()
    {
        // Callbacks are taken under the lock but run after it is released, so an expiry that
        // starts or drops another limit cannot deadlock on m_mutex; std::exchange makes each one
        // fire at most once.
        std::vector<std::function<void()>> due;
        {
            std::lock_guard lock(m_mutex);
            for (Started &started : m_started)
                if (!started.handle.expired() && started.expired)
                    due.push_back(std::exchange(started.expired, nullptr));
        }
        for (const auto &expired : due)
            expired();
        return int(due.size());
    }

private:
    struct Started
    {
        std::chrono::steady_clock::duration limit;
        std::function<void()> expired;
        std::weak_ptr<void> handle;
    };
    mutable std::mutex m_mutex;
    std::vector<Started> m_started;
};

// A handshake the client leaves unfinished is closed once its limit passes, with nothing more said.
TEST_F(DynamicForwarding, aHandshakeLeftUnfinishedIsClosedWhenItsLimitPasses)
{
    const auto deadlines = std::make_shared<ManualDeadlines>();
    const quint16 proxy = startProxy(std::make_shared<ModeDelegate>(), deadlines->deadline());
    ASSERT_NE(proxy, 0);
    const struct
    {
        const char *name;
        QByteArray sent;
        QByteArray answered; // before the limit passes
    } cases[] = {
        {"nothing sent", {}, {}},
        {"SOCKS greeting cut short", QByteArray("\x05\x02\x00", 3), {}},
        {"SOCKS request cut short",
            QByteArray("\x05\x01\x00\x05\x01\x00\x03\x09"
                       "127.0",
                13),
            QByteArray("\x05\x00", 2)},
        {"HTTP head without its end", "GET http://127.0.0.1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n", {}},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        BraskFd client = connectTcp("127.0.0.1", proxy);
        ASSERT_TRUE(client.valid());
        ASSERT_TRUE(writeAll(client.get(), test.sent));
        // Only the cut-short request gets the method selection before its limit passes, since its
        // greeting was complete.
        if (!test.answered.isEmpty())
            EXPECT_EQ(readUntilEOF(client.get(), test.answered.size()), test.answered);
        // The previous case's connection has closed, so exactly one limit runs here.
        ASSERT_TRUE(waitUntil([&] { return deadlines->running() == 1; }));
        int passed = 0;
        ASSERT_TRUE(onEngine(session.session, [&] { passed = deadlines->passAll(); }));
        EXPECT_EQ(passed, 1);
        bool eof = false;
        // Reads until the proxy closes: nothing may be sent after the limit passes.
        EXPECT_EQ(readUntilEOF(client.get(), -1, 60000, &eof), QByteArray());
        EXPECT_TRUE(eof);
        EXPECT_TRUE(waitUntil([&] { return forwarding->connections().isEmpty(); }));
    }
    // Every limit the forwarding started was 30 seconds.
    for (const auto limit : deadlines->limits())
        EXPECT_EQ(limit, std::chrono::steady_clock::duration(std::chrono::seconds(30)));
    EXPECT_EQ(session.delegate->disconnects(), 0);
}

// A request whose channel the server has not answered when the limit passes gets the protocol's refusal.
TEST_F(DynamicForwarding, aChannelStillOpeningWhenTheLimitPassesIsRefused)
{
    const auto deadlines = std::make_shared<ManualDeadlines>();
    auto delegate = std::make_shared<ModeDelegate>(BraskBridgeModeTunnel);
    const quint16 proxy = startProxy(delegate, deadlines->deadline());
    ASSERT_NE(proxy, 0);
    // The server is frozen: the channel's open request waits for an answer.
    const FrozenServer frozen(*sshd);
    ASSERT_TRUE(frozen.frozeAny());
    BraskFd client = connectTcp("127.0.0.1", proxy);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(writeAll(client.get(), socksRequestByName("127.0.0.1", echo->port())));
    // The host is asked for as the channel is about to be opened.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(delegate->mutex);
        return !delegate->askedHosts.isEmpty();
    }));
    int passed = 0;
    ASSERT_TRUE(onEngine(session.session, [&] { passed = deadlines->passAll(); }));
    EXPECT_EQ(passed, 1);
    bool eof = false;
    const QByteArray unreachable = QByteArray("\x05\x00", 2) + BraskProxyHandshake::replyDataForResponseType(4);
    // The client still gets the method selection, then the unreachable reply, and the connection
    // is closed.
    EXPECT_EQ(readUntilEOF(client.get(), -1, 60000, &eof).toHex(), unreachable.toHex());
    EXPECT_TRUE(eof);
}

// Once the channel is open the limit no longer runs: the client relays as long as it likes.
TEST_F(DynamicForwarding, theHandshakeLimitEndsOnceTheChannelIsOpen)
{
    const auto deadlines = std::make_shared<ManualDeadlines>();
    const quint16 proxy = startProxy(std::make_shared<ModeDelegate>(), deadlines->deadline());
    ASSERT_NE(proxy, 0);
    const struct
    {
        const char *name;
        QByteArray request;
        QByteArray success;
    } cases[] = {
        {"SOCKS5", socksRequestByName("127.0.0.1", echo->port()),
            QByteArray("\x05\x00", 2) + BraskProxyHandshake::replyDataForResponseType(0)},
        {"CONNECT", QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(echo->port()).toLatin1(),
            BraskProxyHandshake::connectSucceededReply()},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        BraskFd client = connectTcp("127.0.0.1", proxy);
        ASSERT_TRUE(client.valid());
        ASSERT_TRUE(writeAll(client.get(), test.request));
        EXPECT_EQ(readUntilEOF(client.get(), test.success.size()), test.success);
        // Once the success reply is out, the bridge has released its limit's handle.
        EXPECT_TRUE(waitUntil([&] { return deadlines->running() == 0; }));
        int passed = -1;
        ASSERT_TRUE(onEngine(session.session, [&] { passed = deadlines->passAll(); }));
        // With no limit running, passing them all closes nothing, and the relay keeps working.
        EXPECT_EQ(passed, 0);
        EXPECT_EQ(exchange(client.get(), "still relaying"), QByteArray("still relaying"));
    }
}

TEST_F(DynamicForwarding, requestAndPayloadInOneWriteLoseNoByte)
{
    const quint16 proxy = startProxy();
    ASSERT_NE(proxy, 0);
    const quint16 target = echo->port();

    // SOCKS5 greeting, request and the first payload together.
    QByteArray socks("\x05\x01\x00", 3);
    socks += QByteArray("\x05\x01\x00\x03", 4);
    socks += char(9);
    socks += "127.0.0.1";
    socks += char(target >> 8);
    socks += char(target & 0xff);
    // A payload of 70000 bytes sent in the same write as the request must come back whole after
    // both proxy replies.
    const QByteArray payload = randomBytes(70000, 70);
    BraskFd client = connectTcp("127.0.0.1", proxy);
    ASSERT_TRUE(client.valid());
    // The echo comes after the method selection and the success reply, so any bytes lost or moved
    // past the request would show here.
    QByteArray expected("\x05\x00", 2);
    expected += QByteArray("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    expected += payload;
    EXPECT_EQ(exchange(client.get(), socks + payload), expected);

    // A CONNECT head followed at once by the first bytes of a TLS hello.
    const QByteArray head
        = QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n").arg(target).toLatin1();
    const QByteArray hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    BraskFd second = connectTcp("127.0.0.1", proxy);
    ASSERT_TRUE(second.valid());
    // The CONNECT reply comes first, then the hello bytes echoed back unchanged.
    EXPECT_EQ(exchange(second.get(), head + hello),
        QByteArray("HTTP/1.1 200 Connection established\r\nProxy-agent: Tarvick Proxy 2.0\r\n\r\n") + hello);
}

TEST_F(DynamicForwarding, refusalsHaveTheProtocolsOwnForm)
{
    const quint16 proxy = startProxy();
    ASSERT_NE(proxy, 0);
    struct Case
    {
        const char *name;
        QByteArray request;
        QByteArray reply;
    };
    // Each request is refused in the form of the protocol it looks like: SOCKS4 and a method list
    // without no-authentication get a SOCKS5 method refusal, UDP ASSOCIATE is accepted at method
    // level then refused by command, and an origin-form GET gets a 502.
    const Case cases[] = {
        {"SOCKS4", QByteArray("\x04\x01\x00\x50\x7f\x00\x00\x01user\x00", 13), QByteArray("\x05\xff", 2)},
        {"only username and password offered", QByteArray("\x05\x01\x02", 3), QByteArray("\x05\xff", 2)},
        {"UDP ASSOCIATE", QByteArray("\x05\x01\x00\x05\x03\x00\x01\x7f\x00\x00\x01\x00\x35", 13),
            QByteArray("\x05\x00", 2) + QByteArray("\x05\x07\x00\x01\x00\x00\x00\x00\x00\x00", 10)},
        {"origin-form GET", QByteArray("GET /index.html HTTP/1.1\r\nHost: example\r\n\r\n"),
            QByteArray("HTTP/1.1 502 Bad Gateway\r\nProxy-agent: Tarvick Proxy 2.0\r\nContent-Length: 11\r\n"
                       "Connection: Close\r\n\r\nBad Gateway")},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        BraskFd client = connectTcp("127.0.0.1", proxy);
        ASSERT_TRUE(client.valid());
        ASSERT_TRUE(writeAll(client.get(), test.request));
        bool eof = false;
        EXPECT_EQ(readUntilEOF(client.get(), -1, 60000, &eof), test.reply);
        EXPECT_TRUE(eof);
    }
    // Refused connections must not stay among the forwarding's bridges.
    EXPECT_TRUE(waitUntil([&] { return forwarding->connections().isEmpty(); }));
}

// A service that speaks first (SSH, SMTP, IMAP, MySQL servers do): each connection gets its greeting line
// at once, then the service reads until the client leaves.
class GreetingTarget
{
public:
    static constexpr std::string_view kGreeting = "220 service ready, it speaks first\r\n";

    GreetingTarget() : m_target([](asiopeer::tcp::socket socket) { return serve(std::move(socket)); }) { }
    bool start() { return m_target.start(); }
    quint16 port() const { return m_target.port(); }

private:
    // Writes the greeting as soon as the client connects, then drains until the client leaves;
    // exceptions end serve quietly when a client closes early.
    static asiopeer::awaitable<void> serve(asiopeer::tcp::socket socket)
    {
        try {
            co_await asio::async_write(
                socket, asio::buffer(kGreeting.data(), kGreeting.size()), asiopeer::use_awaitable);
            asiopeer::Reader reader(socket);
            co_await reader.drain();
        } catch (const std::exception &) { }
    }

    TcpTarget m_target;
};

// Through both proxy protocols, a service that speaks first is heard only after the proxy's whole success
// reply, again and again while a bulk download keeps the same tunnel busy: a client that got the
// service's first bytes ahead of the reply would take them for a malformed reply and give up.
TEST_F(DynamicForwarding, aServiceThatSpeaksFirstIsHeardOnlyAfterTheProxysWholeReply)
{
    const quint16 proxy = startProxy();
    ASSERT_NE(proxy, 0);
    GreetingTarget service;
    ASSERT_TRUE(service.start());
    const QByteArray socksReply = QByteArray("\x05\x00", 2) + BraskProxyHandshake::replyDataForResponseType(0);

    // The bulk download: more than it will ever send in the test, taken at a steady, bounded rate. Read as
    // fast as it comes, it kept the engine copying without a pause, and on a shared CPU every connection
    // below waited behind it; at this rate it is still in flight through the same session all along.
    SourceTarget bulk(qint64(1) << 40);
    ASSERT_TRUE(bulk.start());
    BraskFd bulkClient = connectTcp("127.0.0.1", proxy);
    ASSERT_TRUE(bulkClient.valid());
    ASSERT_TRUE(writeAll(bulkClient.get(), socksRequestByName("127.0.0.1", bulk.port())));
    ASSERT_TRUE(readUntilEOF(bulkClient.get(), socksReply.size()).startsWith(socksReply));
    constexpr qint64 bytesPerSecond = 4 * 1024 * 1024;
    std::atomic<qint64> downloaded{0};
    std::atomic<bool> downloadEnded{false};
    std::thread download([fd = bulkClient.get(), &downloaded, &downloadEnded] {
        std::vector<char> buffer(64 * 1024);
        const auto start = std::chrono::steady_clock::now();
        qint64 total = 0;
        for (;;) {
            // EINTR is retried; end of stream or any other error ends the thread and sets
            // downloadEnded.
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            total += n;
            downloaded += n;
            // The next read waits until the rate allows what came so far.
            std::this_thread::sleep_until(start + std::chrono::microseconds(total * 1000000 / bytesPerSecond));
        }
        downloadEnded = true;
    });
    // shutdown wakes the blocked recv so join can return, including when an ASSERT leaves the test
    // early.
    const auto stopDownload = qScopeGuard([&] {
        ::shutdown(bulkClient.get(), SHUT_RDWR);
        download.join();
    });
    // Waits until bytes flow, so the tunnel is busy before the first connection.
    ASSERT_TRUE(waitUntil([&] { return downloaded.load() > 0; }, 60000));

    const QByteArray greeting(GreetingTarget::kGreeting.data(), qsizetype(GreetingTarget::kGreeting.size()));
    const struct
    {
        const char *name;
        QByteArray request;
        QByteArray reply;
    } protocols[] = {
        {"SOCKS5", socksRequestByName("127.0.0.1", service.port()), socksReply},
        {"CONNECT",
            QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n")
                .arg(service.port())
                .toLatin1(),
            BraskProxyHandshake::connectSucceededReply()},
    };
    for (const auto &protocol : protocols) {
        SCOPED_TRACE(protocol.name);
        const QByteArray expected = protocol.reply + greeting;
        const qint64 downloadedBefore = downloaded.load();
        for (int i = 0; i < 200; ++i) {
            BraskFd client = connectTcp("127.0.0.1", proxy);
            ASSERT_TRUE(client.valid());
            ASSERT_TRUE(writeAll(client.get(), protocol.request));
            // The proxy's whole reply must come before any byte of the greeting; hex strings show
            // where a mismatch lies.
            ASSERT_EQ(readUntilEOF(client.get(), expected.size()).toHex().toStdString(), expected.toHex().toStdString())
                << "connection " << i;
            // The download must still be running through each of the 200 connections.
            ASSERT_FALSE(downloadEnded.load()) << "the download ended by connection " << i;
        }
        // Per protocol, the download must have made progress during its 200 connections.
        EXPECT_GT(downloaded.load(), downloadedBefore) << "the download went on meanwhile";
    }
    EXPECT_EQ(session.delegate->disconnects(), 0);
}

TEST_F(DynamicForwarding, aDelegateThatAnswersTheModeIsAskedWithTheHost)
{
    // Only tunnelling is built: a delegate asking for a direct connection gets the client refused.
    auto delegate = std::make_shared<ModeDelegate>(BraskBridgeModeDirect);
    const quint16 proxy = startProxy(delegate);
    ASSERT_NE(proxy, 0);
    // socks5-hostname passes the name itself, so the delegate sees "localhost" rather than an
    // address.
    const ProcessResult direct = curl({"--socks5-hostname", QStringLiteral("127.0.0.1:%1").arg(proxy),
        QStringLiteral("http://localhost:%1/file.bin").arg(origin->port())});
    EXPECT_EQ(direct.exitCode, 97) << direct.err.constData();
    std::lock_guard lock(delegate->mutex);
    // Exactly one query, carrying the name the client gave.
    EXPECT_EQ(delegate->askedHosts, QStringList{"localhost"});
}

} // namespace
