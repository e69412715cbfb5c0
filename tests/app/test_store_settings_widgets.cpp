#include "app/store/BraskSmartGroup.h"
#include "app/store/MorvanePreferences.h"
#include "forwarding/MorvaneController.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "tests/support/MemoryProxyPasswordStore.h"
#include "tests/support/TvScriptedAlertRunner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class StoreSettings : public testing::Test
{
protected:
    void SetUp() override { reopen(); }

    QString settingsPath() const { return dir.path() + "/" + settingsName; }
    QByteArray settingsText() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A new store over a new defaults object on the same file, as the next launch has.
    MorvanePreferences &reopen()
    {
        store.reset();
        defaults = std::make_unique<TvUserDefaults>(settingsPath());
        store = std::make_unique<MorvanePreferences>(defaults.get(), &passwords);
        return *store;
    }

    QStringList backups() const
    {
        return QDir(dir.path()).entryList({QStringLiteral("Morvane.conf.*.bak")}, QDir::Files);
    }

    static std::shared_ptr<MorvaneController> fullTunnel()
    {
        auto tunnel = std::make_shared<MorvaneController>();
        tunnel->setName(QStringLiteral("Zürich \"main\" – ß\nline two"));
        tunnel->setComment(QStringLiteral("tabs\there, emoji 🚇, backslash \\"));
        tunnel->setSsh_host(QStringLiteral("gateway.example.com"));
        tunnel->setSsh_user(QStringLiteral("admin"));
        tunnel->setSsh_port(2222);
        tunnel->setPrivate_key(QStringLiteral("id_ed25519"));
        tunnel->setAuto_connect(true);
        tunnel->setProxy_command(true);
        tunnel->setProxy_command_type(3);
        tunnel->setProxy_command_host(QStringLiteral("proxy.lan"));
        tunnel->setProxy_command_port(1080);
        tunnel->setProxy_command_auth(true);
        tunnel->setProxy_command_username(QStringLiteral("pu"));
        tunnel->setCompression(true);
        tunnel->setAddress_familly(1);
        tunnel->setConnect_interface(QStringLiteral("eth0"));
        tunnel->setConnection_attempts(5);
        tunnel->setConnection_timeout(30);
        tunnel->setServer_alive_count_max(7);
        tunnel->setCiphers(QStringLiteral("aes256-gcm@openssh.com"));
        tunnel->setHostkey_algorithms(QStringLiteral("ssh-ed25519"));
        tunnel->setKey_exchange_algorithms(QStringLiteral("curve25519-sha256"));
        tunnel->setPublicKeyAllowed(true);
        auto local = std::make_shared<BraskForwardingModel>();
        local->setBind_address(QStringLiteral("127.0.0.1"));
        local->setPort(8080);
        local->setHost(QStringLiteral("db"));
        local->setHostport(5432);
        auto dynamic = std::make_shared<BraskForwardingModel>();
        dynamic->setType(BraskForwardingModel::Dynamic);
        dynamic->setPort(1080);
        dynamic->setEnabled(false);
        tunnel->setForwardings({local, dynamic});
        return tunnel;
    }

    QTemporaryDir dir;
    QString settingsName = QStringLiteral("Morvane.conf");
    MemoryProxyPasswordStore passwords;
    std::unique_ptr<TvUserDefaults> defaults;
    std::unique_ptr<MorvanePreferences> store;
};

TEST_F(StoreSettings, TunnelsAndSmartGroupsComeBackExactly)
{
    EXPECT_TRUE(store->allTunnels().isEmpty()); // missing value
    EXPECT_TRUE(store->smartGroups().isEmpty());

    auto first = fullTunnel();
    auto plain = std::make_shared<MorvaneController>();
    plain->setSsh_host(QStringLiteral("h"));
    auto group = std::make_shared<BraskSmartGroup>();
    group->setSmartgroup_name(QStringLiteral("Café “prod”"));
    group->setSearch_text(QStringLiteral("prod  22\tx"));
    auto unnamed = std::make_shared<BraskSmartGroup>();
    store->setAllTunnels({first, plain});
    store->setSmartGroups({group, unnamed});

    reopen();
    const MorvaneTunnelList tunnels = store->allTunnels();
    ASSERT_EQ(tunnels.size(), 2);
    EXPECT_STREQ(tunnels[0]->metaObject()->className(), "MorvaneController");
    EXPECT_TRUE(tunnels[0]->isEqual(*first));
    EXPECT_EQ(tunnels[0]->uid(), first->uid());
    EXPECT_EQ(tunnels[0]->name(), first->name());
    EXPECT_EQ(tunnels[0]->comment(), first->comment());
    EXPECT_TRUE(tunnels[1]->isEqual(*plain));
    EXPECT_FALSE(tunnels[1]->hasValue(QStringLiteral("comment")));
    // The table starts with every tunnel.
    EXPECT_EQ(store->tunnels(), tunnels);

    const BraskSmartGroupList groups = store->smartGroups();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0]->smartgroup_name(), group->smartgroup_name());
    EXPECT_EQ(groups[0]->search_text(), group->search_text());
    EXPECT_FALSE(groups[1]->hasValue(QStringLiteral("smartgroup_name")));

    // Each list is read once; the cache answers afterwards.
    defaults->setValue(MorvanePreferences::TunnelsKey, QString());
    EXPECT_EQ(store->allTunnels(), tunnels);
}

