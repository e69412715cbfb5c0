/*
 * Checks how the login item builds the Exec line of a desktop entry, and how it writes or removes
 * its autostart file under a given configuration directory, including a write that fails.
 */
#include "session/BraskLoginItem.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(BraskLoginItem, ExecLineFollowsTheDesktopEntryQuotingRules)
{
    struct Row
    {
        QString program;
        QString expected;
    } rows[] = {
        {"/usr/bin/morvane", "/usr/bin/morvane"},
        {"/opt/My Apps/morvane", "\"/opt/My Apps/morvane\""},
        {"/opt/100%/morvane", "/opt/100%%/morvane"},
        {"/opt/a b%c/morvane", "\"/opt/a b%%c/morvane\""},
        {"/opt/$HOME\"x`/m", "\"/opt/\\\\$HOME\\\\\"x\\\\`/m\""},
        {"/opt/back\\slash", "\"/opt/back\\\\\\\\slash\""},
    };
    for (const auto &row : rows)
        EXPECT_EQ(BraskLoginItem::execLine(row.program), row.expected) << row.program.toStdString();
}

TEST(BraskLoginItem, WritesAndRemovesTheAutostartEntry)
{
    QTemporaryDir config;
    BraskLoginItem item(config.path(), QStringLiteral("/opt/My Apps/100%/morvane"));
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.isEnabled());
    // The entry goes into an autostart folder under the directory given, not the real
    // configuration directory.
    EXPECT_EQ(item.entryPath(), config.path() + "/autostart/rez.ozerizazevora.diduzeviruzaz.desktop");

    QFile file(item.entryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nName=Morvane Helper\n"));
    // The Exec line uses execLine's form: quoted for the space, with the percent sign doubled.
    EXPECT_TRUE(text.contains("\nExec=\"/opt/My Apps/100%%/morvane\"\n"));

    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(item.isEnabled());
    // Removing an entry that doesn't exist still reports success.
    EXPECT_TRUE(item.setEnabled(false)); // removing what is not there is not a failure
}

TEST(BraskLoginItem, ReportsFailureWhenTheEntryCannotBeWritten)
{
    QTemporaryDir config;
    // A file where the autostart directory belongs makes the write fail.
    QFile blocker(config.path() + "/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    BraskLoginItem item(config.path(), QStringLiteral("/usr/bin/morvane"));
    EXPECT_FALSE(item.setEnabled(true));
}

} // namespace
