/*
 * Accepts presses so they stop at the title, and minimises the window on a double click.
 */
#include "app/mainwindow/ToolBarTitleField.h"

#include <QMouseEvent>

ToolBarTitleField::ToolBarTitleField(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void ToolBarTitleField::mousePressEvent(QMouseEvent *event)
{
    event->accept();
}

void ToolBarTitleField::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    window()->showMinimized();
}
