/*
 * Translates keychain-style query and result dictionaries into operations on BraskKeychain items.
 * A fixed table pairs each dictionary key with a schema attribute name and a value kind, and two
 * converters turn values into attribute text and back. attributesOf builds the attribute filter
 * for a search or an add, and resultOf builds a result dictionary from a found item. The static
 * fetch and add functions sit on top of these, and the generic and internet factories build their
 * queries and wrap the returned dictionary in an item object. Later password reads, commit() and
 * deleteItem() find the keychain item again through the reference path stored in that dictionary.
 */
#include "credentials/TvKeychainItem.h"

#include <array>

using namespace TvKeychain;

namespace {
// How a dictionary key is kept on a Secret Service item: an attribute of the schema, as text.
struct AttributeMapping
{
    // Refers to one of the TvKeychain key constants; the table holds the reference, not a copy of
    // the text.
    const QString &key;
    const char *attribute;
    // Chooses the conversion in toAttributeText and fromAttributeText: a Number becomes decimal
    // text, a Flag becomes "true" or "false", and Text passes unchanged.
    enum Kind { Text, Number, Flag } kind;
    // Part of what makes an item unique (two items may not share all of these).
    bool identifying;
};

// Built once, on the first call. Every loop over the keys follows this order. Label, secret, dates
// and references are not in the table; the callers handle them separately.
const std::array<AttributeMapping, 17> &mappings()
{
    static const std::array<AttributeMapping, 17> table{{
        {kSecAttrAccessible, "accessible", AttributeMapping::Text, false},
        {kSecAttrAccessGroup, "access_group", AttributeMapping::Text, true},
        {kSecAttrAccount, "account", AttributeMapping::Text, true},
        {kSecAttrDescription, "description", AttributeMapping::Text, false},
        {kSecAttrComment, "comment", AttributeMapping::Text, false},
        {kSecAttrCreator, "creator", AttributeMapping::Number, false},
        {kSecAttrType, "type", AttributeMapping::Number, false},
        {kSecAttrIsInvisible, "is_invisible", AttributeMapping::Flag, false},
        {kSecAttrIsNegative, "is_negative", AttributeMapping::Flag, false},
        {kSecAttrService, "service", AttributeMapping::Text, true},
        {kSecAttrGeneric, "generic", AttributeMapping::Text, false},
        {kSecAttrServer, "server", AttributeMapping::Text, true},
        {kSecAttrProtocol, "protocol", AttributeMapping::Text, true},
        {kSecAttrPort, "port", AttributeMapping::Number, true},
        {kSecAttrPath, "path", AttributeMapping::Text, true},
        {kSecAttrAuthenticationType, "authentication_type", AttributeMapping::Text, true},
        {kSecAttrSecurityDomain, "security_domain", AttributeMapping::Text, true},
    }};
    return table;
}

// For example, a port of 22 becomes "22" and a flag set to true becomes "true". A Number value
// that does not convert to an unsigned integer gives "0".
QString toAttributeText(const QVariant &value, AttributeMapping::Kind kind)
{
    switch (kind) {
    case AttributeMapping::Number:
        return QString::number(value.toUInt());
    case AttributeMapping::Flag:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case AttributeMapping::Text:
        break;
    }
    return value.toString();
}

// Reverses toAttributeText: "22" gives 22, and text that is not a number gives 0. Only the exact
// text "true" gives a set flag; any other text gives false.
QVariant fromAttributeText(const QString &text, AttributeMapping::Kind kind)
{
    switch (kind) {
    case AttributeMapping::Number:
        return QVariant::fromValue(text.toUInt());
    case AttributeMapping::Flag:
        return text == u"true";
    case AttributeMapping::Text:
        break;
    }
    return text;
}

// Any other class, or a missing one, gives none. fetch and add report that as Failed, and
// keychainItemFromResultDictionary returns null.
std::optional<BraskKeychainItemClass> itemClassOf(const QVariant &secClass)
{
    if (secClass.toString() == kSecClassGenericPassword)
        return BraskKeychainItemClass::GenericPassword;
    if (secClass.toString() == kSecClassInternetPassword)
        return BraskKeychainItemClass::InternetPassword;
    return std::nullopt;
}

// The schema attributes a query or an add names.
QMap<QString, QString> attributesOf(const QVariantMap &dictionary)
{
    // Keys absent from the dictionary are left out, so they do not narrow a search. A key that is
    // present with an empty value is still included, as empty text.
    QMap<QString, QString> attributes;
    for (const auto &mapping : mappings()) {
        if (dictionary.contains(mapping.key))
            attributes.insert(
                QString::fromLatin1(mapping.attribute), toAttributeText(dictionary.value(mapping.key), mapping.kind));
    }
    return attributes;
}

// The result dictionary of an item: its class, references, label, dates and attributes.
std::optional<QVariantMap> resultOf(const BraskKeychainItem &item)
{
    // An item whose attributes cannot be read yields no result, and the callers report that as
    // NotFound.
    const auto attributes = item.attributes();
    if (!attributes)
        return std::nullopt;
    QVariantMap result;
    result.insert(kSecClass,
        item.itemClass() == BraskKeychainItemClass::GenericPassword ? kSecClassGenericPassword
                                                                    : kSecClassInternetPassword);
    // Both references are the item's path, the persistent one as UTF-8 bytes; itemOfReference
    // turns either back into the item.
    result.insert(kSecValueRef, item.path());
    result.insert(kSecValuePersistentRef, item.path().toUtf8());
    if (const auto label = item.label())
        result.insert(kSecAttrLabel, *label);
    if (const auto created = item.creationDate())
        result.insert(kSecAttrCreationDate, *created);
    if (const auto modified = item.modificationDate())
        result.insert(kSecAttrModificationDate, *modified);
    // Only attributes the item actually carries are copied, found by their schema name and
    // converted back to the key's kind.
    for (const auto &mapping : mappings()) {
        const QString name = QString::fromLatin1(mapping.attribute);
        if (attributes->contains(name))
            result.insert(mapping.key, fromAttributeText(attributes->value(name), mapping.kind));
    }
    return result;
}

TvError notFound()
{
    return BraskKeychainError(BraskKeychainStatus::NotFound);
}

// kSecValueRef wins when both references are present. Callers reach this only when at least one of
// them is in the query.
std::optional<BraskKeychainItem> itemOfReference(const QVariantMap &query)
{
    if (query.contains(kSecValueRef))
        return BraskKeychain::itemAtPath(query.value(kSecValueRef).toString());
    return BraskKeychain::itemAtPath(QString::fromUtf8(query.value(kSecValuePersistentRef).toByteArray()));
}

// Compares identifying attributes only, and an attribute missing on either side reads as empty
// text. For example, a wanted {service "a", account "b"} against a candidate that also has port
// "22": port compares "" with "22", so the identities differ.
bool sameIdentity(const QMap<QString, QString> &wanted, const QMap<QString, QString> &candidate)
{
    for (const auto &mapping : mappings()) {
        if (!mapping.identifying)
            continue;
        const QString name = QString::fromLatin1(mapping.attribute);
        if (wanted.value(name) != candidate.value(name))
            return false;
    }
    return true;
}
} // namespace

