#pragma once

#include "platform/model/BraskModel.h"

// One port-forwarding rule of a tunnel: local (0), remote (1) or dynamic (2), with its listening side
// (bind_address, port) and its destination (host, hostport; not used by dynamic rules). The base of the
// run-time forwarding.
class BraskForwardingModel : public BraskModel
{
    Q_OBJECT
    Q_PROPERTY(qint64 type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(QString typeName READ typeName NOTIFY typeNameChanged)
    Q_PROPERTY(QString bind_address READ bind_address WRITE setBind_address NOTIFY bind_addressChanged)
    Q_PROPERTY(qint64 port READ port WRITE setPort NOTIFY portChanged)
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(qint64 hostport READ hostport WRITE setHostport NOTIFY hostportChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    enum Type : qint64 {
        Local = 0,
        Remote = 1,
        Dynamic = 2,
    };

    // type 0 (local), enabled on; everything else absent.
    BraskForwardingModel();

    QList<BraskModelProperty> modelProperties() const override;
    QMap<QString, QString> JSONKeyPathsByPropertyKey() const override;
    BraskValueTransformer JSONTransformerForKey(const QString &key) const override;
    // Ports of an imported rule: 1-65535, or 0 for the listening port of a remote rule (the server chooses).
    TvStatus validateImportedValues() const override;

    static std::shared_ptr<BraskForwardingModel> initWithDictionary(
        const QVariantMap &values, TvStatus *error = nullptr);

    // "Local", "Remote", "Dynamic" by type; "Unknown" for any other.
    QString typeName() const;
    static QStringList types();
    // One-line summary: "L\t8080 → db:5432", "R\t…", "D\t1080"; other types the listening side alone.
    QString cmdString() const;

    // Absent reads as 0 (enabled: off); a null text clears the key.
    qint64 type() const { return integerValue(QStringLiteral("type")); }
    void setType(qint64 value) { setValue(QStringLiteral("type"), value); }
    QString bind_address() const { return textValue(QStringLiteral("bind_address")); }
    void setBind_address(const QString &value) { setValue(QStringLiteral("bind_address"), value); }
    qint64 port() const { return integerValue(QStringLiteral("port")); }
    void setPort(qint64 value) { setValue(QStringLiteral("port"), value); }
    QString host() const { return textValue(QStringLiteral("host")); }
    void setHost(const QString &value) { setValue(QStringLiteral("host"), value); }
    qint64 hostport() const { return integerValue(QStringLiteral("hostport")); }
    void setHostport(qint64 value) { setValue(QStringLiteral("hostport"), value); }
    bool enabled() const { return flagValue(QStringLiteral("enabled")); }
    void setEnabled(bool value) { setValue(QStringLiteral("enabled"), value); }

Q_SIGNALS:
    void typeChanged();
    void typeNameChanged();
    void bind_addressChanged();
    void portChanged();
    void hostChanged();
    void hostportChanged();
    void enabledChanged();

protected:
    void assignValue(const QString &key, const QVariant &value) override;
};
