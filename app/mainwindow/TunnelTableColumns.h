#pragma once

#include <QByteArray>
#include <QObject>

class QTableView;
class QWidget;

// The widths of the tunnel table's columns. What the table gains or loses in width goes to the Name and
// Server columns, in proportion to their widths, so that widening the window shows more of a tunnel's
// name and server; the Status column keeps the width it has. Every column stays resizable by hand, and
// the widths can be kept across launches (saveState / restoreState).
class TunnelTableColumns : public QObject
{
public:
    // Narrower than this, a Name or Server column is not made by a shrinking window.
    static constexpr int MinimumTextWidth = 60;

    explicit TunnelTableColumns(QTableView *table);

    QByteArray saveState() const;
    // Widths saved earlier; anything that is not such a state leaves the columns as they are.
    void restoreState(const QByteArray &state);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Hands the difference between the viewport's width and the columns' to Name and Server.
    void fitToWidth();

    QTableView *m_table;
    QWidget *m_viewport;
};
