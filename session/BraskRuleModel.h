#pragma once

#include "platform/model/BraskModel.h"

// A rule that decides whether a host name or address matches a stored address: exactly (ignoring case),
// as a name below it (when subdomains is on), or inside it when the address is a CIDR block.
class BraskRuleModel : public BraskModel
{
    Q_OBJECT
    Q_PROPERTY(QString uid READ uid WRITE setUid NOTIFY uidChanged)
    Q_PROPERTY(QString server_uid READ server_uid WRITE setServer_uid NOTIFY server_uidChanged)
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool subdomains READ subdomains WRITE setSubdomains NOTIFY subdomainsChanged)
    Q_PROPERTY(bool is_cidr READ is_cidr WRITE setIs_cidr NOTIFY is_cidrChanged)

public:
    // A new uid, an empty address, enabled, subdomains on, not a CIDR rule.
    BraskRuleModel();

    QList<BraskModelProperty> modelProperties() const override;
    QMap<QString, QString> JSONKeyPathsByPropertyKey() const override;

    bool isMatch(const QString &candidate) const;
    // Same class exactly and the same address (case counts).
    bool isIdentical(const BraskModel *other) const;
    // A copy with a new uid.
    std::shared_ptr<BraskRuleModel> duplicate() const;

    // A block is an address, a "/" and a prefix length or mask ("10.0.0.0/8", "fd00::/8").
    static bool isCIDRBlock(const QString &text);

    QString uid() const { return textValue(QStringLiteral("uid")); }
    void setUid(const QString &value) { setValue(QStringLiteral("uid"), value); }
    QString server_uid() const { return textValue(QStringLiteral("server_uid")); }
    void setServer_uid(const QString &value) { setValue(QStringLiteral("server_uid"), value); }
    QString address() const { return textValue(QStringLiteral("address")); }
    // A CIDR block is kept as it is; a URL keeps its host alone; any other text stays as it is. is_cidr
    // follows: on for a block, off otherwise.
    void setAddress(const QString &value) { setValue(QStringLiteral("address"), value); }
    bool enabled() const { return flagValue(QStringLiteral("enabled")); }
    void setEnabled(bool value) { setValue(QStringLiteral("enabled"), value); }
    bool subdomains() const { return flagValue(QStringLiteral("subdomains")); }
    void setSubdomains(bool value) { setValue(QStringLiteral("subdomains"), value); }
    bool is_cidr() const { return flagValue(QStringLiteral("is_cidr")); }
    void setIs_cidr(bool value) { setValue(QStringLiteral("is_cidr"), value); }

Q_SIGNALS:
    void uidChanged();
    void server_uidChanged();
    void addressChanged();
    void enabledChanged();
    void subdomainsChanged();
    void is_cidrChanged();

protected:
    void assignValue(const QString &key, const QVariant &value) override;
    bool didSetValuesFromDictionary(TvStatus *error) override;
};
