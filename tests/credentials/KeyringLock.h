#pragma once

// Locking and unlocking the test keyring's default collection, as a user (or a screen lock) would. The
// private bus has no prompter, so unlocking goes through gnome-keyring's own master-password call with
// the password the test keyring was made with.

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <gtest/gtest.h>

namespace KeyringLock {

// Runs `action` with the Secret Service and the path of its default collection; false when either is missing.
template <class Action> bool withDefaultCollection(Action action)
{
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (!service) {
        g_error_free(error);
        return false;
    }
    gchar *collection = secret_service_read_alias_dbus_path_sync(service, "default", nullptr, nullptr);
    const bool done = collection && action(service, collection);
    g_free(collection);
    g_object_unref(service);
    return done;
}

inline bool lockDefaultKeyring()
{
    return withDefaultCollection([](SecretService *service, const gchar *collection) {
        const gchar *paths[] = {collection, nullptr};
        gchar **done = nullptr;
        GError *lockError = nullptr;
        const int count = secret_service_lock_dbus_paths_sync(service, paths, nullptr, &done, &lockError);
        if (lockError) {
            ADD_FAILURE() << lockError->message;
            g_error_free(lockError);
        }
        g_strfreev(done);
        return count == 1;
    });
}

inline bool unlockDefaultKeyring(const char *password = "morvane-test")
{
    return withDefaultCollection([password](SecretService *service, const gchar *collection) {
        SecretValue *value = secret_value_new(password, -1, "text/plain");
        GVariant *secret = secret_service_encode_dbus_secret(service, value);
        GError *error = nullptr;
        GVariant *reply = g_dbus_connection_call_sync(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)),
            g_dbus_proxy_get_name(G_DBUS_PROXY(service)), "/org/freedesktop/secrets",
            "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
            g_variant_new("(o@(oayays))", collection, secret), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        secret_value_unref(value);
        if (!reply) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return false;
        }
        g_variant_unref(reply);
        return true;
    });
}

} // namespace KeyringLock