TEST_F(StoreSettings, StoredListsRecordTheirClassesAndReadTheAliases)
{
    store->setAllTunnels({fullTunnel()});
    const QString text = defaults->value(MorvanePreferences::TunnelsKey).toString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"$class\":\"MorvaneController\""))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\"$class\":\"BraskForwardingModel\"")));
    auto group = std::make_shared<BraskSmartGroup>();
    group->setSearch_text(QStringLiteral("x"));
    store->setSmartGroups({group});
    EXPECT_TRUE(defaults->value(MorvanePreferences::SmartGroupsKey)
                    .toString()
                    .contains(QStringLiteral("\"$class\":\"BraskSmartGroup\"")));

    // Older data names the alias classes.
    defaults->setValue(
        MorvanePreferences::TunnelsKey, QStringLiteral(R"([{"$class":"TsTunnel","ssh_host":"old","ssh_port":22,
            "forwardings":[{"$class":"TsPortForwarding","type":0,"port":8080,"host":"db","hostport":5432}]}])"));
    reopen();
    ASSERT_EQ(store->allTunnels().size(), 1);
    EXPECT_STREQ(store->allTunnels()[0]->metaObject()->className(), "MorvaneController");
    EXPECT_EQ(store->allTunnels()[0]->ssh_host(), QStringLiteral("old"));
    ASSERT_EQ(store->allTunnels()[0]->forwardingRules().size(), 1);
    EXPECT_EQ(store->allTunnels()[0]->forwardingRules()[0]->hostport(), 5432);
    EXPECT_TRUE(backups().isEmpty());
}

TEST_F(StoreSettings, UndecodableListsAreKeptInABackupAndReadAsEmpty)
{
    const struct
    {
        QString key;
        QString text;
        int kept; // items that still decode
    } table[] = {
        {MorvanePreferences::TunnelsKey, QStringLiteral("not json {"), 0},
        {MorvanePreferences::TunnelsKey, QStringLiteral(R"({"$class":"MorvaneController"})"), 0},
        {MorvanePreferences::TunnelsKey,
            QStringLiteral(R"([{"$class":"Nonesuch"},{"$class":"MorvaneController","ssh_host":"ok"}])"), 1},
        {MorvanePreferences::TunnelsKey, QStringLiteral(R"([{"$class":"BraskSmartGroup","search_text":"x"}])"), 0},
        {MorvanePreferences::SmartGroupsKey, QStringLiteral("[1, 2"), 0},
        {MorvanePreferences::SmartGroupsKey, QStringLiteral(R"([{"$class":"MorvaneController"}])"), 0},
    };
    for (const auto &row : table) {
        SCOPED_TRACE(row.text.toStdString());
        for (const QString &old : backups())
            QFile::remove(dir.path() + "/" + old);
        reopen();
        defaults->setValue(row.key, row.text);
        reopen();
        const qsizetype count
            = row.key == MorvanePreferences::TunnelsKey ? store->allTunnels().size() : store->smartGroups().size();
        EXPECT_EQ(count, row.kept);
        ASSERT_EQ(backups().size(), 1);
        QFile backup(dir.path() + "/" + backups().first());
        ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(backup.readAll()), row.text);
        // The next store overwrites the value; the backup stays.
        if (row.key == MorvanePreferences::TunnelsKey)
            store->setAllTunnels({});
        else
            store->setSmartGroups({});
        EXPECT_EQ(backups().size(), 1);
        EXPECT_EQ(defaults->value(row.key).toString(), QStringLiteral("[]"));
    }
}

