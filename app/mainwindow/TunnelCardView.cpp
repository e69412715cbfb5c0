/*
 * Paints one turned card for a tunnel: a rounded white card with a layered shadow, a status icon
 * and title, a bold name and, when set, a clipped block of forwarding summary lines in a
 * fixed-width font. setTunnel swaps the tunnel and rewires its name and status notices to a
 * repaint. setForwardingSummary stores the text and asks the layout for new geometry only when the
 * height changes, since sizeHint depends on it. paintEvent turns the painter about the card's
 * centre, so cardRect stays the unturned rectangle inside the margin.
 */
#include "app/mainwindow/TunnelCardView.h"

#include "app/toolkit/MorvaneImages.h"
#include "forwarding/MorvaneController.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace {
// Points at 96 dpi.
constexpr int cardWidth = 230;
// Status line, name line and the padding around them.
constexpr int cardHeaderHeight = 58;
// Insets the texts from the card's edges; half of it is the gap added above the summary in
// sizeHint.
constexpr int padding = 10;
constexpr int iconSize = 14;
// Room around the card for its turn (a 230-point card turned by 2 degrees rises by about 8 points at its
// ends) and for the shadow.
constexpr int margin = 12;
constexpr qreal cornerRadius = 4;
// The shadow is shifted down by shadowOffset and drawn as shadowBlur rings, each one point wider
// than the next.
constexpr int shadowOffset = 2;
constexpr int shadowBlur = 4;
} // namespace

