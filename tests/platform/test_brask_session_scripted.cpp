/*
 * Drives a BraskSession against a ScriptedSshServer whose Script sets the allowed methods, the
 * password, the keyboard-interactive rounds and some misbehaviour, then checks how the delegate is
 * called and how each attempt ends. Each test fills a Script and starts the server. ScriptedRun
 * then creates the session with a BraskTestDelegate, attaches a BraskTestLog and connects; the
 * delegate's onAuthenticate hook picks an authentication handler on the session. Results come from
 * three places: the delegate's events and error, the server's record of requested methods, and the
 * log's lines. Tests wait for the attempt to end once, and TearDown checks again that no engine
 * outlives a test.
 */
#include "platform/brask/BraskChannel.h"
#include "platform/brask/BraskCoreError.h"
#include "platform/brask/BraskSession.h"
#include "tests/platform/BraskTestDelegate.h"
#include "tests/support/ScriptedSshServer.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <atomic>

namespace {

using Script = ScriptedSshServer::Script;

// Holds one connection attempt. The delegate exists from construction so a test can set its hooks
// first, but session and log stay null until start, so disconnectAndExpectEnd needs start to have
// run.
struct ScriptedRun
{
    // Created eagerly so onAuthenticate and other hooks can be set before start connects.
    std::shared_ptr<BraskTestDelegate> delegate = std::make_shared<BraskTestDelegate>();
    std::shared_ptr<BraskSession> session;
    std::shared_ptr<BraskTestLog> log;
    // Off: nothing reaches the socket that the test did not ask for, however slowly the machine runs.
    bool keepAlive = true;

    void start(const ScriptedSshServer &server, const QString &user = QStringLiteral("alice"), double timeout = 60)
    {
        session = BraskSession::initWithDelegate(delegate);
        // Attached before connectToHost, so lines written while connecting can reach the log.
        log = BraskTestLog::attachedTo(*session);
        // Must come before connectToHost: the interval set here applies to the attempt that starts
        // below.
        if (!keepAlive)
            session->setKeepAliveInterval(std::chrono::milliseconds(0));
        session->connectToHost("127.0.0.1", server.port(), user, timeout);
    }
    // The attempt ended by itself, exactly once, and its thread is gone.
    void expectEndedOnce() const
    {
        // An ASSERT here returns only from this helper, not from the calling test; the failure
        // still marks the test failed.
        ASSERT_TRUE(delegate->waitForDisconnect()) << qPrintable(describe());
        ASSERT_TRUE(braskEnginesEnded());
        // A count above 1 would mean the delegate heard of the end more than once.
        EXPECT_EQ(delegate->disconnects(), 1);
    }
    void disconnectAndExpectEnd() const
    {
        session->disconnect();
        expectEndedOnce();
        // An end the test asked for carries no error.
        EXPECT_FALSE(delegate->error());
    }
    // 0 stands for "no error", so a test can compare a code without first checking that an error
    // exists.
    int errorCode() const { return delegate->error() ? delegate->error()->code : 0; }
    QString describe() const
    {
        // Failure text: the events joined with " | ", then the error if any, then the log's lines,
        // which are empty before start.
        QString text = delegate->events().join(" | ");
        if (auto error = delegate->error())
            text += QStringLiteral("\nerror %1 %2").arg(error->code).arg(error->description);
        return text + QLatin1Char('\n') + (log ? log->joined() : QString());
    }
};

// Lists the method of each request the server recorded, in order; a password login gives {"none",
// "password"}, with the opening "none" request first.
QStringList methodsOf(const ScriptedSshServer &server)
{
    QStringList methods;
    for (const auto &event : server.events())
        methods << event.method;
    return methods;
}

class BraskSessionScripted : public testing::Test
{
protected:
    // Runs even when a test returned early from an ASSERT, so a lingering engine is still
    // reported.
    void TearDown() override { EXPECT_TRUE(braskEnginesEnded()); }
};

TEST_F(BraskSessionScripted, passwordAcceptedWithBanner)
{
    Script script;
    script.password = QStringLiteral("s3cret");
    script.banner = QStringLiteral("Authorized use only\n");
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());

