#pragma once

#include "forwarding/MorvaneController.h"
#include "platform/tvkit/TvQueue.h"

#include <QObject>

#include <memory>

// The connect queue of the process: tunnels turned on wait in line (status 1, "Waiting…") and connect
// one after another; each connect's outcome, success or failure, starts the next. Turning off,
// toggling and the aggregate status for the status icon are offered here too. Main thread only.
//
// The queue follows the tunnel whose connect it started: only that connect's completion starts the
// next one, so turning off waiting tunnels never lets two connects run side by side. A tunnel that is
// released while it connects no longer holds the line.
class TunnelTaskManger : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canTurnOnAll READ canTurnOnAll WRITE setCanTurnOnAll NOTIFY canTurnOnAllChanged)
    Q_PROPERTY(bool canTurnOffAll READ canTurnOffAll WRITE setCanTurnOffAll NOTIFY canTurnOffAllChanged)

public:
    using Tunnel = std::shared_ptr<MorvaneController>;

    // What statusOfTunnels answers, for the status icon.
    enum AggregateStatus : int {
        StatusBusy = 0,
        StatusConnected = 1,
        StatusIdle = 2,
    };

    // The queue of the process, made on the main thread on first use (whichever thread asks).
    static TunnelTaskManger *sharedTunnelTaskManager();

    explicit TunnelTaskManger(QObject *parent = nullptr);

    // Schedules the tunnel (status 0 or 9 only) and puts it in line; false when it refused.
    bool turnOnTunnel(const Tunnel &tunnel);
    // Takes the tunnel out of the line and turns it off (a waiting one goes back to status 0).
    bool turnOffTunnel(const Tunnel &tunnel);
    // Off when it can be turned off, else on when it can be; false when neither (status 7).
    bool toggleTunnel(const Tunnel &tunnel);
    bool turnOnTunnels(const QList<Tunnel> &tunnels);
    bool turnOffTunnels(const QList<Tunnel> &tunnels);

    // Starts the next connect unless one is under way.
    void startSchedule();
    // Starts the connect of the first waiting tunnel, or marks the queue idle when none waits.
    void scheduleNext();

    // Busy as soon as one tunnel is in status 1-5 or 8; else connected when one is in status 6; else idle.
    static int statusOfTunnels(const QList<Tunnel> &tunnels);

    QList<Tunnel> waitingTunnelQueue() const { return m_waiting.items(); }
    void setWaitingTunnelQueue(const QList<Tunnel> &tunnels) { m_waiting.setItems(tunnels); }
    bool isScheduling() const { return m_isScheduling; }
    void setIsScheduling(bool scheduling) { m_isScheduling = scheduling; }
    // The tunnel whose connect the queue started and that has not completed; none when idle.
    Tunnel runningTunnel() const { return m_running.lock(); }

    bool canTurnOnAll() const { return m_canTurnOnAll; }
    void setCanTurnOnAll(bool value);
    bool canTurnOffAll() const { return m_canTurnOffAll; }
    void setCanTurnOffAll(bool value);

Q_SIGNALS:
    void canTurnOnAllChanged();
    void canTurnOffAllChanged();

private:
    bool connectIsUnderWay() const;

    TvQueue<Tunnel> m_waiting;
    bool m_isScheduling = false;
    std::weak_ptr<MorvaneController> m_running;
    // Tells the completions of an earlier connect from the current one.
    quint64 m_connectNumber = 0;
    bool m_canTurnOnAll = true;
    bool m_canTurnOffAll = false;
};
