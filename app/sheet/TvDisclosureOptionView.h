#pragma once

#include <QWidget>

class QToolButton;

// A titled part of a window whose contents can be shown or folded away by a click on its title.
class TvDisclosureOptionView : public QWidget
{
    Q_OBJECT

public:
    // Takes `disclosedView` over; it starts folded away.
    TvDisclosureOptionView(const QString &title, QWidget *disclosedView, QWidget *parent = nullptr);

    QWidget *disclosedView() const { return m_disclosedView; }
    QToolButton *disclosureButton() const { return m_button; }

    bool isDisclosed() const;
    void setDisclosed(bool disclosed);

private:
    QToolButton *m_button;
    QWidget *m_disclosedView;
};
