#pragma once

#include <QWidget>

class QLabel;
class TvPopover;

// The content of a help popover: the help text, plain and wrapped at a readable width.
class TvPopoverHelperViewController : public QWidget
{
    Q_OBJECT

public:
    explicit TvPopoverHelperViewController(const QString &helpText, QWidget *parent = nullptr);

    QString helpText() const;

    // Opens a help popover with `helpText` at `anchor` (the help button that was pressed).
    static TvPopover *showHelp(QWidget *anchor, const QString &helpText);

private:
    QLabel *m_label;
};
