#pragma once

#include "credentials/BraskKeychain.h"
#include "platform/tvkit/TvError.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariantMap>

#include <memory>
#include <optional>

// Keys and values of keychain query and result dictionaries. The texts are the keychain's own attribute
// names; each maps to an attribute (or the label, secret, dates, item reference) of a Secret Service item.
namespace TvKeychain {
inline const QString kSecClass = QStringLiteral("class");
inline const QString kSecClassGenericPassword = QStringLiteral("genp");
inline const QString kSecClassInternetPassword = QStringLiteral("inet");
inline const QString kSecMatchLimit = QStringLiteral("m_Limit");
inline const QString kSecMatchLimitOne = QStringLiteral("m_LimitOne");
inline const QString kSecReturnAttributes = QStringLiteral("r_Attributes");
inline const QString kSecReturnRef = QStringLiteral("r_Ref");
inline const QString kSecReturnPersistentRef = QStringLiteral("r_PersistentRef");
inline const QString kSecReturnData = QStringLiteral("r_Data");
// The item reference is the item's D-Bus object path (text); the persistent reference the same path as bytes.
inline const QString kSecValueRef = QStringLiteral("v_Ref");
inline const QString kSecValuePersistentRef = QStringLiteral("v_PersistentRef");
inline const QString kSecValueData = QStringLiteral("v_Data");
inline const QString kSecAttrAccessible = QStringLiteral("pdmn");
inline const QString kSecAttrAccessGroup = QStringLiteral("agrp");
inline const QString kSecAttrCreationDate = QStringLiteral("cdat");
inline const QString kSecAttrModificationDate = QStringLiteral("mdat");
inline const QString kSecAttrAccount = QStringLiteral("acct");
inline const QString kSecAttrDescription = QStringLiteral("desc");
inline const QString kSecAttrComment = QStringLiteral("icmt");
inline const QString kSecAttrCreator = QStringLiteral("crtr");
inline const QString kSecAttrType = QStringLiteral("type");
inline const QString kSecAttrLabel = QStringLiteral("labl");
inline const QString kSecAttrIsInvisible = QStringLiteral("invi");
inline const QString kSecAttrIsNegative = QStringLiteral("nega");
inline const QString kSecAttrService = QStringLiteral("svce");
inline const QString kSecAttrGeneric = QStringLiteral("gena");
inline const QString kSecAttrServer = QStringLiteral("srvr");
inline const QString kSecAttrProtocol = QStringLiteral("ptcl");
inline const QString kSecAttrPort = QStringLiteral("port");
inline const QString kSecAttrPath = QStringLiteral("path");
inline const QString kSecAttrAuthenticationType = QStringLiteral("atyp");
inline const QString kSecAttrSecurityDomain = QStringLiteral("sdmn");
} // namespace TvKeychain

// One keychain item: the attributes fetched when it was found or added, and pending changes written back by
// commit(). Reading a "fetched" property looks at what was fetched only; a "pending first" one prefers a
// pending change. Nothing reaches the keychain before commit(), and commit() does not refresh what was
// fetched.
class TvKeychainItem
{
public:
    explicit TvKeychainItem(QVariantMap resultDictionary);
    virtual ~TvKeychainItem();

    // By class: a generic or an internet password; none for any other class.
    static std::shared_ptr<TvKeychainItem> keychainItemFromResultDictionary(const QVariantMap &result);
    static std::shared_ptr<TvKeychainItem> keychainItemWithSecItemRef(const QString &itemRef);
    static std::shared_ptr<TvKeychainItem> keychainItemWithSecPersistentRef(const QByteArray &persistentRef);

    // The first item matching the query (its class and attributes, or its reference), with its attributes
    // and references.
    static TvResult<QVariantMap> fetchResultWithQueryDictionary(const QVariantMap &query);
    // Adds an item (class, attributes, label, secret under kSecValueData) and fetches it. An item with the
    // same identifying attributes is refused as a duplicate.
    static TvResult<QVariantMap> addItemAndFetchResultWithQueryDictionary(const QVariantMap &query);

    // Plain properties no operation reads.
    QVariantMap attributes;
    QVariantMap returnAttributes;

    const QVariantMap &updateDictionary() const { return m_updateDictionary; }
    const QVariantMap &resultDictionary() const { return m_resultDictionary; }
    void setResultDictionary(const QVariantMap &result) { m_resultDictionary = result; }

    QString secClass() const { return fetched(TvKeychain::kSecClass).toString(); }
    QString secItemRef() const { return fetched(TvKeychain::kSecValueRef).toString(); }
    QByteArray secPersistentRef() const { return fetched(TvKeychain::kSecValuePersistentRef).toByteArray(); }
    QString secAccessible() const { return pendingFirst(TvKeychain::kSecAttrAccessible).toString(); }
    void setSecAccessible(const QString &value) { m_updateDictionary.insert(TvKeychain::kSecAttrAccessible, value); }
    QString secAccessGroup() const { return fetched(TvKeychain::kSecAttrAccessGroup).toString(); }
    void setSecAccessGroup(const QString &value) { m_updateDictionary.insert(TvKeychain::kSecAttrAccessGroup, value); }

    bool isExist() const { return !m_resultDictionary.isEmpty(); }
    bool hasUncommittedChanges() const { return !m_updateDictionary.isEmpty(); }

    // Writes the pending changes to the item; they are cleared whether it worked or not.
    TvStatus commit();
    void reset() { m_updateDictionary.clear(); }
    // Removes the item from the keychain; nothing is reported.
    void deleteItem();

protected:
    QVariant fetched(const QString &key) const { return m_resultDictionary.value(key); }
    QVariant pendingFirst(const QString &key) const
    {
        return m_updateDictionary.contains(key) ? m_updateDictionary.value(key) : m_resultDictionary.value(key);
    }
    void setPending(const QString &key, const QVariant &value) { m_updateDictionary.insert(key, value); }

private:
    QVariantMap m_updateDictionary;
    QVariantMap m_resultDictionary;
};

