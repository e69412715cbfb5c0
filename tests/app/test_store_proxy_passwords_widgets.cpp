/*
 * Tests that MorvanePreferences keeps proxy passwords out of the settings file and in the
 * keychain, through a BraskKeychainProxyPasswordStore subclass that counts every write and removal
 * it is asked for. Records are written only when a password changes. They are removed when the
 * password is cleared or the tunnel deleted, and a password still held in the stored list moves to
 * the keychain. A keyring locked at load leaves records untouched. reopen() rebuilds the store
 * over the same settings file to act as a next launch, and RefusingKeychain makes the keychain
 * refuse changes for a scope. This lets the tests check that a refusal is told once as an alert,
 * is retried at the next store, and is shown by the main window after its tunnel sheet's OK.
 */
#include "app/mainwindow/MainWindowController.h"
#include "app/store/MorvanePreferences.h"
#include "credentials/BraskProxyPasswordKeychain.h"
#include "forwarding/MorvaneController.h"
#include "forwarding/TunnelTaskManger.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "platform/widgets/TvAlertDialog.h"
#include "session/BraskKeychainProxyPasswordStore.h"
#include "tests/app/OpenAlert.h"
#include "tests/credentials/KeyringDefaultAlias.h"
#include "tests/credentials/KeyringLock.h"
#include "tests/credentials/PrivateSecretService.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/ScriptedTunnelSheetPresenter.h"

#include <QAbstractButton>
#include <QFile>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace {

// The keychain store, counting what it is asked to write.
class CountingKeychainStore : public BraskKeychainProxyPasswordStore
{
public:
    // The count rises before forwarding, so refused attempts count too.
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

    // The old store is destroyed before the defaults it points to are replaced. The new defaults
    // read the same file, so the new store sees what the old one saved. The keychain and its
    // counters are kept across reopens.
    MorvanePreferences &reopen()
    {
        store.reset();
        defaults = std::make_unique<TvUserDefaults>(dir.path() + "/Morvane.conf");
        store = std::make_unique<MorvanePreferences>(defaults.get(), &keychain);
        return *store;
    }

    // A null password leaves the field unset, which hasValue tells apart from an empty string.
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

    // Reads the keychain directly, bypassing the store, so the checks see what was actually kept;
    // status receives NotFound when there is no record.
    static std::optional<QString> recorded(const QString &uid, BraskKeychainStatus *status = nullptr)
    {
        return BraskProxyPasswordKeychain::proxyPassword(uid, status);
    }

    // The raw settings file, or an empty array if it cannot be opened, used to check that
    // passwords never land there.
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
    // Only the first tunnel has a password, so one write.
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

    // After reopening, the password is read back from the keychain, the second tunnel still has no
    // password field, and storing the loaded list unchanged writes nothing.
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
    // Three writes: the first one, plus one for each changed or newly set password.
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
    // The record is already gone, so storing the same list again asks for no further removal.
    const int removals = keychain.removals;
    store->setAllTunnels({loaded[1]});
    EXPECT_EQ(keychain.removals, removals);
}

