/*
 * Tests the preferences object over a user-defaults file in a temporary directory. One group
 * covers the launch-at-login flag, which follows the autostart entry and shows an alert when the
 * entry can't be changed. Others cover the upgrade-notes threshold and the key migration that runs
 * once on upgrade. The last group covers the known-hosts list that every instance in the process
 * shares and stores at once. SetUp resets that list and installs a scripted alert runner, and
 * TearDown removes the runner and resets the list again, so no test sees another test's hosts or
 * answers.
 */
#include "platform/model/BraskModelArchiver.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "session/BraskPreferences.h"
#include "tests/support/TvScriptedAlertRunner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class BraskPreferencesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Clears the process-wide known-hosts list left by any earlier test.
        BraskPreferences::resetKnownHostsForTesting();
        defaults = std::make_unique<TvUserDefaults>(dir.path() + "/Morvane.conf");
        runner = std::make_shared<TvScriptedAlertRunner>();
        TvQuestionQueue::shared().setRunner(runner);
    }
    void TearDown() override
    {
        TvQuestionQueue::shared().setRunner(nullptr);
        BraskPreferences::resetKnownHostsForTesting();
    }

    // Builds one known-host entry. The type number only has to differ where a test compares types.
    static std::shared_ptr<BraskKnownHostModel> host(
        const QString &name, int port, const QString &ip, const QString &key, int type = 5)
    {
        auto h = BraskKnownHostModel::initWithHostName(name, quint16(port), ip);
        h->setHost_key(key);
        h->setHost_key_type(type);
        return h;
    }

    QTemporaryDir dir;
    std::unique_ptr<TvUserDefaults> defaults;
    std::shared_ptr<TvScriptedAlertRunner> runner;
};

TEST_F(BraskPreferencesTest, AutoLaunchWritesTheEntryAndStoresTheFlag)
{
    BraskPreferences prefs(defaults.get());
    prefs.setLoginItem(BraskLoginItem(dir.path() + "/config", "/usr/bin/morvane"));
    EXPECT_FALSE(prefs.autoLaunch()); // missing value
    prefs.setAutoLaunch(true);
    EXPECT_TRUE(prefs.autoLaunch());
    // Turning the flag on writes the entry file into the autostart folder of the given directory.
    EXPECT_TRUE(QFile::exists(dir.path() + "/config/autostart/rez.ozerizazevora.diduzeviruzaz.desktop"));
    prefs.setAutoLaunch(false);
    EXPECT_FALSE(prefs.autoLaunch());
    EXPECT_FALSE(QFile::exists(dir.path() + "/config/autostart/rez.ozerizazevora.diduzeviruzaz.desktop"));
    // A change that succeeds shows no alert.
    EXPECT_TRUE(runner->asked().isEmpty());
}

