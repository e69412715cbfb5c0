#include "platform/tvkit/TvKit.h"
#include "platform/tvkit/TvMainQueue.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "tests/support/QtWait.h"
#include "tests/support/TvScriptedAlertRunner.h"

#include <QEvent>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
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

    // Asks from a worker thread, as an engine thread does, and runs the main thread's events meanwhile;
    // none when no answer came.
    static std::optional<TvAlertResult> askFromWorker(const void *owner, const QString &text)
    {
        TvAlertResult answer;
        std::atomic<bool> answered{false};
        std::thread worker([&] {
            answer = TvQuestionQueue::shared().ask(owner, question(text));
            answered = true;
        });
        const bool done = waitUntil([&] { return answered.load(); });
        worker.join();
        return done ? std::optional(answer) : std::nullopt;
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

// Keeps the first queued call posted to the application from running, as a main thread busy elsewhere
// would, and notes that it came.
class HeldQueuedCall : public QObject
{
public:
    HeldQueuedCall() { QCoreApplication::instance()->installEventFilter(this); }
    ~HeldQueuedCall() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (held || watched != QCoreApplication::instance() || event->type() != QEvent::MetaCall)
            return false;
        held = true;
        return true;
    }
    bool held = false;
};

TEST_F(TvKitTest, SyncDispatchDoesNotHangOnceQuitStarts)
{
    // A worker waits for the main thread, which is busy and then quits without running its task.
    std::atomic<bool> ran{false};
    HeldQueuedCall busy;
    auto waiting = std::async(std::launch::async, [&] { return TvKitDispatchSyncOnMainQueue([&] { ran = true; }); });
    // The worker's task reached the main thread and is held there: the worker waits for it.
    ASSERT_TRUE(waitUntil([&] { return busy.held; }));
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    TvKitBeginQuit();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(waiting.get());
    // Later calls are refused at once and the abandoned task never runs.
    auto later = std::async(std::launch::async, [&] { return TvKitDispatchSyncOnMainQueue([&] { ran = true; }); });
    ASSERT_EQ(later.wait_for(std::chrono::seconds(60)), std::future_status::ready);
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

TEST_F(TvKitTest, AWorkersQuestionWaitsWhileAMainThreadQuestionIsOpen)
{
    int mainOwner = 0, workerOwner = 0;
    std::thread worker;
    std::atomic<bool> answered{false};
    TvAlertResult workerAnswer;
    bool queued = false;
    qsizetype shownWhileMainOpen = -1;
    runner->enqueue(TvScriptedAlertRunner::holdOpen([&] {
        worker = std::thread([&] {
            workerAnswer = TvQuestionQueue::shared().ask(&workerOwner, question(QStringLiteral("worker")));
            answered = true;
        });
        // Once counted, the worker's question has its turn queued: give it that turn now.
        queued = waitUntil([&] { return TvQuestionQueue::shared().pendingCount() == 2; });
        QCoreApplication::sendPostedEvents();
        shownWhileMainOpen = runner->asked().size();
        runner->cancelCurrent(); // the person closes the main thread's question
    }));
    runner->enqueue(TvScriptedAlertRunner::button(1));
    const TvAlertResult mainAnswer = TvQuestionQueue::shared().ask(&mainOwner, question(QStringLiteral("main")));
    ASSERT_TRUE(waitUntil([&] { return answered.load(); }));
    worker.join();
    EXPECT_TRUE(queued);
    EXPECT_EQ(shownWhileMainOpen, 1);
    EXPECT_TRUE(mainAnswer.cancelled);
    EXPECT_EQ(runner->mostVisibleAtOnce(), 1);
    ASSERT_EQ(runner->asked().size(), 2);
    EXPECT_EQ(runner->asked()[1].messageText, QStringLiteral("worker"));
    EXPECT_FALSE(workerAnswer.cancelled);
    EXPECT_EQ(workerAnswer.response, 1001);
    EXPECT_EQ(TvQuestionQueue::shared().pendingCount(), 0u);
}

TEST_F(TvKitTest, AMainThreadQuestionSetsTheOpenOneAsideUntilItIsAnswered)
{
    // The main thread asks from inside the open question's loop (a timer, a queued call): it cannot wait
    // for the question below it, so that one leaves the screen and comes back afterwards.
    int mainOwner = 0, workerOwner = 0;
    TvAlertResult mainAnswer;
    runner->enqueue(TvScriptedAlertRunner::holdOpen(
        [&] { mainAnswer = TvQuestionQueue::shared().ask(&mainOwner, question(QStringLiteral("main"))); }));
    runner->enqueue(TvScriptedAlertRunner::button(1)); // the main thread's question
    runner->enqueue(TvScriptedAlertRunner::button(0)); // the worker's question, shown again
    const auto workerAnswer = askFromWorker(&workerOwner, QStringLiteral("worker"));
    ASSERT_TRUE(workerAnswer);
    EXPECT_EQ(runner->mostVisibleAtOnce(), 1);
    QStringList shown;
    for (const TvAlert &alert : runner->asked())
        shown << alert.messageText;
    EXPECT_EQ(shown.join(u' ').toStdString(), "worker main worker");
    EXPECT_FALSE(mainAnswer.cancelled);
    EXPECT_EQ(mainAnswer.response, 1001);
    EXPECT_FALSE(workerAnswer->cancelled);
    EXPECT_EQ(workerAnswer->response, 1000);
    EXPECT_EQ(TvQuestionQueue::shared().pendingCount(), 0u);
}

TEST_F(TvKitTest, AQuestionOnAWindowsOwnRunnerTakesItsTurnToo)
{
    // A prompt that must be window-modal to a sheet is shown by that window's runner, still one at a time
    // with the queue's questions.
    TvScriptedAlertRunner window;
    int windowOwner = 0, workerOwner = 0;
    TvAlertResult windowAnswer;
    bool workerOnScreenMeanwhile = true;
    runner->enqueue(TvScriptedAlertRunner::holdOpen([&] {
        windowAnswer = TvQuestionQueue::shared().ask(&windowOwner, question(QStringLiteral("window")), window);
    }));
    window.enqueue(TvScriptedAlertRunner::holdOpen([&] {
        workerOnScreenMeanwhile = runner->isShowing();
        window.cancelCurrent();
    }));
    runner->enqueue(TvScriptedAlertRunner::button(1)); // the worker's question, shown again
    const auto workerAnswer = askFromWorker(&workerOwner, QStringLiteral("worker"));
    ASSERT_TRUE(workerAnswer);
    EXPECT_FALSE(workerOnScreenMeanwhile);
    ASSERT_EQ(window.asked().size(), 1);
    EXPECT_EQ(window.asked()[0].messageText, QStringLiteral("window"));
    EXPECT_TRUE(windowAnswer.cancelled);
    ASSERT_EQ(runner->asked().size(), 2);
    EXPECT_EQ(runner->mostVisibleAtOnce(), 1);
    EXPECT_FALSE(workerAnswer->cancelled);
    EXPECT_EQ(workerAnswer->response, 1001);

    // Without a queue runner (as in tools and tests that only have a window), the window still asks.
    TvQuestionQueue::shared().setRunner(nullptr);
    window.enqueue(TvScriptedAlertRunner::button(1));
    EXPECT_EQ(TvQuestionQueue::shared().ask(&windowOwner, question(QStringLiteral("alone")), window).response, 1001);
}

TEST_F(TvKitTest, AQuestionWithdrawnWhileSetAsideIsNotShownAgain)
{
    int mainOwner = 0, workerOwner = 0;
    TvAlertResult mainAnswer;
    runner->enqueue(TvScriptedAlertRunner::holdOpen(
        [&] { mainAnswer = TvQuestionQueue::shared().ask(&mainOwner, question(QStringLiteral("main"))); }));
    runner->enqueue(TvScriptedAlertRunner::holdOpen([&] {
        TvQuestionQueue::shared().withdraw(&workerOwner);
        runner->cancelCurrent();
    }));
    runner->enqueue(TvScriptedAlertRunner::button(1)); // would answer the worker's question if it came back
    const auto workerAnswer = askFromWorker(&workerOwner, QStringLiteral("worker"));
    ASSERT_TRUE(workerAnswer);
    ASSERT_TRUE(waitUntil([&] { return TvQuestionQueue::shared().pendingCount() == 0; }));
    EXPECT_EQ(runner->asked().size(), 2);
    EXPECT_EQ(runner->mostVisibleAtOnce(), 1);
    EXPECT_TRUE(workerAnswer->cancelled);
    EXPECT_EQ(workerAnswer->response, 1000);
    EXPECT_TRUE(mainAnswer.cancelled);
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

TEST_F(TvKitTest, ARefusingOwnerIsAskedNothingUntilItAcceptsAgain)
{
    int owner = 0, other = 0;
    const auto askFromWorker = [](const void *who, const QString &text) {
        auto answer = std::async(
            std::launch::async, [who, text] { return TvQuestionQueue::shared().ask(who, question(text)); });
        EXPECT_TRUE(waitUntil([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        return answer.get();
    };

    // A question waiting when the owner starts refusing is withdrawn with the open one.
    TvAlertResult open, waiting;
    std::atomic<int> finished{0};
    std::thread waiter;
    runner->enqueue(TvScriptedAlertRunner::holdOpen([&] {
        waiter = std::thread([&] {
            waiting = TvQuestionQueue::shared().ask(&owner, question(QStringLiteral("waiting")));
            ++finished;
        });
        waitUntil([&] { return TvQuestionQueue::shared().pendingCount() == 2; });
        TvQuestionQueue::shared().setRefusing(&owner, true);
    }));
    std::thread asker([&] {
        open = TvQuestionQueue::shared().ask(&owner, question(QStringLiteral("open")));
        ++finished;
    });
    ASSERT_TRUE(waitUntil([&] { return finished == 2 && TvQuestionQueue::shared().pendingCount() == 0; }));
    asker.join();
    waiter.join();
    EXPECT_TRUE(open.cancelled);
    EXPECT_TRUE(waiting.cancelled);

    // Asked later, from an engine thread or from the main thread: answered at once, never shown.
    runner->enqueue(TvScriptedAlertRunner::button(1));
    EXPECT_TRUE(askFromWorker(&owner, QStringLiteral("late")).cancelled);
    EXPECT_TRUE(TvQuestionQueue::shared().ask(&owner, question(QStringLiteral("late, main"))).cancelled);
    EXPECT_EQ(runner->asked().size(), 1);

    // Others are asked as before, and so is the owner once it accepts questions again.
    const TvAlertResult others = askFromWorker(&other, QStringLiteral("other"));
    EXPECT_FALSE(others.cancelled);
    EXPECT_EQ(others.response, TvAlert::FirstButtonReturn + 1);
    TvQuestionQueue::shared().setRefusing(&owner, false);
    runner->enqueue(TvScriptedAlertRunner::button(1));
    EXPECT_FALSE(askFromWorker(&owner, QStringLiteral("again")).cancelled);
    EXPECT_EQ(runner->asked().size(), 3);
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
    ASSERT_EQ(after.wait_for(std::chrono::seconds(60)), std::future_status::ready);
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
