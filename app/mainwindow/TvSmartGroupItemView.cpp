/*
 * Draws one smart group's row in a menu and keeps its colours in step with whether the row is
 * highlighted. A row is highlighted by one of two things: the hover flag that enterEvent and
 * leaveEvent set, or the parent QMenu's active action when that action's default widget is this
 * row. updateColours recolours the icon and labels for the current state and records that state in
 * a property. paintEvent compares the property with the live state to catch highlight moves made
 * by the keyboard. A left-button release inside the row hands its search text to the delegate.
 */
#include "app/mainwindow/TvSmartGroupItemView.h"

#include "app/mainwindow/TvSmartGroupItemViewDelegate.h"
#include "app/toolkit/MorvaneImages.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {
constexpr int iconSize = 16;
} // namespace

TvSmartGroupItemView::TvSmartGroupItemView(QWidget *parent)
    : QWidget(parent),
      m_smartGroupIcon(new QLabel(this)),
      m_smartGroupName(new QLabel(this)),
      m_searchText(new QLabel(this)),
      m_hitCountIndicator(new QLabel(this))
{
    setObjectName(QStringLiteral("smartGroupItemView"));
    // Has Qt repaint the row as the mouse enters and leaves it.
    setAttribute(Qt::WA_Hover);
    m_smartGroupIcon->setObjectName(QStringLiteral("smartGroupIcon"));
    m_smartGroupIcon->setFixedSize(iconSize, iconSize);
    m_smartGroupName->setObjectName(QStringLiteral("smartGroupName"));
    m_searchText->setObjectName(QStringLiteral("searchText"));
    m_hitCountIndicator->setObjectName(QStringLiteral("hitCountIndicator"));
    // Plain text keeps group names and search texts that contain markup from being rendered as
    // rich text.
    for (QLabel *label : {m_smartGroupName, m_searchText, m_hitCountIndicator})
        label->setTextFormat(Qt::PlainText);
    QFont small = m_searchText->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    m_searchText->setFont(small);

    // A rounded count badge, as a list's count column shows it.
    m_hitCountIndicator->setAlignment(Qt::AlignCenter);
    // The badge is never narrower than 22 px, so a one-digit count still shows as a rounded pill
    // and not a circle squeezed round the digit.
    m_hitCountIndicator->setMinimumWidth(22);
    m_hitCountIndicator->setStyleSheet(
        QStringLiteral("QLabel#hitCountIndicator { background: palette(mid); color: palette(base); border-radius: 8px;"
                       " padding: 0px 6px; font-weight: bold; }"));
    // The badge stays hidden until a caller sets a count and shows it; the search field's
    // controller does so for every row it builds.
    m_hitCountIndicator->setVisible(false);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(m_smartGroupName);
    texts->addWidget(m_searchText);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 3, 10, 3);
    layout->setSpacing(8);
    layout->addWidget(m_smartGroupIcon);
    layout->addLayout(texts, 1);
    layout->addWidget(m_hitCountIndicator);
    updateColours();
}

// Hover wins. Otherwise the row is highlighted only when its parent is a QMenu whose active action
// is a QWidgetAction with this row as its default widget, so a row outside a menu is highlighted
// only under the mouse.
bool TvSmartGroupItemView::isHighlighted() const
{
    if (m_hovered)
        return true;
    const auto *menu = qobject_cast<const QMenu *>(parentWidget());
    const auto *active = menu ? qobject_cast<const QWidgetAction *>(menu->activeAction()) : nullptr;
    return active && active->defaultWidget() == this;
}

void TvSmartGroupItemView::updateColours()
{
    const bool highlighted = isHighlighted();
    const QColor ink = palette().color(highlighted ? QPalette::HighlightedText : QPalette::WindowText);
    // The icon is regenerated at 16×16 from a template tinted with the same ink as the name, so it
    // matches the text in both states.
    m_smartGroupIcon->setPixmap(MorvaneTemplateImage(MorvaneImage::SmartGroup, ink).pixmap(iconSize, iconSize));
    m_smartGroupName->setForegroundRole(highlighted ? QPalette::HighlightedText : QPalette::WindowText);
    m_searchText->setForegroundRole(highlighted ? QPalette::HighlightedText : QPalette::PlaceholderText);
    // Records the state the colours now show; paintEvent reads it back to tell whether they are
    // stale.
    setProperty("shownHighlighted", highlighted);
}

void TvSmartGroupItemView::paintEvent(QPaintEvent *event)
{
    // The menu moves its highlight by keyboard without telling its rows: catch up when painted.
    if (property("shownHighlighted").toBool() != isHighlighted())
        updateColours();
    // The exposed area is filled with the highlight colour before the base paint runs, and the
    // child labels then draw over it in their own paint events.
    if (isHighlighted()) {
        QPainter painter(this);
        painter.fillRect(event->rect(), palette().color(QPalette::Highlight));
    }
    QWidget::paintEvent(event);
}

void TvSmartGroupItemView::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    updateColours();
    // A repaint is needed because the highlight background exists only in paintEvent.
    update();
    QWidget::enterEvent(event);
}

void TvSmartGroupItemView::leaveEvent(QEvent *event)
{
    m_hovered = false;
    updateColours();
    update();
    QWidget::leaveEvent(event);
}

void TvSmartGroupItemView::mouseReleaseEvent(QMouseEvent *event)
{
    // Only a left release that ends inside the row, with a delegate set, picks the group. A press
    // dragged off the row, or any other button, falls through to the base class. The text passed
    // on is the search text the row shows.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_delegate) {
        event->accept();
        m_delegate->updateSearchFieldNTrigerSearch(m_searchText->text());
        return;
    }
    QWidget::mouseReleaseEvent(event);
}
