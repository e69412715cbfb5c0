#pragma once

#include "platform/model/BraskModel.h"
#include "session/BraskAuthMethodModel.h"
#include "session/BraskForwardingModel.h"
#include "session/BraskProxyPasswordStore.h"

#include <atomic>

// The persisted profile of one tunnel: server, user and port, the authentication methods in the order they
// are tried, the private key, an optional proxy in front of the server, the engine options, the retry
// budget, flags, a name, a comment and the forwarding rules. The base of the session controller and of the
// tunnel class, so every object of it may be of a derived class; copies keep the class.
//
// Legacy keys (session_id, session_name, auth_method, proxy_id, forward_port, privatekey_path,
// enable_compression, tunnel_id, tunnel_name, gateway_ports, connect_timeout) exist only to be converted when
// a profile is built from stored or imported values; they are reached through value() and setValue().
//
// The proxy password lives in memory only: archives and JSON never carry it. Its keychain record is kept
// through a BraskProxyPasswordStore (storeProxyPassword / loadProxyPassword).
class BraskSessionModel : public BraskModel
{
    Q_OBJECT
    Q_PROPERTY(QString uid READ uid WRITE setUid NOTIFY uidChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(BraskModelList forwardings READ forwardings WRITE setForwardings NOTIFY forwardingsChanged)
    Q_PROPERTY(QString ssh_host READ ssh_host WRITE setSsh_host NOTIFY ssh_hostChanged)
    Q_PROPERTY(QString ssh_user READ ssh_user WRITE setSsh_user NOTIFY ssh_userChanged)
    Q_PROPERTY(qint64 ssh_port READ ssh_port WRITE setSsh_port NOTIFY ssh_portChanged)
    Q_PROPERTY(BraskModelList auth_methods READ auth_methods WRITE setAuth_methods NOTIFY auth_methodsChanged)
    Q_PROPERTY(QString private_key READ private_key WRITE setPrivate_key NOTIFY private_keyChanged)
    Q_PROPERTY(bool auto_connect READ auto_connect WRITE setAuto_connect NOTIFY auto_connectChanged)
    Q_PROPERTY(QString comment READ comment WRITE setComment NOTIFY commentChanged)
    Q_PROPERTY(bool proxy_command READ proxy_command WRITE setProxy_command NOTIFY proxy_commandChanged)
    Q_PROPERTY(
        qint64 proxy_command_type READ proxy_command_type WRITE setProxy_command_type NOTIFY proxy_command_typeChanged)
    Q_PROPERTY(
        QString proxy_command_host READ proxy_command_host WRITE setProxy_command_host NOTIFY proxy_command_hostChanged)
    Q_PROPERTY(
        qint64 proxy_command_port READ proxy_command_port WRITE setProxy_command_port NOTIFY proxy_command_portChanged)
    Q_PROPERTY(
        bool proxy_command_auth READ proxy_command_auth WRITE setProxy_command_auth NOTIFY proxy_command_authChanged)
    Q_PROPERTY(QString proxy_command_username READ proxy_command_username WRITE setProxy_command_username NOTIFY
            proxy_command_usernameChanged)
    Q_PROPERTY(QString proxy_command_password READ proxy_command_password WRITE setProxy_command_password NOTIFY
            proxy_command_passwordChanged)
    Q_PROPERTY(bool check_host_ip READ check_host_ip WRITE setCheck_host_ip NOTIFY check_host_ipChanged)
    Q_PROPERTY(bool compression READ compression WRITE setCompression NOTIFY compressionChanged)
    Q_PROPERTY(bool strict_hostkey_checking READ strict_hostkey_checking WRITE setStrict_hostkey_checking NOTIFY
            strict_hostkey_checkingChanged)
    Q_PROPERTY(qint64 address_familly READ address_familly WRITE setAddress_familly NOTIFY address_famillyChanged)
    Q_PROPERTY(
        QString connect_interface READ connect_interface WRITE setConnect_interface NOTIFY connect_interfaceChanged)
    Q_PROPERTY(qint64 connection_attempts READ connection_attempts WRITE setConnection_attempts NOTIFY
            connection_attemptsChanged)
    Q_PROPERTY(
        qint64 connection_timeout READ connection_timeout WRITE setConnection_timeout NOTIFY connection_timeoutChanged)
    Q_PROPERTY(qint64 server_alive_count_max READ server_alive_count_max WRITE setServer_alive_count_max NOTIFY
            server_alive_count_maxChanged)
    Q_PROPERTY(QString ciphers READ ciphers WRITE setCiphers NOTIFY ciphersChanged)
    Q_PROPERTY(
        QString hostkey_algorithms READ hostkey_algorithms WRITE setHostkey_algorithms NOTIFY hostkey_algorithmsChanged)
    Q_PROPERTY(QString key_exchange_algorithms READ key_exchange_algorithms WRITE setKey_exchange_algorithms NOTIFY
            key_exchange_algorithmsChanged)
    Q_PROPERTY(
        bool interactiveAllowed READ isInteractiveAllowed WRITE setInteractiveAllowed NOTIFY interactiveAllowedChanged)
    Q_PROPERTY(bool publicKeyAllowed READ isPublicKeyAllowed WRITE setPublicKeyAllowed NOTIFY publicKeyAllowedChanged)
    Q_PROPERTY(bool passwordAllowed READ isPasswordAllowed WRITE setPasswordAllowed NOTIFY passwordAllowedChanged)

public:
    // The defaults: ssh_port 22, a new uid, no forwardings, the shared password method, check_host_ip on,
    // compression off, strict_hostkey_checking on, address_familly 2, connection_attempts 999,
    // connection_timeout 15, server_alive_count_max 3.
    BraskSessionModel();
    ~BraskSessionModel() override;

    QList<BraskModelProperty> modelProperties() const override;
    qint64 modelVersion() const override { return 150300; }
    QVariant value(const QString &key) const override;

    // JSON form: every key but uid; transformers for proxy_command_type, address_familly, auth_methods,
    // auth_method and forwardings; imported ports must be 1-65535.
    QMap<QString, QString> JSONKeyPathsByPropertyKey() const override;
    BraskValueTransformer JSONTransformerForKey(const QString &key) const override;
    TvStatus validateImportedValues() const override;
    bool acceptsStoredInteger(const QString &key, qint64 value) const override;

    // The values the profile accepts for a port or an engine option, wherever they enter (import, the
    // tunnel sheet); none for keys without a range. `what` names the kind of number ("a port number").
    struct IntegerRange
    {
        qint64 lowest = 0;
        qint64 highest = 0;
        const char *what = "";
    };
    static std::optional<IntegerRange> acceptedRange(const QString &key);

    // A profile with the defaults, then the values, then the legacy conversion.
    static std::shared_ptr<BraskSessionModel> initWithDictionary(const QVariantMap &values, TvStatus *error = nullptr);

    // A copy (same class, same uid, each forwarding rule copied, methods shared) with a new uid.
    std::shared_ptr<BraskSessionModel> duplicate() const;

    // Same class exactly and equal values of every JSON key but the proxy password (uid is no JSON key).
    bool isIdentical(const BraskModel *other) const;

    // check_host_ip on and no proxy: through a proxy the server's address is never compared.
    bool shouldCheckHostIP() const;

    static QStringList proxyCommandTypes();
    // The display name of a proxy type; "Unknown" for a type without one (4, "https" in JSON).
    static QString proxyCommandTypeName(qint64 type);
    // The shared methods: keyboard-interactive, publickey, password.
    static QList<std::shared_ptr<BraskAuthMethodModel>> authMethodCandidates();

    // The stored name, or else "user@host:port", which is then kept as the name.
    QString uid() const { return textValue(QStringLiteral("uid")); }
    void setUid(const QString &value) { setValue(QStringLiteral("uid"), value); }
    QString name() const;
    void setName(const QString &value) { setValue(QStringLiteral("name"), value); }
    BraskModelList forwardings() const { return listValue(QStringLiteral("forwardings")); }
    void setForwardings(const BraskModelList &value)
    {
        setValue(QStringLiteral("forwardings"), QVariant::fromValue(value));
    }
    QString ssh_host() const { return textValue(QStringLiteral("ssh_host")); }
    void setSsh_host(const QString &value) { setValue(QStringLiteral("ssh_host"), value); }
    QString ssh_user() const { return textValue(QStringLiteral("ssh_user")); }
    void setSsh_user(const QString &value) { setValue(QStringLiteral("ssh_user"), value); }
    qint64 ssh_port() const { return integerValue(QStringLiteral("ssh_port")); }
    void setSsh_port(qint64 value) { setValue(QStringLiteral("ssh_port"), value); }
    BraskModelList auth_methods() const { return listValue(QStringLiteral("auth_methods")); }
    void setAuth_methods(const BraskModelList &value)
    {
        setValue(QStringLiteral("auth_methods"), QVariant::fromValue(value));
    }
    QString private_key() const { return textValue(QStringLiteral("private_key")); }
    void setPrivate_key(const QString &value) { setValue(QStringLiteral("private_key"), value); }
    bool auto_connect() const { return flagValue(QStringLiteral("auto_connect")); }
    void setAuto_connect(bool value) { setValue(QStringLiteral("auto_connect"), value); }
    QString comment() const { return textValue(QStringLiteral("comment")); }
    void setComment(const QString &value) { setValue(QStringLiteral("comment"), value); }
    bool proxy_command() const { return flagValue(QStringLiteral("proxy_command")); }
    void setProxy_command(bool value) { setValue(QStringLiteral("proxy_command"), value); }
    qint64 proxy_command_type() const { return integerValue(QStringLiteral("proxy_command_type")); }
    void setProxy_command_type(qint64 value) { setValue(QStringLiteral("proxy_command_type"), value); }
    QString proxy_command_host() const { return textValue(QStringLiteral("proxy_command_host")); }
    void setProxy_command_host(const QString &value) { setValue(QStringLiteral("proxy_command_host"), value); }
    qint64 proxy_command_port() const { return integerValue(QStringLiteral("proxy_command_port")); }
    void setProxy_command_port(qint64 value) { setValue(QStringLiteral("proxy_command_port"), value); }
    bool proxy_command_auth() const { return flagValue(QStringLiteral("proxy_command_auth")); }
    void setProxy_command_auth(bool value) { setValue(QStringLiteral("proxy_command_auth"), value); }
    QString proxy_command_username() const { return textValue(QStringLiteral("proxy_command_username")); }
    void setProxy_command_username(const QString &value) { setValue(QStringLiteral("proxy_command_username"), value); }
    QString proxy_command_password() const { return textValue(QStringLiteral("proxy_command_password")); }
    void setProxy_command_password(const QString &value) { setValue(QStringLiteral("proxy_command_password"), value); }
    bool check_host_ip() const { return flagValue(QStringLiteral("check_host_ip")); }
    void setCheck_host_ip(bool value) { setValue(QStringLiteral("check_host_ip"), value); }
    bool compression() const { return flagValue(QStringLiteral("compression")); }
    void setCompression(bool value) { setValue(QStringLiteral("compression"), value); }
    bool strict_hostkey_checking() const { return flagValue(QStringLiteral("strict_hostkey_checking")); }
    void setStrict_hostkey_checking(bool value) { setValue(QStringLiteral("strict_hostkey_checking"), value); }
    qint64 address_familly() const { return integerValue(QStringLiteral("address_familly")); }
    void setAddress_familly(qint64 value) { setValue(QStringLiteral("address_familly"), value); }
    QString connect_interface() const { return textValue(QStringLiteral("connect_interface")); }
    void setConnect_interface(const QString &value) { setValue(QStringLiteral("connect_interface"), value); }
    qint64 connection_attempts() const { return integerValue(QStringLiteral("connection_attempts")); }
    void setConnection_attempts(qint64 value) { setValue(QStringLiteral("connection_attempts"), value); }
    qint64 connection_timeout() const { return integerValue(QStringLiteral("connection_timeout")); }
    void setConnection_timeout(qint64 value) { setValue(QStringLiteral("connection_timeout"), value); }
    qint64 server_alive_count_max() const { return integerValue(QStringLiteral("server_alive_count_max")); }
    void setServer_alive_count_max(qint64 value) { setValue(QStringLiteral("server_alive_count_max"), value); }
    QString ciphers() const { return textValue(QStringLiteral("ciphers")); }
    void setCiphers(const QString &value) { setValue(QStringLiteral("ciphers"), value); }
    QString hostkey_algorithms() const { return textValue(QStringLiteral("hostkey_algorithms")); }
    void setHostkey_algorithms(const QString &value) { setValue(QStringLiteral("hostkey_algorithms"), value); }
    QString key_exchange_algorithms() const { return textValue(QStringLiteral("key_exchange_algorithms")); }
    void setKey_exchange_algorithms(const QString &value)
    {
        setValue(QStringLiteral("key_exchange_algorithms"), value);
    }

    QList<std::shared_ptr<BraskAuthMethodModel>> authMethods() const
    {
        return modelList<BraskAuthMethodModel>(QStringLiteral("auth_methods"));
    }
    QList<std::shared_ptr<BraskForwardingModel>> forwardingRules() const
    {
        return modelList<BraskForwardingModel>(QStringLiteral("forwardings"));
    }

    // The first method, none for an empty list; setting makes the list that method alone (or empty).
    std::shared_ptr<BraskAuthMethodModel> authMethod() const;
    void setAuthMethod(const std::shared_ptr<BraskAuthMethodModel> &method);

    // Whether auth_methods holds a method of type 2, 1, 0. Turning one on appends its shared method when the
    // list has none of that name; turning it off removes every method of that name.
    bool isInteractiveAllowed() const { return m_interactiveAllowed; }
    bool isPublicKeyAllowed() const { return m_publicKeyAllowed; }
    bool isPasswordAllowed() const { return m_passwordAllowed; }
    void setInteractiveAllowed(bool allowed);
    void setPublicKeyAllowed(bool allowed);
    void setPasswordAllowed(bool allowed);

    // The proxy password's keychain record, keyed by uid. Loading takes the record's password unless one is
    // already held (read from older data: it moves to the record at the next store) and answers what is now
    // known of the record. Storing writes only when the password held differs from `record`: the password
    // when one is held, a removal when none is held and the record is known to hold one; a record that could
    // not be read is never removed. `record` follows what was written.
    TvStatus storeProxyPassword(BraskProxyPasswordStore &store, BraskProxyPasswordRecord &record) const;
    BraskProxyPasswordRecord loadProxyPassword(BraskProxyPasswordStore &store);

Q_SIGNALS:
    void uidChanged();
    void nameChanged();
    void forwardingsChanged();
    void ssh_hostChanged();
    void ssh_userChanged();
    void ssh_portChanged();
    void auth_methodsChanged();
    void private_keyChanged();
    void auto_connectChanged();
    void commentChanged();
    void proxy_commandChanged();
    void proxy_command_typeChanged();
    void proxy_command_hostChanged();
    void proxy_command_portChanged();
    void proxy_command_authChanged();
    void proxy_command_usernameChanged();
    void proxy_command_passwordChanged();
    void check_host_ipChanged();
    void compressionChanged();
    void strict_hostkey_checkingChanged();
    void address_famillyChanged();
    void connect_interfaceChanged();
    void connection_attemptsChanged();
    void connection_timeoutChanged();
    void server_alive_count_maxChanged();
    void ciphersChanged();
    void hostkey_algorithmsChanged();
    void key_exchange_algorithmsChanged();
    void authMethodChanged();
    void interactiveAllowedChanged();
    void publicKeyAllowedChanged();
    void passwordAllowedChanged();

protected:
    void assignValue(const QString &key, const QVariant &value) override;
    bool didSetValuesFromDictionary(TvStatus *error) override;
    void completeCopy(BraskModel &copy) const override;

private:
    void setMethodAllowed(const std::shared_ptr<BraskAuthMethodModel> &method, bool allowed);

    std::atomic<bool> m_interactiveAllowed{false};
    std::atomic<bool> m_publicKeyAllowed{false};
    std::atomic<bool> m_passwordAllowed{false};
};
