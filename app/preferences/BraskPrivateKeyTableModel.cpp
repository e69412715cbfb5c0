/*
 * Presents the key store's records as a three-column table model, with rows sorted by key name
 * using locale-aware comparison. The constructor ties the store's privateKeysChanged signal to
 * reload. reload resets the whole model, re-reads the store's index, sorts it, and connects each
 * record's name and flag signals to a dataChanged for that record's row. data serves the name as
 * text, the two flags as status images with accessible text, and the key id under KeyIdRole in
 * every column. Only the name column is editable, and setData writes the new name straight into
 * the store's record.
 */
#include "app/preferences/BraskPrivateKeyTableModel.h"

#include "app/toolkit/BraskValueTransformers.h"
#include "credentials/BraskPrivateKeyContainer.h"

#include <QCoreApplication>
#include <QIcon>

#include <algorithm>

namespace {
// Uses the same "PrivateKeysPreferences" translation context as the pane controller's own
// localized helper.
QString localized(const char *text)
{
    return QCoreApplication::translate("PrivateKeysPreferences", text);
}
} // namespace

BraskPrivateKeyTableModel::BraskPrivateKeyTableModel(BraskPrivateKeyContainer *store, QObject *parent)
    : QAbstractTableModel(parent), m_store(store)
{
    connect(store, &BraskPrivateKeyContainer::privateKeysChanged, this, &BraskPrivateKeyTableModel::reload);
    // Fills the rows at once, so a model built after the store has loaded is not empty until the
    // store's next change signal.
    reload();
}

void BraskPrivateKeyTableModel::reload()
{
    beginResetModel();
    // Removes the connections watch made to the old records before they are dropped. If the store
    // hands back the same record objects, they would otherwise be connected twice and send
    // dataChanged twice per change.
    for (const auto &record : std::as_const(m_records))
        record->disconnect(this);
    m_records.clear();
    // m_store is a QPointer, so a destroyed store leaves the table empty instead of dangling.
    if (m_store) {
        const auto index = m_store->privateKeys();
        // Copies the records' shared pointers out of the index, so the rows share ownership of the
        // store's own record objects.
        m_records = QList<std::shared_ptr<BraskPrivateKeyModel>>(index->cbegin(), index->cend());
    }
    // stable_sort keeps the index's order among names that compare equal, so such rows come out in
    // the same order on every reload of an unchanged index.
    std::stable_sort(m_records.begin(), m_records.end(),
        [](const auto &a, const auto &b) { return QString::localeAwareCompare(a->key_name(), b->key_name()) < 0; });
    for (const auto &record : std::as_const(m_records))
        watch(record);
    endResetModel();
}

void BraskPrivateKeyTableModel::watch(const std::shared_ptr<BraskPrivateKeyModel> &record)
{
    // The pane changes a record's flags in place (forgetting a passphrase); its row follows.
    BraskPrivateKeyModel *object = record.get();
    // Finds the row by pointer when the signal fires and emits for every column, so the name and
    // both flag images repaint. A record no longer listed matches no row and emits nothing.
    auto changed = [this, object] {
        for (int row = 0; row < m_records.size(); ++row)
            if (m_records[row].get() == object)
                Q_EMIT dataChanged(index(row, 0), index(row, ColumnCount - 1));
    };
    // Each connection uses this model as its context, so it ends with the model, and reload
    // removes it through record->disconnect(this).
    connect(object, &BraskPrivateKeyModel::key_nameChanged, this, changed);
    connect(object, &BraskPrivateKeyModel::encryptedChanged, this, changed);
    connect(object, &BraskPrivateKeyModel::in_keychainChanged, this, changed);
}

int BraskPrivateKeyTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : int(m_records.size());
}

int BraskPrivateKeyTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BraskPrivateKeyTableModel::data(const QModelIndex &index, int role) const
{
    // record gives null for any row out of range, including the -1 of an invalid index, so such
    // indexes yield an empty QVariant for every role.
    const auto key = record(index.row());
    if (!key)
        return {};
    // Checked before the column, so any cell of a row yields its key id.
    if (role == KeyIdRole)
        return key->key_id();
    switch (index.column()) {
    case NameColumn:
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return key->key_name();
        break;
    case EncryptedColumn:
        if (role == Qt::DecorationRole)
            return BraskPrivateKeyEncryptedStatusImage(key->encrypted() ? 1 : 0);
        if (role == Qt::AccessibleTextRole)
            return key->encrypted() ? localized("Encrypted") : QString();
        break;
    case KeychainColumn:
        if (role == Qt::DecorationRole)
            return BraskPrivateKeyKeychainStatusImage(key->in_keychain() ? 1 : 0);
        if (role == Qt::AccessibleTextRole)
            return key->in_keychain() ? localized("Passphrase in keychain") : QString();
        break;
    default:
        break;
    }
    return {};
}

QVariant BraskPrivateKeyTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn:
        return localized("Name");
    case EncryptedColumn:
        return localized("Encrypted");
    case KeychainColumn:
        return localized("Keychain");
    default:
        return {};
    }
}

Qt::ItemFlags BraskPrivateKeyTableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Only valid indexes in the name column gain ItemIsEditable; the flag columns stay read-only.
    if (index.isValid() && index.column() == NameColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool BraskPrivateKeyTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    const auto key = record(index.row());
    // Other columns, other roles and rows out of range are refused with false, and the record is
    // left as it was.
    if (!key || index.column() != NameColumn || role != Qt::EditRole)
        return false;
    // The key store builds the key's path from its name: the record follows the file at once, so the
    // key can be used before the next refresh.
    key->setKey_name(value.toString());
    return true;
}

std::shared_ptr<BraskPrivateKeyModel> BraskPrivateKeyTableModel::record(int row) const
{
    // Null for any row outside 0 to size-1, negatives included.
    return row >= 0 && row < m_records.size() ? m_records[row] : nullptr;
}

int BraskPrivateKeyTableModel::rowOfKeyId(const QString &keyId) const
{
    // Linear search over the sorted rows, e.g. after a reload a removed key's id is not found and
    // gives -1.
    for (int row = 0; row < m_records.size(); ++row)
        if (m_records[row]->key_id() == keyId)
            return row;
    return -1;
}
