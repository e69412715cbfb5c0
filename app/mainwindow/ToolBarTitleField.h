#pragma once

#include <QLabel>

// The window's title in its tool bar. As with a title bar, a double click minimises the window; single
// clicks do nothing and go no further.
class ToolBarTitleField : public QLabel
{
    Q_OBJECT

public:
    explicit ToolBarTitleField(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};
