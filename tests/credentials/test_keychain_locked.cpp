#include "credentials/BraskAuthHelper.h"
#include "credentials/BraskProxyPasswordKeychain.h"
#include "tests/credentials/KeyringLock.h"
#include "tests/credentials/PrivateSecretService.h"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

using KeyringLock::lockDefaultKeyring;

class LockedKeychain : public WithPrivateKeyring
{ };

TEST_F(LockedKeychain, ReportedAsLockedNotAsMissing)
{
    const auto record = BraskAuthHelper::initWithServer(QStringLiteral("locked"), 22, QStringLiteral("frank"));
    record->setPassword(QStringLiteral("before the lock"));
    ASSERT_EQ(record->password(), QStringLiteral("before the lock"));
    ASSERT_EQ(
        BraskProxyPasswordKeychain::setProxyPassword(QStringLiteral("tunnel"), QStringLiteral("p")), std::nullopt);
    const auto missing = BraskAuthHelper::initWithServer(QStringLiteral("locked"), 22, QStringLiteral("nobody"));

    ASSERT_TRUE(lockDefaultKeyring());

    // The item is there but locked; the Secret Service is asked to unlock it, which no one can here (the
    // keyring finds no prompter on this bus and says so in its log).
    ASSERT_FALSE(PrivateSecretService::keyringLog().contains("prompt"));
    EXPECT_EQ(record->password(), std::nullopt);
    EXPECT_EQ(record->lastStatus(), BraskKeychainStatus::Locked);
    EXPECT_TRUE(waitUntil([] { return PrivateSecretService::keyringLog().contains("prompt"); }));
    // A record without an item in a locked keyring cannot tell either: locked, not missing.
    EXPECT_EQ(missing->password(), std::nullopt);
    EXPECT_EQ(missing->lastStatus(), BraskKeychainStatus::Locked);

    // From an engine thread the same.
    BraskKeychainStatus fromThread = BraskKeychainStatus::Success;
    std::thread worker([&] {
        const auto again = BraskAuthHelper::initWithServer(QStringLiteral("locked"), 22, QStringLiteral("frank"));
        again->password();
        fromThread = again->lastStatus();
    });
    worker.join();
    EXPECT_EQ(fromThread, BraskKeychainStatus::Locked);

    // Nothing is added beside the locked item, and nothing fails silently.
    EXPECT_FALSE(record->deleteItem());
    ASSERT_TRUE(record->lastStoreError());
    EXPECT_EQ(record->lastStoreError()->description, QStringLiteral("The keychain is locked."));
    record->setPassword(QStringLiteral("while locked"));
    EXPECT_EQ(record->lastStatus(), BraskKeychainStatus::Locked);
    EXPECT_FALSE(BraskAuthHelper::initWithServer(QStringLiteral("locked"), 22, QStringLiteral("frank"), true)
                     ->addAnswers({QStringLiteral("a")}, 0));

    BraskKeychainStatus status = BraskKeychainStatus::Success;
    EXPECT_EQ(BraskProxyPasswordKeychain::proxyPassword(QStringLiteral("tunnel"), &status), std::nullopt);
    EXPECT_EQ(status, BraskKeychainStatus::Locked);
    const TvStatus refused
        = BraskProxyPasswordKeychain::setProxyPassword(QStringLiteral("tunnel"), QStringLiteral("q"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain, QStringLiteral("Brask.Keychain"));
    EXPECT_EQ(refused->description, QStringLiteral("The keychain is locked."));

    // The search itself still sees exactly the one locked item.
    GError *error = nullptr;
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_NE(service, nullptr);
    GHashTable *attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, (gpointer) "server", (gpointer) "locked");
    gchar **unlocked = nullptr;
    gchar **locked = nullptr;
    ASSERT_TRUE(
        secret_service_search_for_dbus_paths_sync(service, nullptr, attributes, nullptr, &unlocked, &locked, &error));
    EXPECT_EQ(g_strv_length(unlocked), 0u);
    EXPECT_EQ(g_strv_length(locked), 1u);
    g_strfreev(unlocked);
    g_strfreev(locked);
    g_hash_table_unref(attributes);
    g_object_unref(service);
}

} // namespace