    ScriptedRun run;
    // The handler may run on another thread than the test, hence the atomic counter.
    std::atomic<int> asked{0};
    run.delegate->onAuthenticate
        = [&](const std::shared_ptr<BraskSession> &session, const QStringList &methods, bool partial) -> TvStatus {
        EXPECT_EQ(methods, QStringList{"password"});
        EXPECT_FALSE(partial);
        // Returning nullopt after picking a handler lets the attempt go on; returning nullopt
        // without one ends it with code 1, as delegateErrorOrNoMethodEndsTheAttempt shows.
        session->authenticateByPasswordHandler([&]() -> std::optional<QString> {
            ++asked;
            return QStringLiteral("s3cret");
        });
        return std::nullopt;
    };
    run.start(server);
    ASSERT_TRUE(run.delegate->waitFor("authenticated alice")) << qPrintable(run.describe());
    EXPECT_EQ(run.delegate->banner(), QStringLiteral("Authorized use only\n"));
    // The password handler was asked once and not again after the server accepted.
    EXPECT_EQ(asked, 1);
    // The banner comes before the question, once.
    const QStringList events = run.delegate->events();
    // filter matches substrings, so this counts every event that mentions the banner.
    EXPECT_EQ(events.filter("banner").size(), 1);
    EXPECT_LT(events.indexOf("banner"), events.indexOf("auth password"));
    // The handler's answer must not show up in any log line.
    EXPECT_FALSE(run.log->contains("s3cret")) << "secrets never reach the log";
    run.disconnectAndExpectEnd();
    EXPECT_EQ(methodsOf(server), (QStringList{"none", "password"}));
}

TEST_F(BraskSessionScripted, deniedPasswordEndsWith1006WithoutASecondTry)
{
    Script script;
    script.password = QStringLiteral("right");
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());

    ScriptedRun run;
    std::atomic<int> asked{0};
    run.delegate->onAuthenticate
        = [&](const std::shared_ptr<BraskSession> &session, const QStringList &, bool) -> TvStatus {
        session->authenticateByPasswordHandler([&]() -> std::optional<QString> {
            ++asked;
            // A wrong answer: the server denies it, and the attempt must end rather than call the
            // handler again.
            return QStringLiteral("wrong");
        });
        return std::nullopt;
    };
    run.start(server);
    run.expectEndedOnce();
    EXPECT_EQ(run.errorCode(), 1006) << qPrintable(run.describe());
    EXPECT_EQ(asked, 1);
    // Only one password request reaches the server after the "none" query.
    EXPECT_EQ(methodsOf(server), (QStringList{"none", "password"}));
    // One "auth " event shows onAuthenticate was not called for a second try.
    EXPECT_EQ(run.delegate->events().filter("auth ").size(), 1);
}

TEST_F(BraskSessionScripted, cancelledPromptsEndWithCodeOneAndSendNothing)
{
    Script script;
    script.allowedMethods = QStringList{"password", "keyboard-interactive"};
    script.password = QStringLiteral("pw");
    // One round: empty name and instruction, one hidden "Code: " prompt, and "1" as the answer the
    // server expects.
    script.kbdRounds = {{"", "", {{"Code: ", false}}, {"1"}}};
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());

    // One starter per method; each handler returns nullopt, which stands for a cancelled question.
    const std::function<void(BraskSession &)> starters[] = {
        [](BraskSession &s) { s.authenticateByPasswordHandler([] { return std::optional<QString>(); }); },
        [](BraskSession &s) {
            s.authenticateByInteractiveHandler(
                [](int, const QString &, const QString &, const QList<BraskInteractivePrompt> &) {
                    return std::optional<QStringList>();
                });
        },
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The server serves both iterations, so the requests recorded before this run are sliced
        // off below with mid.
        const int eventsBefore = int(server.events().size());
        ScriptedRun run;
        auto starter = starters[i];
        run.delegate->onAuthenticate
            = [starter](const std::shared_ptr<BraskSession> &session, const QStringList &, bool) -> TvStatus {
            starter(*session);
            return std::nullopt;
        };
        run.start(server);
        run.expectEndedOnce();
        EXPECT_EQ(run.errorCode(), 1) << qPrintable(run.describe());
        // Nothing after the cancelled question: no password, no interactive answers.
        const QStringList methods = methodsOf(server).mid(eventsBefore);
        // Only "none" means neither a password request nor interactive answers were sent after the
        // cancel.
        EXPECT_EQ(methods, QStringList{"none"}) << qPrintable(methods.join(","));
        ASSERT_TRUE(braskEnginesEnded());
    }
}

