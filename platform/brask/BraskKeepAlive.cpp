#include "platform/brask/BraskKeepAlive.h"

void BraskKeepAlive::inputReceived(Clock::time_point now)
{
    m_probes = 0;
    m_nextCheck = now + m_interval;
}

BraskKeepAlive::Action BraskKeepAlive::check(Clock::time_point now)
{
    if (now < m_nextCheck)
        return Action::Wait; // input came since this check was planned
    if (m_countMax > 0 && m_probes >= m_countMax)
        return Action::GiveUp;
    if (m_countMax > 0)
        ++m_probes;
    // The checks stay on the grid of the last input, however late this one ran: a server is given
    // interval × (count + 1) from the last thing it sent, not from when a check happened to look.
    m_nextCheck += m_interval;
    return Action::Probe;
}
