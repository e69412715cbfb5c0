#pragma once

#include <QAbstractTableModel>
#include <QPointer>

#include <memory>

class BraskForwardingModel;
class BraskSessionModel;

// The profile's forwarding rules as rows, in list order: the only way the forwarding list editor changes
// the list, so the view's rows and the profile's `forwardings` never differ. One column; each rule's
// summary is its accessible text. A change of the list made elsewhere resets the rows.
class TvForwardingListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit TvForwardingListModel(BraskSessionModel *profile, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    std::shared_ptr<BraskForwardingModel> ruleAt(int row) const;
    int rowOf(const BraskForwardingModel *rule) const;

    void insertRule(int row, const std::shared_ptr<BraskForwardingModel> &rule);
    void removeRuleAt(int row);
    void removeAll();

private:
    void reload();
    void store();
    void follow(const std::shared_ptr<BraskForwardingModel> &rule);

    QPointer<BraskSessionModel> m_profile;
    QList<std::shared_ptr<BraskForwardingModel>> m_rules;
    bool m_storing = false;
};
