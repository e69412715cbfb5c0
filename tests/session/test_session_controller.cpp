/*
 * Drives BraskSessionController against FakeEngineSession objects made by its session factory,
 * checking status moves, the lines it logs, the calls it makes to configure the engine, and its
 * retry budget. The fixture keeps every fake in sessions, so last() is the engine of the newest
 * attempt, and tests play the engine's role by calling its notify methods and handlers. Retries
 * wait in a ManualScheduler until a test fires them, and alerts are answered by a scripted runner
 * installed on the shared question queue. Later tests turn the tunnel off while the engine is
 * still working and check that late notices change nothing, ask nothing and store no host key.
 */
#include "platform/brask/BraskCoreError.h"
#include "platform/brask/BraskHostKeyParser.h"
#include "platform/tvkit/TvKit.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "session/BraskAuthMethodModel.h"
#include "session/BraskPreferences.h"
#include "session/BraskSessionController.h"
#include "session/BraskSessionModelClasses.h"
#include "session/TvMMLogger.h"
#include "tests/session/FakeEngineSession.h"
#include "tests/session/ManualScheduler.h"
#include "tests/support/QtWait.h"
#include "tests/support/TvScriptedAlertRunner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <limits>
#include <thread>

namespace {

class ControllerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        registerSessionModelClasses();
        BraskPreferences::resetKnownHostsForTesting();
        runner = std::make_shared<TvScriptedAlertRunner>();
        TvQuestionQueue::shared().setRunner(runner);
        controller = makeController();
    }
    void TearDown() override
    {
        TvQuestionQueue::shared().setRunner(nullptr);
        // Known hosts are reset again so a host key trusted in one test can't leak into the next.
        BraskPreferences::resetKnownHostsForTesting();
    }

    // Every controller gets the same factory and scheduler, so tests that replace controller
    // mid-test still record sessions and retries in the fixture.
    std::shared_ptr<BraskSessionController> makeController()
    {
        auto c = std::make_shared<BraskSessionController>();
        c->setSsh_host(QStringLiteral("server.example"));
        c->setSsh_user(QStringLiteral("alice"));
        // The fake gets the controller's delegate; each one is also kept in sessions.
        c->setSessionFactory([this](std::weak_ptr<BraskSessionDelegate> delegate) {
            auto fake = std::make_shared<FakeEngineSession>(std::move(delegate));
            sessions.push_back(fake);
            return fake;
        });
        c->setRetryScheduler(scheduler);
        return c;
    }

    // The tunnel's lines after its four header lines, without time stamps.
    QStringList lines() const
    {
        QStringList result;
        const auto entries = controller->logger()->entries();
        for (int i = 4; i < entries.size(); ++i)
            result << entries[i].content();
        return result;
    }
    // Lines written after the first count lines, for checking what one operation added.
    QStringList linesSince(int count) const { return lines().mid(count); }

    // Null until the first attempt has made a session.
    std::shared_ptr<FakeEngineSession> last() const { return sessions.empty() ? nullptr : sessions.back(); }

    std::shared_ptr<TvScriptedAlertRunner> runner;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::vector<std::shared_ptr<FakeEngineSession>> sessions;
    std::shared_ptr<BraskSessionController> controller;
};

TEST_F(ControllerTest, NewTunnelLogStartsWithItsHeader)
{
    const auto entries = controller->logger()->entries();
    // Four header lines come first; lines() skips exactly these.
    ASSERT_GE(entries.size(), 4);
    EXPECT_EQ(entries[0].content(), "#Version:\t1.0");
    EXPECT_EQ(entries[1].content(), "#Software:\tMorvane");
    EXPECT_TRUE(entries[2].content().startsWith("#Start-Date:\t"));
    EXPECT_EQ(entries[3].content(), "#Fields:\t\ttime x-comment\n");
    EXPECT_EQ(controller->statusCode(), BraskStatusNotConnected);
}

