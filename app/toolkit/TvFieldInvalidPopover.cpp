/*
 * Shows the message in a plain-text label, so markup shows as typed, inside a TvPopover at the
 * anchor, pops it up and returns it.
 */
#include "app/toolkit/TvFieldInvalidPopover.h"

#include "app/toolkit/TvPopover.h"

#include <QLabel>

TvPopover *TvShowFieldInvalidPopover(QWidget *anchor, const QString &message)
{
    auto *title = new QLabel(message);
    title->setObjectName(QStringLiteral("fieldInvalidTitle"));
    title->setTextFormat(Qt::PlainText);
    auto *popover = new TvPopover(anchor, title);
    popover->setObjectName(QStringLiteral("fieldInvalidPopover"));
    popover->popUp();
    return popover;
}