TvKeychainItem::TvKeychainItem(QVariantMap resultDictionary) : m_resultDictionary(std::move(resultDictionary)) { }

TvKeychainItem::~TvKeychainItem() = default;

std::shared_ptr<TvKeychainItem> TvKeychainItem::keychainItemFromResultDictionary(const QVariantMap &result)
{
    // The class decides the wrapper; a dictionary without a known class gives null.
    const auto itemClass = itemClassOf(result.value(kSecClass));
    if (!itemClass)
        return nullptr;
    if (*itemClass == BraskKeychainItemClass::GenericPassword)
        return std::make_shared<RkGenericKeychainItem>(result);
    return std::make_shared<RkInternetKeychainItem>(result);
}

std::shared_ptr<TvKeychainItem> TvKeychainItem::keychainItemWithSecItemRef(const QString &itemRef)
{
    // A reference query takes the reference branch of fetchResultWithQueryDictionary, so no search
    // runs; a failed fetch gives null.
    const auto result = fetchResultWithQueryDictionary({{kSecMatchLimit, kSecMatchLimitOne}, {kSecValueRef, itemRef}});
    return result ? keychainItemFromResultDictionary(*result) : nullptr;
}

std::shared_ptr<TvKeychainItem> TvKeychainItem::keychainItemWithSecPersistentRef(const QByteArray &persistentRef)
{
    const auto result = fetchResultWithQueryDictionary(
        {{kSecMatchLimit, kSecMatchLimitOne}, {kSecValuePersistentRef, persistentRef}});
    return result ? keychainItemFromResultDictionary(*result) : nullptr;
}

