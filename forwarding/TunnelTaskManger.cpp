/*
 * Tunnels that are turned on wait in a queue and connect one at a time. turnOnTunnel enqueues a
 * tunnel. startSchedule starts a connect only when none is running. scheduleNext gives the first
 * waiting tunnel a completion that starts the next one. m_running is a weak pointer, so a tunnel
 * released mid-connect stops holding the line. m_connectNumber turns stale completions into
 * no-ops.
 */
#include "forwarding/TunnelTaskManger.h"

#include "platform/tvkit/TvKit.h"

#include <QCoreApplication>
#include <QPointer>

TunnelTaskManger *TunnelTaskManger::sharedTunnelTaskManager()
{
    // QPointer becomes null when the manager is destroyed, so the next call makes a fresh one on
    // the main thread.
    static QPointer<TunnelTaskManger> shared;
    TvKitDispatchSyncOnMainQueue([] {
        // Owned by the application object, so it lives as long as the process's event loop.
        if (!shared)
            shared = new TunnelTaskManger(QCoreApplication::instance());
    });
    return shared.data();
}

TunnelTaskManger::TunnelTaskManger(QObject *parent) : QObject(parent) { }

bool TunnelTaskManger::turnOnTunnel(const Tunnel &tunnel)
{
    // A tunnel whose schedule() refuses is never queued, and the caller hears false.
    if (!tunnel || !tunnel->schedule())
        return false;
    m_waiting.enqueue(tunnel);
    startSchedule();
    return true;
}

bool TunnelTaskManger::turnOffTunnel(const Tunnel &tunnel)
{
    if (!tunnel)
        return true;
    m_waiting.removeAll(tunnel);
    // Marking the queue idle only when nothing waits and no connect runs lets the next
    // turnOnTunnel start a connect at once.
    if (m_waiting.empty() && !connectIsUnderWay())
        m_isScheduling = false;
    // The tunnel whose connect is under way ends it by disconnecting; its completion moves the line on.
    tunnel->turnOff();
    return true;
}

bool TunnelTaskManger::toggleTunnel(const Tunnel &tunnel)
{
    if (!tunnel)
        return false;
    // Turning off takes priority, so toggle never turns on a tunnel that can be turned off.
    if (tunnel->canTurnOff())
        return turnOffTunnel(tunnel);
    if (tunnel->canTurnOn()) {
        turnOnTunnel(tunnel);
        return true;
    }
    return false;
}

bool TunnelTaskManger::turnOnTunnels(const QList<Tunnel> &tunnels)
{
    for (const Tunnel &tunnel : tunnels)
        turnOnTunnel(tunnel);
    return true;
}

bool TunnelTaskManger::turnOffTunnels(const QList<Tunnel> &tunnels)
{
    for (const Tunnel &tunnel : tunnels)
        turnOffTunnel(tunnel);
    return true;
}

bool TunnelTaskManger::connectIsUnderWay() const
{
    return !m_running.expired();
}

void TunnelTaskManger::startSchedule()
{
    // A tunnel released while it connected never completes: it no longer holds the line.
    if (!m_isScheduling || !connectIsUnderWay())
        scheduleNext();
}

void TunnelTaskManger::scheduleNext()
{
    const std::optional<Tunnel> next = m_waiting.dequeue();
    if (!next) {
        m_isScheduling = false;
        m_running.reset();
        return;
    }
    m_isScheduling = true;
    const Tunnel tunnel = *next;
    m_running = tunnel;
    // Each connect gets a new number. If connect 3 completes after connect 4 has started, 3 != 4,
    // and that completion does nothing.
    const quint64 number = ++m_connectNumber;
    const QPointer<TunnelTaskManger> queue(this);
    tunnel->connectWithCompletionBlock([queue, number](bool, const std::optional<TvError> &) {
        // Only the completion of the connect under way moves the line on.
        if (queue && queue->m_connectNumber == number)
            queue->scheduleNext();
    });
}

int TunnelTaskManger::statusOfTunnels(const QList<Tunnel> &tunnels)
{
    bool connected = false;
    for (const Tunnel &tunnel : tunnels) {
        if (!tunnel)
            continue;
        // Busy wins as soon as one tunnel is on its way, so a connected tunnel next to a waiting
        // one still gives StatusBusy.
        if (MorvaneController::isOnItsWay(tunnel->statusCode()))
            return StatusBusy;
        connected = connected || tunnel->statusCode() == BraskStatusConnected;
    }
    return connected ? StatusConnected : StatusIdle;
}

void TunnelTaskManger::setCanTurnOnAll(bool value)
{
    // Emits even when the value is unchanged.
    m_canTurnOnAll = value;
    Q_EMIT canTurnOnAllChanged();
}

void TunnelTaskManger::setCanTurnOffAll(bool value)
{
    m_canTurnOffAll = value;
    Q_EMIT canTurnOffAllChanged();
}
