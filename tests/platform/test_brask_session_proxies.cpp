#include "platform/brask/BraskCoreError.h"
#include "platform/brask/BraskPrivateKeyParser.h"
#include "platform/brask/BraskSession.h"
#include "tests/platform/BraskTestDelegate.h"
#include "tests/support/ProxyFixtures.h"
#include "tests/support/SshdFixture.h"

#include <gtest/gtest.h>

namespace {

using Protocol = ScriptedProxy::Protocol;
using Behaviour = ScriptedProxy::Behaviour;

int proxyType(Protocol protocol)
{
    switch (protocol) {
    case Protocol::Socks5:
        return 0;
    case Protocol::Socks4:
        return 1;
    case Protocol::HttpConnect:
        return 2;
    case Protocol::Socks4a:
        return 3;
    }
    return -1;
}

class BraskSessionProxies : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sshd = new SshdFixture;
        ASSERT_TRUE(sshd->start()) << qPrintable(sshd->log());
    }
    static void TearDownTestSuite()
    {
        delete sshd;
        sshd = nullptr;
    }
    void TearDown() override { EXPECT_TRUE(braskEnginesEnded()); }

    struct Outcome
    {
        std::shared_ptr<BraskTestDelegate> delegate;
        std::shared_ptr<BraskSession> session;
        std::shared_ptr<BraskTestLog> log;
        bool authenticated = false;
        QString hostIP;
        std::optional<TvError> error;
        QString describe() const
        {
            QString text = delegate->events().join(" | ");
            if (error)
                text += QStringLiteral("\nerror %1 %2").arg(error->code).arg(error->description);
            return text + QLatin1Char('\n') + log->joined();
        }
    };

    // One attempt through a proxy: log in with a key when it gets through, then disconnect.
    Outcome attempt(int type, quint16 proxyPort, const QString &targetHost, std::optional<QStringList> login = {},
        double timeout = 60)
    {
        Outcome outcome;
        outcome.delegate = std::make_shared<BraskTestDelegate>();
        const QString key = sshd->clientKey("ed25519");
        outcome.delegate->onAuthenticate
            = [key](const std::shared_ptr<BraskSession> &session, const QStringList &, bool) -> TvStatus {
            auto parser = BraskPrivateKeyParser::parserFromFilePath(key, {});
            if (!parser)
                return parser.error();
            session->authenticateByPrivateKeyParser(*parser);
            return std::nullopt;
        };
        outcome.session = BraskSession::initWithDelegate(outcome.delegate);
        outcome.log = BraskTestLog::attachedTo(*outcome.session);
        if (login)
            outcome.session->enableProxyWithType(type, "127.0.0.1", proxyPort, login->value(0), login->value(1));
        else
            outcome.session->enableProxyWithType(type, "127.0.0.1", proxyPort);
        outcome.session->connectToHost(targetHost, sshd->port(), sshd->user(), timeout);
        outcome.authenticated = outcome.delegate->waitFor(QStringLiteral("authenticated"));
        outcome.hostIP = outcome.session->hostIP();
        outcome.session->disconnect();
        EXPECT_TRUE(outcome.delegate->waitForDisconnect());
        EXPECT_TRUE(braskEnginesEnded());
        EXPECT_EQ(outcome.delegate->disconnects(), 1);
        outcome.error = outcome.delegate->error();
        return outcome;
    }

    static SshdFixture *sshd;
};

SshdFixture *BraskSessionProxies::sshd = nullptr;

TEST_F(BraskSessionProxies, danted)
{
    DantedFixture danted;
    ASSERT_TRUE(danted.start()) << qPrintable(danted.log());
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        const Outcome outcome = attempt(type, danted.port(), "127.0.0.1");
        EXPECT_TRUE(outcome.authenticated) << qPrintable(outcome.describe() + "\n" + danted.log());
        EXPECT_FALSE(outcome.error);
        EXPECT_TRUE(outcome.hostIP.isEmpty()) << "no server address is known through a proxy";
    }
}

TEST_F(BraskSessionProxies, tinyproxy)
{
    TinyproxyFixture open;
    ASSERT_TRUE(open.start()) << qPrintable(open.log());
    const Outcome plain = attempt(2, open.port(), "127.0.0.1");
    EXPECT_TRUE(plain.authenticated) << qPrintable(plain.describe() + "\n" + open.log());
    EXPECT_TRUE(plain.hostIP.isEmpty());

    TinyproxyFixture guarded(QStringLiteral("proxyuser"), QStringLiteral("proxy-pass9"));
    ASSERT_TRUE(guarded.start()) << qPrintable(guarded.log());
    const Outcome withLogin = attempt(2, guarded.port(), "127.0.0.1", QStringList{"proxyuser", "proxy-pass9"});
    EXPECT_TRUE(withLogin.authenticated) << qPrintable(withLogin.describe() + "\n" + guarded.log());
    EXPECT_FALSE(withLogin.log->contains("proxy-pass9"));

    const Outcome denied = attempt(2, guarded.port(), "127.0.0.1", QStringList{"proxyuser", "wrong"});
    EXPECT_FALSE(denied.authenticated);
    ASSERT_TRUE(denied.error);
    EXPECT_EQ(denied.error->code, 1006) << qPrintable(denied.describe());

    const Outcome noLogin = attempt(2, guarded.port(), "127.0.0.1");
    ASSERT_TRUE(noLogin.error);
    EXPECT_EQ(noLogin.error->code, 1006) << qPrintable(noLogin.describe());
}