// Every status against every operation: the answer, the status after, the one line written, the budget.
TEST_F(ControllerTest, OperationTableOverEveryStatus)
{
    struct Expect
    {
        bool result;
        qint64 status;
        QString line; // empty: no line
        qint64 budget;
    };
    const QString connecting = "Connecting to server.example port 22";
    const QString disconnecting = "Disconnecting…";
    // Budget before each operation: 5; connection_attempts: 2.
    const std::map<QString, std::vector<Expect>> table = {
        {"schedule",
            {{true, 1, "", 5}, {false, 1, "", 5}, {false, 2, "", 5}, {false, 3, "", 5}, {false, 4, "", 5},
                {false, 5, "", 5}, {false, 6, "", 5}, {false, 7, "", 5}, {false, 8, "", 5}, {true, 1, "", 5}}},
        {"turnOn",
            {{true, 2, connecting, 2}, {true, 2, connecting, 2},
                {false, 2, "Could not open connection, the session is in connecting state", 5},
                {false, 3, "Could not open connection, connection already established", 5},
                {false, 4, "Could not open connection, the session is in authenticating state", 5},
                {false, 5, "Could not open connection, the session is already connected", 5},
                {false, 6, "Could not open connection, the session is already connected", 5},
                {false, 7, "Could not open connection, the session is in disconnecting state", 5},
                {true, 2, connecting, 2}, {true, 2, connecting, 2}}},
        {"turnOff",
            {{false, 0, "", 5}, {true, 0, "", 5}, {true, 7, disconnecting, 0}, {true, 7, disconnecting, 0},
                {true, 7, disconnecting, 0}, {true, 7, disconnecting, 0}, {true, 7, disconnecting, 0},
                {false, 7, "", 5}, {true, 0, "", -1}, {false, 9, "", 5}}},
        {"reactivate",
            {{false, 0, "", 5}, {false, 1, "", 5}, {false, 7, disconnecting, 3}, {false, 7, disconnecting, 3},
                {false, 7, disconnecting, 3}, {false, 7, disconnecting, 3}, {false, 7, disconnecting, 3},
                {false, 7, disconnecting, 3}, {false, 8, "", 5}, {false, 9, "", 5}}},
        {"turnOffWithError",
            {{false, 0, "", 5}, {true, 0, "", 5}, {true, 7, disconnecting, 0}, {true, 7, disconnecting, 0},
                {true, 7, disconnecting, 0}, {true, 7, disconnecting, 0}, {true, 7, disconnecting, 0},
                {false, 7, "", 5}, {true, 0, "", -1}, {false, 9, "", 5}}},
    };
    // Each vector is indexed by the starting status 0 to 9. Some traces: turnOn from 0 sets status
    // 2, logs the connecting line and sets the budget to connection_attempts, 2; reactivate while
    // connected moves to 7 and gives a budget of 2 + 1 = 3; turnOff in 8, a pending retry, returns
    // to 0 with budget -1; only 0 and 9 accept schedule, which moves to 1.
    for (const auto &[operation, rows] : table) {
        for (qint64 status = 0; status <= 9; ++status) {
            controller = makeController();
            controller->setConnection_attempts(2);
            // A session exists for the statuses that have one, so turning off has something to ask.
            if (status >= 2 && status <= 7) {
                controller->turnOn();
                ASSERT_EQ(controller->statusCode(), 2);
            }
            // The status is forced after the optional turnOn, and the budget and an earlier error
            // are set so every cell starts from the same values.
            controller->setStatusCode(status);
            controller->setRetryRemains(5);
            const TvError previous = BraskCoreMakeError(1009, "earlier failure");
            controller->setLastError(previous);
            // Lines are counted before the operation so only the ones it writes are compared.
            const int before = lines().size();

            bool result = false;
            if (operation == "schedule")
                result = controller->schedule();
            else if (operation == "turnOn")
                result = controller->turnOn();
            else if (operation == "turnOff")
                result = controller->turnOff();
            else if (operation == "reactivate")
                controller->reactivate();
            else
                result = controller->turnOffWithError(BraskCoreMakeError(1008, "bad forwarding"));

            // rows is indexed by status, so every vector in the table needs exactly ten entries.
            const Expect &expect = rows[size_t(status)];
            const std::string where = operation.toStdString() + " in status " + std::to_string(status);
            EXPECT_EQ(result, expect.result) << where;
            EXPECT_EQ(controller->statusCode(), expect.status) << where;
            const QStringList written = linesSince(before);
            if (expect.line.isEmpty())
                EXPECT_TRUE(written.isEmpty()) << where << ": " << written.join(" | ").toStdString();
            else
                EXPECT_EQ(written.value(0), expect.line) << where;
            // Starting an attempt must write the connecting line and nothing more.
            if (expect.line == connecting)
                EXPECT_EQ(written.size(), 1) << where;
            EXPECT_EQ(controller->retryRemains(), expect.budget) << where;
            // 0 stands for no error at all.
            const int errorCode = controller->lastError() ? controller->lastError()->code : 0;
            // Turning off a waiting tunnel clears its error; a tunnel already disconnecting keeps its own.
            if (operation == "turnOffWithError" && expect.result)
                EXPECT_EQ(errorCode, status == 1 ? 0 : 1008) << where;
            if (operation == "turnOffWithError" && status == 7)
                EXPECT_EQ(errorCode, 1009) << where;
            // A scheduled tunnel starts without the previous error.
            if (operation == "schedule" && expect.result)
                EXPECT_FALSE(controller->lastError().has_value()) << where;
        }
    }
}

