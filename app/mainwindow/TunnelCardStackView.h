#pragma once

#include <QList>
#include <QWidget>

#include <memory>

class MorvaneController;
class TunnelCardView;

// The stack of three cards shown while several tunnels are selected. The top card shows the tunnel of the
// row selected last with the summary of its enabled forwardings; the middle card the tunnel that was on
// top before (or another selected one); the bottom card no tunnel, and it is hidden while exactly two are
// selected. The two tunnels shown are held until the next update replaces them.
class TunnelCardStackView : public QWidget
{
    Q_OBJECT

public:
    using TunnelList = QList<std::shared_ptr<MorvaneController>>;

    // Summary lines are 14 points high; at most 8 show.
    static constexpr int summaryLineHeight = 14;
    static constexpr int summaryMaximumLines = 8;

    explicit TunnelCardStackView(QWidget *parent = nullptr);

    TunnelCardView *topCard() const { return m_topCard; }
    TunnelCardView *middleCard() const { return m_middleCard; }
    TunnelCardView *bottomCard() const { return m_bottomCard; }

    std::shared_ptr<MorvaneController> multiSelectedLastRow() const { return m_multiSelectedLastRow; }
    std::shared_ptr<MorvaneController> multiSelectedMiddleViewTunnel() const { return m_multiSelectedMiddleViewTunnel; }

    // `selected`: the selected tunnels in row order; `lastSelected`: the tunnel of the row selected last,
    // or none without a selection.
    void updateCards(const TunnelList &selected, const std::shared_ptr<MorvaneController> &lastSelected);

    // The height the top card's summary gets for `count` enabled forwardings.
    static int summaryHeightForCount(qsizetype count);

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateMiddleViewTunnelWithPropose(
        const std::shared_ptr<MorvaneController> &proposed, const TunnelList &selected);
    void updateTopSummary();
    void placeCards();

    TunnelCardView *m_bottomCard;
    TunnelCardView *m_middleCard;
    TunnelCardView *m_topCard;
    std::shared_ptr<MorvaneController> m_multiSelectedLastRow;
    std::shared_ptr<MorvaneController> m_multiSelectedMiddleViewTunnel;
    QMetaObject::Connection m_topForwardingsConnection;
};
