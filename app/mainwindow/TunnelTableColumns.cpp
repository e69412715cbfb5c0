#include "app/mainwindow/TunnelTableColumns.h"

#include "app/mainwindow/TunnelTableModel.h"

#include <QEvent>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>

namespace {

// Points at 96 dpi: the widths a first launch starts from, before the table's own width is shared out.
constexpr int InitialNameWidth = 150;
constexpr int InitialServerWidth = 150;
constexpr int InitialStatusWidth = 110;

} // namespace

TunnelTableColumns::TunnelTableColumns(QTableView *table)
    : QObject(table), m_table(table), m_viewport(table->viewport())
{
    QHeaderView *header = m_table->horizontalHeader();
    // The last column would otherwise take every gained pixel itself.
    header->setStretchLastSection(false);
    for (const int column :
        {TunnelTableModel::NameColumn, TunnelTableModel::ServerColumn, TunnelTableModel::StatusColumn})
        header->setSectionResizeMode(column, QHeaderView::Interactive);
    header->resizeSection(TunnelTableModel::NameColumn, InitialNameWidth);
    header->resizeSection(TunnelTableModel::ServerColumn, InitialServerWidth);
    header->resizeSection(TunnelTableModel::StatusColumn, InitialStatusWidth);
    m_viewport->installEventFilter(this);
}

QByteArray TunnelTableColumns::saveState() const
{
    return m_table->horizontalHeader()->saveState();
}

void TunnelTableColumns::restoreState(const QByteArray &state)
{
    if (state.isEmpty())
        return;
    QHeaderView *header = m_table->horizontalHeader();
    const QByteArray before = header->saveState();
    if (!header->restoreState(state) || header->count() != TunnelTableModel::ColumnCount)
        header->restoreState(before);
    // A state from another version may carry other modes; the sharing out needs these.
    header->setStretchLastSection(false);
    for (int column = 0; column < header->count(); ++column)
        header->setSectionResizeMode(column, QHeaderView::Interactive);
    fitToWidth();
}

bool TunnelTableColumns::eventFilter(QObject *watched, QEvent *event)
{
    // The viewport, not the table: the filter also sees the viewport's last events while the table is
    // being destroyed.
    if (watched == m_viewport && event->type() == QEvent::Resize)
        fitToWidth();
    return QObject::eventFilter(watched, event);
}

void TunnelTableColumns::fitToWidth()
{
    QHeaderView *header = m_table->horizontalHeader();
    if (header->count() != TunnelTableModel::ColumnCount)
        return;
    const int available = m_table->viewport()->width();
    const int name = header->sectionSize(TunnelTableModel::NameColumn);
    const int server = header->sectionSize(TunnelTableModel::ServerColumn);
    const int status = header->sectionSize(TunnelTableModel::StatusColumn);
    const int difference = available - (name + server + status);
    if (available <= 0 || difference == 0 || name + server <= 0)
        return;
    const int nameShare = int(qint64(difference) * name / (name + server));
    header->resizeSection(TunnelTableModel::NameColumn, std::max(MinimumTextWidth, name + nameShare));
    header->resizeSection(TunnelTableModel::ServerColumn, std::max(MinimumTextWidth, server + difference - nameShare));
}
