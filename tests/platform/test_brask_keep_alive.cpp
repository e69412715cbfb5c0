// The keep-alive schedule of an engine session, followed with a short interval on a clock of the test's
// own: a quiet server gets a keep-alive after each interval without input and is given up interval ×
// (count + 1) after the last thing it sent, wherever that fell between two checks.
#include "platform/brask/BraskKeepAlive.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using Action = BraskKeepAlive::Action;
using Clock = BraskKeepAlive::Clock;

const Clock::time_point start = Clock::time_point{} + 1h;

// Follows the schedule as the engine's timer does (each check at the time the previous one asked for)
// and answers when it gave up, with the time of every keep-alive sent before.
struct Schedule
{
    std::vector<Clock::time_point> probes;
    Clock::time_point gaveUp;
};

Schedule runUntilGivenUp(BraskKeepAlive &keepAlive)
{
    Schedule run;
    for (int guard = 0; guard < 100; ++guard) {
        const Clock::time_point now = keepAlive.nextCheck();
        const Action action = keepAlive.check(now);
        if (action == Action::GiveUp) {
            run.gaveUp = now;
            return run;
        }
        if (action == Action::Probe)
            run.probes.push_back(now);
    }
    ADD_FAILURE() << "never gave up";
    return run;
}

TEST(BraskKeepAlive, givesUpIntervalTimesCountPlusOneAfterTheLastInput)
{
    struct Row
    {
        const char *name;
        std::chrono::milliseconds lastInput; // after the start, before the first check
        int count;
    };
    const Row rows[] = {
        {"silent from the start", 0ms, 3},
        {"last input right after the start", 1ms, 3},
        {"last input halfway to the first check", 500ms, 3},
        {"last input just before the first check", 999ms, 3},
        {"count 2", 250ms, 2},
        {"count 1", 10ms, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        BraskKeepAlive keepAlive(1s, row.count);
        keepAlive.inputReceived(start);
        if (row.lastInput > 0ms)
            keepAlive.inputReceived(start + row.lastInput);

        const Schedule run = runUntilGivenUp(keepAlive);
        const Clock::time_point lastInput = start + row.lastInput;
        EXPECT_EQ(run.gaveUp - lastInput, 1s * (row.count + 1));
        ASSERT_EQ(run.probes.size(), size_t(row.count));
        for (int i = 0; i < row.count; ++i)
            EXPECT_EQ(run.probes[size_t(i)] - lastInput, 1s * (i + 1)) << i;
    }
}

TEST(BraskKeepAlive, inputBetweenChecksPostponesTheNextKeepAlive)
{
    BraskKeepAlive keepAlive(1s, 2);
    keepAlive.inputReceived(start);
    EXPECT_EQ(keepAlive.check(start + 1s), Action::Probe);
    // The answer comes; the timer set for the next check fires before the new one is due.
    keepAlive.inputReceived(start + 1500ms);
    EXPECT_EQ(keepAlive.check(start + 2s), Action::Wait);
    EXPECT_EQ(keepAlive.nextCheck(), start + 2500ms);
    const Schedule run = runUntilGivenUp(keepAlive);
    EXPECT_EQ(run.gaveUp, start + 1500ms + 3s);
    EXPECT_EQ(run.probes.size(), 2u);
}

TEST(BraskKeepAlive, aLateCheckStillGivesUpOnTheGridOfTheLastInput)
{
    // The engine thread was busy: the check comes long after it was due, and what is overdue follows at once.
    BraskKeepAlive keepAlive(1s, 2);
    keepAlive.inputReceived(start);
    const Clock::time_point late = start + 10s;
    EXPECT_EQ(keepAlive.check(late), Action::Probe);
    EXPECT_EQ(keepAlive.check(late), Action::Probe);
    EXPECT_EQ(keepAlive.check(late), Action::GiveUp);
}

TEST(BraskKeepAlive, aCountBelowOneProbesEveryIntervalAndNeverGivesUp)
{
    for (int count : {0, -1}) {
        SCOPED_TRACE(count);
        BraskKeepAlive keepAlive(1s, count);
        keepAlive.inputReceived(start);
        for (int i = 1; i <= 50; ++i) {
            EXPECT_EQ(keepAlive.nextCheck(), start + 1s * i);
            EXPECT_EQ(keepAlive.check(keepAlive.nextCheck()), Action::Probe);
        }
    }
}

} // namespace
