// A tunnel's controller against a real OpenSSH server: the whole road from turning on to authenticated,
// the host-key questions, and retries against a port nobody listens on.
#include "credentials/BraskPrivateKeyContainer.h"
#include "platform/brask/BraskCoreFinalize.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "session/BraskPreferences.h"
#include "session/BraskSessionController.h"
#include "session/BraskSessionModelClasses.h"
#include "session/TvMMLogger.h"
#include "tests/support/Processes.h"
#include "tests/support/QtWait.h"
#include "tests/support/SshdFixture.h"
#include "tests/support/SshdProfile.h"
#include "tests/support/TvScriptedAlertRunner.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Stands in for the retry scheduler: it ignores the requested delay and runs each task from the Qt
// event loop after 10 ms. It counts every call so tests can assert how many retries the controller
// asked for.
class ImmediateScheduler : public BraskRetryScheduler
{
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        ++scheduled;
        // The task is queued rather than run inline, so the controller's call to schedule returns
        // before the retry starts. The task only fires while something processes Qt events.
        QTimer::singleShot(10, std::move(task));
    }
    int scheduled = 0;
};

class ControllerSshdTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { registerSessionModelClasses(); }
    // Clearing known hosts makes each test start with the first-connection host-key question. The
    // scripted runner then answers every question in the order its buttons were enqueued.
    void SetUp() override
    {
        BraskPreferences::resetKnownHostsForTesting();
        runner = std::make_shared<TvScriptedAlertRunner>();
        TvQuestionQueue::shared().setRunner(runner);
    }
    // Detaches the runner so the shared question queue does not keep one from a finished test.
    void TearDown() override { TvQuestionQueue::shared().setRunner(nullptr); }

    // Imports the fixture's ed25519 client key and builds a controller aimed at the fixture with
    // that key. It shares the test's scheduler, so retries are counted rather than delayed.
    std::shared_ptr<BraskSessionController> tunnelTo(SshdFixture &sshd)
    {
        auto *store = BraskPrivateKeyContainer::sharedPrivateKeyContainer();
        auto imported = store->importAtPath(sshd.clientKey("ed25519"));
        store->refreshCache();
        QString keyId;
        if (imported) {
            keyId = *imported;
        } else {
            // Imported by an earlier test: find it by contents.
            for (const auto &[id, key] : store->privateKeys()->asKeyValueRange())
                keyId = id;
        }
        auto tunnel = std::make_shared<BraskSessionController>();
        pointProfileAtSshd(*tunnel, sshd, keyId);
        tunnel->setRetryScheduler(scheduler);
        return tunnel;
    }

    // Keeps only entries at Info level or above, as plain text. The result serves both the log
    // assertions and the diagnostics printed when a wait fails.
    static QStringList lines(const BraskSessionController &tunnel)
    {
        QStringList result;
        for (const auto &entry : tunnel.logger()->entries())
            if (entry.level() >= TvMMLogLevelInfo)
                result << entry.content();
        return result;
    }

    std::shared_ptr<TvScriptedAlertRunner> runner;
    std::shared_ptr<ImmediateScheduler> scheduler = std::make_shared<ImmediateScheduler>();
};

