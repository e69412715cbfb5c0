/*
 * Tests the settings store. Each setValue or removeValue writes the file at once with owner-only
 * mode 0600. Undecodable stored text is copied to an owner-only backup and noted once through
 * takeUnreadableValues. Text that cannot be backed up stays in the file until releaseHeldValues. A
 * failed write comes back as a TvStatus, and the person is told of it through the shared question
 * queue once per cause. The scripted runner records those notices, and processEvents lets the
 * deferred ones show.
 */
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TvScriptedAlertRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Returns only the permission bits of the file at path: the mask 0777 drops the file-type bits, so
// an owner read-write regular file gives 0600. The stat result is ignored and the struct starts
// zeroed.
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
    // The sub folder does not exist yet, so the first write must create the missing parent folder
    // for the 0600 check below to find a file.
    const QString path = dir.path() + QStringLiteral("/sub/Morvane.conf");
    // With a zero umask, files get exactly the mode the store asks for, so reading 0600 shows that
    // the store restricts the mode itself and not a restrictive umask.
    const mode_t old = ::umask(0);
    {
        TvUserDefaults defaults(path);
        EXPECT_FALSE(defaults.contains(QStringLiteral("auto_launch")));
        defaults.setValue(QStringLiteral("auto_launch"), true);
        // The value holds '=', ';' and a backslash, characters a key=value file could mangle, so
        // reading it back checks exact round-tripping.
        defaults.setValue(QStringLiteral("tunnels"), QStringLiteral("[{\"name\":\"a=b;c\\nd\"}]"));
        // Checked while the instance is still alive, which shows setValue wrote the file
        // immediately rather than when the instance is destroyed.
        EXPECT_EQ(modeOf(path), 0600u);
    }
    ::umask(old);
    // A fresh instance has to read from disk, so these values prove what was written, not what the
    // first instance kept in memory.
    TvUserDefaults again(path);
    EXPECT_TRUE(again.value(QStringLiteral("auto_launch")).toBool());
    EXPECT_EQ(again.value(QStringLiteral("tunnels")).toString(), QStringLiteral("[{\"name\":\"a=b;c\\nd\"}]"));
    again.removeValue(QStringLiteral("auto_launch"));
    // A temporary instance built right after removeValue shows that the removal was written at
    // once as well.
    EXPECT_FALSE(TvUserDefaults(path).contains(QStringLiteral("auto_launch")));
}

TEST(TvUserDefaults, KeepsUndecodableTextInAnOwnerOnlyBackup)
{
    QTemporaryDir dir;
    TvUserDefaults defaults(dir.path() + QStringLiteral("/Morvane.conf"));
    // Arguments are the key, the raw text that could not be decoded and the list of problems; the
    // return is the backup's path, or empty when no backup could be made.
    const QString backup = defaults.backupUndecodable(
        QStringLiteral("known_hosts"), QStringLiteral("{broken"), {QStringLiteral("not readable")});
    ASSERT_FALSE(backup.isEmpty());
    QFile file(backup);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The backup holds the raw text byte for byte, not a re-encoded form.
    EXPECT_EQ(file.readAll(), QByteArray("{broken"));
    EXPECT_EQ(modeOf(backup), 0600u);
    // Noted for the person, once.
    const QList<TvUnreadableValue> noted = defaults.takeUnreadableValues();
    ASSERT_EQ(noted.size(), 1);
    EXPECT_EQ(noted[0].key, QStringLiteral("known_hosts"));
    EXPECT_EQ(noted[0].problems, QStringList{QStringLiteral("not readable")});
    EXPECT_EQ(noted[0].backupPath, backup);
    // takeUnreadableValues hands the noted entries over and clears them, so a second call returns
    // nothing.
    EXPECT_TRUE(defaults.takeUnreadableValues().isEmpty());
}

// The bytes of the settings file as they are on disk.
QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(TvUserDefaults, StoredTextWithoutACopyStaysInTheFileUntilReleased)
{
    // A settings file named so long that no backup can be named beside it: the file system refuses the
    // name, whoever asks.
    QTemporaryDir dir;
    // 235 letters plus .conf make a 240-character name that the file system still accepts, but a
    // backup name built beside it is too long.
    const QString path = dir.path() + QLatin1Char('/') + QString(235, QLatin1Char('m')) + QStringLiteral(".conf");
    TvUserDefaults defaults(path);
    // The broken text is first stored like any value; a falsy status means the write went through.
    ASSERT_FALSE(defaults.setValue(QStringLiteral("tunnels"), QStringLiteral("{broken")));
    // The backup fails, so the entry is noted with the system's reason and no path, and the key's
    // stored text is held in the file.
    EXPECT_EQ(defaults.backupUndecodable(QStringLiteral("tunnels"), QStringLiteral("{broken")), QString());
    const QList<TvUnreadableValue> noted = defaults.takeUnreadableValues();
    ASSERT_EQ(noted.size(), 1);
    EXPECT_TRUE(noted[0].backupPath.isEmpty());
    EXPECT_EQ(noted[0].backupFailure, QStringLiteral("File name too long"));

    // Changes of the key are kept and read back, other keys are written, and the stored text stays.
    EXPECT_FALSE(defaults.setValue(QStringLiteral("tunnels"), QStringLiteral("[]")));
    // While the old text is held, the new value is served from memory and still returns a falsy
    // status.
    EXPECT_EQ(defaults.value(QStringLiteral("tunnels")).toString(), QStringLiteral("[]"));
    EXPECT_FALSE(defaults.setValue(QStringLiteral("icon_mode"), 2));
    // Other keys are still written to the file while the held key keeps its old text on disk.
    EXPECT_TRUE(fileText(path).contains("icon_mode=2"));
    EXPECT_TRUE(fileText(path).contains("tunnels={broken"));

    // Releasing writes the remembered value over the held text, and other keys are kept.
    defaults.releaseHeldValues();
    EXPECT_TRUE(fileText(path).contains("tunnels=[]"));
    EXPECT_TRUE(fileText(path).contains("icon_mode=2"));
    // Once released, later changes to the key go straight to the file.
    EXPECT_FALSE(defaults.setValue(QStringLiteral("tunnels"), QStringLiteral("[1]")));
    EXPECT_TRUE(fileText(path).contains("tunnels=[1]"));
}

