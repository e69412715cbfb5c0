#include "app/mainwindow/RkAutoHeightTextField.h"

#include <QResizeEvent>

RkAutoHeightTextField::RkAutoHeightTextField(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

QSize RkAutoHeightTextField::sizeHint() const
{
    if (!wordWrap())
        return QLabel::sizeHint();
    return QSize(width(), heightForWidth(width()));
}

QSize RkAutoHeightTextField::minimumSizeHint() const
{
    if (!wordWrap())
        return QLabel::minimumSizeHint();
    return QSize(QLabel::minimumSizeHint().width(), heightForWidth(width()));
}

void RkAutoHeightTextField::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // The height wanted follows the width: a new width is a new hint for the layout.
    if (wordWrap() && event->size().width() != event->oldSize().width())
        updateGeometry();
}
