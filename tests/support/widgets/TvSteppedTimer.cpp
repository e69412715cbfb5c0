#include "tests/support/widgets/TvSteppedTimer.h"

void TvSteppedTimer::start(std::chrono::milliseconds interval, Handler handler)
{
    m_interval = interval;
    m_handler = std::move(handler);
    ++m_starts;
}

void TvSteppedTimer::stop()
{
    m_handler = nullptr;
}

bool TvSteppedTimer::step()
{
    if (!m_handler)
        return false;
    // A copy: the handler may stop or restart the timer.
    const Handler handler = m_handler;
    handler();
    return true;
}