TEST_F(ControllerTest, CanTurnOnAndOffFollowTheStatus)
{
    // The loop runs one step past each end: -1 and 10 are outside the known statuses and allow
    // neither operation. Trace: 7 allows neither, 8 allows turnOff only, 9 allows turnOn only.
    for (qint64 status = -1; status <= 10; ++status) {
        controller->setStatusCode(status);
        EXPECT_EQ(controller->canTurnOn(), status == 0 || status == 9) << status;
        EXPECT_EQ(controller->canTurnOff(), status >= 1 && status <= 8 && status != 7) << status;
    }
}

TEST_F(ControllerTest, OnlyRealStatusChangesAreAnnounced)
{
    controller->setStatusCode(BraskStatusNotConnected);
    int statusNotices = 0, onNotices = 0, offNotices = 0;
    QObject::connect(controller.get(), &BraskSessionController::statusCodeChanged, [&] { ++statusNotices; });
    QObject::connect(controller.get(), &BraskSessionController::canTurnOnChanged, [&] { ++onNotices; });
    QObject::connect(controller.get(), &BraskSessionController::canTurnOffChanged, [&] { ++offNotices; });
    struct Step
    {
        qint64 status;
        int statusNotices, onNotices, offNotices;
    } steps[] = {
        {BraskStatusNotConnected, 0, 0, 0}, // the same value: nothing to tell
        {BraskStatusInvalid, 1, 0, 0}, // another status, but still one that can be turned on
        {BraskStatusWaiting, 2, 1, 1},
        {BraskStatusConnecting, 3, 1, 1}, // both answers stay the same
        {BraskStatusConnecting, 3, 1, 1},
        {BraskStatusDisconnecting, 4, 1, 2},
        {BraskStatusNotConnected, 5, 2, 2},
    };
    // Counts are running totals, so each row states what should have been announced since
    // connecting the handlers, not in that step alone.
    for (const Step &step : steps) {
        controller->setStatusCode(step.status);
        EXPECT_EQ(statusNotices, step.statusNotices) << step.status;
        EXPECT_EQ(onNotices, step.onNotices) << step.status;
        EXPECT_EQ(offNotices, step.offNotices) << step.status;
    }
}

TEST_F(ControllerTest, AttemptConfiguresTheEngineInOrder)
{
    // Each row: a profile change, the calls the fake recorded in order, and the log lines after
    // the header.
    struct Row
    {
        QString name;
        std::function<void(BraskSessionController &)> setup;
        QStringList calls;
        QStringList lines;
    } rows[] = {
        {"defaults", [](BraskSessionController &) {},
            {"setEnableCompression(0)", "setEnableIPv4(1)", "setEnableIPv6(1)", "setServerAliveCountMax(3)",
                "setLogWarn", "setLogError", "setLogFatal", "connectToHost(server.example,22,alice,15)"},
            {"Connecting to server.example port 22"}},
        {"proxy without login, algorithms, IPv4, interface",
            [](BraskSessionController &c) {
                c.setProxy_command(true);
                c.setProxy_command_type(0);
                c.setProxy_command_host("proxy.example");
                // 65536 past 1080: the engine receives 66616 - 65536 = 1080, while the log line
                // shows 66616 as set.
                c.setProxy_command_port(1080 + 65536);
                // No proxy login is enabled, so the username never reaches the engine.
                c.setProxy_command_username("ignored");
                c.setCompression(true);
                c.setCiphers("aes128-ctr");
                c.setHostkey_algorithms("ssh-ed25519");
                c.setKey_exchange_algorithms("curve25519-sha256");
                // Family 0 turns IPv6 off, family 1 turns IPv4 off, and any other value, as 7
                // below, keeps both on.
                c.setAddress_familly(0);
                c.setServer_alive_count_max(5);
                // Choosing an interface switches to the connectToHost form that carries it and
                // adds a log line.
                c.setConnect_interface("lo");
                c.setSsh_port(2222);
                c.setConnection_timeout(7);
            },
            {"enableProxyWithType(0,proxy.example,1080)", "setEnableCompression(1)", "setCiphers(aes128-ctr)",
                "setHostKeyAlgorithms(ssh-ed25519)", "setKeyExchangeAlgorithms(curve25519-sha256)", "setEnableIPv4(1)",
                "setEnableIPv6(0)", "setServerAliveCountMax(5)", "setLogWarn", "setLogError", "setLogFatal",
                "connectToHost(server.example,2222,lo,alice,7)"},
            {"Connecting to server.example port 2222 through SOCKS5 proxy (proxy.example:66616)",
                "Via network interface lo"}},
        {"proxy with login, IPv6, odd family",
            [](BraskSessionController &c) {
                c.setProxy_command(true);
                c.setProxy_command_type(2);
                c.setProxy_command_host("web.example");
                c.setProxy_command_port(3128);
                c.setProxy_command_auth(true);
                c.setProxy_command_username("u");
                c.setProxy_command_password("p");
                c.setAddress_familly(1);
            },
            {"enableProxyWithType(2,web.example,3128,u,p)", "setEnableCompression(0)", "setEnableIPv4(0)",
                "setEnableIPv6(1)", "setServerAliveCountMax(3)", "setLogWarn", "setLogError", "setLogFatal",
                "connectToHost(server.example,22,alice,15)"},
            {"Connecting to server.example port 22 through HTTPS proxy (web.example:3128)"}},
        {"unknown proxy type and family 7",
            [](BraskSessionController &c) {
                c.setProxy_command(true);
                c.setProxy_command_type(4);
                c.setProxy_command_host("h");
                c.setProxy_command_port(1);
                c.setAddress_familly(7);
            },
            {"enableProxyWithType(4,h,1)", "setEnableCompression(0)", "setEnableIPv4(1)", "setEnableIPv6(1)",
                "setServerAliveCountMax(3)", "setLogWarn", "setLogError", "setLogFatal",
                "connectToHost(server.example,22,alice,15)"},
            {"Connecting to server.example port 22 through Unknown proxy (h:1)"}},
    };
    // Each row starts from a new controller so its calls and lines are recorded alone.
    for (const auto &row : rows) {
        controller = makeController();
        row.setup(*controller);
        ASSERT_TRUE(controller->turnOn());
        // Calls for settings left empty (ciphers, algorithms) are left out, and the defaults are
        // port 22, timeout 15 and a server-alive count of 3.
        EXPECT_EQ(last()->calls, row.calls) << row.name.toStdString();
        EXPECT_EQ(lines(), row.lines) << row.name.toStdString();
    }
}