TEST_F(BraskSessionScripted, keyboardInteractiveRoundsWithEchoAndAnEmptyRound)
{
    Script script;
    script.allowedMethods = QStringList{"keyboard-interactive"};
    // The second round has no prompts, and the third asks one hidden code.
    script.kbdRounds = {
        {"Login", "Answer both", {{"User: ", true}, {"Password: ", false}}, {"alice", "pässword"}},
        {"", "", {}, {}},
        {"Second factor", "", {{"Code: ", false}}, {"424242"}},
    };
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());

    // A copy of each call to the interactive handler, kept for checking after the session ends.
    struct Seen
    {
        int index;
        QString name;
        QString instruction;
        QList<BraskInteractivePrompt> prompts;
    };
    // The handler fills seen on the session's side while the test reads it afterwards, so both
    // take the mutex.
    std::mutex mutex;
    QList<Seen> seen;
    ScriptedRun run;
    run.delegate->onAuthenticate
        = [&](const std::shared_ptr<BraskSession> &session, const QStringList &methods, bool) -> TvStatus {
        EXPECT_EQ(methods, QStringList{"keyboard-interactive"});
        session->authenticateByInteractiveHandler(
            [&](int index, const QString &name, const QString &instruction,
                const QList<BraskInteractivePrompt> &prompts) -> std::optional<QStringList> {
                std::lock_guard lock(mutex);
                seen.append({index, name, instruction, prompts});
                // Two prompts mark the first round; any other asked round gets the code.
                if (prompts.size() == 2)
                    return QStringList{"alice", "pässword"};
                return QStringList{"424242"};
            });
        return std::nullopt;
    };
    run.start(server);
    ASSERT_TRUE(run.delegate->waitFor("authenticated")) << qPrintable(run.describe());
    run.disconnectAndExpectEnd();

    std::lock_guard lock(mutex);
    // The server sends three rounds but the handler sees two, and the index counts only asked
    // rounds: the third server round arrives with index 1.
    ASSERT_EQ(seen.size(), 2) << "the empty round is answered without asking";
    EXPECT_EQ(seen[0].index, 0);
    EXPECT_EQ(seen[0].name, QStringLiteral("Login"));
    EXPECT_EQ(seen[0].instruction, QStringLiteral("Answer both"));
    ASSERT_EQ(seen[0].prompts.size(), 2);
    EXPECT_EQ(seen[0].prompts[0].text, QStringLiteral("User: "));
    EXPECT_TRUE(seen[0].prompts[0].echo);
    EXPECT_EQ(seen[0].prompts[1].text, QStringLiteral("Password: "));
    EXPECT_FALSE(seen[0].prompts[1].echo);
    EXPECT_EQ(seen[1].index, 1);
    EXPECT_EQ(seen[1].name, QStringLiteral("Second factor"));
    ASSERT_EQ(seen[1].prompts.size(), 1);
    EXPECT_FALSE(seen[1].prompts[0].echo);
    // Neither answer, including the non-ASCII one, may reach the log.
    EXPECT_FALSE(run.log->contains("424242"));
    EXPECT_FALSE(run.log->contains(QStringLiteral("pässword")));
}

