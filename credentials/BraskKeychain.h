#pragma once

#include "platform/tvkit/TvError.h"

#include <QDateTime>
#include <QMap>
#include <QString>

#include <optional>
#include <vector>

// The user's keychain: the desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) reached through
// libsecret. Every call is a blocking D-Bus call that needs no event loop, so engine threads may make
// them; nothing here is cached between calls.
//
// Items are internet passwords (server, account, port, protocol, path, authentication type) or generic
// passwords (service, account), each under a private schema of the application. Without a Secret
// Service nothing is found and nothing is stored, and the log says so once; secrets are never kept
// anywhere else.

// How a keychain operation ended.
enum class BraskKeychainStatus {
    Success,
    NotFound, // no such item (or an empty account or server)
    Locked, // the item or the keyring is locked and was not unlocked
    Unavailable, // no Secret Service on the session bus
    Failed, // the Secret Service refused the operation
};

// The error a caller reports for a status other than Success ("Brask.Keychain", the status as code).
TvError BraskKeychainError(BraskKeychainStatus status);
// The same in the keychain's own words, where it gave some (`reason` not empty), with the status's suggestion.
TvError BraskKeychainError(BraskKeychainStatus status, const QString &reason);

// The two kinds of item.
enum class BraskKeychainItemClass { GenericPassword, InternetPassword };

// One item of the keychain, addressed by its D-Bus object path. Used at once and not kept.
class BraskKeychainItem
{
public:
    BraskKeychainItem(BraskKeychainItemClass itemClass, QString path) : m_itemClass(itemClass), m_path(std::move(path))
    { }

    BraskKeychainItemClass itemClass() const { return m_itemClass; }
    const QString &path() const { return m_path; }

    // The secret as UTF-8 text; none when it cannot be read.
    std::optional<QString> password() const;
    std::optional<QByteArray> passwordData() const;
    // Replaces the secret; on failure `why` gets the keychain's reason.
    bool setPassword(const QString &password, QString *why = nullptr) const;
    bool setPasswordData(const QByteArray &data, QString *why = nullptr) const;

    std::optional<QString> label() const;
    bool setLabel(const QString &label) const;

    // The item's attributes, by the names of the schema ("server", "account", "port"...).
    std::optional<QMap<QString, QString>> attributes() const;
    // Sets (or, with none, removes) attributes and keeps the others.
    bool updateAttributes(const QMap<QString, std::optional<QString>> &changes) const;
    std::optional<QString> attribute(const QString &name) const;

    // The keychain's note on the item ("SSH password" and the like).
    bool setDescription(const QString &description) const
    {
        return updateAttributes({{DescriptionAttribute, description}});
    }
    // Generic passwords: moves the item to another service.
    bool setService(const QString &service) const { return updateAttributes({{ServiceAttribute, service}}); }

    std::optional<QDateTime> creationDate() const;
    std::optional<QDateTime> modificationDate() const;

    // Removes the item from the keychain; on failure `why` gets the keychain's reason.
    bool remove(QString *why = nullptr) const;

    static inline const QString ServerAttribute = QStringLiteral("server");
    static inline const QString AccountAttribute = QStringLiteral("account");
    static inline const QString PortAttribute = QStringLiteral("port");
    static inline const QString ProtocolAttribute = QStringLiteral("protocol");
    static inline const QString PathAttribute = QStringLiteral("path");
    static inline const QString AuthenticationTypeAttribute = QStringLiteral("authentication_type");
    static inline const QString SecurityDomainAttribute = QStringLiteral("security_domain");
    static inline const QString ServiceAttribute = QStringLiteral("service");
    static inline const QString DescriptionAttribute = QStringLiteral("description");

private:
    BraskKeychainItemClass m_itemClass;
    QString m_path;
};

// A lookup's or an add's outcome: the item when there is one.
struct BraskKeychainResult
{
    std::optional<BraskKeychainItem> item;
    BraskKeychainStatus status = BraskKeychainStatus::NotFound;
    // Why an add failed, in the keychain's words where it gave some; empty otherwise.
    QString reason;
};

class BraskKeychain
{
public:
    // The protocol and authentication type every internet password of the application carries.
    static inline const QString SSHProtocol = QStringLiteral("ssh");
    static inline const QString DefaultAuthenticationType = QStringLiteral("default");

    // Finds the internet password with exactly these coordinates. An empty server or account finds nothing.
    // A locked item or keyring is unlocked through the Secret Service (which may ask the user); when it
    // stays locked the status says Locked.
    static BraskKeychainResult findInternetPassword(
        const QString &server, const QString &account, const QString &path, quint16 port, const QString &protocol);
    static BraskKeychainResult findGenericPassword(const QString &service, const QString &account);

    // Adds an item to the default keychain. An empty server, account or secret adds nothing.
    static BraskKeychainResult addInternetPassword(const QString &server, const QString &account,
        const QString &password, const QString &path, quint16 port, const QString &protocol, const QString &label,
        const QString &description);
    static BraskKeychainResult addGenericPassword(const QString &service, const QString &account,
        const QString &password, const QString &label, const QString &description);

    // The general forms the keychain item classes use: every attribute given (absent ones are not matched)
    // with the schema's attribute names.
    static std::vector<BraskKeychainItem> search(
        BraskKeychainItemClass itemClass, const QMap<QString, QString> &attributes, BraskKeychainStatus *status);
    static BraskKeychainResult add(BraskKeychainItemClass itemClass, const QMap<QString, QString> &attributes,
        const QString &label, const QByteArray &secret);

    // The application's item at a D-Bus object path; none when there is none (or it is of another schema).
    static std::optional<BraskKeychainItem> itemAtPath(const QString &path);

    // Whether a Secret Service answers on the session bus.
    static bool isAvailable();
};
