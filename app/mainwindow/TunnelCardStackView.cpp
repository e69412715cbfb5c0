/*
 * Keeps three overlapping cards of equal geometry and, in updateCards, chooses the tunnel each one
 * shows from the selection. The top and middle tunnels persist between calls, so the previous top
 * tunnel can drop to the middle. A connection to the top tunnel's enabledForwardingsChanged signal
 * keeps its summary current. Each summary update sets the card's summary height, then re-places
 * every card at the top card's size hint.
 */
#include "app/mainwindow/TunnelCardStackView.h"

#include "app/mainwindow/TunnelCardView.h"
#include "app/mainwindow/TunnelForwardingSummary.h"
#include "forwarding/MorvaneController.h"

#include <algorithm>

TunnelCardStackView::TunnelCardStackView(QWidget *parent)
    : QWidget(parent),
      // Made bottom first, so each later card lies on top of the ones before.
      m_bottomCard(new TunnelCardView(0, this)),
      m_middleCard(new TunnelCardView(2, this)),
      m_topCard(new TunnelCardView(-2, this))
{
    setObjectName(QStringLiteral("multiSelectedTunnelStack"));
    m_bottomCard->setObjectName(QStringLiteral("multiSelectedBottomTunnelView"));
    m_middleCard->setObjectName(QStringLiteral("multiSelectedMiddleTunnelView"));
    m_topCard->setObjectName(QStringLiteral("multiSelectedTopTunnelView"));
    // The stack takes exactly its size hint.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

int TunnelCardStackView::summaryHeightForCount(qsizetype count)
{
    // 3 forwardings give 42; 20 are capped at 8 lines, giving 112.
    return summaryLineHeight * int(std::min<qsizetype>(count, summaryMaximumLines));
}

void TunnelCardStackView::updateCards(
    const TunnelList &selected, const std::shared_ptr<MorvaneController> &lastSelected)
{
    // The bottom card shows only from three selected rows up.
    m_bottomCard->setVisible(selected.size() >= 3);
    if (lastSelected) {
        // The same row is still last, so no previous top is proposed, and the middle is chosen
        // again from the selection.
        if (lastSelected == m_multiSelectedLastRow) {
            updateMiddleViewTunnelWithPropose(nullptr, selected);
        } else {
            // The old top tunnel is kept so that it can be proposed for the middle.
            const std::shared_ptr<MorvaneController> previous = m_multiSelectedLastRow;
            m_multiSelectedLastRow = lastSelected;
            updateMiddleViewTunnelWithPropose(previous, selected);
        }
    } else {
        m_multiSelectedLastRow.reset();
        m_multiSelectedMiddleViewTunnel.reset();
    }
    // The old connection is dropped on every call, so only the current top tunnel's signal
    // refreshes the summary.
    disconnect(m_topForwardingsConnection);
    if (m_multiSelectedLastRow)
        m_topForwardingsConnection = connect(m_multiSelectedLastRow.get(),
            &MorvaneController::enabledForwardingsChanged, this, &TunnelCardStackView::updateTopSummary);
    m_topCard->setTunnel(m_multiSelectedLastRow);
    m_middleCard->setTunnel(m_multiSelectedMiddleViewTunnel);
    updateTopSummary();
}

void TunnelCardStackView::updateMiddleViewTunnelWithPropose(
    const std::shared_ptr<MorvaneController> &proposed, const TunnelList &selected)
{
    // The tunnel that was on top moves to the middle when another row joins the selection.
    if (proposed && selected.contains(proposed)) {
        m_multiSelectedMiddleViewTunnel = proposed;
        return;
    }
    // Else the selected tunnel with the highest row that is not on top, or none.
    m_multiSelectedMiddleViewTunnel.reset();
    // Walks from the last row up: with [A, B, C] selected, C on top and no proposal, B goes to the
    // middle. Null entries are skipped.
    for (auto it = selected.crbegin(); it != selected.crend(); ++it)
        if (*it && *it != m_multiSelectedLastRow) {
            m_multiSelectedMiddleViewTunnel = *it;
            return;
        }
}

void TunnelCardStackView::updateTopSummary()
{
    // Without a top tunnel the summary keeps what it showed last, on a card that shows no tunnel.
    if (!m_multiSelectedLastRow)
        return;
    const QStringList lines = enabledForwardingSummaries(*m_multiSelectedLastRow);
    m_topCard->setForwardingSummary(lines.join(QLatin1Char('\n')), summaryHeightForCount(lines.size()));
    // A new summary height changes the top card's hint, so the layout is told and the cards are
    // re-placed.
    updateGeometry();
    placeCards();
}

QSize TunnelCardStackView::sizeHint() const
{
    return m_topCard->sizeHint();
}

void TunnelCardStackView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCards();
}

void TunnelCardStackView::placeCards()
{
    // All three cards get the top card's size at the origin, so they overlap exactly.
    const QRect cards(QPoint(0, 0), m_topCard->sizeHint());
    for (TunnelCardView *card : {m_bottomCard, m_middleCard, m_topCard})
        card->setGeometry(cards);
}
