/*
 * Shows a content widget in a Qt::Popup frame tied to an anchor widget. popUp sizes the frame to
 * its content and moves it to where placement says, which works only on rectangles. hideEvent
 * turns each hide into the closed signal, and WA_DeleteOnClose deletes the frame once it closes.
 */
#include "app/toolkit/TvPopover.h"

#include <QScreen>
#include <QVBoxLayout>

namespace {
// Room between the anchor and the popover.
constexpr int gap = 4;
} // namespace

TvPopover::TvPopover(QWidget *anchor, QWidget *content)
    : QFrame(anchor, Qt::Popup), m_anchor(anchor), m_content(content)
{
    setObjectName(QStringLiteral("popover"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->addWidget(content);
}

QPoint TvPopover::placement(const QRect &anchor, const QSize &size, const QRect &available)
{
    int x = anchor.x() + anchor.width() / 2 - size.width() / 2;
    int y = anchor.bottom() + 1 + gap;
    // Example: an anchor on rows 700–719, a popover 80 high and an area ending at row 767. Below,
    // it would start at 724 and end past 767. Above, 700 − 4 − 80 = 616 fits, so y becomes 616.
    if (y + size.height() > available.bottom() + 1 && anchor.top() - gap - size.height() >= available.top())
        y = anchor.top() - gap - size.height();
    x = qBound(available.left(), x, qMax(available.left(), available.right() + 1 - size.width()));
    y = qBound(available.top(), y, qMax(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

void TvPopover::popUp()
{
    adjustSize();
    if (m_anchor) {
        const QRect anchorRect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size());
        QScreen *screen = m_anchor->screen();
        const QRect available = screen ? screen->availableGeometry() : anchorRect.adjusted(-2000, -2000, 2000, 2000);
        move(placement(anchorRect, size(), available));
    }
    show();
}

void TvPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    Q_EMIT closed();
}
