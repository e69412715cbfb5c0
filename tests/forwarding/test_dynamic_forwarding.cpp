#include "forwarding/BraskDynamicBridgeConnection.h"
#include "forwarding/BraskPortForwarding.h"
#include "tests/forwarding/ForwardingTestSupport.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace fwdtest;

namespace {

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
            forwarding->setDelegate({});
            forwarding->destroy();
            forwarding.reset();
        }
        if (session.session) {
            session.session->disconnect();
            EXPECT_TRUE(session.delegate->waitForDisconnect());
            EXPECT_FALSE(session.delegate->error());
            session = {};
        }
        EXPECT_TRUE(braskEnginesEnded());
    }

    // A dynamic forwarding on localhost (127.0.0.1 and ::1) at a free port.
    quint16 startProxy(std::shared_ptr<ModeDelegate> delegate = std::make_shared<ModeDelegate>())
    {
        m_delegate = delegate;
        for (int attempt = 0; attempt < 5; ++attempt) {
            const quint16 port = freeLoopbackPort(true);
            forwarding = std::make_shared<BraskPortForwarding>();
            forwarding->setType(BraskForwardingModel::Dynamic);
            forwarding->setPort(port);
            forwarding->setDelegate(delegate);
            TvStatus status;
            EXPECT_TRUE(onEngine(session.session, [&] { status = forwarding->establishWithSession(session.session); }));
            if (!status)
                return port;
        }
        return 0;
    }

    ProcessResult curl(const QStringList &arguments)
    {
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
    QList<Case> cases{
        {"socks5-hostname", {"--socks5-hostname", proxy4, byName}},
        {"socks5", {"--socks5", proxy4, byAddress}},
        {"CONNECT", {"-p", "-x", "http://" + proxy4, byAddress}},
        {"plain HTTP", {"-x", "http://" + proxy4, byAddress}},
    };
    if (ipv6LoopbackUsable())
        cases.append({"socks5h over IPv6", {"-x", QStringLiteral("socks5h://[::1]:%1").arg(proxy), byName}});
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const ProcessResult result = curl(test.arguments);
        EXPECT_TRUE(result.ok()) << result.exitCode << " " << result.err.constData();
        EXPECT_EQ(result.out.size(), body->size());
        EXPECT_TRUE(result.out == *body);
    }
    // The plain request reached the origin with the connection closing after it.
    const auto heads = origin->requestHeads();
    ASSERT_FALSE(heads.isEmpty());
    EXPECT_TRUE(std::any_of(heads.begin(), heads.end(), [](const QByteArray &head) {
        return head.startsWith("GET http://") && head.toLower().contains("connection: close");
    }));
    EXPECT_TRUE(waitUntil([&] { return forwarding->connections().isEmpty(); }));
}

TEST_F(DynamicForwarding, aClosedTargetGivesCurlTheProtocolsRefusal)
{
    const quint16 proxy = startProxy();
    ASSERT_NE(proxy, 0);
    const QString closed = QStringLiteral("http://127.0.0.1:%1/").arg(freeLoopbackPort());
    const QString proxy4 = QStringLiteral("127.0.0.1:%1").arg(proxy);

    const ProcessResult socks = curl({"--socks5-hostname", proxy4, closed});
    EXPECT_EQ(socks.exitCode, 97) << socks.err.constData(); // CURLE_PROXY: the proxy refused
    EXPECT_TRUE(socks.out.isEmpty());

    const ProcessResult tunnel = curl({"-p", "-x", "http://" + proxy4, closed});
    EXPECT_EQ(tunnel.exitCode, 56) << tunnel.err.constData();
    EXPECT_TRUE(tunnel.err.contains("502")) << tunnel.err.constData();

    const ProcessResult plain = curl({"-x", "http://" + proxy4, "-w", "%{http_code}", "-o", "/dev/null", closed});
    EXPECT_TRUE(plain.ok()) << plain.err.constData();
    EXPECT_EQ(plain.out, "502");
    EXPECT_EQ(session.delegate->disconnects(), 0);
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
    const QByteArray payload = randomBytes(70000, 70);
    BraskFd client = connectTcp("127.0.0.1", proxy);
    ASSERT_TRUE(client.valid());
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
        EXPECT_EQ(readUntilEOF(client.get(), -1, 30000, &eof), test.reply);
        EXPECT_TRUE(eof);
    }
    EXPECT_TRUE(waitUntil([&] { return forwarding->connections().isEmpty(); }));
}

TEST_F(DynamicForwarding, aDelegateThatAnswersTheModeIsAskedWithTheHost)
{
    // Only tunnelling is built: a delegate asking for a direct connection gets the client refused.
    auto delegate = std::make_shared<ModeDelegate>(BraskBridgeModeDirect);
    const quint16 proxy = startProxy(delegate);
    ASSERT_NE(proxy, 0);
    const ProcessResult direct = curl({"--socks5-hostname", QStringLiteral("127.0.0.1:%1").arg(proxy),
        QStringLiteral("http://localhost:%1/file.bin").arg(origin->port())});
    EXPECT_EQ(direct.exitCode, 97) << direct.err.constData();
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->askedHosts, QStringList{"localhost"});
}

} // namespace
