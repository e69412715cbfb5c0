/*
 * Presents a profile's forwarding rules as a one-column table that mirrors the profile both ways.
 * Edits to the rows are written back through store(), and a forwardings change from elsewhere
 * rebuilds the rows through reload(). m_storing marks the model's own writes, so the change signal
 * they cause does not reload what was just stored. follow() connects each listed rule, so a change
 * to any of its values repaints its row. Each rule's connections are cut when it leaves the list.
 */
#include "app/sheet/TvForwardingListModel.h"

#include "session/BraskForwardingModel.h"
#include "session/BraskSessionModel.h"

TvForwardingListModel::TvForwardingListModel(BraskSessionModel *profile, QObject *parent)
    : QAbstractTableModel(parent), m_profile(profile)
{
    m_rules = profile->forwardingRules();
    for (const auto &rule : m_rules)
        follow(rule);
    connect(profile, &BraskSessionModel::forwardingsChanged, this, [this] {
        // A change made by store() is ignored here. Reloading would reset the rows in the middle
        // of an insert or remove.
        if (!m_storing)
            reload();
    });
}

int TvForwardingListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: child indexes have no rows and no columns.
    return parent.isValid() ? 0 : int(m_rules.size());
}

int TvForwardingListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant TvForwardingListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rules.size())
        return {};
    // The row's own cell widget shows the rule; a display text would be painted under it.
    if (role == Qt::AccessibleTextRole)
        return m_rules[index.row()]->cmdString().replace(QLatin1Char('\t'), QLatin1Char(' '));
    return {};
}

std::shared_ptr<BraskForwardingModel> TvForwardingListModel::ruleAt(int row) const
{
    return row >= 0 && row < m_rules.size() ? m_rules[row] : nullptr;
}

int TvForwardingListModel::rowOf(const BraskForwardingModel *rule) const
{
    for (int row = 0; row < m_rules.size(); ++row)
        if (m_rules[row].get() == rule)
            return row;
    return -1;
}

void TvForwardingListModel::insertRule(int row, const std::shared_ptr<BraskForwardingModel> &rule)
{
    // The row is clamped. Example: with 3 rules, row 10 becomes 3 (an append), and -5 becomes 0.
    row = qBound(0, row, int(m_rules.size()));
    beginInsertRows({}, row, row);
    m_rules.insert(row, rule);
    follow(rule);
    // The profile is written between beginInsertRows and endInsertRows; m_storing keeps its signal
    // from starting a reset during the insert.
    store();
    endInsertRows();
}

void TvForwardingListModel::removeRuleAt(int row)
{
    if (row < 0 || row >= m_rules.size())
        return;
    beginRemoveRows({}, row, row);
    // The rule's connections are cut before it is dropped, so it no longer raises dataChanged if
    // it lives on elsewhere.
    disconnect(m_rules[row].get(), nullptr, this, nullptr);
    m_rules.removeAt(row);
    store();
    endRemoveRows();
}

void TvForwardingListModel::removeAll()
{
    beginResetModel();
    for (const auto &rule : m_rules)
        disconnect(rule.get(), nullptr, this, nullptr);
    m_rules.clear();
    store();
    endResetModel();
}

void TvForwardingListModel::reload()
{
    beginResetModel();
    for (const auto &rule : m_rules)
        disconnect(rule.get(), nullptr, this, nullptr);
    // Without a profile, the list is left empty.
    m_rules = m_profile ? m_profile->forwardingRules() : QList<std::shared_ptr<BraskForwardingModel>>();
    for (const auto &rule : m_rules)
        follow(rule);
    endResetModel();
}

void TvForwardingListModel::store()
{
    if (!m_profile)
        return;
    m_storing = true;
    m_profile->setForwardings(BraskModel::toModelList(m_rules));
    m_storing = false;
}

void TvForwardingListModel::follow(const std::shared_ptr<BraskForwardingModel> &rule)
{
    const BraskForwardingModel *watched = rule.get();
    // The lambda captures the raw pointer and looks up the row on each change, because inserts and
    // removals shift rows after connection.
    connect(watched, &BraskModel::valueChanged, this, [this, watched] {
        const int row = rowOf(watched);
        if (row >= 0)
            Q_EMIT dataChanged(index(row, 0), index(row, 0));
    });
}
