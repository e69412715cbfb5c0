#pragma once

#include <QWidget>

#include <memory>

class MorvaneController;

// One card of the several-selected view: a white card with a thin border and a soft shadow, turned by a
// few degrees, showing a tunnel's status, name and, on the top card, the summary of its forwardings. A
// card without a tunnel is blank. It follows its tunnel's name and status while it shows it.
class TunnelCardView : public QWidget
{
    Q_OBJECT

public:
    // `rotation`: degrees, counter-clockwise.
    TunnelCardView(qreal rotation, QWidget *parent = nullptr);

    qreal rotation() const { return m_rotation; }

    std::shared_ptr<MorvaneController> tunnel() const { return m_tunnel; }
    void setTunnel(const std::shared_ptr<MorvaneController> &tunnel);

    // The lines under the name and the height they get (their lines beyond it are cut).
    QString forwardingSummary() const { return m_forwardingSummary; }
    int forwardingSummaryHeight() const { return m_forwardingSummaryHeight; }
    void setForwardingSummary(const QString &text, int height);

    // The card itself, before it is turned: its widget leaves room around it for the turn and the shadow.
    QRect cardRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_rotation;
    std::shared_ptr<MorvaneController> m_tunnel;
    QList<QMetaObject::Connection> m_tunnelConnections;
    QString m_forwardingSummary;
    int m_forwardingSummaryHeight = 0;
};
