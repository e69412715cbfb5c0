#pragma once

#include "platform/brask/BraskHostKeyParser.h"
#include "platform/model/BraskModel.h"

#include <memory>

// A server the user has accepted: its name and port, its IP address at the last accepted connection,
// and its host key with the engine's key type number.
class BraskKnownHostModel : public BraskModel
{
    Q_OBJECT
    Q_PROPERTY(QString host_name READ host_name WRITE setHost_name NOTIFY host_nameChanged)
    Q_PROPERTY(QString host_ip READ host_ip WRITE setHost_ip NOTIFY host_ipChanged)
    Q_PROPERTY(qint64 host_port READ host_port WRITE setHost_port NOTIFY host_portChanged)
    Q_PROPERTY(QString host_key READ host_key WRITE setHost_key NOTIFY host_keyChanged)
    Q_PROPERTY(qint64 host_key_type READ host_key_type WRITE setHost_key_type NOTIFY host_key_typeChanged)

public:
    BraskKnownHostModel();
    static std::shared_ptr<BraskKnownHostModel> initWithHostName(const QString &name, quint16 port, const QString &ip);

    QList<BraskModelProperty> modelProperties() const override;

    QString host_name() const { return textValue(QStringLiteral("host_name")); }
    void setHost_name(const QString &v) { setValue(QStringLiteral("host_name"), v); }
    QString host_ip() const { return textValue(QStringLiteral("host_ip")); }
    void setHost_ip(const QString &v) { setValue(QStringLiteral("host_ip"), v); }
    qint64 host_port() const { return integerValue(QStringLiteral("host_port")); }
    void setHost_port(qint64 v) { setValue(QStringLiteral("host_port"), v); }
    QString host_key() const { return textValue(QStringLiteral("host_key")); }
    void setHost_key(const QString &v) { setValue(QStringLiteral("host_key"), v); }
    qint64 host_key_type() const { return integerValue(QStringLiteral("host_key_type")); }
    void setHost_key_type(qint64 v) { setValue(QStringLiteral("host_key_type"), v); }

    // Built from host_key and host_key_type whenever either is set; none when they are no key.
    std::shared_ptr<BraskHostKeyParser> hostKeyParser() const;

    // "name (ip) port N" when the IP is known and differs from the name, else the name alone.
    QString description() const;

    // The three questions of the host-key decision. Each asks the user through the question queue on
    // behalf of `owner` (so turning the tunnel off withdraws it) and, on yes, changes this entry.
    bool shouldAcceptHostKey(const BraskHostKeyParser &key, const void *owner);
    bool shouldUpdateHostIP(const QString &ip, const void *owner);
    bool shouldUpdateHostKey(const BraskHostKeyParser &key, const void *owner);

Q_SIGNALS:
    void host_nameChanged();
    void host_ipChanged();
    void host_portChanged();
    void host_keyChanged();
    void host_key_typeChanged();
    void hostKeyParserChanged();

protected:
    void assignValue(const QString &key, const QVariant &value) override;

private:
    void rebuildHostKeyParser();

    mutable std::mutex m_parserMutex;
    std::shared_ptr<BraskHostKeyParser> m_hostKeyParser;
};

// Archives that name this alias decode to a known host.
void registerKnownHostModelClasses();
