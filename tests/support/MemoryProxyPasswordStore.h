#pragma once

#include "session/BraskProxyPasswordStore.h"

#include <QMap>

// Proxy-password records in memory, for tests that are about what is written when, not about the
// keychain. `locked` makes every read answer "unavailable" and every write fail, as a locked keyring does.
class MemoryProxyPasswordStore : public BraskProxyPasswordStore
{
public:
    BraskProxyPasswordLookup proxyPassword(const QString &uid) override
    {
        ++reads;
        if (locked)
            return {};
        if (!records.contains(uid))
            return {BraskProxyPasswordLookup::Outcome::NotFound, {}};
        return {BraskProxyPasswordLookup::Outcome::Found, records.value(uid)};
    }
    TvStatus setProxyPassword(const QString &uid, const QString &password) override
    {
        ++writes;
        if (locked)
            return TvError::make(QStringLiteral("Test"), 1, QStringLiteral("locked"));
        records.insert(uid, password);
        return std::nullopt;
    }
    TvStatus removeProxyPassword(const QString &uid) override
    {
        ++writes;
        if (locked)
            return TvError::make(QStringLiteral("Test"), 1, QStringLiteral("locked"));
        records.remove(uid);
        return std::nullopt;
    }

    QMap<QString, QString> records;
    bool locked = false;
    int reads = 0;
    int writes = 0;
};