TEST_F(ControllerTest, OnlyTheEnginesWarningsAndErrorsReachTheTunnelsLog)
{
    controller->turnOn();
    // The engine gets no debug or info sink: its protocol chatter has no place in the tunnel's log.
    EXPECT_FALSE(last()->logDebug);
    EXPECT_FALSE(last()->logInfo);
    const int before = lines().size();
    // The text passes through verbatim; neither %1 nor %s is expanded.
    last()->logWarn("w %1 %s");
    last()->logError("e");
    last()->logFatal("f");
    const auto entries = controller->logger()->entries();
    ASSERT_EQ(lines().size(), before + 3);
    // Warnings, errors and fatal lines get levels 4, 5 and 6.
    EXPECT_EQ(entries[entries.size() - 3].level(), 4);
    EXPECT_EQ(entries[entries.size() - 3].content(), "w %1 %s");
    EXPECT_EQ(entries[entries.size() - 2].level(), 5);
    EXPECT_EQ(entries.last().level(), 6);
    // A sink outliving its tunnel drops the line instead of writing into freed memory.
    auto sink = last()->logWarn;
    controller.reset();
    // Must return without effect; the test has no other check, so a crash would be the failure.
    sink("late line");
}

TEST_F(ControllerTest, ProgressNoticesMoveTheStatus)
{
    // Password is allowed so the offered method is accepted and notifyAuthenticate returns no
    // error.
    controller->setPasswordAllowed(true);
    controller->turnOn();
    auto session = last();
    // Each notice moves one step: connected gives 3, an accepted method list 4, authentication 5.
    session->notifyConnected();
    EXPECT_EQ(controller->statusCode(), 3);
    EXPECT_FALSE(session->notifyAuthenticate({"password"}).has_value());
    EXPECT_EQ(controller->statusCode(), 4);
    session->notifyAuthenticated();
    EXPECT_EQ(controller->statusCode(), 5);
    EXPECT_EQ(lines(),
        (QStringList{"Connecting to server.example port 22", "Connection established",
            "Authentication that can continue: password", "Authenticating with “password” method",
            "Authenticated to server.example ([192.0.2.7]:22)"}));
    EXPECT_TRUE(controller->turnOff());
    // turnOff asks the engine to disconnect; the status reaches 0 only when the engine reports it
    // has.
    EXPECT_TRUE(session->disconnectRequested);
    session->notifyDisconnected(std::nullopt);
    EXPECT_EQ(controller->statusCode(), 0);
    EXPECT_EQ(controller->session(), nullptr);
    // The five lines up to authentication are skipped.
    EXPECT_EQ(lines().mid(5), (QStringList{"Disconnecting…", "Disconnected from server"}));
    EXPECT_EQ(scheduler->fire(), 0); // turned off: no retry
}

