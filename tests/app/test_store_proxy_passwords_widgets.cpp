#include "app/store/MorvanePreferences.h"
#include "credentials/BraskProxyPasswordKeychain.h"
#include "forwarding/MorvaneController.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "session/BraskKeychainProxyPasswordStore.h"
#include "tests/credentials/KeyringLock.h"
#include "tests/credentials/PrivateSecretService.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The keychain store, counting what it is asked to write.
class CountingKeychainStore : public BraskKeychainProxyPasswordStore
{
public:
    TvStatus setProxyPassword(const QString &uid, const QString &password) override
    {
        ++writes;
        return BraskKeychainProxyPasswordStore::setProxyPassword(uid, password);
    }
    TvStatus removeProxyPassword(const QString &uid) override
    {
        ++removals;
        return BraskKeychainProxyPasswordStore::removeProxyPassword(uid);
    }
    int writes = 0;
    int removals = 0;
};

class StoreProxyPasswords : public WithPrivateKeyring
{
protected:
    void SetUp() override { reopen(); }

    MorvanePreferences &reopen()
    {
        store.reset();
        defaults = std::make_unique<TvUserDefaults>(dir.path() + "/Morvane.conf");
        store = std::make_unique<MorvanePreferences>(defaults.get(), &keychain);
        return *store;
    }

    static std::shared_ptr<MorvaneController> proxied(const QString &host, const QString &password)
    {
        auto tunnel = std::make_shared<MorvaneController>();
        tunnel->setSsh_host(host);
        tunnel->setProxy_command(true);
        tunnel->setProxy_command_auth(true);
        tunnel->setProxy_command_host(QStringLiteral("proxy.lan"));
        tunnel->setProxy_command_port(1080);
        tunnel->setProxy_command_username(QStringLiteral("pu"));
        if (!password.isNull())
            tunnel->setProxy_command_password(password);
        return tunnel;
    }

    static std::optional<QString> recorded(const QString &uid, BraskKeychainStatus *status = nullptr)
    {
        return BraskProxyPasswordKeychain::proxyPassword(uid, status);
    }

    QByteArray settingsText() const
    {
        QFile file(dir.path() + "/Morvane.conf");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    CountingKeychainStore keychain;
    std::unique_ptr<TvUserDefaults> defaults;
    std::unique_ptr<MorvanePreferences> store;
};

TEST_F(StoreProxyPasswords, StoredOnceReadBackAndDeletedWithTheTunnel)
{
    auto first = proxied(QStringLiteral("one"), QStringLiteral("pr0xy s3cret"));
    auto second = proxied(QStringLiteral("two"), QString());
    store->setAllTunnels({first, second});
    EXPECT_EQ(keychain.writes, 1);
    EXPECT_EQ(recorded(first->uid()), QStringLiteral("pr0xy s3cret"));
    EXPECT_FALSE(settingsText().contains("s3cret"));
    EXPECT_TRUE(settingsText().contains("one"));

    // Stores that do not change a password do not touch its record.
    first->setComment(QStringLiteral("edited"));
    store->setAllTunnels({first, second});
    store->setAllTunnels({second, first});
    store->setAllTunnels({first, second});
    EXPECT_EQ(keychain.writes, 1);
    EXPECT_EQ(keychain.removals, 0);

    reopen();
    MorvaneTunnelList loaded = store->allTunnels();
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0]->proxy_command_password(), QStringLiteral("pr0xy s3cret"));
    EXPECT_FALSE(loaded[1]->hasValue(QStringLiteral("proxy_command_password")));
    store->setAllTunnels(loaded);
    EXPECT_EQ(keychain.writes, 1);

    // A changed password replaces the record; a cleared one removes it.
    loaded[1]->setProxy_command_password(QStringLiteral("second"));
    loaded[0]->setProxy_command_password(QStringLiteral("changed"));
    store->setAllTunnels(loaded);
    EXPECT_EQ(keychain.writes, 3);
    EXPECT_EQ(recorded(first->uid()), QStringLiteral("changed"));
    EXPECT_EQ(recorded(second->uid()), QStringLiteral("second"));
    loaded[1]->setProxy_command_password(QString());
    store->setAllTunnels(loaded);
    BraskKeychainStatus status = BraskKeychainStatus::Success;
    EXPECT_EQ(recorded(second->uid(), &status), std::nullopt);
    EXPECT_EQ(status, BraskKeychainStatus::NotFound);

    // Deleting the tunnel deletes its record.
    store->setAllTunnels({loaded[1]});
    EXPECT_EQ(recorded(first->uid(), &status), std::nullopt);
    EXPECT_EQ(status, BraskKeychainStatus::NotFound);
    const int removals = keychain.removals;
    store->setAllTunnels({loaded[1]});
    EXPECT_EQ(keychain.removals, removals);
}

