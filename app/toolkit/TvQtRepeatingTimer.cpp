#include "app/toolkit/TvQtRepeatingTimer.h"

TvQtRepeatingTimer::TvQtRepeatingTimer()
{
    m_timer.setTimerType(Qt::CoarseTimer);
    m_first.setSingleShot(true);
    // Both timers call whatever handler is current, so a restart never runs the old one.
    const auto run = [this] {
        if (m_handler)
            m_handler();
    };
    QObject::connect(&m_timer, &QTimer::timeout, run);
    QObject::connect(&m_first, &QTimer::timeout, run);
}

void TvQtRepeatingTimer::start(std::chrono::milliseconds interval, Handler handler)
{
    m_handler = std::move(handler);
    m_timer.start(interval);
    m_first.start(0);
}

void TvQtRepeatingTimer::stop()
{
    m_timer.stop();
    m_first.stop();
    m_handler = nullptr;
}