TEST_F(ControllerTest, RetriesWithinTheBudgetEveryThreeSeconds)
{
    // With 0 attempts the first failure is final; with 2, two retries follow. Either way sessions
    // = attempts + 1.
    for (qint64 attempts : {0, 2}) {
        controller = makeController();
        sessions.clear();
        scheduler->delays.clear();
        controller->setConnection_attempts(attempts);
        int retryingStatus = 0;
        QObject::connect(controller.get(), &BraskSessionController::statusCodeChanged, [&] {
            if (controller->statusCode() == BraskStatusRetrying)
                ++retryingStatus;
        });
        controller->turnOn();
        // The guard caps the loop; it stops once a failure schedules nothing.
        for (int guard = 0; guard < 10; ++guard) {
            // Every session ends refused; the controller decides between a retry and the end.
            last()->notifyDisconnected(BraskCoreMakeError(1002, "Connection refused"));
            if (scheduler->fire() == 0)
                break;
        }
        EXPECT_EQ(int(sessions.size()), attempts + 1) << attempts;
        EXPECT_EQ(retryingStatus, attempts);
        EXPECT_EQ(controller->statusCode(), 0);
        EXPECT_EQ(controller->lastError()->description, "Connection refused");
        // The refusal is logged for every session, the retry line only for failures that were
        // retried.
        EXPECT_EQ(lines().count("Connection failed, retry after 3 seconds…"), attempts);
        EXPECT_EQ(lines().count("Connection refused"), attempts + 1);
        // Every retry is asked for with a 3000 ms delay, matching the logged 3 seconds.
        for (auto delay : scheduler->delays)
            EXPECT_EQ(delay, std::chrono::milliseconds(3000));
    }
}

TEST_F(ControllerTest, StopCodesEndRetryingInAnyDomain)
{
    // Each row: the error the engine ends with, and whether the controller still reconnects.
    struct Row
    {
        std::optional<TvError> error;
        bool retried;
    } rows[] = {
        {BraskCoreMakeError(1, "Host key refused"), false},
        {BraskCoreMakeError(1006, "Access denied"), false},
        {BraskCoreMakeError(1007, "No match authentication method found"), false},
        {TvError::make("MorvaneErrorDomain", 1007, "elsewhere"), false},
        {TvError::make("Other", 1008, "bad type"), false},
        {TvError::make("Other", 1, "cancelled elsewhere"), false},
        {BraskCoreMakeError(1003, "Timed out"), true},
        {TvError::make("Other", 0, "code zero"), true},
        {std::nullopt, true},
    };
    // Codes 1, 1006, 1007 and 1008 stop retrying whatever the error's domain; code 0, 1003 and no
    // error at all let the pending reconnect go ahead.
    for (const auto &row : rows) {
        controller = makeController();
        controller->setConnection_attempts(3);
        controller->turnOn();
        controller->reactivate(); // a pending reconnect is dropped by a stop code too
        last()->notifyDisconnected(row.error);
        const std::string what = row.error ? row.error->description.toStdString() : "no error";
        if (row.retried) {
            // The reconnect after reactivate arrives through the event loop, not the scheduler, so
            // the test waits for it.
            EXPECT_TRUE(waitUntil([&] { return controller->statusCode() == 2; })) << what;
        } else {
            // A stop code clears the reconnect flag set by reactivate, and nothing is left for the
            // scheduler.
            EXPECT_FALSE(controller->reconectAfterDisconnected()) << what;
            QCoreApplication::processEvents();
            EXPECT_EQ(controller->statusCode(), 0) << what;
            EXPECT_EQ(scheduler->fire(), 0) << what;
        }
        if (row.error && !row.retried) {
            EXPECT_EQ(controller->lastError().value_or(TvError{}).code, row.error->code) << what;
        }
    }
}

TEST_F(ControllerTest, RetryWithoutAnErrorKeepsTheLastError)
{
    controller->setConnection_attempts(1);
    controller->turnOn();
    last()->notifyDisconnected(BraskCoreMakeError(1002, "refused"));
    // Status 8 is the pending retry.
    ASSERT_EQ(controller->statusCode(), 8);
    scheduler->fire();
    ASSERT_EQ(controller->statusCode(), 2);
    EXPECT_FALSE(controller->lastError().has_value()); // each attempt starts clean
    last()->notifyDisconnected(std::nullopt);
    EXPECT_EQ(controller->statusCode(), 0);
    // The attempt ended with no error, and the cleared error stays cleared instead of the earlier
    // refusal coming back.
    EXPECT_FALSE(controller->lastError().has_value());
}

TEST_F(ControllerTest, ReactivateReconnectsAtOnceWithoutUsingTheBudget)
{
    controller->setConnection_attempts(4);
    controller->turnOn();
    last()->notifyConnected();
    // reactivate while established moves to 7 and sets the budget to 4 + 1 = 5 without counting a
    // failure.
    controller->reactivate();
    EXPECT_EQ(controller->statusCode(), 7);
    EXPECT_EQ(controller->retryRemains(), 5);
    last()->notifyDisconnected(std::nullopt);
    EXPECT_EQ(controller->statusCode(), 0);
    // The reconnect comes without firing the scheduler, so the event loop is spun until the second
    // session exists.
    ASSERT_TRUE(waitUntil([&] { return sessions.size() == 2; }));
    EXPECT_EQ(controller->statusCode(), 2);
    EXPECT_EQ(controller->retryRemains(), 5);
    EXPECT_EQ(lines().count("Connection failed, retry after 3 seconds…"), 0);
    // The reconnect flag is consumed by the reconnect it caused.
    EXPECT_FALSE(controller->reconectAfterDisconnected());
}