TEST_F(StoreProxyPasswords, ALegacyPasswordInTheStoredListMovesToTheKeychain)
{
    auto tunnel = proxied(QStringLiteral("legacy"), QString());
    store->setAllTunnels({tunnel});
    QString text = defaults->value(MorvanePreferences::TunnelsKey).toString();
    text.replace(QStringLiteral("\"proxy_command_port\""),
        QStringLiteral("\"proxy_command_password\":\"old one\",\"proxy_command_port\""));
    defaults->setValue(MorvanePreferences::TunnelsKey, text);

    reopen();
    ASSERT_EQ(store->allTunnels().size(), 1);
    EXPECT_EQ(store->allTunnels()[0]->proxy_command_password(), QStringLiteral("old one"));
    store->setAllTunnels(store->allTunnels());
    EXPECT_EQ(recorded(tunnel->uid()), QStringLiteral("old one"));
    EXPECT_FALSE(settingsText().contains("old one"));
}

TEST_F(StoreProxyPasswords, ALockedKeyringAtLoadLeavesEveryRecordInPlace)
{
    auto first = proxied(QStringLiteral("one"), QStringLiteral("first secret"));
    auto second = proxied(QStringLiteral("two"), QStringLiteral("second secret"));
    auto third = proxied(QStringLiteral("three"), QStringLiteral("third secret"));
    store->setAllTunnels({first, second, third});
    ASSERT_EQ(recorded(first->uid()), QStringLiteral("first secret"));

    ASSERT_TRUE(KeyringLock::lockDefaultKeyring());
    reopen();
    const MorvaneTunnelList loaded = store->allTunnels();
    ASSERT_EQ(loaded.size(), 3);
    for (const auto &tunnel : loaded)
        EXPECT_FALSE(tunnel->hasValue(QStringLiteral("proxy_command_password")));

    // The user unlocks the keyring later, edits a tunnel and deletes another.
    ASSERT_TRUE(KeyringLock::unlockDefaultKeyring());
    loaded[0]->setComment(QStringLiteral("edited while nothing was known"));
    store->setAllTunnels({loaded[0], loaded[1]});
    EXPECT_EQ(keychain.writes, 3); // the three of the first store only
    EXPECT_EQ(recorded(first->uid()), QStringLiteral("first secret"));
    EXPECT_EQ(recorded(second->uid()), QStringLiteral("second secret"));
    // The deleted tunnel's record goes, although it was never read.
    BraskKeychainStatus status = BraskKeychainStatus::Success;
    EXPECT_EQ(recorded(third->uid(), &status), std::nullopt);
    EXPECT_EQ(status, BraskKeychainStatus::NotFound);

    // A password typed now is stored as usual.
    loaded[1]->setProxy_command_password(QStringLiteral("typed"));
    store->setAllTunnels({loaded[0], loaded[1]});
    EXPECT_EQ(recorded(second->uid()), QStringLiteral("typed"));
    EXPECT_EQ(recorded(first->uid()), QStringLiteral("first secret"));

    // And the next launch reads them all.
    reopen();
    ASSERT_EQ(store->allTunnels().size(), 2);
    EXPECT_EQ(store->allTunnels()[0]->proxy_command_password(), QStringLiteral("first secret"));
    EXPECT_EQ(store->allTunnels()[1]->proxy_command_password(), QStringLiteral("typed"));
}

} // namespace
