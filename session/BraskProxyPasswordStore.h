#pragma once

#include "platform/tvkit/TvError.h"

#include <QString>

#include <optional>

// Where a tunnel's proxy password is kept outside the profile (the keychain), one record per tunnel uid.
// The profile never stores the password itself; the tunnel list's store and load hand each profile to
// an implementation of this.
class BraskProxyPasswordStore
{
public:
    virtual ~BraskProxyPasswordStore() = default;

    // The password recorded for the tunnel; none when there is no record (or it cannot be read).
    virtual std::optional<QString> proxyPassword(const QString &uid) = 0;
    virtual TvStatus setProxyPassword(const QString &uid, const QString &password) = 0;
    // Removing a record that does not exist is no error.
    virtual TvStatus removeProxyPassword(const QString &uid) = 0;
};
