#include "platform/tvkit/TvKit.h"
#include "platform/tvkit/TvMainQueue.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/tvkit/TvScriptedAlertRunner.h"
#include "tests/support/QtWait.h"

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

class TvKitTest : public testing::Test
{
protected:
    void SetUp() override
    {
        TvKitResetQuitForTesting();
        runner = std::make_shared<TvScriptedAlertRunner>();
        TvQuestionQueue::shared().setRunner(runner);
    }
    void TearDown() override
    {
        TvKitResetQuitForTesting();
        TvQuestionQueue::shared().setRunner(nullptr);
    }

    static TvAlert question(const QString &text)
    {
        TvAlert alert;
        alert.messageText = text;
        alert.buttons = {QStringLiteral("No"), QStringLiteral("Yes")};
        alert.cancelButton = 0;
        return alert;
    }

    std::shared_ptr<TvScriptedAlertRunner> runner;
};

TEST_F(TvKitTest, SyncDispatchRunsInlineOnTheMainThread)
{
    bool ran = false;
    EXPECT_TRUE(TvKitDispatchSyncOnMainQueue([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST_F(TvKitTest, SyncDispatchFromAWorkerRunsOnTheMainThreadAndReturnsAfter)
{
    QThread *mainThread = QThread::currentThread();
    std::atomic<QThread *> ranOn{nullptr};
    std::atomic<bool> returned{false};
    std::atomic<bool> ranBeforeReturn{false};
    std::thread worker([&] {
        const bool ok = TvKitDispatchSyncOnMainQueue([&] { ranOn = QThread::currentThread(); });
        ranBeforeReturn = ok && ranOn.load() != nullptr;
        returned = true;
    });
    ASSERT_TRUE(waitUntil([&] { return returned.load(); }));
    worker.join();
    EXPECT_EQ(ranOn.load(), mainThread);
    EXPECT_TRUE(ranBeforeReturn);
}

TEST_F(TvKitTest, SyncDispatchDoesNotHangOnceQuitStarts)
{
    // A worker waits for the main thread, which is busy and then quits without returning to its loop.
    std::atomic<bool> ran{false};
    auto waiting = std::async(std::launch::async, [&] { return TvKitDispatchSyncOnMainQueue([&] { ran = true; }); });
    QThread::msleep(50);
    TvKitBeginQuit();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    // Later calls are refused at once and the abandoned task never runs.
    auto later = std::async(std::launch::async, [&] { return TvKitDispatchSyncOnMainQueue([&] { ran = true; }); });
    ASSERT_EQ(later.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(later.get());
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

TEST_F(TvKitTest, TwoWorkersAskingAtOnceAreAskedOneAfterAnother)
{
    int a = 0, b = 0;
    std::atomic<int> finished{0};
    std::thread second;
    bool secondWaitedInQueue = false;
    int shownWhileFirstOpen = 0;
    // While the first question is open, the second arrives; it waits instead of being stacked on top.
    runner->enqueue(TvScriptedAlertRunner::holdOpen([&] {
        second = std::thread([&] {
            b = TvQuestionQueue::shared().ask(&b, question(QStringLiteral("second"))).response;
            ++finished;
        });
        secondWaitedInQueue = waitUntil([&] { return TvQuestionQueue::shared().pendingCount() == 2; });
        QCoreApplication::processEvents();
        shownWhileFirstOpen = runner->asked().size();
        TvQuestionQueue::shared().withdraw(&a);
    }));
    runner->enqueue(TvScriptedAlertRunner::button(1));
    std::thread first([&] {
        a = TvQuestionQueue::shared().ask(&a, question(QStringLiteral("first"))).response;
        ++finished;
    });
    ASSERT_TRUE(waitUntil([&] { return finished == 2; }));
    first.join();
    second.join();
    EXPECT_TRUE(secondWaitedInQueue);
    EXPECT_EQ(shownWhileFirstOpen, 1);
    ASSERT_EQ(runner->asked().size(), 2);
    EXPECT_EQ(runner->asked()[0].messageText, QStringLiteral("first"));
    EXPECT_EQ(runner->asked()[1].messageText, QStringLiteral("second"));
    EXPECT_EQ(a, 1000); // withdrawn: the cancel button "No"
    EXPECT_EQ(b, 1001);
}

TEST_F(TvKitTest, WithdrawnQuestionsAnswerCancelled)
{
    int owner = 0, other = 0;
    TvAlertResult open, waiting;
    std::atomic<int> finished{0};
    std::thread t2;
    size_t pendingAfterOtherWithdraw = 0;
    runner->enqueue(TvScriptedAlertRunner::holdOpen([&] {
        t2 = std::thread([&] {
            waiting = TvQuestionQueue::shared().ask(&owner, question(QStringLiteral("waiting")));
            ++finished;
        });
        waitUntil([&] { return TvQuestionQueue::shared().pendingCount() == 2; });
        TvQuestionQueue::shared().withdraw(&other); // someone else's withdrawal changes nothing
        pendingAfterOtherWithdraw = TvQuestionQueue::shared().pendingCount();
        TvQuestionQueue::shared().withdraw(&owner);
    }));
    std::thread t1([&] {
        open = TvQuestionQueue::shared().ask(&owner, question(QStringLiteral("open")));
        ++finished;
    });
    ASSERT_TRUE(waitUntil([&] { return finished == 2 && TvQuestionQueue::shared().pendingCount() == 0; }));
    t1.join();
    t2.join();
    EXPECT_EQ(pendingAfterOtherWithdraw, 2u);
    EXPECT_TRUE(open.cancelled);
    EXPECT_TRUE(waiting.cancelled);
    EXPECT_EQ(open.response, 1000);
    EXPECT_EQ(runner->asked().size(), 1); // the waiting one was never shown
}

TEST_F(TvKitTest, QuitAnswersEveryQuestionCancelled)
{
    int owner = 0;
    std::atomic<bool> done{false};
    TvAlertResult answer;
    runner->enqueue(TvScriptedAlertRunner::holdOpen([] { TvKitBeginQuit(); }));
    std::thread t([&] {
        answer = TvQuestionQueue::shared().ask(&owner, question(QStringLiteral("q")));
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load() && !runner->isShowing(); }));
    t.join();
    EXPECT_TRUE(answer.cancelled);
    // Asked after quit: answered at once, never shown.
    auto after = std::async(std::launch::async, [&] { return TvQuestionQueue::shared().ask(&owner, question("x")); });
    ASSERT_EQ(after.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(after.get().cancelled);
    EXPECT_EQ(runner->asked().size(), 1);
}

TEST_F(TvKitTest, ScriptedRunnerAnswersWithCodesFieldsAndRecordsQuestions)
{
    TvAlert alert = question(QStringLiteral("Password"));
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel"), QStringLiteral("Help")};
    alert.cancelButton = 1;
    alert.showsSuppressionButton = true;
    alert.fields = {TvAlertField{QStringLiteral("password"), {}, true, {}}};

    runner->enqueue(TvScriptedAlertRunner::button(0, {QStringLiteral("s3cret")}, true));
    runner->enqueue(TvScriptedAlertRunner::button(2));
    runner->enqueue(TvScriptedAlertRunner::escapeKey());

    const auto first = runner->runModal(alert);
    EXPECT_EQ(first.response, 1000);
    EXPECT_EQ(first.fieldValues, QStringList{QStringLiteral("s3cret")});
    EXPECT_TRUE(first.suppressionState);
    EXPECT_EQ(runner->runModal(alert).response, 1002);
    const auto escaped = runner->runModal(alert);
    EXPECT_EQ(escaped.response, 1001); // Escape means the named cancel button
    EXPECT_FALSE(escaped.suppressionState);
    ASSERT_EQ(runner->asked().size(), 3);
    EXPECT_EQ(runner->asked()[0].messageText, QStringLiteral("Password"));

    TvAlert noCancel = question(QStringLiteral("x"));
    noCancel.cancelButton = -1;
    runner->enqueue(TvScriptedAlertRunner::escapeKey());
    EXPECT_EQ(runner->runModal(noCancel).response, TvAlert::NoButtonReturn);
}

TEST(TvKitHelpers, HostNotation)
{
    struct Row
    {
        QString host;
        quint16 port;
        QString expected;
    } rows[] = {
        {"example.com", 22, "example.com:22"},
        {"10.0.0.1", 8080, "10.0.0.1:8080"},
        {"::1", 443, "[::1]:443"},
        {"fe80::1%eth0", 22, "[fe80::1%eth0]:22"},
        {"[::1]", 22, "[::1]:22"},
        {"", 1080, ":1080"},
        // A host is text, never a pattern: a zone or a name holding "%1" stays as it is.
        {"fe80::1%1", 22, "[fe80::1%1]:22"},
        {"h%1.example", 80, "h%1.example:80"},
        {"%2%1", 8, "%2%1:8"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(TvKitGetHostNotation(row.host, row.port), row.expected) << row.host.toStdString();
}

TEST(TvKitHelpers, RealHomeComesFromThePasswordDatabaseNotHome)
{
    // The test environment points HOME at a temporary directory; the real home is elsewhere.
    const QString real = TvKitGetUserRealHomePath();
    EXPECT_FALSE(real.isEmpty());
    EXPECT_NE(real, qEnvironmentVariable("HOME"));
}

TEST(TvKitHelpers, RunAsRootCanBeInjected)
{
    TvKitSetRunAsRootOverride(false);
    EXPECT_FALSE(TvKitIsRunAsRoot());
    TvKitSetRunAsRootOverride(true);
    EXPECT_TRUE(TvKitIsRunAsRoot());
    TvKitSetRunAsRootOverride(std::nullopt);
    EXPECT_EQ(TvKitIsRunAsRoot(), geteuid() == 0);
}

} // namespace
