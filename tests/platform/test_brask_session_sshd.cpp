/*
 * Logs BraskSession in to a real sshd that SshdFixture runs in another process, and checks host
 * keys, address choice, algorithm settings, interface binding and the error each failing case ends
 * with. keyDelegate builds a delegate whose onAuthenticate reads a key through
 * BraskPrivateKeyParser. connectWith creates the session, attaches the log and applies an optional
 * configure step before connecting; the Attempt it returns then waits on the delegate for login or
 * for the end. BraskSessionSshd tests share one sshd per suite and check in TearDown that ended
 * engines and the socket count match SetUp. BraskSessionSshdOwn tests start their own sshd when
 * they change its config, restart it or stop it.
 */
#include "platform/brask/BraskCoreError.h"
#include "platform/brask/BraskPrivateKeyParser.h"
#include "platform/brask/BraskSession.h"
#include "tests/platform/BraskTestDelegate.h"
#include "tests/support/Processes.h"
#include "tests/support/SshdFixture.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

#include <signal.h>

namespace {

// A delegate that authenticates with a key file through the engine's key reader.
std::shared_ptr<BraskTestDelegate> keyDelegate(const QString &keyPath, std::optional<QString> passphrase = std::nullopt)
{
    // Each call returns a fresh delegate, so events and errors never mix between attempts.
    auto delegate = std::make_shared<BraskTestDelegate>();
    delegate->onAuthenticate = [keyPath, passphrase](const std::shared_ptr<BraskSession> &session,
                                   const QStringList &methods, bool) -> TvStatus {
        // Without publickey on offer, the 1007 error returned here becomes the attempt's error.
        if (!methods.contains(QStringLiteral("publickey")))
            return BraskCoreMakeError(1007, QStringLiteral("no publickey"));
        // The passphrase callback hands back the captured optional; nullopt for an encrypted key
        // makes the read fail, which keyReadErrorEndsTheAttemptWithThatError expects to end with
        // code 1.
        auto parser = BraskPrivateKeyParser::parserFromFilePath(keyPath, [passphrase] { return passphrase; });
        if (!parser)
            return parser.error();
        session->authenticateByPrivateKeyParser(*parser);
        return std::nullopt;
    };
    return delegate;
}

// Failure text for tests without a ScriptedRun: the events joined with " | ", the error if any,
// and the log's lines only when a log is given.
QString describe(const BraskTestDelegate &delegate, const BraskTestLog *log = nullptr)
{
    QString text = delegate.events().join(QStringLiteral(" | "));
    if (auto error = delegate.error())
        text += QStringLiteral("\nerror %1 %2").arg(error->code).arg(error->description);
    if (log)
        text += QLatin1Char('\n') + log->joined();
    return text;
}

// Connects, waits for the end of authentication, and leaves the session connected.
struct Attempt
{
    std::shared_ptr<BraskTestDelegate> delegate;
    std::shared_ptr<BraskSession> session;
    std::shared_ptr<BraskTestLog> log;

    // Returns false when the event never comes, so callers ASSERT on it and print describe.
    bool authenticated() const { return delegate->waitFor(QStringLiteral("authenticated")); }
    // Disconnects and checks the one ending of the attempt.
    void finish()
    {
        session->disconnect();
        // Waits for the end that disconnect starts and checks it was reported once.
        ended();
    }
    // Waits for the attempt to end by itself and checks that it ended once.
    void ended()
    {
        // An ASSERT here returns only from this helper; the calling test goes on.
        ASSERT_TRUE(delegate->waitForDisconnect());
        ASSERT_TRUE(braskEnginesEnded());
        // A second disconnect callback for the same attempt fails here.
        EXPECT_EQ(delegate->disconnects(), 1) << qPrintable(describe(*delegate));
    }
};

Attempt connectWith(std::shared_ptr<BraskTestDelegate> delegate, const QString &host, quint16 port, const QString &user,
    const std::function<void(BraskSession &)> &configure = {}, const QString &interfaceName = {})
{
    // Session and log start null and are filled below, in that order, before connecting.
    Attempt attempt{std::move(delegate), nullptr, nullptr};
    attempt.session = BraskSession::initWithDelegate(attempt.delegate);
    attempt.log = BraskTestLog::attachedTo(*attempt.session);
    // Settings must be made before connectToHost so they apply to this attempt.
    if (configure)
        configure(*attempt.session);
    // A time-out a busy machine's sshd is sure to meet: no test here is about it.
    if (interfaceName.isEmpty())
        attempt.session->connectToHost(host, port, user, 60);
    else
        attempt.session->connectToHost(host, port, interfaceName, user, 60);
    return attempt;
}

class BraskSessionSshd : public testing::Test
{
protected:
    // One sshd for the whole suite, started once before its first test; the static pointer is
    // shared by every test below.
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
    // The baseline the TearDown check compares against.
    void SetUp() override { m_socketsBefore = braskSocketCount(); }
    // sshd runs in another process: every socket this process opened for a test must be gone after it.
    void TearDown() override
    {
        EXPECT_TRUE(braskEnginesEnded());
        EXPECT_EQ(braskSocketCount(), m_socketsBefore);
    }

