// Authentication of a tunnel against the scripted SSH server with the real test keyring: what the user
// types is remembered only once it worked, keychain answers are used without a prompt, and a cancelled
// prompt ends the attempt without a retry.
#include "credentials/BraskAuthHelper.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "session/BraskPreferences.h"
#include "session/BraskSessionController.h"
#include "session/BraskSessionModelClasses.h"
#include "session/TvMMLogger.h"
#include "tests/Ordax/TestKeys.h"
#include "tests/support/QtWait.h"
#include "tests/support/ScriptedSshServer.h"
#include "tests/support/TvScriptedAlertRunner.h"

#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Counts the retries the controller asks for and runs each one 10 ms later on the event loop,
// whatever delay was requested, so a test can both let a retry happen and assert that none was
// scheduled.
class CountingScheduler : public BraskRetryScheduler
{
public:
    void schedule(std::chrono::milliseconds, std::function<void()> task) override
    {
        ++scheduled;
        QTimer::singleShot(10, std::move(task));
    }
    int scheduled = 0;
};

class AuthenticationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The tests use the real keyring, reached over the session bus; without one there is
        // nothing to test against.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "needs the test command's D-Bus session with a keyring";
        registerSessionModelClasses();
        // Known hosts are reset so every test's first alert is the host-key question, which each
        // test answers with button 1 to trust.
        BraskPreferences::resetKnownHostsForTesting();
        runner = std::make_shared<TvScriptedAlertRunner>();
        TvQuestionQueue::shared().setRunner(runner);
    }
    void TearDown() override { TvQuestionQueue::shared().setRunner(nullptr); }

    // The tunnel points at the scripted server on the loopback address and allows three attempts,
    // so a scheduled count of zero means a retry was refused, not impossible.
    std::shared_ptr<BraskSessionController> tunnelTo(const ScriptedSshServer &server, const QString &user)
    {
        auto tunnel = std::make_shared<BraskSessionController>();
        tunnel->setSsh_host(QStringLiteral("127.0.0.1"));
        tunnel->setSsh_port(server.port());
        tunnel->setSsh_user(user);
        tunnel->setConnection_attempts(3);
        tunnel->setRetryScheduler(scheduler);
        return tunnel;
    }

    // Runs one attempt to its end (authenticated, or disconnected for good).
    static bool runAttempt(BraskSessionController &tunnel)
    {
        // A refused turnOn counts as a failed run; otherwise the wait ends once authentication
        // reached the requesting status, or the status is back to not connected with the session
        // gone, allowing 60 seconds for the real server.
        if (!tunnel.turnOn())
            return false;
        return waitUntil(
            [&] {
                return tunnel.statusCode() == BraskStatusRequesting
                    || (tunnel.statusCode() == BraskStatusNotConnected && !tunnel.session());
            },
            60000);
    }

    // Every log entry's text, header included, so tests can look lines up with contains.
    static QStringList lines(const BraskSessionController &tunnel)
    {
        QStringList result;
        for (const auto &entry : tunnel.logger()->entries())
            result << entry.content();
        return result;
    }

    std::shared_ptr<TvScriptedAlertRunner> runner;
    std::shared_ptr<CountingScheduler> scheduler = std::make_shared<CountingScheduler>();
};

