/*
 * Draws the search result bar and animates it through two int properties. barHeight sizes the
 * widget and shows or hides it; leadingDistance is the text's x position. popUp and closeBar only
 * request values through animate, which records the target and runs a QPropertyAnimation from the
 * current value. The setters call placeChildren on every step, laying out the icon, text and
 * button from the bar's bottom edge.
 */
#include "app/mainwindow/TvSaveSearchBar.h"

#include "app/toolkit/MorvaneImages.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>

namespace {
// Side of the smart group icon in pixels; placeChildren also uses it to centre the icon
// vertically.
constexpr int iconSize = 16;
// The platform's default for a layout change: short enough not to hold up typing.
constexpr int animationMs = 200;
// Gap between the button and the right edge, and between the text and the button.
constexpr int trailingMargin = 8;
} // namespace

TvSaveSearchBar::TvSaveSearchBar(QWidget *parent)
    : QWidget(parent),
      m_icon(new QLabel(this)),
      m_text(new QLabel(this)),
      m_button(new QPushButton(this)),
      m_deleteAction(new QAction(QStringLiteral("Delete Smart Group…"), this)),
      m_heightAnimation(new QPropertyAnimation(this, "barHeight", this)),
      m_leadingAnimation(new QPropertyAnimation(this, "leadingDistance", this))
{
    setObjectName(QStringLiteral("saveSearchView"));
    m_icon->setObjectName(QStringLiteral("smartGroupIcon"));
    m_text->setObjectName(QStringLiteral("saveSearchToolbarTextField"));
    m_button->setObjectName(QStringLiteral("saveSearchButton"));
    m_text->setTextFormat(Qt::PlainText);
    m_icon->setPixmap(MorvaneImageNamed(MorvaneImage::SmartGroup).pixmap(iconSize, iconSize));
    m_icon->setFixedSize(iconSize, iconSize);
    m_icon->setVisible(false);
    m_button->setText(QCoreApplication::translate("MainWindowController", "Save"));
    m_button->setFocusPolicy(Qt::TabFocus);
    for (QPropertyAnimation *animation : {m_heightAnimation, m_leadingAnimation}) {
        animation->setDuration(animationMs);
        animation->setEasingCurve(QEasingCurve::InOutQuad);
    }
    connect(m_button, &QPushButton::clicked, this, &TvSaveSearchBar::saveSearchButtonClicked);
    m_deleteAction->setObjectName(QStringLiteral("deleteSmartGroup"));
    m_deleteAction->setVisible(false);
    addAction(m_deleteAction);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_deleteAction, &QAction::triggered, this, &TvSaveSearchBar::deleteSmartGroupRequested);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Starts closed: zero height, so the widget is hidden.
    setBarHeight(0);
}

QString TvSaveSearchBar::resultText(qsizetype shownTunnels)
{
    // For 0, 1 and 5 shown tunnels this gives "Sorry, no tunnel matched.", "1 tunnel found" and "5
    // tunnels found".
    if (shownTunnels == 0)
        return QStringLiteral("Sorry, no tunnel matched.");
    if (shownTunnels == 1)
        return QStringLiteral("1 tunnel found");
    return QStringLiteral("%1 tunnels found").arg(shownTunnels);
}

