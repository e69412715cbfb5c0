#include "platform/tvkit/TvUserDefaults.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st
    { };
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

TEST(TvUserDefaults, WritesAtOnceOwnerOnlyAndReadsBackInANewInstance)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/sub/Morvane.conf");
    const mode_t old = ::umask(0);
    {
        TvUserDefaults defaults(path);
        EXPECT_FALSE(defaults.contains(QStringLiteral("auto_launch")));
        defaults.setValue(QStringLiteral("auto_launch"), true);
        defaults.setValue(QStringLiteral("tunnels"), QStringLiteral("[{\"name\":\"a=b;c\\nd\"}]"));
        EXPECT_EQ(modeOf(path), 0600u);
    }
    ::umask(old);
    TvUserDefaults again(path);
    EXPECT_TRUE(again.value(QStringLiteral("auto_launch")).toBool());
    EXPECT_EQ(again.value(QStringLiteral("tunnels")).toString(), QStringLiteral("[{\"name\":\"a=b;c\\nd\"}]"));
    again.removeValue(QStringLiteral("auto_launch"));
    EXPECT_FALSE(TvUserDefaults(path).contains(QStringLiteral("auto_launch")));
}

TEST(TvUserDefaults, KeepsUndecodableTextInAnOwnerOnlyBackup)
{
    QTemporaryDir dir;
    TvUserDefaults defaults(dir.path() + QStringLiteral("/Morvane.conf"));
    const QString backup = defaults.backupUndecodable(QStringLiteral("known_hosts"), QStringLiteral("{broken"));
    ASSERT_FALSE(backup.isEmpty());
    QFile file(backup);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("{broken"));
    EXPECT_EQ(modeOf(backup), 0600u);
}

TEST(TvUserDefaults, StandardDefaultsLiveInTheConfigurationDirectory)
{
    EXPECT_TRUE(TvUserDefaults::standardUserDefaults().filePath().startsWith(TestEnvironment::home()));
}

} // namespace