TEST_F(AuthenticationTest, PasswordTypedWithRememberIsStoredOnceItWorkedAndUsedNextTime)
{
    ScriptedSshServer::Script script;
    script.user = QStringLiteral("remember-ok");
    script.password = QStringLiteral("right horse");
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());
    auto tunnel = tunnelTo(server, script.user);

    runner->enqueue(TvScriptedAlertRunner::button(1)); // trust the host key
    // The first button with the typed password and the remember box ticked.
    runner->enqueue(TvScriptedAlertRunner::button(0, {"right horse"}, true));
    ASSERT_TRUE(runAttempt(*tunnel));
    ASSERT_EQ(tunnel->statusCode(), BraskStatusRequesting) << lines(*tunnel).join("\n").toStdString();
    // Two alerts: the host key, then the password prompt.
    ASSERT_EQ(runner->asked().size(), 2);
    const TvAlert &prompt = runner->asked()[1];
    EXPECT_EQ(prompt.messageText, "Password Authentication");
    EXPECT_EQ(prompt.informativeText,
        QStringLiteral("Enter the password for user “remember-ok” on “127.0.0.1:%1”").arg(server.port()));
    EXPECT_EQ(prompt.suppressionButtonTitle, "Remember this password in my keychain");
    ASSERT_EQ(prompt.fields.size(), 1u);
    EXPECT_TRUE(prompt.fields[0].secure);
    // The keychain is consulted before the prompt, and the typed password is written only after
    // the server accepted it.
    EXPECT_TRUE(lines(*tunnel).contains("Could not find password in keychain"));
    EXPECT_TRUE(lines(*tunnel).contains("Password was remembered to keychain"));
    EXPECT_EQ(tunnel->passwordAuthHelper()->password().value_or(QString()), "right horse");

    tunnel->turnOff();
    // The second turnOn must wait for not connected, since turning on is refused while the tunnel
    // is still disconnecting.
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusNotConnected; }, 60000));
    ASSERT_TRUE(runAttempt(*tunnel));
    EXPECT_EQ(tunnel->statusCode(), BraskStatusRequesting);
    EXPECT_EQ(runner->asked().size(), 2); // no prompt: the keychain answered
    EXPECT_TRUE(lines(*tunnel).contains("Password for remote host is found in keychain"));
    // The password lives in the real keyring, so it is removed for the next run.
    tunnel->passwordAuthHelper()->deleteItem();
}

TEST_F(AuthenticationTest, WrongPasswordIsNeverRememberedAndNotRetried)
{
    ScriptedSshServer::Script script;
    script.user = QStringLiteral("remember-wrong");
    script.password = QStringLiteral("right");
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());
    auto tunnel = tunnelTo(server, script.user);

    runner->enqueue(TvScriptedAlertRunner::button(1));
    runner->enqueue(TvScriptedAlertRunner::button(0, {"wrong"}, true));
    ASSERT_TRUE(runAttempt(*tunnel));
    EXPECT_EQ(tunnel->statusCode(), BraskStatusNotConnected);
    // Code 1006 ends the attempt and, though three attempts are allowed, nothing is scheduled: a
    // rejected password is not retried.
    EXPECT_EQ(tunnel->lastError().value_or(TvError{}).code, 1006);
    EXPECT_EQ(scheduler->scheduled, 0);
    EXPECT_FALSE(tunnel->passwordAuthHelper()->password().has_value());
    EXPECT_FALSE(lines(*tunnel).contains("Password was remembered to keychain"));
}

TEST_F(AuthenticationTest, CancelledPromptEndsTheAttemptWithoutSendingAnything)
{
    ScriptedSshServer::Script script;
    script.user = QStringLiteral("cancel");
    script.password = QStringLiteral("pw");
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());
    auto tunnel = tunnelTo(server, script.user);

    runner->enqueue(TvScriptedAlertRunner::button(1));
    // Button 1 on the password prompt is its Cancel; the attempt ends with code 1, again without a
    // retry.
    runner->enqueue(TvScriptedAlertRunner::button(1)); // "Cancel"
    ASSERT_TRUE(runAttempt(*tunnel));
    EXPECT_EQ(tunnel->statusCode(), BraskStatusNotConnected);
    EXPECT_EQ(tunnel->lastError().value_or(TvError{}).code, 1);
    EXPECT_EQ(scheduler->scheduled, 0);
    // The server's own event log is the proof that no password attempt reached it.
    for (const auto &event : server.events())
        EXPECT_NE(event.method, "password") << "a password was sent after Cancel";
}