void TvSaveSearchBar::popUp(qsizetype shownTunnels, const std::optional<QString> &smartGroupName)
{
    m_text->setText(smartGroupName.value_or(resultText(shownTunnels)));
    if (smartGroupName) {
        m_button->setText(QCoreApplication::translate("MainWindowController", "Edit"));
        m_icon->setVisible(true);
        m_deleteAction->setVisible(true);
        // The text moves right to make room for the icon. With an icon hint 16 pixels wide, the
        // leading distance animates from 11 to 16 + 19 = 35.
        animate(m_leadingAnimation, m_icon->sizeHint().width() + IconLeadingExtra, m_targetLeading);
    } else {
        m_button->setText(QCoreApplication::translate("MainWindowController", "Save"));
        m_icon->setVisible(false);
        m_deleteAction->setVisible(false);
        animate(m_leadingAnimation, PlainLeading, m_targetLeading);
    }
    // Tall enough for the text or the button, whichever needs more.
    const int height = qMax(m_text->sizeHint().height(), m_button->sizeHint().height()) + 10;
    // A height animation already heading to this value is left running rather than restarted.
    if (height != m_targetHeight)
        animate(m_heightAnimation, height, m_targetHeight);
    // Placed at once, because the text and button hints may have changed even when nothing
    // animates.
    placeChildren();
}

void TvSaveSearchBar::closeBar(bool animated)
{
    if (animated) {
        animate(m_heightAnimation, 0, m_targetHeight);
        animate(m_leadingAnimation, PlainLeading, m_targetLeading);
        return;
    }
    // Stopped first, so a running animation cannot write an older value over the ones set below.
    m_heightAnimation->stop();
    m_leadingAnimation->stop();
    m_targetHeight = 0;
    m_targetLeading = PlainLeading;
    setBarHeight(0);
    setLeadingDistance(PlainLeading);
}

bool TvSaveSearchBar::showsSmartGroup() const
{
    // Uses isHidden rather than isVisible, so the answer holds while the bar itself is hidden.
    return !m_icon->isHidden();
}

bool TvSaveSearchBar::isSettled() const
{
    return m_barHeight == m_targetHeight && m_leading == m_targetLeading;
}

void TvSaveSearchBar::animate(QPropertyAnimation *animation, int to, int &target)
{
    // The target is recorded even when no animation is needed, so isOpen and isSettled reflect the
    // latest request at once.
    target = to;
    animation->stop();
    // Starting from the current value lets a reversed request, such as closing mid-opening,
    // continue from where the bar is instead of jumping.
    const int from = animation == m_heightAnimation ? m_barHeight : m_leading;
    if (from == to)
        return;
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->start();
}

void TvSaveSearchBar::setBarHeight(int height)
{
    m_barHeight = height;
    setFixedHeight(height);
    // A closed bar takes no room and no keyboard focus.
    setVisible(height > 0);
}

void TvSaveSearchBar::setLeadingDistance(int leading)
{
    m_leading = leading;
    placeChildren();
}

QSize TvSaveSearchBar::sizeHint() const
{
    return {m_text->sizeHint().width() + m_button->sizeHint().width() + 60, m_barHeight};
}

QSize TvSaveSearchBar::minimumSizeHint() const
{
    // A zero width lets the layout squeeze the bar; placeChildren clamps the text width.
    return {0, m_barHeight};
}

void TvSaveSearchBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChildren();
}

void TvSaveSearchBar::placeChildren()
{
    // Laid out from the bottom edge, so the contents slide in with the bar as it opens.
    const int full = qMax(m_text->sizeHint().height(), m_button->sizeHint().height()) + 10;
    // While the bar is partly open, top is negative and the upper part of the contents lies above
    // the widget, clipped. With a full height of 40 and a bar height of 10, top is -30.
    const int top = m_barHeight - full;
    const QSize button = m_button->sizeHint();
    m_button->setGeometry(
        width() - trailingMargin - button.width(), top + (full - button.height()) / 2, button.width(), button.height());
    m_icon->move(PlainLeading, top + (full - iconSize) / 2);
    const QSize text = m_text->sizeHint();
    m_text->setGeometry(m_leading, top + (full - text.height()) / 2,
        qMax(0, m_button->x() - m_leading - trailingMargin), text.height());
}

void TvSaveSearchBar::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    // Fills with the palette's alternate base color, then draws a one-pixel line along the bottom
    // edge.
    painter.fillRect(rect(), palette().color(QPalette::AlternateBase));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, height() - 1, width(), height() - 1);
}
