/*
 * Carries the dragged row numbers in a private mime-data subclass that remembers which delegate
 * made it, so a drop is judged by comparing that pointer rather than by reading the payload.
 * writeRows starts drags, while validateDrop and acceptDrop judge and carry out drops.
 * moveObjectsInArrangedObjectsFromIndexes rewrites the model's tunnel list through
 * RkMoveObjectsFromIndexes and hands it to the store callback. Both drags and drops are refused
 * while the model shows fewer rows than the store holds.
 */
#include "app/mainwindow/RkDnDTableViewDelegate.h"

#include "app/mainwindow/RkArrangedObjectsMove.h"
#include "app/mainwindow/TunnelTableModel.h"

#include <QAbstractItemView>
#include <QCborArray>
#include <QCborValue>
#include <QItemSelectionModel>
#include <QMimeData>

namespace {

// The dragged rows, and which table they came from. A drag within the process hands its drop this very
// object, so the origin tells this table's drags from everyone else's; data from outside the process is
// a plain QMimeData and never passes.
class RkDnDRows : public QMimeData
{
    Q_OBJECT

public:
    RkDnDRows(const RkDnDTableViewDelegate *origin, QList<int> rows) : m_origin(origin), m_rows(std::move(rows))
    {
        QCborArray list;
        for (const int row : m_rows)
            list.append(row);
        // The rows are also written as CBOR under PasteboardType; nothing here reads them back.
        setData(RkDnDTableViewDelegate::PasteboardType, QCborValue(list).toCbor());
    }

    const RkDnDTableViewDelegate *origin() const { return m_origin; }
    const QList<int> &rows() const { return m_rows; }

private:
    const RkDnDTableViewDelegate *m_origin;
    QList<int> m_rows;
};

} // namespace

RkDnDTableViewDelegate::RkDnDTableViewDelegate(
    TunnelTableModel *arrayController, StoredCount storedCount, StoreOrder storeOrder, QObject *parent)
    : QObject(parent),
      m_arrayController(arrayController),
      m_storedCount(std::move(storedCount)),
      m_storeOrder(std::move(storeOrder))
{
    m_arrayController->setDragAndDrop(this);
}

void RkDnDTableViewDelegate::setTableView(QAbstractItemView *tableView)
{
    m_tableView = tableView;
    tableView->setDragEnabled(true);
    tableView->setAcceptDrops(true);
    tableView->setDropIndicatorShown(true);
    // Drops go between rows rather than onto them, and a plain drag moves.
    tableView->setDragDropOverwriteMode(false);
    tableView->setDragDropMode(QAbstractItemView::DragDrop);
    tableView->setDefaultDropAction(Qt::MoveAction);
    // Until this runs, writeRows refuses every drag, since m_draggingEnabled starts false.
    m_draggingEnabled = true;
}

bool RkDnDTableViewDelegate::showsWholeList() const
{
    // Equal counts are taken as no search narrowing the table: with 10 stored and 3 shown, drags
    // and drops are refused.
    return m_arrayController->rowCount() == m_storedCount();
}

QMimeData *RkDnDTableViewDelegate::writeRows(const QList<int> &rows) const
{
    if (!showsWholeList() || !m_draggingEnabled || rows.isEmpty())
        return nullptr;
    return new RkDnDRows(this, rows);
}

QList<int> RkDnDTableViewDelegate::draggedRows(const QMimeData *data) const
{
    // The cast succeeds only on an object made by some delegate's writeRows in this process, and
    // the origin check narrows that to this one.
    const auto *rows = qobject_cast<const RkDnDRows *>(data);
    if (!rows || rows->origin() != this)
        return {};
    return rows->rows();
}

bool RkDnDTableViewDelegate::validateDrop(const QMimeData *data, int action) const
{
    if (!showsWholeList())
        return false;
    const bool moveOrCopy = action == Qt::MoveAction || action == Qt::CopyAction;
    return moveOrCopy && !draggedRows(data).isEmpty();
}

bool RkDnDTableViewDelegate::acceptDrop(const QMimeData *data, int action, int row, const QModelIndex &parent)
{
    if (!validateDrop(data, action))
        return false;
    QList<int> rows = draggedRows(data);
    const int count = m_arrayController->rowCount();
    // Out-of-range and repeated rows are dropped and the rest sorted, so the count used for the
    // selection below matches what RkMoveObjectsFromIndexes really moves.
    rows.removeIf([count](int dragged) { return dragged < 0 || dragged >= count; });
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.isEmpty())
        return false;
    // Onto a row: above it. Nowhere in particular (below the last row): the end.
    if (parent.isValid())
        row = parent.row();
    else if (row < 0)
        row = m_arrayController->rowCount();
    // Tunnels are never copied: a copy drag moves them as well.
    moveObjectsInArrangedObjectsFromIndexes(rows, row);
    // Rows {1, 4} dropped at row 6 in 8 rows give 6 - 2 = 4: the list becomes 0,2,3,5,1,4,6,7, and
    // the moved rows sit at 4 and 5.
    const int first = row - RkRowsAboveRow(row, rows);

    if (m_tableView && m_tableView->selectionModel()) {
        QItemSelection moved;
        const int last = first + int(rows.size()) - 1;
        moved.select(
            m_arrayController->index(first, 0), m_arrayController->index(last, m_arrayController->columnCount() - 1));
        // All columns of the moved rows replace the old selection; the current index goes to the
        // last moved row without changing the selection.
        m_tableView->selectionModel()->select(moved, QItemSelectionModel::ClearAndSelect);
        m_tableView->selectionModel()->setCurrentIndex(
            m_arrayController->index(last, 0), QItemSelectionModel::NoUpdate);
    }
    return true;
}

void RkDnDTableViewDelegate::moveObjectsInArrangedObjectsFromIndexes(const QList<int> &indexes, int insertionIndex)
{
    // The whole list is copied, rearranged and written back in one step.
    QList<Tunnel> arranged = m_arrayController->tunnels();
    RkMoveObjectsFromIndexes(arranged, indexes, insertionIndex);
    m_arrayController->setTunnels(arranged);
    // The check runs after setTunnels, and an empty StoreOrder is skipped.
    if (showsWholeList() && m_storeOrder)
        m_storeOrder(arranged);
}

#include "RkDnDTableViewDelegate.moc"
