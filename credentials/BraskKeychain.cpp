/*
 * Implements the keychain over libsecret's Secret Service with blocking D-Bus calls. Every public
 * call fetches the service handle through secretService() and drops it when it returns; the only
 * state shared between calls is the once-only log flag. Lookups run through findItems and
 * searchPaths, which search, unlock and search again. Adds run through add, which checks the
 * attributes against the schema, finds and unlocks the default collection, then creates the item
 * there. Item methods read and write D-Bus properties directly with Get and Set calls, and GLib
 * objects are held by unique_ptr aliases with matching deleters.
 */
#include "credentials/BraskKeychain.h"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <QLoggingCategory>

#include <memory>
#include <mutex>

namespace {
Q_LOGGING_CATEGORY(keychainLog, "morvane.keychain")

const char *const SecretsBusName = "org.freedesktop.secrets";
const char *const ItemInterface = "org.freedesktop.Secret.Item";
const char *const CollectionInterface = "org.freedesktop.Secret.Collection";
const char *const PropertiesInterface = "org.freedesktop.DBus.Properties";
// add stores the schema's name under this attribute and itemAtPath reads it back to tell an item's
// class. With SECRET_SCHEMA_NONE, libsecret adds it to every search, so a search only matches
// items of that one schema.
const char *const SchemaAttribute = "xdg:schema";

// The application's two private schemas. The first attributes are the coordinates callers look items up
// by; the others are notes the keychain item classes may set.
const SecretSchema internetPasswordSchema = {"com.tarvick.ssh.InternetPassword", SECRET_SCHEMA_NONE,
    {
        {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
        {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"path", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"authentication_type", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"security_domain", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"description", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"creator", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
        {"type", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
        {"is_invisible", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN},
        {"is_negative", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN},
        {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"accessible", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// The attribute list ends at the first entry with a null name, and schemaHasAttribute stops there.
// Attributes not listed here are refused by findItems and add before any D-Bus call.
const SecretSchema genericPasswordSchema = {"com.tarvick.ssh.GenericPassword", SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"generic", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"description", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"comment", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"creator", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
        {"type", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
        {"is_invisible", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN},
        {"is_negative", SECRET_SCHEMA_ATTRIBUTE_BOOLEAN},
        {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"accessible", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Any class other than InternetPassword maps to the generic schema.
const SecretSchema &schemaOf(BraskKeychainItemClass itemClass)
{
    return itemClass == BraskKeychainItemClass::InternetPassword ? internetPasswordSchema : genericPasswordSchema;
}

// Linear scan up to the null-named terminator. For example, "server" with the generic schema
// reaches the terminator after "accessible" and gives false.
bool schemaHasAttribute(const SecretSchema &schema, const QString &name)
{
    for (const auto &attribute : schema.attributes) {
        if (!attribute.name)
            return false;
        if (name == QLatin1String(attribute.name))
            return true;
    }
    return false;
}

// Owning handles of GLib objects.
struct GObjectDeleter
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GVariantDeleter
{
    void operator()(GVariant *variant) const { g_variant_unref(variant); }
};
struct GHashTableDeleter
{
    void operator()(GHashTable *table) const { g_hash_table_unref(table); }
};
struct GStrvDeleter
{
    void operator()(gchar **strings) const { g_strfreev(strings); }
};
struct GFreeDeleter
{
    void operator()(gchar *text) const { g_free(text); }
};
struct SecretValueDeleter
{
    void operator()(SecretValue *value) const { secret_value_unref(value); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
using VariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using HashTablePtr = std::unique_ptr<GHashTable, GHashTableDeleter>;
using StrvPtr = std::unique_ptr<gchar *, GStrvDeleter>;
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

// Collects a GError into an owning handle.
class ErrorSlot
{
public:
    // A GLib call sets the error only when it fails and needs the slot to hold null beforehand. A
    // slot can therefore be reused only after a call that succeeded, as setPasswordData does.
    GError **out() { return &m_error; }
    ~ErrorSlot()
    {
        if (m_error)
            g_error_free(m_error);
    }
    // Empty when the failing call set no error, so log lines then show an empty reason.
    QString message() const { return m_error ? QString::fromUtf8(m_error->message) : QString(); }
    explicit operator bool() const { return m_error != nullptr; }

private:
    GError *m_error = nullptr;
};

// Process-wide: only the first failure is logged, whatever its reason, and a later success does
// not re-arm it.
std::once_flag unavailableLogged;

// The process's connection to the Secret Service (libsecret keeps one per process), or none with a log
// line the first time.
ServicePtr secretService()
{
    ErrorSlot error;
    // SECRET_SERVICE_OPEN_SESSION opens the session that reading and creating secrets need. The
    // returned reference is released by ServicePtr when the caller's handle goes out of scope.
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (!service) {
        const QString why = error.message();
        std::call_once(unavailableLogged, [&] {
            qCWarning(keychainLog,
                "No Secret Service is available (%s): passwords, passphrases and answers are neither found nor "
                "remembered",
                qUtf8Printable(why));
        });
        return nullptr;
    }
    return ServicePtr(service);
}

// The proxy's bus connection, used for raw Properties calls that bypass the proxy's cache.
GDBusConnection *connectionOf(SecretService *service)
{
    return g_dbus_proxy_get_connection(G_DBUS_PROXY(service));
}

// Reads a property straight from the Secret Service, so no cached proxy state can be stale.
VariantPtr readProperty(SecretService *service, const QString &path, const char *interface, const char *name)
{
    ErrorSlot error;
    const QByteArray objectPath = path.toUtf8();
    // The floating parameter tuple is consumed by the call. The reply must have type (v); any
    // failure, including a type mismatch, gives null without a log line.
    GVariant *reply = g_dbus_connection_call_sync(connectionOf(service), SecretsBusName, objectPath.constData(),
        PropertiesInterface, "Get", g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out());
    if (!reply)
        return nullptr;
    // The reply is held until the value inside it has been unboxed. Child 0 is the variant box,
    // and its content is the property's value.
    VariantPtr owned(reply);
    VariantPtr boxed(g_variant_get_child_value(reply, 0));
    return VariantPtr(g_variant_get_variant(boxed.get()));
}

bool writeProperty(
    SecretService *service, const QString &path, const char *interface, const char *name, GVariant *value)
{
    ErrorSlot error;
    const QByteArray objectPath = path.toUtf8();
    // The value callers pass is floating from g_variant_new_string or g_variant_builder_end, and
    // it is sunk into this tuple, so callers never unref it.
    GVariant *reply = g_dbus_connection_call_sync(connectionOf(service), SecretsBusName, objectPath.constData(),
        PropertiesInterface, "Set", g_variant_new("(ssv)", interface, name, value), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, error.out());
    if (!reply) {
        qCWarning(
            keychainLog, "The keychain refused to change %s of an item: %s", name, qUtf8Printable(error.message()));
        return false;
    }
    // Only the empty reply is dropped; success needs no reply content.
    g_variant_unref(reply);
    return true;
}

bool isLocked(SecretService *service, const QString &path, const char *interface)
{
    VariantPtr locked = readProperty(service, path, interface, "Locked");
    // Unknown is not locked: the operation then meets the keychain's own answer.
    return locked && g_variant_is_of_type(locked.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(locked.get());
}

// Asks the Secret Service to unlock `paths` (it may ask the user); whether all of them are unlocked now.
bool unlock(SecretService *service, const QStringList &paths)
{
    // The UTF-8 copies are all made before any pointer is taken, and they stay alive until the
    // call returns. The pointer array ends with the null entry libsecret expects.
    std::vector<QByteArray> encoded;
    std::vector<const gchar *> pointers;
    for (const QString &path : paths)
        encoded.push_back(path.toUtf8());
    for (const auto &path : encoded)
        pointers.push_back(path.constData());
    pointers.push_back(nullptr);
    ErrorSlot error;
    gchar **unlocked = nullptr;
    // The count is how many of the paths got unlocked, or -1 on error; the unlocked paths
    // themselves are only freed.
    const gint count = secret_service_unlock_dbus_paths_sync(service, pointers.data(), nullptr, &unlocked, error.out());
    StrvPtr owned(unlocked);
    if (error)
        qCWarning(keychainLog, "The keychain could not be unlocked: %s", qUtf8Printable(error.message()));
    // For example, with two paths of which one was unlocked, count 1 < 2 gives false. An empty
    // list gives 0 >= 0 and so true.
    return count >= 0 && qsizetype(count) >= paths.size();
}

HashTablePtr attributeTable(const QMap<QString, QString> &attributes)
{
    // The table owns copies of both keys and values and frees them with g_free. A QMap cannot hold
    // a key twice, so no insert replaces another.
    HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        g_hash_table_insert(
            table.get(), g_strdup(it.key().toUtf8().constData()), g_strdup(it.value().toUtf8().constData()));
    return table;
}

// Tolerates a null array and gives an empty list for it.
QStringList toStringList(gchar **strings)
{
    QStringList list;
    for (gchar **p = strings; p && *p; ++p)
        list << QString::fromUtf8(*p);
    return list;
}

// The collection new items go to.
QString defaultCollectionPath(SecretService *service)
{
    ErrorSlot error;
    // Reads the "default" alias. No alias, or a failed read, gives an empty string that callers
    // treat as no collection; the error is dropped silently.
    GCharPtr path(secret_service_read_alias_dbus_path_sync(service, "default", nullptr, error.out()));
    if (!path)
        return QString();
    return QString::fromUtf8(path.get());
}

// When ok is false, both lists stay empty.
struct SearchOutcome
{
    QStringList unlocked;
    QStringList locked;
    bool ok = false;
};

SearchOutcome searchPaths(
    SecretService *service, BraskKeychainItemClass itemClass, const QMap<QString, QString> &attributes)
{
    SearchOutcome outcome;
    HashTablePtr table = attributeTable(attributes);
    ErrorSlot error;
    gchar **unlocked = nullptr;
    gchar **locked = nullptr;
    // Returns unlocked and locked matches separately. Matching also covers the schema name, so
    // items of the other class never appear.
    outcome.ok = secret_service_search_for_dbus_paths_sync(
        service, &schemaOf(itemClass), table.get(), nullptr, &unlocked, &locked, error.out());
    // Both out arrays are taken into ownership before the result is checked, so they are freed on
    // the failure path too.
    StrvPtr ownedUnlocked(unlocked);
    StrvPtr ownedLocked(locked);
    if (!outcome.ok) {
        qCWarning(keychainLog, "The keychain search failed: %s", qUtf8Printable(error.message()));
        return outcome;
    }
    outcome.unlocked = toStringList(unlocked);
    outcome.locked = toStringList(locked);
    return outcome;
}

// Searches, unlocking what is locked when nothing unlocked matches.
std::vector<BraskKeychainItem> findItems(
    BraskKeychainItemClass itemClass, const QMap<QString, QString> &attributes, BraskKeychainStatus *status)
{
    std::vector<BraskKeychainItem> items;
    // Every early exit returns the still-empty vector; the last call returns the found items.
    auto report = [&](BraskKeychainStatus value) {
        if (status)
            *status = value;
        return items;
    };
    // Any attribute outside the class's schema fails the whole search before contacting the
    // service, e.g. "service" for an internet password gives Failed. An empty map passes this
    // check.
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        if (!schemaHasAttribute(schemaOf(itemClass), it.key()))
            return report(BraskKeychainStatus::Failed);
    ServicePtr service = secretService();
    if (!service)
        return report(BraskKeychainStatus::Unavailable);
    SearchOutcome outcome = searchPaths(service.get(), itemClass, attributes);
    if (!outcome.ok)
        return report(BraskKeychainStatus::Failed);
    // Runs only when nothing unlocked matched; locked matches that sit beside unlocked ones are
    // then ignored.
    if (outcome.unlocked.isEmpty()) {
        // A locked item (or a keyring that hides its items while locked) is not a missing one.
        QStringList toUnlock = outcome.locked;
        // No locked matches either: a locked default collection may be hiding its items, so that
        // collection is unlocked instead.
        if (toUnlock.isEmpty()) {
            const QString collection = defaultCollectionPath(service.get());
            if (!collection.isEmpty() && isLocked(service.get(), collection, CollectionInterface))
                toUnlock << collection;
        }
        if (!toUnlock.isEmpty()) {
            if (!unlock(service.get(), toUnlock))
                return report(BraskKeychainStatus::Locked);
            // For example, a first search gives unlocked [] and locked [/a]; after the unlock
            // succeeds, this search gives unlocked [/a], and the result is Success with one item.
            // If both lists are empty now, the result is NotFound.
            outcome = searchPaths(service.get(), itemClass, attributes);
            if (!outcome.ok)
                return report(BraskKeychainStatus::Failed);
            if (outcome.unlocked.isEmpty() && !outcome.locked.isEmpty())
                return report(BraskKeychainStatus::Locked);
        }
    }
    for (const QString &path : outcome.unlocked)
        items.emplace_back(itemClass, path);
    return report(items.empty() ? BraskKeychainStatus::NotFound : BraskKeychainStatus::Success);
}

// All six coordinates are always given, so a search matches exactly, including an empty path and
// port 0 as "0". The authentication type is always the default.
QMap<QString, QString> internetAttributes(
    const QString &server, const QString &account, const QString &path, quint16 port, const QString &protocol)
{
    return {
        {BraskKeychainItem::ServerAttribute, server},
        {BraskKeychainItem::AccountAttribute, account},
        {BraskKeychainItem::PathAttribute, path},
        {BraskKeychainItem::PortAttribute, QString::number(port)},
        {BraskKeychainItem::ProtocolAttribute, protocol},
        {BraskKeychainItem::AuthenticationTypeAttribute, BraskKeychain::DefaultAuthenticationType},
    };
}

// When several items match, only the first in the service's order is kept. The status is the one
// findItems reports.
BraskKeychainResult firstOf(BraskKeychainItemClass itemClass, const QMap<QString, QString> &attributes)
{
    BraskKeychainResult result;
    std::vector<BraskKeychainItem> items = findItems(itemClass, attributes, &result.status);
    if (!items.empty())
        result.item = items.front();
    return result;
}

// The Secret Service gives Created and Modified as uint64 seconds since the epoch; a missing
// property or any other type gives none.
std::optional<QDateTime> dateProperty(const QString &path, const char *name)
{
    ServicePtr service = secretService();
    if (!service)
        return std::nullopt;
    VariantPtr value = readProperty(service.get(), path, ItemInterface, name);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT64))
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(qint64(g_variant_get_uint64(value.get())));
}
} // namespace

// The code is the enum's int value, so Locked gives 2. Success shares NotFound's message.
TvError BraskKeychainError(BraskKeychainStatus status)
{
    const QString domain = QStringLiteral("Brask.Keychain");
    switch (status) {
    case BraskKeychainStatus::Success:
    case BraskKeychainStatus::NotFound:
        return TvError::make(domain, int(status), QStringLiteral("The keychain has no such item."));
    case BraskKeychainStatus::Locked:
        return TvError::make(domain, int(status), QStringLiteral("The keychain is locked."),
            QStringLiteral("Unlock it in your desktop's password manager and try again."));
    case BraskKeychainStatus::Unavailable:
        return TvError::make(domain, int(status), QStringLiteral("No keychain is available."),
            QStringLiteral("Start your desktop's password manager (a Secret Service) and try again."));
    case BraskKeychainStatus::Failed:
        // Failed falls through to the shared return below, and so does any value outside the enum.
        break;
    }
    return TvError::make(domain, int(status), QStringLiteral("The keychain refused the change."));
}

TvError BraskKeychainError(BraskKeychainStatus status, const QString &reason)
{
    TvError error = BraskKeychainError(status);
    // Only the description is replaced; everything else make set, such as the suggestion, stays.
    if (!reason.isEmpty())
        error.description = reason;
    return error;
}

// Items

std::optional<QByteArray> BraskKeychainItem::passwordData() const
{
    ServicePtr service = secretService();
    if (!service)
        return std::nullopt;
    ErrorSlot error;
    const QByteArray path = m_path.toUtf8();
    // Reads through the session opened by secretService(). A null value with no error set returns
    // none without a log line.
    SecretValuePtr value(
        secret_service_get_secret_for_dbus_path_sync(service.get(), path.constData(), nullptr, error.out()));
    if (!value) {
        if (error)
            qCWarning(keychainLog, "A secret could not be read from the keychain: %s", qUtf8Printable(error.message()));
        return std::nullopt;
    }
    gsize length = 0;
    // The bytes are copied into the QByteArray before the SecretValue is released at scope exit.
    // The secret may hold zero bytes or non-UTF-8 data.
    const gchar *bytes = secret_value_get(value.get(), &length);
    return QByteArray(bytes, qsizetype(length));
}

std::optional<QString> BraskKeychainItem::password() const
{
    std::optional<QByteArray> data = passwordData();
    if (!data)
        return std::nullopt;
    QString text = QString::fromUtf8(*data);
    // Overwrites the raw copy so it does not linger; the returned QString still holds the text.
    data->fill('\0');
    return text;
}

bool BraskKeychainItem::setPasswordData(const QByteArray &data, QString *why) const
{
    // Writes the reason only when the caller passed a place for it, and always returns false.
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    ServicePtr service = secretService();
    if (!service)
        return fail(BraskKeychainError(BraskKeychainStatus::Unavailable).description);
    // secret_item_set_secret_sync needs an item object; the object is made for this one call.
    ErrorSlot error;
    const QByteArray path = m_path.toUtf8();
    // SECRET_ITEM_NONE loads no secret into the item object; it is needed only as the target of
    // the set call.
    std::unique_ptr<SecretItem, GObjectDeleter> item(
        secret_item_new_for_dbus_path_sync(service.get(), path.constData(), SECRET_ITEM_NONE, nullptr, error.out()));
    if (!item)
        return fail(QStringLiteral("The keychain item is gone: %1").arg(error.message()));
    // Labelled text/plain whatever the bytes are.
    SecretValuePtr value(secret_value_new(data.constData(), gssize(data.size()), "text/plain"));
    // The error slot is reused here; it is still null, because the item lookup above succeeded.
    if (!secret_item_set_secret_sync(item.get(), value.get(), nullptr, error.out())) {
        qCWarning(keychainLog, "The keychain refused a new secret: %s", qUtf8Printable(error.message()));
        return fail(QStringLiteral("The keychain refused a new secret: %1").arg(error.message()));
    }
    return true;
}

bool BraskKeychainItem::setPassword(const QString &password, QString *why) const
{
    QByteArray data = password.toUtf8();
    const bool done = setPasswordData(data, why);
    // Zeroes the UTF-8 copy after use, whether the set succeeded or not.
    data.fill('\0');
    return done;
}

std::optional<QString> BraskKeychainItem::label() const
{
    ServicePtr service = secretService();
    if (!service)
        return std::nullopt;
    VariantPtr value = readProperty(service.get(), m_path, ItemInterface, "Label");
    // A property that is missing or not a string gives none.
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING))
        return std::nullopt;
    return QString::fromUtf8(g_variant_get_string(value.get(), nullptr));
}

bool BraskKeychainItem::setLabel(const QString &label) const
{
    ServicePtr service = secretService();
    if (!service)
        return false;
    // The temporary UTF-8 buffer lives until the end of this full expression, after
    // g_variant_new_string has copied it. A refused Set is logged by writeProperty and gives
    // false.
    return writeProperty(
        service.get(), m_path, ItemInterface, "Label", g_variant_new_string(label.toUtf8().constData()));
}

std::optional<QMap<QString, QString>> BraskKeychainItem::attributes() const
{
    ServicePtr service = secretService();
    if (!service)
        return std::nullopt;
    VariantPtr value = readProperty(service.get(), m_path, ItemInterface, "Attributes");
    // The result also contains the xdg:schema attribute, which itemAtPath relies on.
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE("a{ss}")))
        return std::nullopt;
    QMap<QString, QString> attributes;
    GVariantIter iter;
    g_variant_iter_init(&iter, value.get());
    const gchar *key = nullptr;
    const gchar *text = nullptr;
    // "&s" borrows the strings from the value, which stays alive for the whole loop.
    while (g_variant_iter_next(&iter, "{&s&s}", &key, &text))
        attributes.insert(QString::fromUtf8(key), QString::fromUtf8(text));
    return attributes;
}

std::optional<QString> BraskKeychainItem::attribute(const QString &name) const
{
    // Reads the whole dictionary on each call. A missing attribute and a failed read both give
    // none.
    const auto all = attributes();
    if (!all || !all->contains(name))
        return std::nullopt;
    return all->value(name);
}

bool BraskKeychainItem::updateAttributes(const QMap<QString, std::optional<QString>> &changes) const
{
    // Set replaces the whole dictionary, so the current one is read and merged first. A change
    // with a value inserts or replaces that key, and one without a value removes it; e.g.
    // {description: "x", comment: none} keeps the rest, xdg:schema included. Keys are not checked
    // against the schema.
    auto current = attributes();
    if (!current)
        return false;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value())
            current->insert(it.key(), *it.value());
        else
            current->remove(it.key());
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (auto it = current->begin(); it != current->end(); ++it)
        g_variant_builder_add(&builder, "{ss}", it.key().toUtf8().constData(), it.value().toUtf8().constData());
    ServicePtr service = secretService();
    if (!service) {
        // The builder was never ended, so it must be cleared here to free what was added.
        g_variant_builder_clear(&builder);
        return false;
    }
    // The ended builder's value is floating and is consumed by writeProperty.
    return writeProperty(service.get(), m_path, ItemInterface, "Attributes", g_variant_builder_end(&builder));
}

std::optional<QDateTime> BraskKeychainItem::creationDate() const
{
    return dateProperty(m_path, "Created");
}

std::optional<QDateTime> BraskKeychainItem::modificationDate() const
{
    return dateProperty(m_path, "Modified");
}

bool BraskKeychainItem::remove(QString *why) const
{
    // Writes the reason only when the caller passed a place for it, and always returns false.
    const auto fail = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    ServicePtr service = secretService();
    if (!service)
        return fail(BraskKeychainError(BraskKeychainStatus::Unavailable).description);
    ErrorSlot error;
    const QByteArray path = m_path.toUtf8();
    // Deletes by path through the service; a failure is both logged and returned through `why`.
    if (!secret_service_delete_item_dbus_path_sync(service.get(), path.constData(), nullptr, error.out())) {
        qCWarning(keychainLog, "The keychain refused to remove an item: %s", qUtf8Printable(error.message()));
        return fail(QStringLiteral("The keychain refused to remove an item: %1").arg(error.message()));
    }
    return true;
}

// The keychain

BraskKeychainResult BraskKeychain::findInternetPassword(
    const QString &server, const QString &account, const QString &path, quint16 port, const QString &protocol)
{
    // A default result: NotFound and no item, with no D-Bus call.
    if (server.isEmpty() || account.isEmpty())
        return {};
    return firstOf(BraskKeychainItemClass::InternetPassword, internetAttributes(server, account, path, port, protocol));
}

// Only the account is required. An empty service is matched literally, finding items whose service
// attribute is empty.
BraskKeychainResult BraskKeychain::findGenericPassword(const QString &service, const QString &account)
{
    if (account.isEmpty())
        return {};
    return firstOf(BraskKeychainItemClass::GenericPassword,
        {{BraskKeychainItem::ServiceAttribute, service}, {BraskKeychainItem::AccountAttribute, account}});
}

BraskKeychainResult BraskKeychain::addInternetPassword(const QString &server, const QString &account,
    const QString &password, const QString &path, quint16 port, const QString &protocol, const QString &label,
    const QString &description)
{
    // A default result with status NotFound, with no D-Bus call.
    if (server.isEmpty() || account.isEmpty() || password.isEmpty())
        return {};
    auto attributes = internetAttributes(server, account, path, port, protocol);
    // The description is stored even when empty.
    attributes.insert(BraskKeychainItem::DescriptionAttribute, description);
    QByteArray secret = password.toUtf8();
    BraskKeychainResult result = add(BraskKeychainItemClass::InternetPassword, attributes, label, secret);
    // Zeroes the UTF-8 copy of the password whatever add returned.
    secret.fill('\0');
    return result;
}

// Only the account and password are required; an empty service is stored as is.
BraskKeychainResult BraskKeychain::addGenericPassword(const QString &service, const QString &account,
    const QString &password, const QString &label, const QString &description)
{
    if (account.isEmpty() || password.isEmpty())
        return {};
    QByteArray secret = password.toUtf8();
    BraskKeychainResult result = add(BraskKeychainItemClass::GenericPassword,
        {{BraskKeychainItem::ServiceAttribute, service}, {BraskKeychainItem::AccountAttribute, account},
            {BraskKeychainItem::DescriptionAttribute, description}},
        label, secret);
    secret.fill('\0');
    return result;
}

// Passes through to findItems, which unlocks when needed and reports the status.
std::vector<BraskKeychainItem> BraskKeychain::search(
    BraskKeychainItemClass itemClass, const QMap<QString, QString> &attributes, BraskKeychainStatus *status)
{
    return findItems(itemClass, attributes, status);
}

BraskKeychainResult BraskKeychain::add(BraskKeychainItemClass itemClass, const QMap<QString, QString> &attributes,
    const QString &label, const QByteArray &secret)
{
    BraskKeychainResult result;
    const SecretSchema &schema = schemaOf(itemClass);
    const auto fail = [&result](BraskKeychainStatus status, const QString &reason) {
        result.status = status;
        result.reason = reason;
        return result;
    };
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        // For example, "server" for a generic password fails with a reason naming that attribute,
        // before any D-Bus call.
        if (!schemaHasAttribute(schema, it.key()))
            return fail(BraskKeychainStatus::Failed,
                QStringLiteral("The attribute \"%1\" is not one of the item's schema").arg(it.key()));
    }
    ServicePtr service = secretService();
    if (!service)
        return fail(BraskKeychainStatus::Unavailable, BraskKeychainError(BraskKeychainStatus::Unavailable).description);
    const QString collection = defaultCollectionPath(service.get());
    if (collection.isEmpty()) {
        const QString reason = QStringLiteral("The keychain has no default collection to add an item to");
        qCWarning(keychainLog, "%s", qUtf8Printable(reason));
        return fail(BraskKeychainStatus::Failed, reason);
    }
    // Unlocks only a collection known to be locked; an unknown state is treated as unlocked.
    if (isLocked(service.get(), collection, CollectionInterface) && !unlock(service.get(), {collection}))
        return fail(BraskKeychainStatus::Locked, BraskKeychainError(BraskKeychainStatus::Locked).description);

    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
    for (auto it = attributes.begin(); it != attributes.end(); ++it)
        g_variant_builder_add(&builder, "{ss}", it.key().toUtf8().constData(), it.value().toUtf8().constData());
    // Adds the schema name so that later searches of this class, which always match on it, find
    // the item.
    g_variant_builder_add(&builder, "{ss}", SchemaAttribute, schema.name);
    // The keys are static strings and are not freed; the values are released by the table.
    // ref_sink turns each floating value into a reference the table owns.
    HashTablePtr properties(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, (GDestroyNotify)g_variant_unref));
    // Property keys carry the interface prefix that the Secret Service's CreateItem expects.
    g_hash_table_insert(properties.get(), (gpointer) "org.freedesktop.Secret.Item.Label",
        g_variant_ref_sink(g_variant_new_string(label.toUtf8().constData())));
    g_hash_table_insert(properties.get(), (gpointer) "org.freedesktop.Secret.Item.Attributes",
        g_variant_ref_sink(g_variant_builder_end(&builder)));
    SecretValuePtr value(secret_value_new(secret.constData(), gssize(secret.size()), "text/plain"));
    ErrorSlot error;
    const QByteArray collectionPath = collection.toUtf8();
    // SECRET_ITEM_CREATE_NONE does not replace a matching item, so adding the same coordinates
    // twice makes a second item, and lookups then return whichever the service lists first.
    GCharPtr path(secret_service_create_item_dbus_path_sync(service.get(), collectionPath.constData(), properties.get(),
        value.get(), SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
    if (!path) {
        qCWarning(keychainLog, "The keychain refused a new item: %s", qUtf8Printable(error.message()));
        return fail(
            BraskKeychainStatus::Failed, QStringLiteral("The keychain refused a new item: %1").arg(error.message()));
    }
    // The new item's D-Bus path, with the class it was added under.
    result.item = BraskKeychainItem(itemClass, QString::fromUtf8(path.get()));
    result.status = BraskKeychainStatus::Success;
    return result;
}

std::optional<BraskKeychainItem> BraskKeychain::itemAtPath(const QString &path)
{
    // Anything not shaped like a D-Bus object path gives none without a D-Bus call.
    if (!path.startsWith(u'/'))
        return std::nullopt;
    // The schema name tells the class; any item class serves to read the attributes.
    const auto attributes = BraskKeychainItem(BraskKeychainItemClass::GenericPassword, path).attributes();
    if (!attributes)
        return std::nullopt;
    // An item without the schema attribute gives an empty string here, which matches neither class
    // and so gives none.
    const QString schema = attributes->value(QString::fromLatin1(SchemaAttribute));
    for (const auto itemClass : {BraskKeychainItemClass::GenericPassword, BraskKeychainItemClass::InternetPassword}) {
        if (schema == QLatin1String(schemaOf(itemClass).name))
            return BraskKeychainItem(itemClass, path);
    }
    return std::nullopt;
}

bool BraskKeychain::isAvailable()
{
    // Fetches and releases the service on each call; the first failure is also logged, once.
    return secretService() != nullptr;
}