TEST_F(BraskPreferencesTest, AutoLaunchFailureShowsTheAlertAndKeepsWhatTheEntryIs)
{
    // A file in place of the configuration directory makes both writing and removing impossible.
    QFile blocker(dir.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    BraskPreferences prefs(defaults.get());
    prefs.setLoginItem(BraskLoginItem(dir.path() + "/blocked", "/usr/bin/morvane"));
    // Queues the one answer the error alert needs.
    runner->enqueue(TvScriptedAlertRunner::button(0));
    prefs.setAutoLaunch(true);
    // Reads false because the entry couldn't be written, even though true was asked for.
    EXPECT_FALSE(prefs.autoLaunch());
    ASSERT_EQ(runner->asked().size(), 1);
    EXPECT_EQ(runner->asked()[0].messageText, "An error occurred");
    EXPECT_EQ(runner->asked()[0].informativeText, "Couldn't add Morvane Helper to launch at login item list.");
    EXPECT_EQ(runner->asked()[0].buttons, QStringList{"OK"});
}

TEST_F(BraskPreferencesTest, AutoLaunchFollowsTheEntryAfterAFailureAndAChangeByHand)
{
    // A directory with something in it in place of the entry cannot be removed (file modes do not stop
    // root); a file in place of the configuration directory cannot take one.
    QFile blocker(dir.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const BraskLoginItem stuck(dir.path() + "/stuck", "/usr/bin/morvane");
    // A directory with something inside sits where the entry file goes, so removing the entry
    // fails.
    ASSERT_TRUE(QDir().mkpath(stuck.entryPath() + "/inside"));
    const struct
    {
        QString config;
        bool asked;
        bool is;
        QString informative;
    } rows[] = {
        {"/blocked", true, false, "Couldn't add Morvane Helper to launch at login item list."},
        {"/stuck", false, true, "Couldn't remove Morvane Helper from launch at login item list."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.config.toStdString());
        // Stores the opposite of the entry's real state, so the test sees the stored flag
        // corrected.
        defaults->setValue("auto_launch", !row.is);
        BraskPreferences prefs(defaults.get());
        prefs.setLoginItem(BraskLoginItem(dir.path() + row.config, "/usr/bin/morvane"));
        int notices = 0;
        QObject::connect(&prefs, &BraskPreferences::autoLaunchChanged, [&] { ++notices; });
        const qsizetype alerts = runner->asked().size();
        runner->enqueue(TvScriptedAlertRunner::button(0));
        // Asks for the change that can't happen: adding under "/blocked" or removing under
        // "/stuck".
        prefs.setAutoLaunch(row.asked);
        // The notice puts the box that was just changed back: both the answer and the stored flag are
        // what the entry really is.
        EXPECT_EQ(notices, 1);
        EXPECT_EQ(prefs.autoLaunch(), row.is);
        // The stored flag is rewritten to match the entry.
        EXPECT_EQ(defaults->value("auto_launch").toBool(), row.is);
        ASSERT_EQ(runner->asked().size(), alerts + 1);
        EXPECT_EQ(runner->asked().last().informativeText, row.informative);
    }

    // An entry removed or written outside Morvane shows as it is.
    BraskPreferences prefs(defaults.get());
    const BraskLoginItem item(dir.path() + "/config", "/usr/bin/morvane");
    prefs.setLoginItem(item);
    // The flag is read from the entry file, not from the stored value. Removing the file by hand
    // makes it false, and writing it by hand makes it true even with the stored value false.
    prefs.setAutoLaunch(true);
    ASSERT_TRUE(QFile::remove(item.entryPath()));
    EXPECT_FALSE(prefs.autoLaunch());
    ASSERT_TRUE(item.setEnabled(true));
    defaults->setValue("auto_launch", false);
    EXPECT_TRUE(prefs.autoLaunch());
}

TEST_F(BraskPreferencesTest, UpgradeNotesThreshold)
{
    BraskPreferences prefs(defaults.get());
    EXPECT_TRUE(prefs.showUpgradeNotes()); // missing counts as 0
    // 1501 still shows the notes and 1502 hides them, so the boundary lies between the two.
    defaults->setValue("upgrade_notes", 1501);
    EXPECT_TRUE(prefs.showUpgradeNotes());
    defaults->setValue("upgrade_notes", 1502);
    EXPECT_FALSE(prefs.showUpgradeNotes());
    prefs.setShowUpgradeNotes(true);
    // Turning the notes on stores 0, and turning them off stores 150300.
    EXPECT_EQ(defaults->value("upgrade_notes").toLongLong(), 0);
    prefs.setShowUpgradeNotes(false);
    EXPECT_EQ(defaults->value("upgrade_notes").toLongLong(), 150300);
}

TEST_F(BraskPreferencesTest, UpgradeRunsTheKeyMigrationOnlyForOldData)
{
    struct Row
    {
        QVariant stored;
        bool migrates;
    } rows[] = {{QVariant(), true}, {150200, true}, {150201, false}, {150300, false}};
    for (const auto &row : rows) {
        if (row.stored.isValid())
            defaults->setValue("model_version", row.stored);
        else
            defaults->removeValue("model_version");
        BraskPreferences prefs(defaults.get());
        int migrations = 0;
        // The callback returns true on its first call, meaning nothing is left to copy.
        prefs.setKeyMigration([&] { return ++migrations > 0; });
        prefs.upgrade();
        EXPECT_EQ(migrations, row.migrates ? 1 : 0) << row.stored.toString().toStdString();
        // After a migration the version becomes 150300. Otherwise the stored version is left as it
        // was.
        EXPECT_EQ(prefs.modelVersionNumber(), row.migrates ? 150300 : row.stored.toLongLong());
    }
}

TEST_F(BraskPreferencesTest, UpgradeStaysPendingWhileKeysAreLeftToCopy)
{
    defaults->removeValue("model_version");
    BraskPreferences prefs(defaults.get());
    // The key store answers whether nothing is left: twice something is, then nothing.
    int migrations = 0;
    // Returns false on the first two calls and true on the third.
    prefs.setKeyMigration([&] { return ++migrations > 2; });
    for (int start = 1; start <= 3; ++start) {
        prefs.upgrade();
        EXPECT_EQ(migrations, start);
        // The version stays 0 while keys are left, and becomes 150300 on the third start. A fourth
        // upgrade doesn't call the migration again.
        EXPECT_EQ(prefs.modelVersionNumber(), start < 3 ? 0 : 150300) << start;
    }
    prefs.upgrade();
    EXPECT_EQ(migrations, 3);
}

TEST_F(BraskPreferencesTest, KnownHostListIsOneForTheProcessAndStoredAtOnce)
{
    BraskPreferences first(defaults.get());
    BraskPreferences second(defaults.get());
    EXPECT_EQ(first.getKnownHost("h", 22), nullptr);
    first.addKnownHost(host("h", 22, "10.0.0.1", "AAAA"));
    // An entry added through one instance is seen through another, since both use the one list.
    ASSERT_NE(second.getKnownHost("h", 22), nullptr);
    EXPECT_EQ(second.getKnownHost("h", 22)->host_ip(), "10.0.0.1");

    // A new process reads the stored list back.
    BraskPreferences::resetKnownHostsForTesting();
    BraskPreferences fresh(defaults.get());
    // After a reset, the list is read back from the stored text.
    ASSERT_EQ(fresh.knownHosts().size(), 1);
    EXPECT_EQ(fresh.knownHosts()[0]->host_key(), "AAAA");

    // Removal matches by name and port only. The address and key passed are empty.
    second.removeKnownHost(host("h", 22, {}, {}));
    EXPECT_EQ(first.getKnownHost("h", 22), nullptr);
}

TEST_F(BraskPreferencesTest, TwoEntriesForOneHostLookupUpdateAndRemove)
{
    BraskPreferences prefs(defaults.get());
    prefs.setKnownHosts({host("h", 22, "1.1.1.1", "OLD1"), host("other", 22, "", "X"), host("h", 22, "", "OLD2")});
    // With two entries for "h", the later one is returned.
    EXPECT_EQ(prefs.getKnownHost("h", 22)->host_key(), "OLD2"); // the later one wins

    const QString before = defaults->value("known_hosts").toString();
    // Both entries for "h" get the new address and key, and the list is stored.
    prefs.updateKnownHost(host("h", 22, "2.2.2.2", "NEW"));
    int changed = 0;
    for (const auto &entry : prefs.knownHosts())
        if (entry->host_name() == "h") {
            EXPECT_EQ(entry->host_key(), "NEW");
            EXPECT_EQ(entry->host_ip(), "2.2.2.2");
            ++changed;
        }
    EXPECT_EQ(changed, 2);
    EXPECT_NE(defaults->value("known_hosts").toString(), before);

    // An update that changes nothing writes nothing.
    defaults->setValue("known_hosts", QStringLiteral("marker"));
    // The entries already match, so the marker written by hand stays.
    prefs.updateKnownHost(host("h", 22, "2.2.2.2", "NEW"));
    EXPECT_EQ(defaults->value("known_hosts").toString(), "marker");

    // Removing "h" drops both of its entries.
    prefs.removeKnownHost(host("h", 22, {}, {}));
    ASSERT_EQ(prefs.knownHosts().size(), 1);
    EXPECT_EQ(prefs.knownHosts()[0]->host_name(), "other");
}

// Engine threads copy the entry they looked up outside the list's lock: an update replaces entries whole,
// so what was looked up before stays as it was, never an old address beside a new key.
TEST_F(BraskPreferencesTest, AnUpdateReplacesTheEntryAndLeavesWhatWasLookedUpAsItWas)
{
    BraskPreferences prefs(defaults.get());
    prefs.setKnownHosts({host("h", 22, "1.1.1.1", "OLD", 5), host("other", 22, "", "X")});
    const auto lookedUp = prefs.getKnownHost("h", 22);
    ASSERT_NE(lookedUp, nullptr);

    prefs.updateKnownHost(host("h", 22, "2.2.2.2", "NEW", 8));

    EXPECT_EQ(lookedUp->host_ip(), "1.1.1.1");
    EXPECT_EQ(lookedUp->host_key(), "OLD");
    EXPECT_EQ(lookedUp->host_key_type(), 5);
    const auto now = prefs.getKnownHost("h", 22);
    ASSERT_NE(now, nullptr);
    // The update put a new object in the list instead of changing the one looked up.
    EXPECT_NE(now, lookedUp);
    EXPECT_EQ(now->host_ip(), "2.2.2.2");
    EXPECT_EQ(now->host_key(), "NEW");
    EXPECT_EQ(now->host_key_type(), 8);
    ASSERT_EQ(prefs.knownHosts().size(), 2);
    // The new entry takes the old one's index.
    EXPECT_EQ(prefs.knownHosts()[0], now); // in its place in the list
}

TEST_F(BraskPreferencesTest, UnreadableStoredListCountsAsEmptyAndIsKeptInABackup)
{
    defaults->setValue("known_hosts", QStringLiteral("{not a list"));
    BraskPreferences prefs(defaults.get());
    EXPECT_TRUE(prefs.knownHosts().isEmpty());
    bool backedUp = false;
    // The unreadable text is kept in a file in the same directory whose name contains
    // "known_hosts".
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
        backedUp = backedUp || name.contains("known_hosts");
    EXPECT_TRUE(backedUp);
}

TEST(BraskKnownHostModel, DescriptionAndAliasDecoding)
{
    // The description is "name (address) port N". If the address is empty or equals the name, only
    // the name is shown, and placeholders in the name stay literal.
    EXPECT_EQ(BraskKnownHostModel::initWithHostName("h", 22, "1.2.3.4")->description(), "h (1.2.3.4) port 22");
    EXPECT_EQ(BraskKnownHostModel::initWithHostName("1.2.3.4", 22, "1.2.3.4")->description(), "1.2.3.4");
    EXPECT_EQ(BraskKnownHostModel::initWithHostName("h", 22, "")->description(), "h");
    EXPECT_EQ(BraskKnownHostModel::initWithHostName("%2", 22, "%1")->description(), "%2 (%1) port 22");

    // Registers the known-host classes, so the "$class" name in the archive decodes as
    // BraskKnownHostModel.
    registerKnownHostModelClasses();
    const auto decoded = BraskModelArchiver::unarchiveModels(
        R"([{"$class":"TsKnownHost","host_name":"h","host_port":22,"host_key":"K","host_key_type":5}])");
    ASSERT_EQ(decoded.models.size(), 1);
    auto known = std::dynamic_pointer_cast<BraskKnownHostModel>(decoded.models[0]);
    ASSERT_NE(known, nullptr);
    EXPECT_EQ(known->host_key(), "K");
}

} // namespace
