/*
 * Creates a flat, auto-raised QToolButton as a child of parent, which owns it, with the given
 * object name, text and tool tip.
 */
#include "app/toolkit/TvBarButton.h"

#include <QToolButton>

QToolButton *TvBarButton(const QString &objectName, const QString &text, const QString &toolTip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setText(text);
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    return button;
}
