#pragma once

#include "platform/tvkit/TvError.h"

#include <QString>

#include <optional>

// What reading a tunnel's proxy-password record answered: the password, no record, or nothing known
// (the keychain is locked or missing). "Unavailable" must never lead to removing or overwriting a record.
struct BraskProxyPasswordLookup
{
    enum class Outcome { Found, NotFound, Unavailable };

    Outcome outcome = Outcome::Unavailable;
    QString password;
};

// What the tunnel list's store knows of one tunnel's record since it last read or wrote it: `known` with
// the password the record holds (none: no record), or not known at all (the read failed, or the password
// came from older stored data and has not reached the record yet).
struct BraskProxyPasswordRecord
{
    bool known = false;
    std::optional<QString> password;

    bool operator==(const BraskProxyPasswordRecord &) const = default;
};

// Where a tunnel's proxy password is kept outside the profile (the keychain), one record per tunnel uid.
// The profile never stores the password itself; the tunnel list's store and load hand each profile to
// an implementation of this.
class BraskProxyPasswordStore
{
public:
    virtual ~BraskProxyPasswordStore() = default;

    virtual BraskProxyPasswordLookup proxyPassword(const QString &uid) = 0;
    virtual TvStatus setProxyPassword(const QString &uid, const QString &password) = 0;
    // Removing a record that does not exist is no error.
    virtual TvStatus removeProxyPassword(const QString &uid) = 0;
};