TEST_F(StoreSettings, WhatCouldNotBeReadIsToldOnceWithWhereItsTextWasKept)
{
    BraskPreferences::resetKnownHostsForTesting();
    defaults->setValue(MorvanePreferences::TunnelsKey,
        QStringLiteral(R"([{"$class":"Nonesuch"},{"$class":"MorvaneController","ssh_host":"ok"}])"));
    defaults->setValue(MorvanePreferences::SmartGroupsKey, QStringLiteral("[1, 2"));
    defaults->setValue(BraskPreferences::KnownHostsKey, QStringLiteral(R"([{"$class":"MorvaneController"}])"));
    reopen();
    TvScriptedAlertRunner runner;
    runner.enqueue(TvScriptedAlertRunner::button(0));
    store->showUnreadableSettingsAlert(runner);
    ASSERT_EQ(runner.asked().size(), 1);
    const TvAlert &alert = runner.asked().first();
    EXPECT_EQ(alert.messageText, QStringLiteral("Some of your settings could not be read."));
    EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("OK")});
    const auto backupOf = [this](const char *key) {
        const QStringList found = QDir(dir.path()).entryList({QStringLiteral("Morvane.conf.%1.*.bak").arg(key)});
        return found.size() == 1 ? dir.path() + "/" + found.first() : QStringLiteral("(no single backup)");
    };
    const QStringList paragraphs = alert.informativeText.split(QStringLiteral("\n\n"));
    ASSERT_EQ(paragraphs.size(), 4) << alert.informativeText.toStdString();
    EXPECT_EQ(paragraphs[0].toStdString(),
        QStringLiteral("Tunnels: item 1: skipped: unknown class \"Nonesuch\". The stored text was kept in “%1”.")
            .arg(backupOf("tunnels"))
            .toStdString());
    EXPECT_TRUE(paragraphs[1].startsWith(QStringLiteral("Smart groups: the stored list is not readable (")))
        << paragraphs[1].toStdString();
    EXPECT_TRUE(paragraphs[1].endsWith(
        QStringLiteral("it counts as empty. The stored text was kept in “%1”.").arg(backupOf("saved_searches"))))
        << paragraphs[1].toStdString();
    EXPECT_EQ(paragraphs[2].toStdString(),
        QStringLiteral("Known hosts: item 1: skipped: class \"MorvaneController\" where BraskKnownHostModel belongs. "
                       "The stored text was kept in “%1”.")
            .arg(backupOf("known_hosts"))
            .toStdString());
    EXPECT_EQ(paragraphs[3],
        QStringLiteral("What could be read is in use; the entries that could not be read are left out."));
    EXPECT_EQ(store->allTunnels().size(), 1);

    // Told once; once the lists are stored again, a launch says nothing.
    store->showUnreadableSettingsAlert(runner);
    EXPECT_EQ(runner.asked().size(), 1);
    store->setAllTunnels(store->allTunnels());
    store->setSmartGroups({});
    store->setKnownHosts({});
    BraskPreferences::resetKnownHostsForTesting();
    reopen().showUnreadableSettingsAlert(runner);
    BraskPreferences::resetKnownHostsForTesting();
    EXPECT_EQ(runner.asked().size(), 1);
}

TEST_F(StoreSettings, StoredTextThatCouldNotBeCopiedIsNotOverwrittenBeforeThePersonWasTold)
{
    // A settings file named so long that no backup can be named beside it: the file system refuses the name,
    // whoever asks.
    settingsName = QString(235, QLatin1Char('m')) + QStringLiteral(".conf");
    reopen();
    defaults->setValue(MorvanePreferences::TunnelsKey, QStringLiteral("not json {"));
    reopen();
    EXPECT_TRUE(store->allTunnels().isEmpty());

    // The person changes the list before being told: the change is in effect, the stored text stays.
    auto tunnel = std::make_shared<MorvaneController>();
    tunnel->setSsh_host(QStringLiteral("typed.example"));
    store->setAllTunnels({tunnel});
    store->setIconMode(2);
    EXPECT_EQ(store->allTunnels(), MorvaneTunnelList{tunnel});
    EXPECT_TRUE(settingsText().contains("tunnels=not json {")) << settingsText().toStdString();
    EXPECT_FALSE(settingsText().contains("typed.example"));
    EXPECT_TRUE(settingsText().contains("icon_mode=2"));

    TvScriptedAlertRunner runner;
    runner.enqueue(TvScriptedAlertRunner::button(0));
    store->showUnreadableSettingsAlert(runner);
    ASSERT_EQ(runner.asked().size(), 1);
    const QString told = runner.asked().first().informativeText;
    EXPECT_TRUE(told.startsWith(QStringLiteral("Tunnels: the stored list is not readable ("))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral(
        " The stored text could not be copied to a backup (File name too long). It stays in “%1” until the "
        "list is next changed: copy that file now to keep it.")
                                  .arg(settingsPath())))
        << told.toStdString();

    // Told: what the person changed is written.
    EXPECT_FALSE(settingsText().contains("not json"));
    ASSERT_EQ(reopen().allTunnels().size(), 1);
    EXPECT_EQ(store->allTunnels().first()->ssh_host(), QStringLiteral("typed.example"));
}