TEST_F(BraskSessionScripted, partialSuccessAsksAgain)
{
    Script script;
    script.allowedMethods = QStringList{"password"};
    script.password = QStringLiteral("first");
    // After the right password the server reports partial success and offers keyboard-interactive
    // next, so onAuthenticate is called a second time with partial set.
    script.partialSuccessThen = QStringList{"keyboard-interactive"};
    script.kbdRounds = {{"", "", {{"OTP: ", false}}, {"999"}}};
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());

    ScriptedRun run;
    run.delegate->onAuthenticate
        = [](const std::shared_ptr<BraskSession> &session, const QStringList &methods, bool partial) -> TvStatus {
        // The first call answers by password; the partial call must see only the method the server
        // still wants.
        if (!partial) {
            session->authenticateByPasswordHandler([] { return std::optional<QString>("first"); });
        } else {
            EXPECT_EQ(methods, QStringList{"keyboard-interactive"});
            session->authenticateByInteractiveHandler(
                [](int, const QString &, const QString &, const QList<BraskInteractivePrompt> &) {
                    return std::optional<QStringList>(QStringList{"999"});
                });
        }
        return std::nullopt;
    };
    run.start(server);
    ASSERT_TRUE(run.delegate->waitFor("authenticated")) << qPrintable(run.describe());
    run.disconnectAndExpectEnd();
    // The exact order: connection, host key, both auth events (the second marked partial),
    // success, then the requested end.
    const QStringList expected{"connected 127.0.0.1 " + QString::number(server.port()), "hostkey", "auth password",
        "auth keyboard-interactive partial", "authenticated alice", "disconnected"};
    EXPECT_EQ(run.delegate->events(), expected);
    // The host key the delegate saw is the scripted server's.
    EXPECT_EQ(run.delegate->hostKey()->fingerprint(), server.hostKeyFingerprint());
}

TEST_F(BraskSessionScripted, delegateErrorOrNoMethodEndsTheAttempt)
{
    Script script;
    script.password = QStringLiteral("pw");
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());
    {
        ScriptedRun run;
        run.delegate->onAuthenticate
            = [](const std::shared_ptr<BraskSession> &, const QStringList &, bool) -> TvStatus {
            // An error returned by onAuthenticate becomes the attempt's error with its code and
            // description unchanged.
            return BraskCoreMakeError(1007, QStringLiteral("No match authentication method found"));
        };
        run.start(server);
        run.expectEndedOnce();
        EXPECT_EQ(run.errorCode(), 1007);
        EXPECT_EQ(run.delegate->error()->description, QStringLiteral("No match authentication method found"));
    }
    {
        ScriptedRun run;
        run.delegate->onAuthenticate
            = [](const std::shared_ptr<BraskSession> &, const QStringList &, bool) -> TvStatus { return std::nullopt; };
        run.start(server);
        run.expectEndedOnce();
        EXPECT_EQ(run.errorCode(), 1);
    }
}

TEST_F(BraskSessionScripted, silentAcceptorTimesOut)
{
    Script script;
    // The server accepts the TCP connection and never speaks, so only the 1-second time-out passed
    // to start can end the attempt.
    script.silent = true;
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());
    ScriptedRun run;
    run.start(server, "alice", 1.0);
    run.expectEndedOnce();
    EXPECT_EQ(run.errorCode(), 1003) << qPrintable(run.describe());
    EXPECT_TRUE(BraskCoreErrorIsRetryable(*run.delegate->error()));
    // The TCP connection was accepted, yet the delegate never hears "connected".
    EXPECT_FALSE(run.delegate->has("connected"));
}

TEST_F(BraskSessionScripted, disconnectWhileWaitingForTheServerEndsAtOnceWithoutError)
{
    Script script;
    script.silent = true;
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());
    ScriptedRun run;
    // A 60-second time-out, so the end below comes from disconnect and not from the clock.
    run.start(server, "alice", 60.0);
    // Waits until the server holds the connection, so disconnect happens while the session waits
    // for the server's first words.
    ASSERT_TRUE(waitUntil([&] { return server.connectionCount() == 1; }));
    run.session->disconnect();
    run.expectEndedOnce();
    EXPECT_FALSE(run.delegate->error());
}

