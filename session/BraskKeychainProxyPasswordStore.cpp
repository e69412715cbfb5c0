/*
 * Adapts the keychain's static proxy-password calls to the store interface. The optional result
 * and its status become a three-way lookup, while setting and removing pass straight through.
 */
#include "session/BraskKeychainProxyPasswordStore.h"

#include "credentials/BraskProxyPasswordKeychain.h"

BraskProxyPasswordLookup BraskKeychainProxyPasswordStore::proxyPassword(const QString &uid)
{
    // Starts as Failed, so a call that leaves the status untouched counts as a failure rather than
    // as "not found".
    BraskKeychainStatus status = BraskKeychainStatus::Failed;
    const std::optional<QString> password = BraskProxyPasswordKeychain::proxyPassword(uid, &status);
    BraskProxyPasswordLookup lookup;
    if (password) {
        lookup.outcome = BraskProxyPasswordLookup::Outcome::Found;
        lookup.password = *password;
    } else if (status == BraskKeychainStatus::NotFound) {
        lookup.outcome = BraskProxyPasswordLookup::Outcome::NotFound;
    }
    return lookup;
}

TvStatus BraskKeychainProxyPasswordStore::setProxyPassword(const QString &uid, const QString &password)
{
    return BraskProxyPasswordKeychain::setProxyPassword(uid, password);
}

TvStatus BraskKeychainProxyPasswordStore::removeProxyPassword(const QString &uid)
{
    return BraskProxyPasswordKeychain::removeProxyPassword(uid);
}