TEST_F(StoreSettings, AThousandTunnelsStoreAndLoad)
{
    MorvaneTunnelList many;
    for (int i = 0; i < 1000; ++i) {
        auto tunnel = fullTunnel();
        tunnel->setName(QStringLiteral("tunnel %1").arg(i));
        many.append(tunnel);
    }
    store->setAllTunnels(many);
    reopen();
    const MorvaneTunnelList loaded = store->allTunnels();
    ASSERT_EQ(loaded.size(), 1000);
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(loaded[i]->isEqual(*many[i])) << i;
}

TEST_F(StoreSettings, IconModeIsReadEachTimeAndAnnounced)
{
    EXPECT_EQ(store->iconMode(), 0);
    QSignalSpy changed(store.get(), &MorvanePreferences::iconModeChanged);
    store->setIconMode(2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store->iconMode(), 2);
    EXPECT_EQ(reopen().iconMode(), 2);
    defaults->setValue(MorvanePreferences::IconModeKey, QStringLiteral("two"));
    EXPECT_EQ(store->iconMode(), 0);
    defaults->setValue(MorvanePreferences::IconModeKey, 1);
    EXPECT_EQ(store->iconMode(), 1);
}

TEST_F(StoreSettings, UpgradeNotesUntilNeverShowThisAgain)
{
    store->setSupportMailAddress(QStringLiteral("support@example.org"));
    TvScriptedAlertRunner runner;
    runner.enqueue(TvScriptedAlertRunner::button(0, {}, false));
    store->showUpgradeNotesAlert(runner);
    ASSERT_EQ(runner.asked().size(), 1);
    const TvAlert &alert = runner.asked().first();
    EXPECT_EQ(alert.style, TvAlert::Style::Informational);
    EXPECT_EQ(alert.messageText, QStringLiteral("Upgrade Notes (15.02)"));
    EXPECT_EQ(alert.informativeText,
        QStringLiteral(
            "Your ssh host may support “keyboard-interactive” rather than “password” authentication method.\n\n"
            "Before version 15.02, Morvane treats both “keyboard-interactive” and “password” as “Password”. But "
            "since version 15.02, a new “Interactive” (aka. keyboard-interactive) authentication method was "
            "introduced.\n\n"
            "So if you could not connect to your server with “Password” authentication method, switch to "
            "“Interactive” and try again.\n\n"
            "If “Interactive” authentication method still does not work, send us a mail with connection log "
            "attached if possible - support@example.org\n\n"
            "PS, thanks for “Interactive” method, Morvane now supports Google Authenticator and Authy two factor "
            "authentication."));
    EXPECT_TRUE(alert.showsSuppressionButton);
    EXPECT_EQ(alert.suppressionButtonTitle, QStringLiteral("Never show this again"));
    EXPECT_FALSE(alert.suppressionState);
    EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("OK")});

    // Dismissed without the box: again at the next launch.
    EXPECT_TRUE(reopen().showUpgradeNotes());
    runner.enqueue(TvScriptedAlertRunner::button(0, {}, true));
    store->showUpgradeNotesAlert(runner);
    EXPECT_EQ(runner.asked().size(), 2);
    EXPECT_FALSE(reopen().showUpgradeNotes());
    EXPECT_EQ(defaults->value(QStringLiteral("upgrade_notes")).toLongLong(), 150300);
    store->showUpgradeNotesAlert(runner);
    EXPECT_EQ(runner.asked().size(), 2);
}

TEST_F(StoreSettings, UpgradeNotesNameTheSupportAddressOnlyWhenTheBuildHasOne)
{
    const QString sentence = QStringLiteral(
        "If “Interactive” authentication method still does not work, send us a mail with connection log attached if "
        "possible");
    const struct
    {
        const char *address;
        QString ending;
    } rows[] = {
        {"support@example.org", QStringLiteral(" - support@example.org")},
        {"", QStringLiteral(".")},
        {"  ", QStringLiteral(".")},
    };
    for (const auto &row : rows) {
        store->setSupportMailAddress(QString::fromLatin1(row.address));
        store->setShowUpgradeNotes(true);
        TvScriptedAlertRunner runner;
        runner.enqueue(TvScriptedAlertRunner::button(0, {}, false));
        store->showUpgradeNotesAlert(runner);
        ASSERT_EQ(runner.asked().size(), 1) << row.address;
        const QStringList paragraphs = runner.asked().first().informativeText.split(QStringLiteral("\n\n"));
        ASSERT_EQ(paragraphs.size(), 5) << row.address;
        EXPECT_EQ(paragraphs[3], sentence + row.ending) << row.address;
    }
}

} // namespace