TunnelCardView::TunnelCardView(qreal rotation, QWidget *parent) : QWidget(parent), m_rotation(rotation)
{
    // The card only shows things, so clicks go to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TunnelCardView::setTunnel(const std::shared_ptr<MorvaneController> &tunnel)
{
    // The same tunnel, or null twice, keeps the current connections and skips the repaint.
    if (tunnel == m_tunnel)
        return;
    // Drops the previous tunnel's connections, so its later changes no longer repaint this card.
    for (const QMetaObject::Connection &connection : std::as_const(m_tunnelConnections))
        disconnect(connection);
    m_tunnelConnections.clear();
    m_tunnel = tunnel;
    if (m_tunnel) {
        // update() only schedules a paint, so several notices arriving together cost one paint.
        const auto repaint = [this] { update(); };
        m_tunnelConnections << connect(m_tunnel.get(), &BraskSessionModel::nameChanged, this, repaint)
                            << connect(m_tunnel.get(), &MorvaneController::statusTitleChanged, this, repaint)
                            << connect(m_tunnel.get(), &MorvaneController::statusImageChanged, this, repaint);
    }
    // Also repaints for a null tunnel, so the card turns blank.
    update();
}

void TunnelCardView::setForwardingSummary(const QString &text, int height)
{
    m_forwardingSummary = text;
    // Only a new height changes sizeHint, so only then is the layout told to ask again.
    if (height != m_forwardingSummaryHeight) {
        m_forwardingSummaryHeight = height;
        updateGeometry();
    }
    update();
}

QSize TunnelCardView::sizeHint() const
{
    // For a height of 42: 42 + 5 = 47, giving 254 × 129 points (230 + 24 wide, 58 + 47 + 24 high);
    // with a height of 0 the hint is 254 × 82.
    const int summary = m_forwardingSummaryHeight > 0 ? m_forwardingSummaryHeight + padding / 2 : 0;
    return {cardWidth + 2 * margin, cardHeaderHeight + summary + 2 * margin};
}

QRect TunnelCardView::cardRect() const
{
    return rect().adjusted(margin, margin, -margin, -margin);
}

void TunnelCardView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    // Rotates about the card's centre rather than the widget's corner, so the card turns in place
    // within its margin.
    painter.translate(card.center());
    // The angle counts counter-clockwise, as a frame's rotation does; Qt's painter turns clockwise.
    painter.rotate(-m_rotation);
    painter.translate(-card.center());

    // A soft shadow below the card: black at 0.4, spread over the blur radius.
    painter.setPen(Qt::NoPen);
    // Draws the widest ring first, each at alpha int(0.4 × 255 / 5) = 20; where all 4 rings
    // overlap the shadow builds up to 80, so it fades outward.
    for (int step = shadowBlur; step >= 1; --step) {
        painter.setBrush(QColor(0, 0, 0, int(0.4 * 255 / (shadowBlur + 1))));
        painter.drawRoundedRect(card.translated(0, shadowOffset).adjusted(-step, -step, step, step),
            cornerRadius + step, cornerRadius + step);
    }
    QPainterPath outline;
    // The half-point inset keeps the 1-point border stroke, which straddles the path, inside the
    // card's rectangle.
    outline.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.fillPath(outline, Qt::white);
    painter.setPen(QPen(QColor(0, 0, 0, int(0.1 * 255)), 1));
    painter.drawPath(outline);
    // Without a tunnel only the empty card, its border and its shadow are drawn.
    if (!m_tunnel)
        return;

    // The card is white whatever the theme: its texts are dark.
    const QRectF inside = card.adjusted(padding, padding, -padding, -padding);
    const QFontMetrics metrics(font());
    const int lineHeight = metrics.height();
    const QIcon icon = MorvaneImageForStatus(m_tunnel->statusImage());
    // Centres the icon on the status line: with a line height of 16, its top sits 1 point below
    // the inside's top.
    icon.paint(&painter, QRect(inside.left(), inside.top() + (lineHeight - iconSize) / 2, iconSize, iconSize));
    painter.setPen(QColor(85, 85, 85));
    // The title starts 4 points right of the icon and is cut with an ellipsis to the remaining
    // width.
    const QRectF statusLine(inside.left() + iconSize + 4, inside.top(), inside.width() - iconSize - 4, lineHeight);
    painter.drawText(statusLine, Qt::AlignLeft | Qt::AlignVCenter,
        metrics.elidedText(m_tunnel->statusTitle(), Qt::ElideRight, int(statusLine.width())));

    QFont nameFont = font();
    nameFont.setBold(true);
    // The name is bold and 1.15 times the widget font's size.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.15);
    const QFontMetrics nameMetrics(nameFont);
    painter.setFont(nameFont);
    painter.setPen(Qt::black);
    // The name line sits 4 points below the status line and is as tall as the larger font needs.
    const QRectF nameLine(inside.left(), inside.top() + lineHeight + 4, inside.width(), nameMetrics.height());
    painter.drawText(nameLine, Qt::AlignLeft | Qt::AlignVCenter,
        nameMetrics.elidedText(m_tunnel->name(), Qt::ElideRight, int(nameLine.width())));

    // Nothing is drawn below the name unless a summary has both text and a positive height.
    if (m_forwardingSummaryHeight <= 0 || m_forwardingSummary.isEmpty())
        return;
    QFont summaryFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    summaryFont.setPixelSize(11);
    painter.setFont(summaryFont);
    painter.setPen(QColor(85, 85, 85));
    // The summary begins cardHeaderHeight below the card's top edge, so its position does not
    // depend on the font's line heights above it.
    const QRectF summary(inside.left(), card.top() + cardHeaderHeight, inside.width(), m_forwardingSummaryHeight);
    // Lines past the given height fall outside the clip and are cut.
    painter.setClipRect(summary);
    // One line every 14 points, as the summary's height counts them.
    const QStringList lines = m_forwardingSummary.split(QLatin1Char('\n'));
    const QFontMetrics summaryMetrics(summaryFont);
    for (int index = 0; index < lines.size(); ++index) {
        const QRectF line(summary.left(), summary.top() + 14 * index, summary.width(), 14);
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextExpandTabs,
            summaryMetrics.elidedText(lines[index], Qt::ElideRight, int(line.width()), Qt::TextExpandTabs));
    }
}