TEST(TvUserDefaults, AFolderThatCannotBeWrittenIsToldOncePerCauseAndNoChangeIsLost)
{
    // A regular file where the configuration folder belongs: no one can write there, root included.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Morvane"));
    const QString path = folder + QStringLiteral("/Morvane.conf");
    // Removes any folder at that path and creates an empty regular file there; the result tells
    // whether the file was created.
    const auto block = [&] {
        QDir(folder).removeRecursively();
        QFile blocker(folder);
        return blocker.open(QIODevice::WriteOnly);
    };
    ASSERT_TRUE(block());
    auto runner = std::make_shared<TvScriptedAlertRunner>();
    // Three OK answers are queued, but only two notices appear in this test.
    for (int i = 0; i < 3; ++i)
        runner->enqueue(TvScriptedAlertRunner::button(0));
    TvQuestionQueue::shared().setRunner(runner);
    TvUserDefaults defaults(path);

    // A truthy TvStatus means failure, and its fields are read through ->.
    const TvStatus failed = defaults.setValue(QStringLiteral("tunnels"), QStringLiteral("[1]"));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->description, QStringLiteral("Morvane could not save your settings."));
    // The reason is the system's text for a path whose parent is a regular file, after the path of
    // the settings file.
    EXPECT_TRUE(failed->recoverySuggestion.startsWith(
        QStringLiteral("The settings file “%1” could not be written: Not a directory.").arg(path)))
        << failed->recoverySuggestion.toStdString();
    // writeFailure keeps the last failure, equal to the returned status, until a write succeeds.
    EXPECT_EQ(defaults.writeFailure(), failed);
    // The failed change is not lost: the value is kept in memory and served from there.
    EXPECT_EQ(defaults.value(QStringLiteral("tunnels")).toString(), QStringLiteral("[1]"));
    // Told once the change is over.
    EXPECT_TRUE(runner->asked().isEmpty());
    // The notice is posted rather than shown inside setValue, so it only appears once events run.
    QCoreApplication::processEvents();
    ASSERT_EQ(runner->asked().size(), 1);
    EXPECT_EQ(runner->asked()[0].messageText, failed->description);
    EXPECT_EQ(runner->asked()[0].informativeText, failed->recoverySuggestion);
    EXPECT_EQ(runner->asked()[0].buttons, QStringList{QStringLiteral("OK")});

    // The same cause again: not told again.
    EXPECT_TRUE(defaults.setValue(QStringLiteral("icon_mode"), 2));
    // removeValue fails for the same cause and returns a failure too, yet neither call posts a
    // second notice.
    EXPECT_TRUE(defaults.removeValue(QStringLiteral("upgrade_notes")));
    QCoreApplication::processEvents();
    EXPECT_EQ(runner->asked().size(), 1);

    // Once the folder can be written, the next change writes every change since.
    ASSERT_TRUE(QFile::remove(folder));
    // With the blocker gone, one successful write stores every change kept since, as the fresh
    // instance below reads back, and clears writeFailure.
    EXPECT_FALSE(defaults.setValue(QStringLiteral("auto_launch"), true));
    EXPECT_FALSE(defaults.writeFailure());
    EXPECT_EQ(modeOf(path), 0600u);
    {
        TvUserDefaults next(path);
        EXPECT_EQ(next.value(QStringLiteral("tunnels")).toString(), QStringLiteral("[1]"));
        EXPECT_EQ(next.value(QStringLiteral("icon_mode")).toInt(), 2);
        EXPECT_TRUE(next.value(QStringLiteral("auto_launch")).toBool());
    }

    // After a write that worked, the same cause is told again; one that a caller told itself is not.
    ASSERT_TRUE(block());
    // A write succeeded in between, so the same cause counts as new and is told again.
    EXPECT_TRUE(defaults.setValue(QStringLiteral("icon_mode"), 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(runner->asked().size(), 2);
    ASSERT_TRUE(QFile::remove(folder));
    EXPECT_FALSE(defaults.setValue(QStringLiteral("icon_mode"), 0));
    ASSERT_TRUE(block());
    EXPECT_TRUE(defaults.setValue(QStringLiteral("icon_mode"), 1));
    // claimWriteFailure, called before events run, takes over the pending notice, so the queue
    // shows nothing more.
    EXPECT_TRUE(defaults.claimWriteFailure());
    QCoreApplication::processEvents();
    EXPECT_EQ(runner->asked().size(), 2);
    // Clears the queue's runner so later tests do not reach this test's runner.
    TvQuestionQueue::shared().setRunner(nullptr);
}

TEST(TvUserDefaults, StandardDefaultsLiveInTheConfigurationDirectory)
{
    // The shared instance's file lies under the test environment's home folder.
    EXPECT_TRUE(TvUserDefaults::standardUserDefaults().filePath().startsWith(TestEnvironment::home()));
}

} // namespace
