/*
 * Provides a disclosure section: a checkable tool button above the disclosed view. The button's
 * checked state is the only record of whether the section is open, and setDisclosed keeps the
 * arrow and the view's visibility in step with that state.
 */
#include "app/sheet/TvDisclosureOptionView.h"

#include <QToolButton>
#include <QVBoxLayout>

TvDisclosureOptionView::TvDisclosureOptionView(const QString &title, QWidget *disclosedView, QWidget *parent)
    : QWidget(parent), m_button(new QToolButton(this)), m_disclosedView(disclosedView)
{
    m_button->setObjectName(QStringLiteral("disclosureButton"));
    m_button->setText(title);
    m_button->setCheckable(true);
    m_button->setAutoRaise(true);
    m_button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_button, 0, Qt::AlignLeft);
    layout->addWidget(m_disclosedView);
    // setChecked with an unchanged value emits no toggled signal, so setDisclosed and this
    // connection do not loop.
    connect(m_button, &QToolButton::toggled, this, &TvDisclosureOptionView::setDisclosed);
    // The button starts unchecked, so toggled would never fire for the initial state; calling
    // setDisclosed here sets the arrow and hides the view.
    setDisclosed(false);
}

bool TvDisclosureOptionView::isDisclosed() const
{
    return m_button->isChecked();
}

void TvDisclosureOptionView::setDisclosed(bool disclosed)
{
    m_button->setChecked(disclosed);
    m_button->setArrowType(disclosed ? Qt::DownArrow : Qt::RightArrow);
    m_disclosedView->setVisible(disclosed);
}