class RkBasePasswordKeychainItem : public TvKeychainItem
{
public:
    using TvKeychainItem::TvKeychainItem;

    QDateTime secCreationDate() const { return fetched(TvKeychain::kSecAttrCreationDate).toDateTime(); }
    QDateTime secModificationDate() const { return fetched(TvKeychain::kSecAttrModificationDate).toDateTime(); }
    QString secAccount() const { return fetched(TvKeychain::kSecAttrAccount).toString(); }
    void setSecAccount(const QString &value) { setPending(TvKeychain::kSecAttrAccount, value); }
    QString secDescription() const { return pendingFirst(TvKeychain::kSecAttrDescription).toString(); }
    void setSecDescription(const QString &value) { setPending(TvKeychain::kSecAttrDescription, value); }
    QString secComment() const { return pendingFirst(TvKeychain::kSecAttrComment).toString(); }
    void setSecComment(const QString &value) { setPending(TvKeychain::kSecAttrComment, value); }
    quint32 secCreator() const { return pendingFirst(TvKeychain::kSecAttrCreator).toUInt(); }
    void setSecCreator(quint32 value) { setPending(TvKeychain::kSecAttrCreator, value); }
    quint32 secType() const { return pendingFirst(TvKeychain::kSecAttrType).toUInt(); }
    void setSecType(quint32 value) { setPending(TvKeychain::kSecAttrType, value); }
    QString secLabel() const { return pendingFirst(TvKeychain::kSecAttrLabel).toString(); }
    void setSecLabel(const QString &value) { setPending(TvKeychain::kSecAttrLabel, value); }
    bool secIsInvisible() const { return pendingFirst(TvKeychain::kSecAttrIsInvisible).toBool(); }
    void setSecIsInvisible(bool value) { setPending(TvKeychain::kSecAttrIsInvisible, value); }
    bool secIsNegative() const { return pendingFirst(TvKeychain::kSecAttrIsNegative).toBool(); }
    void setSecIsNegative(bool value) { setPending(TvKeychain::kSecAttrIsNegative, value); }

    // The secret, asked anew from the keychain (a pending secret is not consulted); none on failure.
    std::optional<QByteArray> passwordData() const;
    void setPasswordData(const QByteArray &data) { setPending(TvKeychain::kSecValueData, data); }
    // The secret as UTF-8 text; none when it is empty or cannot be read.
    std::optional<QString> password() const;
    void setPassword(const QString &password) { setPasswordData(password.toUtf8()); }
};

class RkGenericKeychainItem final : public RkBasePasswordKeychainItem
{
public:
    using RkBasePasswordKeychainItem::RkBasePasswordKeychainItem;

    static std::shared_ptr<RkGenericKeychainItem> genericKeychainItemWithService(
        const QString &service, const QString &account, const QString &accessGroup = QString());
    static std::shared_ptr<RkGenericKeychainItem> addGenericKeychainItemWithService(const QString &service,
        const QString &account, const std::optional<QString> &password, const QString &accessGroup = QString());

    QString secService() const { return fetched(TvKeychain::kSecAttrService).toString(); }
    void setSecService(const QString &value) { setPending(TvKeychain::kSecAttrService, value); }
    QString secGeneric() const { return pendingFirst(TvKeychain::kSecAttrGeneric).toString(); }
    void setSecGeneric(const QString &value) { setPending(TvKeychain::kSecAttrGeneric, value); }
};

class RkInternetKeychainItem final : public RkBasePasswordKeychainItem
{
public:
    using RkBasePasswordKeychainItem::RkBasePasswordKeychainItem;

    // A null text (QString()) or a port of 0 leaves that attribute out of the query.
    static std::shared_ptr<RkInternetKeychainItem> internetKeychainItemWithServer(const QString &server,
        const QString &protocol, quint32 port, const QString &path, const QString &account,
        const QString &accessGroup = QString(), const QString &authenticationType = QString(),
        const QString &securityDomain = QString());
    static std::shared_ptr<RkInternetKeychainItem> addInternetKeychainItemWithServer(const QString &server,
        const QString &protocol, quint32 port, const QString &path, const QString &account,
        const std::optional<QString> &password, const QString &accessGroup = QString(),
        const QString &authenticationType = QString(), const QString &securityDomain = QString());

    // A plain property no operation reads.
    QString authenticationType;

    QString secProtocol() const { return fetched(TvKeychain::kSecAttrProtocol).toString(); }
    void setSecProtocol(const QString &value) { setPending(TvKeychain::kSecAttrProtocol, value); }
    quint32 secPort() const { return fetched(TvKeychain::kSecAttrPort).toUInt(); }
    void setSecPort(quint32 value) { setPending(TvKeychain::kSecAttrPort, value); }
    QString secPath() const { return fetched(TvKeychain::kSecAttrPath).toString(); }
    void setSecPath(const QString &value) { setPending(TvKeychain::kSecAttrPath, value); }
    QString secAuthenticationType() const { return fetched(TvKeychain::kSecAttrAuthenticationType).toString(); }
    void setSecAuthenticationType(const QString &value) { setPending(TvKeychain::kSecAttrAuthenticationType, value); }
    QString secSecurityDomain() const { return fetched(TvKeychain::kSecAttrSecurityDomain).toString(); }
    void setSecSecurityDomain(const QString &value) { setPending(TvKeychain::kSecAttrSecurityDomain, value); }
};