TEST_F(BraskSessionProxies, scriptedProxyRelaysEveryProtocolWithLogin)
{
    // SOCKS4A and SOCKS5 hand the name to the proxy, which resolves it; danted refuses SOCKS4A and checks
    // logins against system accounts, so these go through the scripted proxy.
    struct Case
    {
        Protocol protocol;
        QString expectedHost;
        QString password; // expected on the proxy's side
    };
    const Case cases[] = {{Protocol::Socks4a, "localhost", ""}, {Protocol::Socks5, "localhost", "pw5"},
        {Protocol::HttpConnect, "localhost", "pwh"}, {Protocol::Socks4, "127.0.0.1", ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(proxyType(c.protocol));
        ScriptedProxy proxy(c.protocol, Behaviour::Relay, QStringLiteral("puser"), c.password);
        ASSERT_TRUE(proxy.start());
        const Outcome outcome
            = attempt(proxyType(c.protocol), proxy.port(), "localhost", QStringList{"puser", c.password});
        EXPECT_TRUE(outcome.authenticated) << qPrintable(outcome.describe());
        const auto requests = proxy.requests();
        ASSERT_FALSE(requests.isEmpty());
        EXPECT_EQ(requests.last().host, c.expectedHost);
        EXPECT_EQ(requests.last().port, sshd->port());
        EXPECT_EQ(requests.last().user, QStringLiteral("puser"));
        EXPECT_EQ(requests.last().password, c.password);
    }
}

TEST_F(BraskSessionProxies, failingProxiesGiveClearErrors)
{
    struct Case
    {
        Protocol protocol;
        Behaviour behaviour;
        int expectedCode;
    };
    const Case cases[] = {
        {Protocol::Socks4a, Behaviour::RefuseConnect, 1004},
        {Protocol::Socks4a, Behaviour::Garbage, 1004},
        {Protocol::Socks5, Behaviour::RefuseConnect, 1004},
        {Protocol::Socks5, Behaviour::Garbage, 1004},
        {Protocol::Socks4, Behaviour::Garbage, 1004},
        {Protocol::HttpConnect, Behaviour::RefuseConnect, 1004},
        {Protocol::HttpConnect, Behaviour::Garbage, 1004},
        {Protocol::Socks5, Behaviour::CloseImmediately, 1004},
        {Protocol::Socks5, Behaviour::NeverAnswer, 1003},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(
            QStringLiteral("protocol %1 behaviour %2").arg(proxyType(c.protocol)).arg(int(c.behaviour)).toStdString());
        ScriptedProxy proxy(c.protocol, c.behaviour);
        ASSERT_TRUE(proxy.start());
        // Only the silent proxy is ended by the time-out; the others by their answer, however long it takes.
        const double timeout = c.behaviour == Behaviour::NeverAnswer ? 2.0 : 120.0;
        const Outcome outcome = attempt(proxyType(c.protocol), proxy.port(), "localhost", {}, timeout);
        EXPECT_FALSE(outcome.authenticated);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, c.expectedCode) << qPrintable(outcome.describe());
        EXPECT_TRUE(outcome.error->description.contains("proxy") || c.expectedCode == 1003)
            << qPrintable(outcome.error->description);
        EXPECT_FALSE(outcome.delegate->has("connected"));
    }
}

TEST_F(BraskSessionProxies, disconnectWhileTheProxyIsSilentEndsAtOnceWithoutError)
{
    ScriptedProxy proxy(Protocol::HttpConnect, Behaviour::NeverAnswer);
    ASSERT_TRUE(proxy.start());
    auto delegate = std::make_shared<BraskTestDelegate>();
    auto session = BraskSession::initWithDelegate(delegate);
    session->enableProxyWithType(2, "127.0.0.1", proxy.port());
    session->connectToHost("localhost", sshd->port(), sshd->user(), 120);
    ASSERT_TRUE(waitUntil([&] { return !proxy.requests().isEmpty(); }));
    session->disconnect();
    ASSERT_TRUE(delegate->waitForDisconnect());
    ASSERT_TRUE(braskEnginesEnded());
    EXPECT_EQ(delegate->disconnects(), 1);
    EXPECT_FALSE(delegate->error());
    EXPECT_EQ(delegate->events(), QStringList{"disconnected"});
}

TEST_F(BraskSessionProxies, wrongSocksLoginIsDenied)
{
    ScriptedProxy proxy(Protocol::Socks5, Behaviour::Relay, QStringLiteral("puser"), QStringLiteral("right"));
    ASSERT_TRUE(proxy.start());
    const Outcome outcome = attempt(0, proxy.port(), "localhost", QStringList{"puser", "wrong"});
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, 1006) << qPrintable(outcome.describe());
}

TEST_F(BraskSessionProxies, unusableProxySettingsAreRefused)
{
    const Outcome unknownType = attempt(4, 1080, "127.0.0.1");
    ASSERT_TRUE(unknownType.error);
    EXPECT_EQ(unknownType.error->code, 1);
    const Outcome noFamily = [&] {
        Outcome outcome;
        outcome.delegate = std::make_shared<BraskTestDelegate>();
        outcome.session = BraskSession::initWithDelegate(outcome.delegate);
        outcome.log = BraskTestLog::attachedTo(*outcome.session);
        outcome.session->setEnableIPv4(false);
        outcome.session->setEnableIPv6(false);
        outcome.session->connectToHost("127.0.0.1", sshd->port(), sshd->user(), 5);
        EXPECT_TRUE(outcome.delegate->waitForDisconnect());
        outcome.error = outcome.delegate->error();
        return outcome;
    }();
    ASSERT_TRUE(noFamily.error);
    EXPECT_EQ(noFamily.error->code, 1);
}

} // namespace
