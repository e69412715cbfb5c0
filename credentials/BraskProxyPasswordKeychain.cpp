/*
 * Keeps proxy passwords in the keychain as generic password items, with Service as the service and
 * the uid as the account. Setting a password updates the item it finds in place, or adds one only
 * when the lookup reports NotFound. An empty password removes the item instead. Removal deletes
 * every matching item.
 */
#include "credentials/BraskProxyPasswordKeychain.h"

// A found item whose password cannot be read is reported as Failed, with no password returned.
// Passing a null status is allowed.
std::optional<QString> BraskProxyPasswordKeychain::proxyPassword(const QString &uid, BraskKeychainStatus *status)
{
    const BraskKeychainResult found = BraskKeychain::findGenericPassword(Service, uid);
    BraskKeychainStatus outcome = found.status;
    std::optional<QString> password;
    if (found.item) {
        password = found.item->password();
        if (!password)
            outcome = BraskKeychainStatus::Failed;
    }
    if (status)
        *status = outcome;
    return password;
}

TvStatus BraskProxyPasswordKeychain::setProxyPassword(const QString &uid, const QString &password)
{
    // Because an empty password goes to removal, an empty uid with an empty password succeeds.
    if (password.isEmpty())
        return removeProxyPassword(uid);
    if (uid.isEmpty())
        return BraskKeychainError(BraskKeychainStatus::NotFound);
    const BraskKeychainResult found = BraskKeychain::findGenericPassword(Service, uid);
    // An update also rewrites the item's description and label.
    if (found.item) {
        QString why;
        if (!found.item->setPassword(password, &why))
            return BraskKeychainError(BraskKeychainStatus::Failed, why);
        found.item->setDescription(Description);
        found.item->setLabel(label(uid));
        return std::nullopt;
    }
    // Any lookup status other than NotFound is returned as an error, so nothing is added after a
    // failed search.
    if (found.status != BraskKeychainStatus::NotFound)
        return BraskKeychainError(found.status);
    const BraskKeychainResult added
        = BraskKeychain::addGenericPassword(Service, uid, password, label(uid), Description);
    if (!added.item)
        return BraskKeychainError(added.status, added.reason);
    return std::nullopt;
}

TvStatus BraskProxyPasswordKeychain::removeProxyPassword(const QString &uid)
{
    if (uid.isEmpty())
        return std::nullopt;
    BraskKeychainStatus status = BraskKeychainStatus::NotFound;
    const std::vector<BraskKeychainItem> items = BraskKeychain::search(BraskKeychainItemClass::GenericPassword,
        {{BraskKeychainItem::ServiceAttribute, Service}, {BraskKeychainItem::AccountAttribute, uid}}, &status);
    // NotFound counts as success, so removing a password that was never stored is not an error.
    if (status != BraskKeychainStatus::Success && status != BraskKeychainStatus::NotFound)
        return BraskKeychainError(status);
    // Stops at the first item that cannot be removed; items removed before it stay removed.
    for (const BraskKeychainItem &item : items) {
        QString why;
        if (!item.remove(&why))
            return BraskKeychainError(BraskKeychainStatus::Failed, why);
    }
    return std::nullopt;
}

QString BraskProxyPasswordKeychain::label(const QString &uid)
{
    // For uid "abc" this gives "SSH proxy password (abc)".
    return QStringLiteral("SSH proxy password (%1)").arg(uid);
}