TEST_F(AuthenticationTest, InteractiveAnswersAreRememberedByRoundAndReused)
{
    ScriptedSshServer::Script script;
    script.user = QStringLiteral("kbd");
    script.allowedMethods = {QStringLiteral("keyboard-interactive")};
    // Two rounds: the first asks for two answers, the second for one. The flag beside each prompt
    // is inverted into the alert's secure field, so "Code: " with true shows in clear and
    // "Password: " with false is hidden.
    script.kbdRounds = {
        {"Login", "Two fields", {{"Code: ", true}, {"Password: ", false}}, {"123", "pw"}},
        {"", "", {{"Token: ", false}}, {"t0k"}},
    };
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());
    auto tunnel = tunnelTo(server, script.user);
    tunnel->setPasswordAllowed(false);
    tunnel->setInteractiveAllowed(true);

    runner->enqueue(TvScriptedAlertRunner::button(1));
    runner->enqueue(TvScriptedAlertRunner::button(0, {"123", "pw"}, true));
    runner->enqueue(TvScriptedAlertRunner::button(0, {"t0k"}, true));
    ASSERT_TRUE(runAttempt(*tunnel));
    ASSERT_EQ(tunnel->statusCode(), BraskStatusRequesting) << lines(*tunnel).join("\n").toStdString();
    // One alert for the host key and one per round.
    ASSERT_EQ(runner->asked().size(), 3);
    const TvAlert &first = runner->asked()[1];
    EXPECT_EQ(first.messageText, "Interactive Authentication");
    // The round's name and instruction follow the standard sentence, each on its own line.
    EXPECT_EQ(first.informativeText,
        QStringLiteral("Remote host “127.0.0.1:%1” requests following information for user “kbd”.\nLogin\nTwo "
                       "fields")
            .arg(server.port()));
    ASSERT_EQ(first.fields.size(), 2u);
    EXPECT_FALSE(first.fields[0].secure);
    EXPECT_TRUE(first.fields[1].secure);
    EXPECT_EQ(first.fields[0].placeholder, "Code: ");
    EXPECT_TRUE(lines(*tunnel).contains("Remote host prompts following information:\nCode: \nPassword: "));

    tunnel->turnOff();
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusNotConnected; }, 60000));
    ASSERT_TRUE(runAttempt(*tunnel));
    EXPECT_EQ(tunnel->statusCode(), BraskStatusRequesting) << lines(*tunnel).join("\n").toStdString();
    EXPECT_EQ(runner->asked().size(), 3); // both rounds answered from the keychain
    // Answers are kept per round index, and both indexes are found.
    EXPECT_TRUE(lines(*tunnel).contains("Interactive information [0] is found in keychain"));
    EXPECT_TRUE(lines(*tunnel).contains("Interactive information [1] is found in keychain"));
    tunnel->interactiveAuthHelper()->deleteItem();
}

// A first factor the server accepted with partial success proved right, whatever the second brings: here a
// key file that can no longer be read ends the attempt.
struct FirstFactorCase
{
    // Account name, which also keeps each case's key file name apart.
    const char *user;
    // Whether the first factor is keyboard-interactive rather than password.
    bool interactive;
};

class FirstFactorTest : public AuthenticationTest, public testing::WithParamInterface<FirstFactorCase>
{ };

