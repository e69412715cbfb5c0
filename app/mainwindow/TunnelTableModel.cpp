/*
 * Presents a list of shared tunnel controllers as a three-column Qt table model, one row per
 * tunnel in list order. setTunnels is the only way the content changes. It either moves persistent
 * indexes for a reordering, or resets the model and rewires the change signals. follow connects
 * each shown controller so that any of its status, name or server signals repaints the whole row
 * through rowChanged. For drag and drop, the model only sets flags and passes encoding and drop
 * decisions to the optional delegate in m_dragAndDrop.
 */
#include "app/mainwindow/TunnelTableModel.h"

#include "app/mainwindow/RkDnDTableViewDelegate.h"
#include "app/toolkit/MorvaneImages.h"
#include "forwarding/MorvaneController.h"
#include "platform/widgets/TvToolTip.h"

#include <QMimeData>

#include <set>

TunnelTableModel::TunnelTableModel(QObject *parent) : QAbstractTableModel(parent) { }

TunnelTableModel::~TunnelTableModel() = default;

void TunnelTableModel::setDragAndDrop(RkDnDTableViewDelegate *delegate)
{
    m_dragAndDrop = delegate;
}

void TunnelTableModel::setTunnels(const QList<Tunnel> &tunnels)
{
    // The lists compare tunnel pointers element by element, so repeating the current list emits
    // nothing and leaves the view's selection and scroll position alone.
    if (tunnels == m_tunnels)
        return;
    // Comparing pointer sets ignores order, which tells a reorder from new content; the size check
    // rules out lists holding the same tunnels a different number of times.
    const std::set<const MorvaneController *> before = [this] {
        std::set<const MorvaneController *> shown;
        for (const Tunnel &tunnel : m_tunnels)
            shown.insert(tunnel.get());
        return shown;
    }();
    std::set<const MorvaneController *> after;
    for (const Tunnel &tunnel : tunnels)
        after.insert(tunnel.get());

    if (before == after && tunnels.size() == m_tunnels.size()) {
        // A new order of the same tunnels: each keeps its selection and current state.
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Each persistent index (selection, current item) moves to the row where its tunnel now
        // sits. The old list is still read here, so m_tunnels is replaced only afterwards. With
        // rows A, B, C reordered to C, A, B, an index on row 0 (A) moves to row 1.
        const QModelIndexList old = persistentIndexList();
        QModelIndexList moved;
        for (const QModelIndex &index : old) {
            const int row = int(tunnels.indexOf(m_tunnels.value(index.row())));
            moved << (row < 0 ? QModelIndex() : createIndex(row, index.column()));
        }
        // The connections made by follow stay in place on this path, since the same controllers
        // are still shown.
        m_tunnels = tunnels;
        changePersistentIndexList(old, moved);
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        return;
    }

    // Old controllers are disconnected before the list is replaced, so a tunnel no longer shown
    // cannot trigger rowChanged, and each new one is followed once.
    beginResetModel();
    for (const Tunnel &tunnel : m_tunnels)
        disconnect(tunnel.get(), nullptr, this, nullptr);
    m_tunnels = tunnels;
    for (const Tunnel &tunnel : m_tunnels)
        follow(tunnel);
    endResetModel();
}

void TunnelTableModel::follow(const Tunnel &tunnel)
{
    MorvaneController *raw = tunnel.get();
    // Captures the controller rather than its row, because rows shift on reorder; rowChanged looks
    // the row up again when the signal fires.
    const auto changed = [this, raw] { rowChanged(raw); };
    connect(raw, &MorvaneController::statusImageChanged, this, changed);
    connect(raw, &MorvaneController::statusSummaryChanged, this, changed);
    connect(raw, &MorvaneController::statusDetailsChanged, this, changed);
    connect(raw, &MorvaneController::nameChanged, this, changed);
    connect(raw, &MorvaneController::ssh_userChanged, this, changed);
    connect(raw, &MorvaneController::sshHostNotationChanged, this, changed);
    connect(raw, &MorvaneController::ssh_hostChanged, this, changed);
    connect(raw, &MorvaneController::ssh_portChanged, this, changed);
}

