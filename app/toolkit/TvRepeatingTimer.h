#pragma once

#include <chrono>
#include <functional>

// A timer that calls its handler now and then once per interval until stopped: the seam between code that
// polls and the clock, so a test steps the clock instead of waiting for it. Main thread only.
class TvRepeatingTimer
{
public:
    using Handler = std::function<void()>;

    virtual ~TvRepeatingTimer() = default;

    // The first call is due at once (on the next turn of the event loop, or the first step), then one per
    // interval. Starting a running timer restarts it with the new handler.
    virtual void start(std::chrono::milliseconds interval, Handler handler) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};