// connection_attempts 2: each outage uses the whole budget (the drop, then one refused retry), and the
// attempt that gets every forwarding up gives it back, however many outages came before.
TEST_F(ControllerTest, TheBudgetCountsFailuresInARowAndComesBackWhenConnected)
{
    controller->setConnection_attempts(2);
    controller->turnOn();
    for (int outage = 1; outage <= 5; ++outage) {
        SCOPED_TRACE(outage);
        last()->notifyConnected();
        last()->notifyAuthenticated();
        ASSERT_EQ(controller->statusCode(), BraskStatusRequesting);
        // What the tunnel does once every forwarding is established.
        controller->setStatusCode(BraskStatusConnected);
        // Reaching connected restores the budget to connection_attempts, here 2.
        EXPECT_EQ(controller->retryRemains(), 2);
        // A lost connection counts as a failure like any other.
        last()->notifyDisconnected(BraskCoreMakeError(1009, "The connection was lost"));
        ASSERT_EQ(controller->statusCode(), BraskStatusRetrying);
        // Each failure in a row takes one: 2 to 1 on the drop, 1 to 0 on the refused retry; a
        // failure at 0 ends the run, as after the loop.
        EXPECT_EQ(controller->retryRemains(), 1);
        // fire returns how many tasks it ran: one retry each time.
        ASSERT_EQ(scheduler->fire(), 1);
        last()->notifyDisconnected(BraskCoreMakeError(1002, "Connection refused"));
        ASSERT_EQ(controller->statusCode(), BraskStatusRetrying);
        EXPECT_EQ(controller->retryRemains(), 0);
        ASSERT_EQ(scheduler->fire(), 1);
        ASSERT_EQ(controller->statusCode(), BraskStatusConnecting);
    }
    // One failure more in this run, and the budget is spent.
    last()->notifyDisconnected(BraskCoreMakeError(1002, "Connection refused"));
    EXPECT_EQ(controller->statusCode(), BraskStatusNotConnected);
    EXPECT_EQ(scheduler->fire(), 0);
}

TEST_F(ControllerTest, ALoginWithoutEveryForwardingUpGivesNoBudgetBack)
{
    // A forwarding the server keeps refusing: every attempt logs in, none connects.
    controller->setConnection_attempts(2);
    controller->turnOn();
    for (int guard = 0; guard < 10; ++guard) {
        last()->notifyConnected();
        last()->notifyAuthenticated();
        // Each session authenticates, yet the status never reaches connected before the drop.
        last()->notifyDisconnected(BraskCoreMakeError(1009, "The server refused the remote forwarding"));
        if (scheduler->fire() == 0)
            break;
    }
    // connection_attempts 2 allows the first session and two retries; logging in without reaching
    // connected never restored the budget.
    EXPECT_EQ(sessions.size(), 3u);
    EXPECT_EQ(controller->statusCode(), BraskStatusNotConnected);
    EXPECT_EQ(controller->retryRemains(), 0);
}

TEST_F(ControllerTest, TheBudgetStaysWithinWhatTheSheetAcceptsWhateverTheProfileHolds)
{
    struct Row
    {
        qint64 attempts;
        qint64 afterTurnOn;
        qint64 afterReactivate;
    };
    // Trace: the maximum qint64 is clamped to 2147483647 and a negative count to 0; reactivate
    // adds one on top, 2147483647 + 1 = 2147483648, which still fits in the qint64 budget, and
    // reaching connected goes back to the clamped value.
    const Row rows[] = {
        {2147483647, 2147483647, 2147483648},
        {std::numeric_limits<qint64>::max(), 2147483647, 2147483648},
        {-5, 0, 1},
        {0, 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.attempts);
        controller = makeController();
        controller->setConnection_attempts(row.attempts);
        controller->turnOn();
        EXPECT_EQ(controller->retryRemains(), row.afterTurnOn);
        last()->notifyConnected();
        // Under the sanitizers an overflow here ends the test.
        controller->reactivate();
        EXPECT_EQ(controller->retryRemains(), row.afterReactivate);
        last()->notifyDisconnected(std::nullopt);
        // The reactivate reconnect arrives through the event loop.
        ASSERT_TRUE(waitUntil([&] { return controller->statusCode() == BraskStatusConnecting; }));
        last()->notifyConnected();
        last()->notifyAuthenticated();
        controller->setStatusCode(BraskStatusConnected);
        EXPECT_EQ(controller->retryRemains(), row.afterTurnOn);
    }
}