TEST_F(BraskSessionScripted, serverClosingDuringAuthenticationIsRetryable)
{
    Script script;
    // The server drops the connection in the middle of authentication.
    script.closeDuringAuth = true;
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());
    ScriptedRun run;
    run.start(server);
    run.expectEndedOnce();
    ASSERT_TRUE(run.delegate->error());
    EXPECT_EQ(run.errorCode(), 1009) << qPrintable(run.describe());
    EXPECT_TRUE(BraskCoreErrorIsRetryable(*run.delegate->error()));
    // The host key event shows the attempt got past key exchange before the server closed.
    EXPECT_TRUE(run.delegate->has("hostkey"));
}

// libssh's own warnings reach the session's warning sink (which a tunnel's log takes), while its protocol
// notes stay on the debug sink and a routine login, request and logout writes no warning at all. A server
// that answers a request twice makes libssh warn about the answer nobody asked for. No keep-alives: the
// server would answer each of them twice as well, and the count of warnings would depend on how long the
// session took.
TEST_F(BraskSessionScripted, libsshWarningsReachTheWarningSinkAndARoutineSessionWritesNone)
{
    const struct
    {
        const char *name;
        bool answerTwice;
    } cases[] = {
        {"a routine session", false},
        {"a request answered twice", true},
    };
    // Each case gets its own server and session, so warnings from one cannot reach the other's
    // log.
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        Script script;
        script.password = QStringLiteral("pw");
        script.answerGlobalRequestsTwice = test.answerTwice;
        ScriptedSshServer server(script);
        ASSERT_TRUE(server.start());
        ScriptedRun run;
        run.keepAlive = false;
        run.delegate->onAuthenticate
            = [](const std::shared_ptr<BraskSession> &session, const QStringList &, bool) -> TvStatus {
            session->authenticateByPasswordHandler([] { return std::optional<QString>(QStringLiteral("pw")); });
            return std::nullopt;
        };
        run.start(server);
        ASSERT_TRUE(run.delegate->waitFor("authenticated alice")) << qPrintable(run.describe());
        std::atomic<int> answers{0};
        // Sends one global request; the callback counts every answer delivered, whatever its
        // outcome.
        BraskChannel::requestRemoteForwardOnSession(run.session, QStringLiteral("127.0.0.1"), 4022,
            [&](bool, quint16, const std::optional<TvError> &) { ++answers; });
        ASSERT_TRUE(waitUntil([&] { return answers.load() == 1; })) << qPrintable(run.describe());
        const QString unasked = QStringLiteral("warn: libssh: ssh_request_denied: SSH_REQUEST_DENIED received in "
                                               "incorrect state");
        // The second answer may come after the first was delivered, so the warning is waited for
        // before disconnecting.
        if (test.answerTwice)
            EXPECT_TRUE(waitUntil([&] { return run.log->contains(unasked); })) << qPrintable(run.describe());
        run.disconnectAndExpectEnd();
        // Only lines the warning sink wrote start with "warn: ".
        const QStringList warnings = run.log->lines().filter(QRegularExpression(QStringLiteral("^warn: ")));
        if (test.answerTwice) {
            // Exactly one warning: the duplicate answer, and nothing from login or logout.
            ASSERT_EQ(warnings.size(), 1) << qPrintable(run.describe());
            EXPECT_TRUE(warnings.first().startsWith(unasked)) << qPrintable(warnings.first());
        } else {
            EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(QLatin1Char('\n')));
        }
        // libssh's protocol notes are still there, on the debug sink only.
        EXPECT_TRUE(run.log->contains(QStringLiteral("debug: libssh: "))) << qPrintable(run.describe());
    }
}

} // namespace