TvResult<QVariantMap> TvKeychainItem::fetchResultWithQueryDictionary(const QVariantMap &query)
{
    // Reference branch: the item is read straight from its path, and any class or attributes in
    // the query are ignored.
    if (query.contains(kSecValueRef) || query.contains(kSecValuePersistentRef)) {
        const auto item = itemOfReference(query);
        if (!item)
            return notFound();
        const auto result = resultOf(*item);
        if (!result)
            return notFound();
        return *result;
    }
    // Search branch: a class is required, and every other schema key present in the query becomes
    // a filter.
    const auto itemClass = itemClassOf(query.value(kSecClass));
    if (!itemClass)
        return BraskKeychainError(BraskKeychainStatus::Failed);
    BraskKeychainStatus status = BraskKeychainStatus::NotFound;
    const std::vector<BraskKeychainItem> items = BraskKeychain::search(*itemClass, attributesOf(query), &status);
    for (const BraskKeychainItem &item : items) {
        // The label is not a schema attribute, so it is matched after the search and must match
        // exactly. An item without a label never matches a query that names one.
        if (query.contains(kSecAttrLabel) && item.label() != query.value(kSecAttrLabel).toString())
            continue;
        // Returns the first matching item whose attributes can be read, in the order the search
        // gives them.
        if (const auto result = resultOf(item))
            return *result;
    }
    // A successful search that left no usable item is reported as NotFound; any other status from
    // the search passes through.
    return BraskKeychainError(status == BraskKeychainStatus::Success ? BraskKeychainStatus::NotFound : status);
}

TvResult<QVariantMap> TvKeychainItem::addItemAndFetchResultWithQueryDictionary(const QVariantMap &query)
{
    const auto itemClass = itemClassOf(query.value(kSecClass));
    if (!itemClass)
        return BraskKeychainError(BraskKeychainStatus::Failed);
    const QMap<QString, QString> attributes = attributesOf(query);

    // The keychain keeps one item per identity.
    QMap<QString, QString> identity;
    // The search filter holds only identifying attributes with non-empty text, so it can find more
    // items than are exact duplicates. sameIdentity then compares every identifying attribute,
    // counting a missing one as empty.
    for (const auto &mapping : mappings()) {
        const QString name = QString::fromLatin1(mapping.attribute);
        if (mapping.identifying && attributes.contains(name) && !attributes.value(name).isEmpty())
            identity.insert(name, attributes.value(name));
    }
    BraskKeychainStatus status = BraskKeychainStatus::NotFound;
    for (const BraskKeychainItem &candidate : BraskKeychain::search(*itemClass, identity, &status)) {
        const auto candidateAttributes = candidate.attributes();
        if (candidateAttributes && sameIdentity(attributes, *candidateAttributes))
            return TvError::make(QStringLiteral("Brask.Keychain"), int(BraskKeychainStatus::Failed),
                QStringLiteral("The keychain already holds such an item."));
    }
    // Reached only when no duplicate turned up. A search failure other than NotFound stops the
    // add, because duplicates could not be ruled out.
    if (status != BraskKeychainStatus::Success && status != BraskKeychainStatus::NotFound)
        return BraskKeychainError(status);

    // The label and the secret travel apart from the attributes. A missing label becomes empty
    // text, and missing data becomes empty bytes.
    const BraskKeychainResult added = BraskKeychain::add(
        *itemClass, attributes, query.value(kSecAttrLabel).toString(), query.value(kSecValueData).toByteArray());
    if (!added.item)
        return BraskKeychainError(added.status);
    const auto result = resultOf(*added.item);
    // The item was already added, but it cannot be read back; this is still reported as NotFound.
    if (!result)
        return notFound();
    return *result;
}

TvStatus TvKeychainItem::commit()
{
    // With no pending changes, commit() succeeds without touching the keychain.
    if (m_updateDictionary.isEmpty())
        return std::nullopt;
    const QVariantMap changes = std::exchange(m_updateDictionary, {});
    const auto item = BraskKeychain::itemAtPath(secItemRef());
    if (!item)
        return notFound();
    // Each write is placed before "&& done", so every write runs even after an earlier one failed;
    // done only records whether any of them failed.
    bool done = true;
    if (changes.contains(kSecAttrLabel))
        done = item->setLabel(changes.value(kSecAttrLabel).toString()) && done;
    if (changes.contains(kSecValueData))
        done = item->setPasswordData(changes.value(kSecValueData).toByteArray()) && done;
    // Only keys in the table become attribute updates, identifying ones such as the account
    // included. The fetched result dictionary keeps its old values.
    QMap<QString, std::optional<QString>> attributes;
    for (const auto &mapping : mappings()) {
        if (changes.contains(mapping.key))
            attributes.insert(
                QString::fromLatin1(mapping.attribute), toAttributeText(changes.value(mapping.key), mapping.kind));
    }
    if (!attributes.isEmpty())
        done = item->updateAttributes(attributes) && done;
    if (!done)
        return BraskKeychainError(BraskKeychainStatus::Failed);
    return std::nullopt;
}

void TvKeychainItem::deleteItem()
{
    // A missing item does nothing, and the result of remove() is ignored.
    if (const auto item = BraskKeychain::itemAtPath(secItemRef()))
        item->remove();
}

