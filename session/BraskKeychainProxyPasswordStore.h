#pragma once

#include "session/BraskProxyPasswordStore.h"

// The production record store: the keychain's generic passwords of BraskProxyPasswordKeychain. A locked
// keyring or a missing Secret Service reads as "unavailable", never as "no record".
class BraskKeychainProxyPasswordStore : public BraskProxyPasswordStore
{
public:
    BraskProxyPasswordLookup proxyPassword(const QString &uid) override;
    TvStatus setProxyPassword(const QString &uid, const QString &password) override;
    TvStatus removeProxyPassword(const QString &uid) override;
};
