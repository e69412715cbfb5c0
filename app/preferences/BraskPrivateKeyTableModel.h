#pragma once

#include "credentials/BraskPrivateKeyContainer.h"
#include "credentials/BraskPrivateKeyModel.h"

#include <QAbstractTableModel>
#include <QList>
#include <QPointer>

#include <memory>

// The Private Keys pane's rows: the key store's records sorted by name (the store's index is keyed by id).
// Every refresh of the store makes new record objects, so the rows are rebuilt whole on each; a row's
// record is the store's own, and a rename in place writes the new name into it.
class BraskPrivateKeyTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { NameColumn, EncryptedColumn, KeychainColumn, ColumnCount };
    // The key id of a row, for any column.
    static constexpr int KeyIdRole = Qt::UserRole + 1;

    explicit BraskPrivateKeyTableModel(BraskPrivateKeyContainer *store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The name column takes a file name the key store has already moved the file to.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    std::shared_ptr<BraskPrivateKeyModel> record(int row) const;
    // The row of the key with this id; -1 when it is not listed.
    int rowOfKeyId(const QString &keyId) const;

    // Re-reads the store's index (the store's refresh calls it through privateKeysChanged).
    void reload();

private:
    void watch(const std::shared_ptr<BraskPrivateKeyModel> &record);

    QPointer<BraskPrivateKeyContainer> m_store;
    QList<std::shared_ptr<BraskPrivateKeyModel>> m_records;
};
