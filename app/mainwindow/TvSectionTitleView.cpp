/*
 * Builds a menu section's title row: one plain-text label in a horizontal layout, bold, at 85% of
 * the inherited point size and in the placeholder colour.
 */
#include "app/mainwindow/TvSectionTitleView.h"

#include <QHBoxLayout>
#include <QLabel>

TvSectionTitleView::TvSectionTitleView(const QString &title, QWidget *parent)
    : QWidget(parent), m_sectionTitle(new QLabel(this))
{
    setObjectName(QStringLiteral("sectionTitleView"));
    m_sectionTitle->setObjectName(QStringLiteral("sectionTitle"));
    // Plain text, so a title holding markup characters shows them as typed.
    m_sectionTitle->setTextFormat(Qt::PlainText);
    m_sectionTitle->setText(title);
    QFont font = m_sectionTitle->font();
    font.setBold(true);
    // For an inherited 13-point font this gives 11.05 points.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    m_sectionTitle->setFont(font);
    m_sectionTitle->setForegroundRole(QPalette::PlaceholderText);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 2);
    layout->addWidget(m_sectionTitle);
}
