/*
 * Makes the body of a help popover: a plain, word-wrapped, mouse-selectable label capped at a
 * fixed width. showHelp wraps a new instance in a TvPopover at the anchor and pops it up.
 */
#include "app/toolkit/TvPopoverHelperViewController.h"

#include "app/toolkit/TvPopover.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
// About 45 characters a line at the default font: help texts read as a short paragraph.
constexpr int maximumTextWidth = 320;
} // namespace

TvPopoverHelperViewController::TvPopoverHelperViewController(const QString &helpText, QWidget *parent)
    : QWidget(parent), m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("helpView"));
    m_label->setObjectName(QStringLiteral("helpText"));
    // Plain text keeps a help string containing markup characters from being read as rich text.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setText(helpText);
    m_label->setWordWrap(true);
    m_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_label->setMaximumWidth(maximumTextWidth);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
}

QString TvPopoverHelperViewController::helpText() const
{
    return m_label->text();
}

TvPopover *TvPopoverHelperViewController::showHelp(QWidget *anchor, const QString &helpText)
{
    // The content starts with no parent; the popover's layout reparents it to the popover.
    auto *popover = new TvPopover(anchor, new TvPopoverHelperViewController(helpText));
    popover->popUp();
    return popover;
}
