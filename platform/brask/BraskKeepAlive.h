#pragma once

#include <chrono>

// When a session probes a quiet server and when it gives up on it. Silence is measured from the last
// packet the server sent, as OpenSSH measures it: a keep-alive goes out after each interval without
// input, and a server silent for interval × (count + 1) is taken for gone. A count below 1 only probes.
// Times come from the caller, so the schedule can be followed without waiting for it.
class BraskKeepAlive
{
public:
    using Clock = std::chrono::steady_clock;
    enum class Action { Wait, Probe, GiveUp };

    BraskKeepAlive(std::chrono::milliseconds interval, int countMax) : m_interval(interval), m_countMax(countMax) { }

    // The server sent something (also: the watch starts).
    void inputReceived(Clock::time_point now);
    // What is due at `now`; ask again at nextCheck().
    Action check(Clock::time_point now);
    Clock::time_point nextCheck() const { return m_nextCheck; }

private:
    std::chrono::milliseconds m_interval;
    int m_countMax;
    int m_probes = 0; // keep-alive intervals without input since the last input
    Clock::time_point m_nextCheck;
};