TEST_F(StoreProxyPasswords, ALegacyPasswordInTheStoredListMovesToTheKeychain)
{
    auto tunnel = proxied(QStringLiteral("legacy"), QString());
    store->setAllTunnels({tunnel});
    QString text = defaults->value(MorvanePreferences::TunnelsKey).toString();
    // A password property is spliced into the stored list's text before the port key, as older
    // settings would hold it.
    text.replace(QStringLiteral("\"proxy_command_port\""),
        QStringLiteral("\"proxy_command_password\":\"old one\",\"proxy_command_port\""));
    defaults->setValue(MorvanePreferences::TunnelsKey, text);

    reopen();
    ASSERT_EQ(store->allTunnels().size(), 1);
    EXPECT_EQ(store->allTunnels()[0]->proxy_command_password(), QStringLiteral("old one"));
    // Storing moves the password into the keychain and drops it from the file.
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
    // With the keyring locked, no password is loaded, and no field is set either.
    for (const auto &tunnel : loaded)
        EXPECT_FALSE(tunnel->hasValue(QStringLiteral("proxy_command_password")));

    // The user unlocks the keyring later, edits a tunnel and deletes another.
    ASSERT_TRUE(KeyringLock::unlockDefaultKeyring());
    loaded[0]->setComment(QStringLiteral("edited while nothing was known"));
    store->setAllTunnels({loaded[0], loaded[1]});
    // Storing tunnels whose passwords were never read neither writes nor clears their records.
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

// The keychain's two ways of refusing a change: a keyring with no default collection takes no new record;
// a locked one takes no change at all.
enum class Refusal { NoDefaultCollection, Locked };

// Refuses changes for as long as it lives.
class RefusingKeychain
{
public:
    explicit RefusingKeychain(Refusal refusal)
    {
        // The removal is held in the optional for this object's lifetime. done() reports whether
        // it took effect.
        if (refusal == Refusal::NoDefaultCollection) {
            m_noDefault.emplace();
            m_refusing = m_noDefault->done();
        } else {
            // The keyring is unlocked on destruction only if this lock succeeded.
            m_locked = m_refusing = KeyringLock::lockDefaultKeyring();
        }
    }
    ~RefusingKeychain()
    {
        if (m_locked) {
            // A failed unlock is reported as a test failure instead of passing silently.
            EXPECT_TRUE(KeyringLock::unlockDefaultKeyring());
        }
    }
    bool refusing() const { return m_refusing; }

private:
    std::optional<KeyringDefaultAlias::Removed> m_noDefault;
    bool m_locked = false;
    bool m_refusing = false;
};

// This text is expected for every refusal by a locked keyring.
const QString lockedReason
    = QStringLiteral("The keychain is locked.\n\nUnlock it in your desktop's password manager and try again.");

TEST_F(StoreProxyPasswords, ARefusedChangeIsToldOnceWithTheKeychainsReasonAndTriedAgainAtTheNextStore)
{
    auto one = proxied(QStringLiteral("one"), QStringLiteral("first"));
    auto two = proxied(QStringLiteral("two"), QStringLiteral("second"));
    auto three = proxied(QStringLiteral("three"), QStringLiteral("third"));
    auto four = proxied(QStringLiteral("four"), QStringLiteral("fourth"));
    auto five = proxied(QStringLiteral("five"), QStringLiteral("fifth"));
    for (const auto &tunnel : {one, two, three, four, five})
        tunnel->setName(tunnel->ssh_host());
    store->setAllTunnels({one, two, three});
    // Taking the refusal consumes it; nothing has been refused yet.
    ASSERT_EQ(store->takeProxyPasswordRefusal(), std::nullopt);

    // The rows run in order over the same five shared tunnels, so each row starts from the state
    // the row before left. For example, the cleared-password row stores "one" with its password
    // already set to "changed".
    const struct
    {
        const char *label;
        Refusal refusal;
        std::function<MorvaneTunnelList()> change; // the list to store, after changing what it changes
        QString message;
        QString reason;
        // Records expected once the keychain accepts again, with nullopt meaning the record must
        // be gone.
        QList<std::pair<std::shared_ptr<MorvaneController>, std::optional<QString>>> recordsAfter;
    } rows[] = {
        {"two new tunnels", Refusal::NoDefaultCollection,
            [&] {
                return MorvaneTunnelList{one, two, three, four, five};
            },
            QStringLiteral("The proxy passwords of “four” and “five” could not be saved to the keychain."),
            QStringLiteral("The keychain has no default collection to add an item to"),
            {{four, QStringLiteral("fourth")}, {five, QStringLiteral("fifth")}}},
        {"a changed password", Refusal::Locked,
            [&] {
                one->setProxy_command_password(QStringLiteral("changed"));
                return MorvaneTunnelList{one, two, three, four, five};
            },
            QStringLiteral("The proxy password of “one” could not be saved to the keychain."), lockedReason,
            {{one, QStringLiteral("changed")}}},
        {"a cleared password", Refusal::Locked,
            [&] {
                two->setProxy_command_password(QString());
                return MorvaneTunnelList{one, two, three, four, five};
            },
            QStringLiteral("The proxy password of “two” could not be removed from the keychain."), lockedReason,
            {{two, std::nullopt}}},
        {"a deleted tunnel", Refusal::Locked,
            [&] {
                return MorvaneTunnelList{one, two, four, five};
            },
            QStringLiteral("The proxy password of a deleted tunnel could not be removed from the keychain."),
            lockedReason, {{three, std::nullopt}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        QSignalSpy refused(store.get(), &MorvanePreferences::proxyPasswordRefused);
        MorvaneTunnelList list;
        {
            RefusingKeychain refusing(row.refusal);
            ASSERT_TRUE(refusing.refusing());
            // The change runs inside the refusing scope because it mutates the shared tunnels the
            // store compares against.
            list = row.change();
            // The label is put in a comment, so the settings check below can show the rest of the
            // change was still saved.
            list.first()->setComment(QString::fromLatin1(row.label));
            store->setAllTunnels(list);
            EXPECT_EQ(refused.count(), 1);
            const std::optional<TvAlert> alert = store->takeProxyPasswordRefusal();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->messageText.toStdString(), row.message.toStdString());
            EXPECT_EQ(alert->informativeText.toStdString(), row.reason.toStdString());
            EXPECT_EQ(alert->buttons, QStringList{QStringLiteral("OK")});
            // What else changed is stored.
            EXPECT_TRUE(settingsText().contains(row.label));
            // A store that tries the same change again does not tell it again.
            store->setAllTunnels(list);
            EXPECT_EQ(refused.count(), 1);
            EXPECT_EQ(store->takeProxyPasswordRefusal(), std::nullopt);
        }
        // The next store, with a keychain that takes it, keeps the change.
        store->setAllTunnels(list);
        EXPECT_EQ(store->takeProxyPasswordRefusal(), std::nullopt);
        for (const auto &[tunnel, password] : row.recordsAfter)
            EXPECT_EQ(recorded(tunnel->uid()), password) << tunnel->name().toStdString();
    }
}

// The main window tells the keychain's refusal on the window once the tunnel sheet's OK has been stored.
TEST_F(StoreProxyPasswords, TheMainWindowTellsARefusedPasswordAfterTheSheetsOK)
{
    auto tunnel = proxied(QStringLiteral("one"), QStringLiteral("first"));
    tunnel->setName(QStringLiteral("one"));
    store->setAllTunnels({tunnel});
    // Both lists hold the tunnel, so the window's table shows it and row 0 can be selected for
    // editing.
    store->setTunnels({tunnel});
    TunnelTaskManger queue;
    auto sheets = std::make_shared<ScriptedTunnelSheetPresenter>();
    MainWindowController controller(&queue, store.get());
    controller.setTunnelSheetPresenter(sheets);
    controller.showWindow();
    QTableView *table = controller.tunnelsTableView();
    table->selectionModel()->select(
        table->model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    RefusingKeychain refusing(Refusal::Locked);
    ASSERT_TRUE(refusing.refusing());
    // The scripted sheet applies these edits, then answers OK.
    sheets->enqueueOk([](BraskSessionController &profile) {
        profile.setProxy_command_password(QStringLiteral("typed"));
        profile.setComment(QStringLiteral("edited"));
    });
    controller.editTunnel();
    // The alert appears only after the sheet's OK has been stored, so the test waits for it.
    ASSERT_TRUE(waitUntil([] { return openAlert() != nullptr; }));
    const TvAlert told = openAlert()->alert();
    EXPECT_EQ(told.messageText, QStringLiteral("The proxy password of “one” could not be saved to the keychain."));
    EXPECT_EQ(told.informativeText.toStdString(), lockedReason.toStdString());
    EXPECT_EQ(told.buttons, QStringList{QStringLiteral("OK")});
    openAlert()->buttons().first()->click();
    EXPECT_TRUE(waitUntil([] { return openAlert() == nullptr; }));
    // The refused password does not undo the rest of the edit, which is kept in memory and on
    // disk.
    EXPECT_EQ(tunnel->comment(), QStringLiteral("edited"));
    EXPECT_TRUE(settingsText().contains("edited"));
}

} // namespace
