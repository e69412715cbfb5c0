/*
 * Stores, reads and removes binary test secrets in the session keyring through libsecret's
 * synchronous calls, each keyed by an "account" attribute under the tests' own schema. Every call
 * builds a fresh schema, passes it, and releases it when the call's full expression ends. Any
 * GError is turned into the optional QString message and freed by takeError.
 */
#include "tests/support/Keyring.h"

#include <libsecret/secret.h>

#include <memory>

namespace {

// Deleters so unique_ptr releases libsecret objects with their own unref calls.
struct SchemaUnref
{
    void operator()(SecretSchema *schema) const { secret_schema_unref(schema); }
};
struct ValueUnref
{
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};

// The tests' own schema, so a test secret can never be mistaken for an application's.
std::unique_ptr<SecretSchema, SchemaUnref> schema()
{
    return std::unique_ptr<SecretSchema, SchemaUnref>(secret_schema_new(
        "org.morvane.Test.Secret", SECRET_SCHEMA_NONE, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr));
}

// Takes a GError: its message into `error` (when asked for), and frees it. True when there was one.
bool takeError(GError *gerror, QString *error)
{
    if (!gerror)
        return false;
    if (error)
        *error = QString::fromUtf8(gerror->message);
    g_error_free(gerror);
    return true;
}

} // namespace

namespace TestKeyring {

bool available(QString *why)
{
    // Only checks that the variable is set; it does not contact the bus or check the keyring.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        if (why)
            *why = QStringLiteral("no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is unset); run under the test "
                                  "command, which starts one with an unlocked keyring");
        return false;
    }
    return true;
}

bool store(const QString &account, const QByteArray &secret, QString *error)
{
    const QByteArray name = account.toUtf8();
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_value_new(secret.constData(), gssize(secret.size()), "application/octet-stream"));
    GError *gerror = nullptr;
    // The temporary from schema() lives until the end of this statement, so it outlives the call;
    // the attribute list ends with nullptr.
    const gboolean stored = secret_password_store_binary_sync(schema().get(), SECRET_COLLECTION_DEFAULT,
        "Morvane test secret", value.get(), nullptr, &gerror, "account", name.constData(), nullptr);
    // takeError is evaluated first, so the GError is freed even when the store fails.
    return !takeError(gerror, error) && stored;
}

std::optional<QByteArray> lookup(const QString &account, QString *error)
{
    const QByteArray name = account.toUtf8();
    GError *gerror = nullptr;
    std::unique_ptr<SecretValue, ValueUnref> value(
        secret_password_lookup_binary_sync(schema().get(), nullptr, &gerror, "account", name.constData(), nullptr));
    // A missing secret comes back as null with no GError, so it gives nullopt and leaves `error`
    // untouched.
    if (takeError(gerror, error) || !value)
        return std::nullopt;
    gsize length = 0;
    const gchar *data = secret_value_get(value.get(), &length);
    // The explicit length keeps any zero bytes in the secret, and the bytes are copied before
    // `value` is unreffed.
    return QByteArray(data, qsizetype(length));
}

bool clear(const QString &account, QString *error)
{
    const QByteArray name = account.toUtf8();
    GError *gerror = nullptr;
    const gboolean removed
        = secret_password_clear_sync(schema().get(), nullptr, &gerror, "account", name.constData(), nullptr);
    // False also when nothing matched the account.
    return !takeError(gerror, error) && removed;
}

} // namespace TestKeyring
