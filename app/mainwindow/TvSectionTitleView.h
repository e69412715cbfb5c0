#pragma once

#include <QWidget>

class QLabel;

// A section's title inside a menu ("Recent Searches", "Smart Groups"): small, bold, not choosable.
class TvSectionTitleView : public QWidget
{
    Q_OBJECT

public:
    explicit TvSectionTitleView(const QString &title, QWidget *parent = nullptr);

    QLabel *sectionTitle() const { return m_sectionTitle; }

private:
    QLabel *m_sectionTitle;
};
