#pragma once

#include "app/toolkit/TvRepeatingTimer.h"

// A timer whose clock a test moves: each step() is one tick of a running timer. It remembers the interval
// it was started with.
class TvSteppedTimer : public TvRepeatingTimer
{
public:
    void start(std::chrono::milliseconds interval, Handler handler) override;
    void stop() override;
    bool isActive() const override { return static_cast<bool>(m_handler); }

    // Calls the handler once; false (and nothing happens) when the timer is stopped.
    bool step();
    std::chrono::milliseconds interval() const { return m_interval; }
    int starts() const { return m_starts; }

private:
    Handler m_handler;
    std::chrono::milliseconds m_interval{0};
    int m_starts = 0;
};