TEST_F(ControllerSshdTest, TurnsOnToAuthenticatedAndOffAgain)
{
    SshdFixture sshd;
    ASSERT_TRUE(sshd.start());
    auto tunnel = tunnelTo(sshd);
    QList<qint64> statuses;
    QObject::connect(
        tunnel.get(), &BraskSessionController::statusCodeChanged, [&] { statuses << tunnel->statusCode(); });
    // Queued before turnOn, so the first host-key question is answered with button index 1.
    runner->enqueue(TvScriptedAlertRunner::button(1)); // "Trust"

    ASSERT_TRUE(tunnel->turnOn());
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusRequesting; }, 60000))
        << lines(*tunnel).join("\n").toStdString();
    // The slot records every status change in order, so this checks the full sequence of states up
    // to Requesting, not just the final one.
    EXPECT_EQ(statuses, (QList<qint64>{2, 3, 4, 5}));

    ASSERT_EQ(runner->asked().size(), 1);
    EXPECT_EQ(runner->asked()[0].messageText, "Please verify the host key fingerprint for '127.0.0.1'");
    // Any of the fixture's three host-key types is accepted, so the test does not fix which one
    // the server presents.
    EXPECT_TRUE(runner->asked()[0].informativeText.contains(sshd.hostKeyFingerprint("ed25519"))
        || runner->asked()[0].informativeText.contains(sshd.hostKeyFingerprint("ecdsa"))
        || runner->asked()[0].informativeText.contains(sshd.hostKeyFingerprint("rsa")));
    // Answering the question with button 1 must have stored the host under this address and port.
    auto known = BraskPreferences::sharedPreferences().getKnownHost("127.0.0.1", sshd.port());
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->host_ip(), "127.0.0.1");

    const QStringList log = lines(*tunnel);
    const QString port = QString::number(sshd.port());
    const QStringList expected{
        "Connecting to 127.0.0.1 port " + port,
        "Connection established",
        "Authentication that can continue: publickey",
        "Authenticating with “publickey” method",
        "Authenticated to 127.0.0.1 ([127.0.0.1]:" + port + ")",
    };
    for (const QString &line : expected)
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.join("\n").toStdString();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString &l) {
        return l.startsWith("Permanently added the ") && l.endsWith(" to the list of known hosts");
    }));

    ASSERT_TRUE(tunnel->turnOff());
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusNotConnected; }, 60000));
    // Entries 0–3 came from turning on, so turning off must add exactly these two. A clean run
    // never schedules a retry.
    EXPECT_EQ(statuses.mid(4), (QList<qint64>{7, 0}));
    EXPECT_EQ(scheduler->scheduled, 0);
    EXPECT_FALSE(tunnel->lastError().has_value());

    // The same server again: no question at all.
    ASSERT_TRUE(tunnel->turnOn());
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusRequesting; }, 60000));
    // The host is already known, so no second question is asked.
    EXPECT_EQ(runner->asked().size(), 1);
    tunnel->turnOff();
    ASSERT_TRUE(waitUntil([&] { return tunnel->statusCode() == BraskStatusNotConnected; }, 60000));

    // Another host key: the changed-key question; "No" refuses the server and ends retrying.
    ASSERT_TRUE(sshd.restartWithNewHostKeys());
    // With the buttons {"No", "Accept"}, index 0 answers "No" to the changed-key question.
    runner->enqueue(TvScriptedAlertRunner::button(0));
    ASSERT_TRUE(tunnel->turnOn());
    ASSERT_TRUE(
        waitUntil([&] { return tunnel->statusCode() == BraskStatusNotConnected && !tunnel->session(); }, 60000));
    ASSERT_EQ(runner->asked().size(), 2);
    EXPECT_EQ(runner->asked()[1].messageText, "REMOTE HOST KEY HAS CHANGED!");
    EXPECT_EQ(runner->asked()[1].buttons, (QStringList{"No", "Accept"}));
    // value_or avoids dereferencing an empty optional if no error was set. The refused-port test
    // expects a code other than 1, which separates refusing a key from failing to connect.
    EXPECT_EQ(tunnel->lastError().value_or(TvError{}).code, 1);
    EXPECT_EQ(scheduler->scheduled, 0);
    const QStringList after = lines(*tunnel);
    EXPECT_TRUE(
        std::any_of(after.begin(), after.end(), [](const QString &l) { return l.startsWith("Failed to renew the "); }));
}

TEST_F(ControllerSshdTest, RefusedPortRetriesWithinTheBudgetThenStops)
{
    auto tunnel = std::make_shared<BraskSessionController>();
    tunnel->setSsh_host(QStringLiteral("127.0.0.1"));
    // A free loopback port has no listener, so every connect attempt fails.
    tunnel->setSsh_port(freeLoopbackPort());
    tunnel->setSsh_user(QStringLiteral("nobody"));
    tunnel->setConnection_attempts(2);
    tunnel->setRetryScheduler(scheduler);
    int retrying = 0;
    QObject::connect(tunnel.get(), &BraskSessionController::statusCodeChanged, [&] {
        if (tunnel->statusCode() == BraskStatusRetrying)
            ++retrying;
    });
    ASSERT_TRUE(tunnel->turnOn());
    ASSERT_TRUE(
        waitUntil([&] { return scheduler->scheduled == 2 && tunnel->statusCode() == 0 && !tunnel->session(); }, 60000));
    // Flushes any still-queued status signals before the Retrying count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(retrying, 2);
    EXPECT_EQ(tunnel->statusCode(), 0);
    ASSERT_TRUE(tunnel->lastError().has_value());
    EXPECT_NE(tunnel->lastError()->code, 1);
    // Three disconnects: the first attempt plus the two scheduled retries.
    EXPECT_EQ(lines(*tunnel).count("Disconnected from server"), 3);
}

} // namespace