TEST_P(FirstFactorTest, ProvedRightByPartialSuccessIsRememberedWhenTheKeyFileThenFailsToRead)
{
    const FirstFactorCase &row = GetParam();
    ScriptedSshServer::Script script;
    script.user = QString::fromLatin1(row.user);
    script.password = QStringLiteral("first factor");
    if (row.interactive) {
        script.allowedMethods = {QStringLiteral("keyboard-interactive")};
        script.kbdRounds = {{"", "", {{"Code: ", false}}, {"first factor"}}};
    }
    // After the first factor succeeds, the server reports partial success and asks for publickey.
    script.partialSuccessThen = {QStringLiteral("publickey")};
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());

    // A fresh key is generated, imported and then deleted from disk, so the store still knows its
    // id while reading the file must fail.
    QTemporaryDir keys;
    ASSERT_TRUE(keys.isValid());
    auto *store = BraskPrivateKeyContainer::sharedPrivateKeyContainer();
    const TvResult<QString> keyId = store->importAtPath(
        TestKeys::generate(keys.path(), QStringLiteral("gone-%1").arg(script.user), QStringLiteral("ed25519")));
    ASSERT_TRUE(keyId.ok()) << qPrintable(keyId.error().description);
    store->refreshCache();
    const auto key = store->privateKeyWithId(*keyId);
    ASSERT_TRUE(key);
    ASSERT_TRUE(QFile::remove(key->absolutePath()));

    auto tunnel = tunnelTo(server, script.user);
    // Only the method of this case plus publickey are allowed, with the vanished key as the one to
    // use.
    tunnel->setPasswordAllowed(!row.interactive);
    tunnel->setInteractiveAllowed(row.interactive);
    tunnel->setPublicKeyAllowed(true);
    tunnel->setPrivate_key(*keyId);
    runner->enqueue(TvScriptedAlertRunner::button(1)); // trust the host key
    runner->enqueue(TvScriptedAlertRunner::button(0, {"first factor"}, true));
    ASSERT_TRUE(runAttempt(*tunnel));
    // The attempt ends here because the key cannot be read.
    EXPECT_EQ(tunnel->statusCode(), BraskStatusNotConnected) << lines(*tunnel).join("\n").toStdString();
    EXPECT_TRUE(lines(*tunnel).contains("Partial success. Authentication that can continue: publickey"));
    // Only the host-key and first-factor alerts; the missing key brings no further prompt.
    ASSERT_EQ(runner->asked().size(), 2);

    if (row.interactive) {
        // The first factor's answer was stored under round 0 although the attempt failed, since
        // partial success had already proven it.
        EXPECT_EQ(
            tunnel->interactiveAuthHelper()->answersAtIndex(0).value_or(QStringList()), QStringList{"first factor"});
        tunnel->interactiveAuthHelper()->deleteItem();
    } else {
        EXPECT_EQ(tunnel->passwordAuthHelper()->password().value_or(QString()).toStdString(), "first factor");
        EXPECT_TRUE(lines(*tunnel).contains("Password was remembered to keychain"));
        tunnel->passwordAuthHelper()->deleteItem();
    }
    store->refreshCache();
}

INSTANTIATE_TEST_SUITE_P(Methods, FirstFactorTest,
    testing::Values(FirstFactorCase{"partial-password", false}, FirstFactorCase{"partial-kbd", true}),
    [](const testing::TestParamInfo<FirstFactorCase> &info) {
        // Names the two instances Password and Interactive.
        return std::string(info.param.interactive ? "Interactive" : "Password");
    });

TEST_F(AuthenticationTest, NoAllowedMethodInTheProfileEndsWith1007WithoutAPrompt)
{
    ScriptedSshServer::Script script;
    script.user = QStringLiteral("nomethod");
    script.allowedMethods = {QStringLiteral("keyboard-interactive")};
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());
    auto tunnel = tunnelTo(server, script.user); // password only
    // Only the host-key alert is answered; no other alert may appear.
    runner->enqueue(TvScriptedAlertRunner::button(1));
    ASSERT_TRUE(runAttempt(*tunnel));
    // The server offers only keyboard-interactive and the profile allows only password, so the
    // attempt ends with 1007 before any prompt and is not retried.
    EXPECT_EQ(tunnel->lastError().value_or(TvError{}).code, 1007);
    EXPECT_EQ(tunnel->lastError().value_or(TvError{}).description, "No match authentication method found");
    EXPECT_EQ(runner->asked().size(), 1); // the host key question only
    EXPECT_EQ(scheduler->scheduled, 0);
}

} // namespace
