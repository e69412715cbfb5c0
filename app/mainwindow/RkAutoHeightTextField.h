#pragma once

#include <QLabel>

// A text field that, when it wraps its text, asks for exactly the height its text needs at the width it
// has now, so it grows and shrinks with the text. Without wrapping it sizes like any label.
class RkAutoHeightTextField : public QLabel
{
    Q_OBJECT

public:
    explicit RkAutoHeightTextField(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
};
