#pragma once

#include <chrono>
#include <functional>
#include <memory>

// Runs a task on the main thread after a delay. Tunnels take their retry delay from here, so tests can
// let time pass at once instead of waiting for it.
class BraskRetryScheduler
{
public:
    virtual ~BraskRetryScheduler() = default;
    virtual void schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;

    // The scheduler of the process: Qt's timers on the main thread.
    static std::shared_ptr<BraskRetryScheduler> mainThreadScheduler();
};
