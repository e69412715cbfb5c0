#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>

#include <memory>

class MorvaneController;
class RkDnDTableViewDelegate;

// The tunnel table's rows: exactly the displayed tunnel list of the settings store (every tunnel, or the
// hits of the current search), in its order, with no sorting or filtering of its own. Each row follows
// its tunnel's change signals (status, name, server), so the table redraws a row when its tunnel changes.
// Dragging rows to reorder them is answered by the drag-and-drop delegate, when one is set.
class TunnelTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    using Tunnel = std::shared_ptr<MorvaneController>;

    enum Column {
        NameColumn = 0,
        ServerColumn = 1,
        StatusColumn = 2,
        ColumnCount = 3,
    };
    // The tunnel of a row, as a QVariant of Tunnel.
    static constexpr int TunnelRole = Qt::UserRole + 1;

    explicit TunnelTableModel(QObject *parent = nullptr);
    ~TunnelTableModel() override;

    // Shows `tunnels`. A list of the same tunnels in the same order changes nothing; a list of the same
    // tunnels in another order keeps each tunnel's selection; any other list is a new content.
    void setTunnels(const QList<Tunnel> &tunnels);
    const QList<Tunnel> &tunnels() const { return m_tunnels; }

    Tunnel tunnelAt(int row) const;
    // The tunnel's row; -1 when it is not shown.
    int rowOf(const MorvaneController *tunnel) const;
    // The first shown tunnel whose uid is `uid`; none when no shown tunnel has it.
    Tunnel findTunnelById(const QString &uid) const;

    void setDragAndDrop(RkDnDTableViewDelegate *delegate);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool canDropMimeData(
        const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent) const override;
    bool dropMimeData(
        const QMimeData *data, Qt::DropAction action, int row, int column, const QModelIndex &parent) override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;

private:
    void follow(const Tunnel &tunnel);
    void rowChanged(const MorvaneController *tunnel);

    QList<Tunnel> m_tunnels;
    QPointer<RkDnDTableViewDelegate> m_dragAndDrop;
};
