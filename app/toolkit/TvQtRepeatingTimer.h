#pragma once

#include "app/toolkit/TvRepeatingTimer.h"

#include <QTimer>

// The event loop's clock. A coarse timer: a poll that is a little late does no harm, and the system may
// group its wake-ups with others'.
class TvQtRepeatingTimer : public TvRepeatingTimer
{
public:
    TvQtRepeatingTimer();

    void start(std::chrono::milliseconds interval, Handler handler) override;
    void stop() override;
    bool isActive() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    QTimer m_first;
    Handler m_handler;
};