TEST_F(ControllerTest, TurningOffAndOnDuringARetryLeavesOneLiveSession)
{
    controller->setConnection_attempts(5);
    controller->turnOn();
    last()->notifyDisconnected(BraskCoreMakeError(1002, "refused"));
    ASSERT_EQ(controller->statusCode(), 8);
    EXPECT_TRUE(controller->turnOff());
    // Turning off during a retry leaves the budget at -1.
    EXPECT_EQ(controller->retryRemains(), -1);
    EXPECT_TRUE(controller->turnOn());
    ASSERT_EQ(sessions.size(), 2u);
    scheduler->fire(); // the retry of the first attempt comes due
    // The stale task starts no session: the attempt started by turnOn stays the only live one.
    EXPECT_EQ(sessions.size(), 2u);
    EXPECT_EQ(controller->session(), sessions.back());
}

TEST_F(ControllerTest, NoticesFromAReplacedSessionAreIgnored)
{
    controller->turnOn();
    auto first = last();
    controller->turnOn(); // refused while connecting
    controller->setStatusCode(0);
    controller->turnOn(); // a second attempt replaces the first session
    auto second = last();
    ASSERT_NE(first, second);
    const int before = lines().size();
    first->notifyConnected();
    first->notifyDisconnected(BraskCoreMakeError(1002, "old"));
    // Status stays 2 and no line is written, because only notices from the current session are
    // acted on.
    EXPECT_EQ(controller->statusCode(), 2);
    EXPECT_EQ(controller->session(), second);
    EXPECT_EQ(lines().size(), before);
}

TEST_F(ControllerTest, RetryTaskOfADeletedTunnelDoesNothing)
{
    controller->setConnection_attempts(2);
    controller->turnOn();
    last()->notifyDisconnected(BraskCoreMakeError(1002, "refused"));
    // A weak reference shows the controller is really destroyed, even with its retry task still
    // queued.
    std::weak_ptr<BraskSessionController> weak = controller;
    controller.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(scheduler->fire(), 1); // runs, finds nobody, starts nothing
    // The only session is still the one from before the reset.
    EXPECT_EQ(sessions.size(), 1u);
}

// ---- turning off while the attempt is under way ------------------------------------------------------

const QString serverKey = QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIB5Wn7Z4vu7p2x+diwHKFm7Rb+oZ7VhLbZiex6VMMtMf");

// Parses the fixed server key for the host-key checks below, failing the test if it can't be
// parsed.
std::shared_ptr<BraskHostKeyParser> offeredKey()
{
    auto parsed = BraskHostKeyParser::parserFromBase64(serverKey, 5);
    EXPECT_TRUE(parsed.ok());
    return parsed.ok() ? *parsed : nullptr;
}

TEST_F(ControllerTest, NoticesOnTheirWayWhenTheTunnelIsTurnedOffMoveNoStatusAndAskNothing)
{
    controller->setPasswordAllowed(true);
    controller->turnOn();
    auto session = last();
    QList<qint64> statuses;
    QObject::connect(
        controller.get(), &BraskSessionController::statusCodeChanged, [&] { statuses << controller->statusCode(); });
    ASSERT_TRUE(controller->turnOff());
    runner->enqueue(TvScriptedAlertRunner::button(1)); // would trust the key, were it asked

    // What the engine had under way: the connection, the host key, the methods, the login.
    session->notifyConnected();
    // The host key is refused without asking, even though the runner would answer Trust.
    EXPECT_FALSE(controller->shouldConnectWithHostKey(session, offeredKey()));
    const TvStatus methods = session->notifyAuthenticate({"password"});
    // The method list is answered with status code 1, and no password handler is given to the
    // engine.
    EXPECT_EQ(methods ? methods->code : 0, 1);
    EXPECT_FALSE(session->passwordHandler);
    session->notifyAuthenticated();

    // The one change is the move to disconnecting made by turnOff itself.
    EXPECT_EQ(statuses, (QList<qint64>{BraskStatusDisconnecting}));
    EXPECT_TRUE(runner->asked().isEmpty());
    // Nothing was stored as a known host.
    EXPECT_EQ(BraskPreferences::sharedPreferences().getKnownHost("server.example", 22), nullptr);
    session->notifyDisconnected(std::nullopt);
    EXPECT_EQ(statuses, (QList<qint64>{BraskStatusDisconnecting, BraskStatusNotConnected}));
    // A tunnel turned off schedules no retry.
    EXPECT_EQ(scheduler->fire(), 0);
}