    // The fixture's ed25519 client key, which the shared sshd accepts, with an optional configure
    // step, host and interface.
    Attempt connectWithKey(const std::function<void(BraskSession &)> &configure = {}, const QString &host = "127.0.0.1",
        const QString &interfaceName = {})
    {
        return connectWith(
            keyDelegate(sshd->clientKey("ed25519")), host, sshd->port(), sshd->user(), configure, interfaceName);
    }

    static SshdFixture *sshd;
    int m_socketsBefore = 0;
};

SshdFixture *BraskSessionSshd::sshd = nullptr;

// A time-out longer than the clocks can count in their finest units (a stored or imported profile may
// carry any number of seconds) is waited for as the longest one; nothing overflows on the way.
TEST_F(BraskSessionSshd, timeOutsBeyondTheClocksRangeWaitAsLongAsTheyCan)
{
    // Three time-outs, the last infinite; each must still let a normal login finish.
    for (const double timeout : {1e10, 9.3e18, std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(timeout);
        Attempt attempt{keyDelegate(sshd->clientKey("ed25519")), nullptr, nullptr};
        attempt.session = BraskSession::initWithDelegate(attempt.delegate);
        attempt.log = BraskTestLog::attachedTo(*attempt.session);
        // connectToHost reports whether the attempt started; a time-out that overflowed on the way
        // could fail here or end the login early.
        ASSERT_TRUE(attempt.session->connectToHost("127.0.0.1", sshd->port(), sshd->user(), timeout));
        ASSERT_TRUE(attempt.authenticated()) << qPrintable(describe(*attempt.delegate, attempt.log.get()));
        attempt.finish();
    }
}

TEST_F(BraskSessionSshd, logsInWithAKeyAndDisconnectsOnRequest)
{
    Attempt attempt = connectWithKey();
    ASSERT_TRUE(attempt.authenticated()) << qPrintable(describe(*attempt.delegate, attempt.log.get()));
    // Already connected, so a second attempt on the same session is refused and the live
    // connection stays.
    EXPECT_FALSE(attempt.session->connectToHost("127.0.0.1", sshd->port(), sshd->user(), 20)); // once per session
    EXPECT_EQ(attempt.session->hostIP(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(attempt.session->host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(attempt.session->port(), sshd->port());
    EXPECT_EQ(attempt.session->user(), sshd->user());
    const auto hostKey = attempt.delegate->hostKey();
    ASSERT_TRUE(hostKey);
    // The type name, lowercased, picks sshd's key of that type: "ECDSA" becomes "ecdsa".
    EXPECT_EQ(hostKey->fingerprint(), sshd->hostKeyFingerprint(hostKey->typeName().toLower()));
    EXPECT_EQ(hostKey->base64(), sshd->hostKeyBase64(hostKey->typeName().toLower()));
    // The delegate records which address the session had reached when the host key was shown.
    EXPECT_EQ(attempt.delegate->hostIPAtHostKey(), QStringLiteral("127.0.0.1"));

    attempt.finish();
    EXPECT_FALSE(attempt.delegate->error());
    // The exact order of callbacks for a key login followed by a requested end.
    const QStringList expected{QStringLiteral("connected 127.0.0.1 %1").arg(sshd->port()), "hostkey", "auth publickey",
        "authenticated " + sshd->user(), "disconnected"};
    EXPECT_EQ(attempt.delegate->events(), expected);
    // No delegate callback ran on the main thread.
    EXPECT_FALSE(attempt.delegate->anyOnMainThread());
    EXPECT_TRUE(attempt.log->contains("debug: libssh: ")) << "libssh's own lines reach the session's sinks";
}

struct KeyCase
{
    const char *type;
    // An empty format leaves -m off the ssh-keygen call below.
    const char *format; // ssh-keygen -m; "" for OpenSSH's own
    bool encrypted;
    bool asPemText; // through authenticateByPrivateKeyBase64 instead of the key reader
};

TEST_F(BraskSessionSshd, logsInWithEveryKeyTypeAndFormat)
{
    QTemporaryDir dir;
    // Several formats per type, encrypted and plain; only unencrypted keys go through the PEM text
    // path.
    const KeyCase cases[] = {
        {"rsa", "", false, false},
        {"rsa", "", true, false},
        {"rsa", "PEM", false, false},
        {"rsa", "PEM", true, false},
        {"rsa", "PKCS8", true, false},
        {"rsa", "PEM", false, true},
        {"ecdsa", "", true, false},
        {"ecdsa", "PEM", true, false},
        {"ecdsa", "PKCS8", false, false},
        {"ecdsa", "PEM", false, true},
        {"ed25519", "", false, false},
        {"ed25519", "", true, false},
    };
    int index = 0;
    for (const KeyCase &c : cases) {
        const QString name = QStringLiteral("%1 %2 %3%4")
                                 .arg(c.type, *c.format ? c.format : "OpenSSH", c.encrypted ? "encrypted" : "plain",
                                     c.asPemText ? " as PEM text" : "");
        SCOPED_TRACE(name.toStdString());
        // Each key gets its own file, named by its index in the table.
        const QString path = dir.filePath(QString::number(index++));
        const QString passphrase = c.encrypted ? QStringLiteral("pass phrase") : QString();
        // -N with an empty string makes a plain key; -a 2 keeps the key derivation rounds of
        // encrypted keys low, so generating is quick.
        QStringList args{"-q", "-a", "2", "-t", c.type, "-N", passphrase, "-f", path};
        if (*c.format)
            args << "-m" << c.format;
        ASSERT_TRUE(runProcess("ssh-keygen", args).ok());
        // The new public key must be authorized before connecting, or sshd would deny it.
        sshd->authorizePublicKeyFile(path + ".pub");

        std::shared_ptr<BraskTestDelegate> delegate;
        if (c.asPemText) {
            delegate = std::make_shared<BraskTestDelegate>();
            // The whole key file as text; no passphrase goes with it.
            const QString pem = QString::fromLatin1(readWholeFile(path));
            delegate->onAuthenticate
                = [pem](const std::shared_ptr<BraskSession> &session, const QStringList &, bool) -> TvStatus {
                session->authenticateByPrivateKeyBase64(pem);
                return std::nullopt;
            };
        } else {
            delegate = keyDelegate(path, c.encrypted ? std::optional<QString>(passphrase) : std::nullopt);
        }
        // Each case starts a fresh session on the shared sshd.
        Attempt attempt = connectWith(delegate, "127.0.0.1", sshd->port(), sshd->user());
        EXPECT_TRUE(attempt.authenticated()) << qPrintable(describe(*attempt.delegate, attempt.log.get()));
        attempt.finish();
        EXPECT_FALSE(attempt.delegate->error());
    }
}

TEST_F(BraskSessionSshd, keyReadErrorEndsTheAttemptWithThatError)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("locked");
    // The key is encrypted with a passphrase the delegate below does not supply.
    ASSERT_TRUE(runProcess("ssh-keygen", {"-q", "-t", "ed25519", "-N", "secret", "-f", path}).ok());
    // std::nullopt as passphrase: the reader cannot decrypt the key and returns its error.
    Attempt attempt = connectWith(keyDelegate(path, std::nullopt), "127.0.0.1", sshd->port(), sshd->user());
    attempt.ended();
    ASSERT_TRUE(attempt.delegate->error());
    EXPECT_EQ(attempt.delegate->error()->code, 1); // cancelled: no retry
    // The attempt ended before any login.
    EXPECT_FALSE(attempt.delegate->has("authenticated"));
}

TEST_F(BraskSessionSshd, unauthorizedKeyIsDeniedWith1006)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("stranger");
    // A fresh key that sshd was never told to authorize.
    ASSERT_TRUE(runProcess("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", path}).ok());
    Attempt attempt = connectWith(keyDelegate(path), "127.0.0.1", sshd->port(), sshd->user());
    attempt.ended();
    ASSERT_TRUE(attempt.delegate->error());
    EXPECT_EQ(attempt.delegate->error()->code, 1006);
    // The error carries the "Brask.Core" domain as well as its code.
    EXPECT_EQ(attempt.delegate->error()->domain, QStringLiteral("Brask.Core"));
}

TEST_F(BraskSessionSshd, addressFamilyChoosesTheAddressOfLocalhost)
{
    {
        // Only IPv4 allowed: "localhost" must resolve to 127.0.0.1.
        Attempt attempt = connectWithKey(
            [](BraskSession &s) {
                s.setEnableIPv4(true);
                s.setEnableIPv6(false);
            },
            "localhost");
        ASSERT_TRUE(attempt.authenticated()) << qPrintable(describe(*attempt.delegate, attempt.log.get()));
        EXPECT_EQ(attempt.session->hostIP(), QStringLiteral("127.0.0.1"));
        attempt.finish();
    }
    // GTEST_SKIP returns from the test; the IPv4 half above has already been checked.
    if (!sshd->listensOnIPv6())
        GTEST_SKIP() << "no IPv6 loopback here";
    // Only IPv6 allowed: the same name must now reach ::1.
    Attempt attempt = connectWithKey(
        [](BraskSession &s) {
            s.setEnableIPv4(false);
            s.setEnableIPv6(true);
        },
        "localhost");
    ASSERT_TRUE(attempt.authenticated()) << qPrintable(describe(*attempt.delegate, attempt.log.get()));
    EXPECT_EQ(attempt.session->hostIP(), QStringLiteral("::1"));
    attempt.finish();
}

TEST_F(BraskSessionSshd, algorithmListsAndCompressionAreUsed)
{
    // DEBUG1 names the negotiated compression of each direction in sshd's log (libssh logs its
    // negotiation only at its debug level).
    SshdFixture::Options options;
    options.extraConfig << "LogLevel DEBUG1";
    // A separate sshd, because the extra log level is this test's own; it lives to the end of the
    // test, after finish.
    SshdFixture verbose(options);
    ASSERT_TRUE(verbose.start()) << qPrintable(verbose.log());
    Attempt attempt = connectWith(
        keyDelegate(verbose.clientKey("ed25519")), "127.0.0.1", verbose.port(), verbose.user(), [](BraskSession &s) {
            s.setCiphers(QStringLiteral("aes128-ctr"));
            // An unknown name in the list is passed over and the known one after it is used.
            s.setKeyExchangeAlgorithms(QStringLiteral("no-such-kex, ecdh-sha2-nistp256"));
            // The host key type follows this choice: the delegate sees an ECDSA key below.
            s.setHostKeyAlgorithms(QStringLiteral("ecdsa-sha2-nistp256"));
            s.setEnableCompression(true);
        });
    ASSERT_TRUE(attempt.authenticated()) << qPrintable(describe(*attempt.delegate, attempt.log.get()));
    // The session's log names what was negotiated; each setting above must appear in it.
    EXPECT_TRUE(attempt.log->contains("Key exchange ecdh-sha2-nistp256, cipher aes128-ctr in / aes128-ctr out"))
        << qPrintable(attempt.log->joined());
    for (const char *direction : {"client->server", "server->client"})
        EXPECT_TRUE(verbose.log().contains(QRegularExpression(
            QStringLiteral("%1 cipher: aes128-ctr MAC: \\S+ compression: zlib@openssh.com").arg(direction))))
            << qPrintable(verbose.log());
    EXPECT_EQ(attempt.delegate->hostKey()->typeName(), QStringLiteral("ECDSA"));
    attempt.finish();
}

TEST_F(BraskSessionSshd, algorithmListOfOnlyUnknownNamesFailsClearly)
{
    struct Case
    {
        std::function<void(BraskSession &)> configure;
        const char *word;
    };
    // Each list holds only unknown names; the word is what the error description must contain.
    const Case cases[] = {
        {[](BraskSession &s) { s.setCiphers("rot13-cbc"); }, "cipher"},
        {[](BraskSession &s) { s.setKeyExchangeAlgorithms("guess-sha1"); }, "key exchange"},
        {[](BraskSession &s) { s.setHostKeyAlgorithms("ssh-nothing"); }, "host key"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        Attempt attempt = connectWithKey(c.configure);
        ASSERT_TRUE(attempt.delegate->waitForDisconnect());
        attempt.ended();
        ASSERT_TRUE(attempt.delegate->error());
        EXPECT_EQ(attempt.delegate->error()->code, 1);
        EXPECT_TRUE(attempt.delegate->error()->description.contains(c.word))
            << qPrintable(attempt.delegate->error()->description);
        // Only "disconnected": the attempt ends before any connection is reported.
        EXPECT_EQ(attempt.delegate->events(), QStringList{"disconnected"});
    }
}

TEST_F(BraskSessionSshd, bindsToTheChosenInterface)
{
    // Bound to the loopback interface "lo", the login works as usual.
    Attempt attempt = connectWithKey({}, "127.0.0.1", "lo");
    ASSERT_TRUE(attempt.authenticated()) << qPrintable(describe(*attempt.delegate, attempt.log.get()));
    attempt.finish();
    EXPECT_FALSE(attempt.delegate->error());

    Attempt missing = connectWithKey({}, "127.0.0.1", "nosuchif0");
    missing.ended();
    ASSERT_TRUE(missing.delegate->error());
    // An unknown interface ends the attempt with 1002, and the description names the interface.
    EXPECT_EQ(missing.delegate->error()->code, 1002);
    EXPECT_TRUE(missing.delegate->error()->description.contains("nosuchif0"))
        << qPrintable(missing.delegate->error()->description);
    EXPECT_FALSE(missing.delegate->has("connected"));
}

TEST_F(BraskSessionSshd, refusedPortGivesARetryableError)
{
    // A free loopback port, so nothing listens there and the connection is refused.
    const quint16 closed = freeLoopbackPort();
    Attempt attempt = connectWith(keyDelegate(sshd->clientKey("ed25519")), "127.0.0.1", closed, sshd->user());
    attempt.ended();
    ASSERT_TRUE(attempt.delegate->error());
    EXPECT_EQ(attempt.delegate->error()->code, 1002);
    // A refused connection may be tried again, unlike the code-1 endings.
    EXPECT_TRUE(BraskCoreErrorIsRetryable(*attempt.delegate->error()));
}

TEST_F(BraskSessionSshd, releasingAConnectedSessionEndsItWithoutNotice)
{
    Attempt attempt = connectWithKey();
    ASSERT_TRUE(attempt.authenticated());
    // Dropping the test's reference to a connected session must end its engine.
    attempt.session.reset();
    EXPECT_TRUE(braskEnginesEnded());
    // No disconnect callback for an end brought about by release.
    EXPECT_EQ(attempt.delegate->disconnects(), 0);
}

TEST(BraskSessionSshdOwn, refusedHostKeyEndsWithCodeOneBeforeAnyAuthenticationPacket)
{
    SshdFixture::Options options;
    // DEBUG1 makes sshd log key exchange packets and authentication requests, which the checks
    // below look for.
    options.extraConfig << "LogLevel DEBUG1";
    SshdFixture sshd(options);
    ASSERT_TRUE(sshd.start()) << qPrintable(sshd.log());
    auto delegate = keyDelegate(sshd.clientKey("ed25519"));
    // The delegate refuses whatever host key it is shown.
    delegate->acceptHostKey = false;
    Attempt attempt = connectWith(delegate, "127.0.0.1", sshd.port(), sshd.user());
    ASSERT_TRUE(attempt.delegate->waitForDisconnect());
    attempt.ended();
    ASSERT_TRUE(attempt.delegate->error());
    EXPECT_EQ(attempt.delegate->error()->code, 1);
    // The error description names the refused key's fingerprint.
    EXPECT_TRUE(attempt.delegate->error()->description.contains(attempt.delegate->hostKey()->fingerprint()));
    EXPECT_FALSE(attempt.delegate->has("auth"));
    // sshd saw the key exchange end and the client leave, and not one authentication request.
    ASSERT_TRUE(waitUntil([&] { return sshd.log().contains("disconnect"); })) << qPrintable(sshd.log());
    EXPECT_TRUE(sshd.log().contains("SSH2_MSG_NEWKEYS received")) << qPrintable(sshd.log());
    // No authentication request reached sshd after the key was refused.
    EXPECT_FALSE(sshd.log().contains("userauth-request")) << qPrintable(sshd.log());
}

TEST(BraskSessionSshdOwn, decisionHookSeesTheNewKeyAfterARestart)
{
    SshdFixture sshd;
    ASSERT_TRUE(sshd.start()) << qPrintable(sshd.log());
    Attempt first = connectWith(keyDelegate(sshd.clientKey("ed25519")), "127.0.0.1", sshd.port(), sshd.user());
    ASSERT_TRUE(first.authenticated());
    first.finish();
    // The host key the first login saw, kept for comparison after the restart.
    const auto before = first.delegate->hostKey();

    // Same port and type, new host keys.
    ASSERT_TRUE(sshd.restartWithNewHostKeys()) << qPrintable(sshd.log());
    Attempt second = connectWith(keyDelegate(sshd.clientKey("ed25519")), "127.0.0.1", sshd.port(), sshd.user());
    ASSERT_TRUE(second.authenticated()) << qPrintable(describe(*second.delegate, second.log.get()));
    second.finish();
    const auto after = second.delegate->hostKey();
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->typeName(), before->typeName());
    // The delegate sees the new key, not the one from before the restart.
    EXPECT_NE(after->base64(), before->base64());
    EXPECT_NE(after->fingerprint(), before->fingerprint());
    EXPECT_EQ(after->fingerprint(), sshd.hostKeyFingerprint(after->typeName().toLower()));
}

TEST(BraskSessionSshdOwn, serverGoingAwayEndsTheSessionWithARetryableError)
{
    SshdFixture sshd;
    ASSERT_TRUE(sshd.start()) << qPrintable(sshd.log());
    Attempt attempt = connectWith(keyDelegate(sshd.clientKey("ed25519")), "127.0.0.1", sshd.port(), sshd.user());
    ASSERT_TRUE(attempt.authenticated()) << qPrintable(describe(*attempt.delegate, attempt.log.get()));
    // The session was logged in when the server went away, so its end comes with an error.
    sshd.stop(); // kills the connection's processes too
    attempt.ended();
    ASSERT_TRUE(attempt.delegate->error());
    EXPECT_EQ(attempt.delegate->error()->code, 1009) << qPrintable(attempt.delegate->error()->description);
    // A server that went away may be tried again.
    EXPECT_TRUE(BraskCoreErrorIsRetryable(*attempt.delegate->error()));
}

TEST(BraskSessionSshdOwn, keepAliveDetectsAStoppedServer)
{
    // DEBUG1 names each global request in sshd's log (libssh logs the answers only at its debug level).
    SshdFixture::Options options;
    options.extraConfig << "LogLevel DEBUG1";
    SshdFixture sshd(options);
    ASSERT_TRUE(sshd.start()) << qPrintable(sshd.log());
    // Keep-alives a fifth of a second apart, and a server given up only after half a minute of silence: a
    // busy machine delays sshd's answers by far less, so only the frozen server below is given up.
    constexpr int countMax = 150;
    Attempt attempt = connectWith(
        keyDelegate(sshd.clientKey("ed25519")), "127.0.0.1", sshd.port(), sshd.user(), [](BraskSession &s) {
            s.setKeepAliveInterval(std::chrono::milliseconds(200));
            s.setServerAliveCountMax(countMax);
        });
    ASSERT_TRUE(attempt.authenticated()) << qPrintable(describe(*attempt.delegate, attempt.log.get()));
    // An answering server keeps the connection through several keep-alive intervals.
    const auto sessionPids = [&] { return sshd.sessionPids(); };
    // Each keep-alive is answered (OpenSSH refuses the request, which is an answer all the same): the engine
    // sends the next one only once the last was answered, so a third reaching the server shows two answers.
    ASSERT_TRUE(waitUntil(
        [&] { return sshd.log().count(QStringLiteral("rtype keepalive@openssh.com want_reply 1")) >= 3; }, 60000))
        << qPrintable(sshd.log());
    // While sshd answers, the session stays up.
    EXPECT_EQ(attempt.delegate->disconnects(), 0);

    const QList<pid_t> frozen = sessionPids();
    ASSERT_FALSE(frozen.isEmpty());
    // SIGSTOP freezes sshd's session processes: the TCP connection stays open but no answer comes,
    // so only the keep-alive count can end the session.
    for (pid_t pid : frozen)
        ::kill(pid, SIGSTOP);
    // Generous bound: the test only guards against hanging, the detection takes the half minute above.
    const bool ended = attempt.delegate->waitForDisconnect(120000);
    // The processes are resumed before any ASSERT, so a failure cannot leave sshd stopped.
    for (pid_t pid : frozen)
        ::kill(pid, SIGCONT);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(braskEnginesEnded());
    EXPECT_EQ(attempt.delegate->disconnects(), 1);
    ASSERT_TRUE(attempt.delegate->error());
    EXPECT_EQ(attempt.delegate->error()->code, 1009);
    // The description names keep-alive as the cause of the 1009 end.
    EXPECT_TRUE(attempt.delegate->error()->description.contains("keep-alive"));
}

} // namespace
