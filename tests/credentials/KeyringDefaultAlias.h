#pragma once

// The test keyring's "default" alias, which names the collection new items are added to. Removed, the
// keyring cannot store anything, as a fresh keyring that was never set up; its items stay readable.

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <QString>

#include <gtest/gtest.h>

namespace KeyringDefaultAlias {

// Points the alias at `collection`, or removes it (null).
inline bool set(const char *collection)
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return false;
    }
    const bool done = secret_service_set_alias_to_dbus_path_sync(service, "default", collection, nullptr, &error);
    if (!done) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    g_object_unref(service);
    return done;
}

// The collection the alias names; empty without one.
inline QString read()
{
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    if (!service)
        return QString();
    gchar *path = secret_service_read_alias_dbus_path_sync(service, "default", nullptr, nullptr);
    const QString alias = path ? QString::fromUtf8(path) : QString();
    g_free(path);
    g_object_unref(service);
    return alias;
}

// Removes the alias for as long as it lives and points it back at its collection after.
class Removed
{
public:
    Removed() : m_collection(read())
    {
        EXPECT_FALSE(m_collection.isEmpty());
        m_done = !m_collection.isEmpty() && set(nullptr) && read().isEmpty();
    }
    ~Removed()
    {
        if (!m_collection.isEmpty()) {
            EXPECT_TRUE(set(m_collection.toUtf8().constData()));
        }
    }
    Removed(const Removed &) = delete;
    Removed &operator=(const Removed &) = delete;

    // Whether the keyring has no default collection now.
    bool done() const { return m_done; }

private:
    QString m_collection;
    bool m_done = false;
};

} // namespace KeyringDefaultAlias
