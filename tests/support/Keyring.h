#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A test secret in the Secret Service, under a private schema of the tests, keyed by one "account"
// attribute. Needs a D-Bus session with an unlocked keyring (the test command provides one).
namespace TestKeyring {
// Whether a session bus is there to ask; `why` says what is missing when not.
bool available(QString *why = nullptr);
bool store(const QString &account, const QByteArray &secret, QString *error = nullptr);
// The stored secret, std::nullopt when absent (or on error, then `error` is set).
std::optional<QByteArray> lookup(const QString &account, QString *error = nullptr);
// Removes it; true when something was removed.
bool clear(const QString &account, QString *error = nullptr);
} // namespace TestKeyring
