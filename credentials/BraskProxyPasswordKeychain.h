#pragma once

#include "credentials/BraskKeychain.h"
#include "platform/tvkit/TvError.h"

#include <QString>

#include <optional>

// A tunnel's proxy password in the keychain: a generic password under the service "com.tarvick.ssh.proxy"
// whose account is the tunnel's uid. The tunnel list itself never holds the password. Callable from any
// thread.
class BraskProxyPasswordKeychain
{
public:
    static inline const QString Service = QStringLiteral("com.tarvick.ssh.proxy");
    static inline const QString Description = QStringLiteral("SSH proxy password");

    // The tunnel's password; none when there is none (or the keychain cannot be read: see `status`).
    static std::optional<QString> proxyPassword(const QString &uid, BraskKeychainStatus *status = nullptr);
    // Stores the password, replacing an earlier one; an empty password removes the record.
    static TvStatus setProxyPassword(const QString &uid, const QString &password);
    // Removing a record that does not exist is no error.
    static TvStatus removeProxyPassword(const QString &uid);

    // "SSH proxy password (uid)".
    static QString label(const QString &uid);
};