std::optional<QByteArray> RkBasePasswordKeychainItem::passwordData() const
{
    // The secret is read from the keychain on each call, through the stored reference path.
    const auto item = BraskKeychain::itemAtPath(secItemRef());
    if (!item)
        return std::nullopt;
    return item->passwordData();
}

std::optional<QString> RkBasePasswordKeychainItem::password() const
{
    const auto data = passwordData();
    // An empty secret counts as none, so an empty password cannot be told apart from a missing
    // one.
    if (!data || data->isEmpty())
        return std::nullopt;
    return QString::fromUtf8(*data);
}

std::shared_ptr<RkGenericKeychainItem> RkGenericKeychainItem::genericKeychainItemWithService(
    const QString &service, const QString &account, const QString &accessGroup)
{
    QVariantMap query{{kSecMatchLimit, kSecMatchLimitOne}, {kSecClass, kSecClassGenericPassword}};
    // A null argument is left out of the query; an empty but non-null one is included as an empty
    // attribute.
    if (!service.isNull())
        query.insert(kSecAttrService, service);
    if (!account.isNull())
        query.insert(kSecAttrAccount, account);
    if (!accessGroup.isNull())
        query.insert(kSecAttrAccessGroup, accessGroup);
    const auto result = fetchResultWithQueryDictionary(query);
    // The query fixed the class to a generic password, so the result is wrapped as a generic item.
    return result ? std::make_shared<RkGenericKeychainItem>(*result) : nullptr;
}

std::shared_ptr<RkGenericKeychainItem> RkGenericKeychainItem::addGenericKeychainItemWithService(
    const QString &service, const QString &account, const std::optional<QString> &password, const QString &accessGroup)
{
    QVariantMap query{{kSecClass, kSecClassGenericPassword}};
    if (!service.isNull())
        query.insert(kSecAttrService, service);
    if (!account.isNull())
        query.insert(kSecAttrAccount, account);
    if (!accessGroup.isNull())
        query.insert(kSecAttrAccessGroup, accessGroup);
    // Without a password there is no kSecValueData, and the add stores empty bytes as the secret.
    if (password)
        query.insert(kSecValueData, password->toUtf8());
    const auto result = addItemAndFetchResultWithQueryDictionary(query);
    return result ? std::make_shared<RkGenericKeychainItem>(*result) : nullptr;
}

namespace {
QVariantMap internetQuery(const QString &server, const QString &protocol, quint32 port, const QString &path,
    const QString &account, const QString &accessGroup, const QString &authenticationType,
    const QString &securityDomain)
{
    QVariantMap query{{kSecClass, kSecClassInternetPassword}};
    // Pairs references to the keys with the arguments; only non-null arguments go into the query.
    const std::pair<const QString &, const QString &> texts[] = {
        {kSecAttrServer, server},
        {kSecAttrAccount, account},
        {kSecAttrProtocol, protocol},
        {kSecAttrPath, path},
        {kSecAttrAccessGroup, accessGroup},
        {kSecAttrSecurityDomain, securityDomain},
        {kSecAttrAuthenticationType, authenticationType},
    };
    for (const auto &[key, value] : texts) {
        if (!value.isNull())
            query.insert(key, value);
    }
    // Port 0 stands for any port.
    if (port != 0)
        query.insert(kSecAttrPort, QVariant::fromValue(port));
    return query;
}
} // namespace

std::shared_ptr<RkInternetKeychainItem> RkInternetKeychainItem::internetKeychainItemWithServer(const QString &server,
    const QString &protocol, quint32 port, const QString &path, const QString &account, const QString &accessGroup,
    const QString &authenticationType, const QString &securityDomain)
{
    // The lookup and the add share this builder, so both use the same set of attributes for the
    // same arguments.
    QVariantMap query
        = internetQuery(server, protocol, port, path, account, accessGroup, authenticationType, securityDomain);
    query.insert(kSecMatchLimit, kSecMatchLimitOne);
    const auto result = fetchResultWithQueryDictionary(query);
    return result ? std::make_shared<RkInternetKeychainItem>(*result) : nullptr;
}

std::shared_ptr<RkInternetKeychainItem> RkInternetKeychainItem::addInternetKeychainItemWithServer(const QString &server,
    const QString &protocol, quint32 port, const QString &path, const QString &account,
    const std::optional<QString> &password, const QString &accessGroup, const QString &authenticationType,
    const QString &securityDomain)
{
    QVariantMap query
        = internetQuery(server, protocol, port, path, account, accessGroup, authenticationType, securityDomain);
    if (password)
        query.insert(kSecValueData, password->toUtf8());
    // With port 0 the new item carries no port attribute, and the duplicate check compares that as
    // empty text.
    const auto result = addItemAndFetchResultWithQueryDictionary(query);
    return result ? std::make_shared<RkInternetKeychainItem>(*result) : nullptr;
}