TEST_F(ControllerTest, APromptDueAfterTheTunnelWasTurnedOffIsNotShown)
{
    struct Row
    {
        const char *method;
        std::function<bool(FakeEngineSession &)> handlerAnswers; // whether the handler gave an answer
    };
    // Each handler returns an answer only when a prompt would be shown; after turnOff it must
    // return none without asking.
    const Row rows[] = {
        {"password", [](FakeEngineSession &s) { return s.passwordHandler && s.passwordHandler().has_value(); }},
        {"keyboard-interactive",
            [](FakeEngineSession &s) {
                return s.interactiveHandler
                    && s.interactiveHandler(0, {}, {}, {BraskInteractivePrompt{"Code: ", false}}).has_value();
            }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.method);
        controller = makeController();
        runner = std::make_shared<TvScriptedAlertRunner>();
        TvQuestionQueue::shared().setRunner(runner);
        // Allowing just the row's method makes notifyAuthenticate hand that method's handler to
        // the fake.
        controller->setPasswordAllowed(row.method == QLatin1String("password"));
        controller->setInteractiveAllowed(row.method != QLatin1String("password"));
        controller->turnOn();
        auto session = last();
        session->notifyConnected();
        // The method was handed to the engine; the user turns the tunnel off before the engine asks.
        ASSERT_FALSE(session->notifyAuthenticate({row.method}).has_value());
        ASSERT_TRUE(controller->turnOff());
        // An answer is queued so that, were the prompt shown, it would get one.
        runner->enqueue(TvScriptedAlertRunner::button(0, {"typed"}));
        // No answer means the engine gets nothing to send.
        EXPECT_FALSE(row.handlerAnswers(*session));
        EXPECT_TRUE(runner->asked().isEmpty());
        session->notifyDisconnected(std::nullopt);
    }
}

// A runner that answers as scripted and, as it closes the alert, has `act` come next on the main thread:
// before anything the asking engine thread does with the answer.
class ActingRunner : public TvScriptedAlertRunner
{
public:
    explicit ActingRunner(std::function<void()> act) : m_act(std::move(act)) { }
    TvAlertResult runModal(const TvAlert &alert) override
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), m_act, Qt::QueuedConnection);
        return TvScriptedAlertRunner::runModal(alert);
    }

private:
    std::function<void()> m_act;
};

TEST_F(ControllerTest, AHostKeyTrustedAsTheAttemptEndsIsNeitherStoredNorAccepted)
{
    struct Row
    {
        const char *name;
        std::function<void(BraskSessionController &)> act;
    };
    const Row rows[] = {
        {"the user turns the tunnel off", [](BraskSessionController &c) { c.turnOff(); }},
        {"the application quits", [](BraskSessionController &) { TvKitBeginQuit(); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        BraskPreferences::resetKnownHostsForTesting();
        // Both the in-memory known hosts and the stored defaults entry are cleared, so the check
        // at the end sees only what this row stored.
        TvUserDefaults::standardUserDefaults().removeValue("known_hosts");
        controller = makeController();
        controller->turnOn();
        auto session = last();
        session->notifyConnected();
        // Status 3: the engine is connected and is about to check the host key.
        ASSERT_EQ(controller->statusCode(), BraskStatusEstablished);
        // act is captured by value, and controller is reached through this, so the lambda uses
        // whichever controller this row made.
        auto acting = std::make_shared<ActingRunner>([this, act = row.act] { act(*controller); });
        acting->enqueue(TvScriptedAlertRunner::button(1)); // "Trust"
        TvQuestionQueue::shared().setRunner(acting);

        // Asked from an engine thread, as the engine does.
        std::atomic<int> accepted{-1};
        // Called off the main thread, the question waits for the main thread to run the alert;
        // waitUntil below keeps the main thread's events turning so the alert and then act can
        // run.
        std::thread engine([&] { accepted = controller->shouldConnectWithHostKey(session, offeredKey()) ? 1 : 0; });
        // accepted starts at -1 so the wait ends only after the engine thread has stored 0 or 1.
        const bool answered = waitUntil([&] { return accepted >= 0; });
        engine.join();
        // Clears the quit flag after the engine thread has finished, so the next row and later
        // tests start with the application not quitting.
        TvKitResetQuitForTesting();
        ASSERT_TRUE(answered);
        EXPECT_EQ(acting->asked().size(), 1);
        // Refused, so the engine ends the attempt with code 1; nothing half-trusted stays behind.
        EXPECT_EQ(accepted, 0);
        EXPECT_EQ(BraskPreferences::sharedPreferences().getKnownHost("server.example", 22), nullptr);
        // The defaults entry stays empty too, so nothing was persisted.
        EXPECT_TRUE(TvUserDefaults::standardUserDefaults().value("known_hosts").toString().isEmpty());
        // The plain runner goes back on the queue for the next row and TearDown.
        TvQuestionQueue::shared().setRunner(runner);
    }
}

} // namespace