void TunnelTableModel::rowChanged(const MorvaneController *tunnel)
{
    // A controller that has left the list yields -1, and nothing is emitted.
    const int row = rowOf(tunnel);
    if (row >= 0)
        Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

TunnelTableModel::Tunnel TunnelTableModel::tunnelAt(int row) const
{
    // Out of range, QList::value gives an empty pointer, which data() treats as no tunnel.
    return m_tunnels.value(row);
}

int TunnelTableModel::rowOf(const MorvaneController *tunnel) const
{
    for (int row = 0; row < m_tunnels.size(); ++row)
        if (m_tunnels[row].get() == tunnel)
            return row;
    return -1;
}

TunnelTableModel::Tunnel TunnelTableModel::findTunnelById(const QString &uid) const
{
    for (const Tunnel &tunnel : m_tunnels)
        if (tunnel->uid() == uid)
            return tunnel;
    return nullptr;
}

int TunnelTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_tunnels.size());
}

int TunnelTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TunnelTableModel::data(const QModelIndex &index, int role) const
{
    const Tunnel tunnel = index.isValid() ? tunnelAt(index.row()) : nullptr;
    if (!tunnel)
        return {};
    // Served for every column, as is the tool tip, so any cell can hand out its tunnel.
    if (role == TunnelRole)
        return QVariant::fromValue(tunnel);
    if (role == Qt::ToolTipRole)
        return TvToolTipFromPlainText(tunnel->statusDetails());
    switch (index.column()) {
    case NameColumn:
        if (role == Qt::DisplayRole)
            return tunnel->name();
        if (role == Qt::DecorationRole)
            return MorvaneImageForStatus(tunnel->statusImage());
        break;
    case ServerColumn:
        if (role == Qt::DisplayRole)
            return tunnel->ssh_user().isEmpty()
                ? tunnel->sshHostNotation()
                : QStringLiteral("%1@%2").arg(tunnel->ssh_user(), tunnel->sshHostNotation());
        break;
    case StatusColumn:
        if (role == Qt::DisplayRole)
            return tunnel->statusSummary();
        break;
    default:
        break;
    }
    return {};
}

QVariant TunnelTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return QStringLiteral("Name");
    case ServerColumn:
        return QStringLiteral("Server");
    case StatusColumn:
        return QStringLiteral("Status");
    default:
        return {};
    }
}

Qt::ItemFlags TunnelTableModel::flags(const QModelIndex &index) const
{
    // Drops land between rows: no row takes a drop onto itself, the table itself takes them.
    if (!index.isValid())
        return m_dragAndDrop ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (m_dragAndDrop)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList TunnelTableModel::mimeTypes() const
{
    return {RkDnDTableViewDelegate::PasteboardType};
}

QMimeData *TunnelTableModel::mimeData(const QModelIndexList &indexes) const
{
    if (!m_dragAndDrop)
        return nullptr;
    // A selected row arrives once per column, so rows are deduplicated and sorted. Selecting rows
    // 4 and 1 gives six indexes, and the delegate receives [1, 4].
    QList<int> rows;
    for (const QModelIndex &index : indexes)
        if (index.isValid() && !rows.contains(index.row()))
            rows << index.row();
    std::sort(rows.begin(), rows.end());
    return m_dragAndDrop->writeRows(rows);
}

bool TunnelTableModel::canDropMimeData(
    const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent) const
{
    // Only the payload and the action are checked; where the drop lands is left to acceptDrop.
    return m_dragAndDrop && m_dragAndDrop->validateDrop(data, action);
}

bool TunnelTableModel::dropMimeData(
    const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent)
{
    return m_dragAndDrop && m_dragAndDrop->acceptDrop(data, action, row, parent);
}

Qt::DropActions TunnelTableModel::supportedDragActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

Qt::DropActions TunnelTableModel::supportedDropActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}
