#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class MorvaneController;
class QAbstractItemView;
class QMimeData;
class QModelIndex;
class TunnelTableModel;

// Reordering the tunnel table by dragging its rows. Drags start only in this table and drops are taken
// only from it (a drag from anywhere else, this process or another, is refused). Rows dropped move into
// the gap where they were dropped, next to each other and in their old order, and are selected; a drop
// onto a row counts as a drop above it, and one below the last row as a drop at the end. A copy drag
// moves too: tunnels are never duplicated by dragging.
//
// Only the whole list can be reordered: while a search narrows the table nothing is dragged or dropped,
// and the new order is stored only when the table still shows every stored tunnel, so a partial list
// never replaces the stored one.
class RkDnDTableViewDelegate : public QObject
{
    Q_OBJECT

public:
    using Tunnel = std::shared_ptr<MorvaneController>;
    // How many tunnels the store holds; and how it takes a new order of all of them.
    using StoredCount = std::function<int()>;
    using StoreOrder = std::function<void(const QList<Tunnel> &tunnels)>;

    static inline const QString PasteboardType = QStringLiteral("com.tarvick.RkDnDArrayController");

    RkDnDTableViewDelegate(
        TunnelTableModel *arrayController, StoredCount storedCount, StoreOrder storeOrder, QObject *parent = nullptr);

    // The table whose rows are dragged, for the selection after a drop; dragging is enabled with it.
    void setTableView(QAbstractItemView *tableView);

    bool draggingEnabled() const { return m_draggingEnabled; }
    void setDraggingEnabled(bool enabled) { m_draggingEnabled = enabled; }

    // The table shows every stored tunnel.
    bool showsWholeList() const;

    // A drag of `rows` starts: its data, or none when no drag may start.
    QMimeData *writeRows(const QList<int> &rows) const;
    // Whether a drag of `data` may drop here.
    bool validateDrop(const QMimeData *data, int action) const;
    // Drops `data` into the gap before `row` (-1 below the last row; a valid `parent` is the row dropped
    // onto). Answers whether the drop was taken.
    bool acceptDrop(const QMimeData *data, int action, int row, const QModelIndex &parent);

    bool tableObjectsSupportCopying() const { return false; }
    // Moves the rows at `indexes` into the gap before `insertionIndex`, then stores the order when the
    // table still shows every stored tunnel.
    void moveObjectsInArrangedObjectsFromIndexes(const QList<int> &indexes, int insertionIndex);

private:
    QList<int> draggedRows(const QMimeData *data) const;

    TunnelTableModel *m_arrayController;
    StoredCount m_storedCount;
    StoreOrder m_storeOrder;
    QPointer<QAbstractItemView> m_tableView;
    bool m_draggingEnabled = false;
};
