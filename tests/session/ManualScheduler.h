#pragma once

#include "session/BraskRetryScheduler.h"

#include <functional>
#include <vector>

// Lets time pass at the test's command instead of the clock's.
class ManualScheduler : public BraskRetryScheduler
{
public:
    void schedule(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        delays.push_back(delay);
        tasks.push_back(std::move(task));
    }
    // Runs every task due now; answers how many ran.
    int fire()
    {
        auto due = std::move(tasks);
        tasks.clear();
        for (auto &task : due)
            task();
        return int(due.size());
    }
    std::vector<std::chrono::milliseconds> delays;
    std::vector<std::function<void()>> tasks;
};
