/*
 * Tests the session log: entries that carry a level, text and time, and the logger that keeps at
 * most a thousand of them and sends newLog for each new one. The tests cover a single entry's
 * label, colour and printed line, then the header, then the cap. After that they cover several
 * threads writing at once to observers connected directly or through a queue. entriesAndConnect
 * returns a snapshot and subscribes in one call, and the tests check that the snapshot and the
 * later notices meet with no gap and no repeat.
 */
#include "session/TvMMLogger.h"
#include "tests/support/QtWait.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A fixed moment, so the stamped times and the header date don't depend on the clock.
const QDateTime Moment(QDate(2026, 3, 4), QTime(13, 5, 9));

struct LevelRow
{
    qint64 level;
    bool stamped;
    const char *label;
    TvMMLogStyle::Color color;
};

TEST(TvMMLogEntryTest, EachLevelHasItsLineLabelAndColour)
{
    const TvMMLogStyle::Color darkGray{85, 85, 85, 255}, black{0, 0, 0, 255}, orange{240, 144, 32, 255},
        red{239, 86, 75, 255};
    // Only levels 2 to 6 get a label. Levels 0 and 1 get no timestamp and are dark gray, while -1
    // and 7 are stamped and black with no label.
    const std::vector<LevelRow> rows = {
        {-1, true, "", black},
        {0, false, "", darkGray},
        {1, false, "", darkGray},
        {2, true, "DEBUG ", darkGray},
        {3, true, "INFO ", black},
        {4, true, "WARN ", orange},
        {5, true, "ERROR ", red},
        {6, true, "FATAL ", red},
        {7, true, "", black},
    };
    for (const LevelRow &row : rows) {
        SCOPED_TRACE(row.level);
        // Even though a moment is given, levels 0 and 1 come out with an invalid time.
        const TvMMLogEntry entry = TvMMLogEntry::logEntryWithLevel(row.level, QStringLiteral("text\twith tab"), Moment);
        EXPECT_EQ(entry.level(), row.level);
        EXPECT_EQ(entry.content(), QStringLiteral("text\twith tab"));
        EXPECT_EQ(entry.timeStamp().isValid(), row.stamped);
        if (row.stamped)
            EXPECT_EQ(entry.timeStamp(), Moment);
        // A stamped line is the time as HH:mm:ss, a space, then the text. The tab inside the text
        // is kept.
        EXPECT_EQ(entry.logString(),
            row.stamped ? QStringLiteral("13:05:09 text\twith tab") : QStringLiteral("text\twith tab"));
        EXPECT_EQ(entry.levelString(), QString::fromLatin1(row.label));
        const TvMMLogStyle style = TvMMLogger::logAttributeWithLevel(row.level);
        EXPECT_EQ(style.color, row.color);
        EXPECT_TRUE(style.fixedPitchFont);
        EXPECT_DOUBLE_EQ(style.lineHeightMultiple, 1.2);
    }
}

TEST(TvMMLoggerTest, LinesOfTheLogAndItsHeader)
{
    TvMMLogger logger;
    EXPECT_EQ(logger.logsString(), QString());
    EXPECT_TRUE(logger.entries().isEmpty());

    // The header's start date is printed from the moment given, not from the clock.
    logger.logHeader(QStringLiteral("Morvane"), Moment);
    EXPECT_EQ(logger.logsString(),
        QStringLiteral("#Version:\t1.0\n#Software:\tMorvane\n#Start-Date:\t04-Mar-2026 "
                       "13:05:09\n#Fields:\t\ttime x-comment\n"));

    TvMMLogger single;
    single.logInfo(QStringLiteral("Connecting to %1 port %2").arg(QStringLiteral("gw"), QString::number(22)));
    const QString line = single.logsString();
    // This line is stamped with the current time, so it is matched by pattern rather than compared
    // as text.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d Connecting to gw port 22$")).match(line).hasMatch())
        << line.toStdString();
    const QList<TvMMLogEntry> entries = single.entries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries.first().level(), TvMMLogLevelInfo);

    // The text is never a format: placeholders in it stay as they are.
    single.logWarn(QStringLiteral("100%d %1 %@"));
    // Placeholders in the text are printed literally.
    EXPECT_TRUE(single.logsString().endsWith(QStringLiteral(" 100%d %1 %@")));
}

TEST(TvMMLoggerTest, TheLogKeepsTheLatestThousandLines)
{
    TvMMLogger logger;
    QList<TvMMLogEntry> notices;
    QObject::connect(
        &logger, &TvMMLogger::newLog, &logger, [&](const TvMMLogEntry &entry) { notices << entry; },
        Qt::DirectConnection);
    logger.logHeader(QStringLiteral("Morvane"), Moment);
    // Starts at 5 because the header adds four lines: 4 + 996 debug lines makes exactly 1000.
    for (int i = 5; i <= 1000; ++i)
        logger.logDebug(QStringLiteral("line %1").arg(i));
    ASSERT_EQ(logger.entries().size(), 1000);
    EXPECT_EQ(logger.entries().first().content(), QStringLiteral("#Version:\t1.0"));

    // The 1001st line pushes out the oldest entry, the "#Version" header line.
    logger.logError(QStringLiteral("line 1001"));
    const QList<TvMMLogEntry> entries = logger.entries();
    ASSERT_EQ(entries.size(), 1000);
    EXPECT_EQ(entries.first().content(), QStringLiteral("#Software:\tMorvane"));
    EXPECT_EQ(entries.last().content(), QStringLiteral("line 1001"));
    EXPECT_FALSE(logger.logsString().contains(QStringLiteral("#Version")));
    // Every line is notified, including the one later dropped from the list: 1001 notices in all.
    ASSERT_EQ(notices.size(), 1001);
    EXPECT_EQ(notices.last().content(), QStringLiteral("line 1001"));
    EXPECT_EQ(notices.last().level(), TvMMLogLevelError);
}

TEST(TvMMLoggerTest, AnObserverMayReadTheLogInsideItsNotice)
{
    TvMMLogger logger;
    QString seen;
    QObject::connect(
        &logger, &TvMMLogger::newLog, &logger, [&](const TvMMLogEntry &) { seen = logger.logsString(); },
        Qt::DirectConnection);
    // The notice comes after the line is added, so reading the log inside it already sees that
    // line. Lines are joined by newlines with none at the end.
    logger.logPlain(QStringLiteral("first"));
    logger.logPlain(QStringLiteral("second"));
    EXPECT_EQ(seen, QStringLiteral("first\nsecond"));
}

TEST(TvMMLoggerTest, ManyThreadsAppendWithoutLosingOrReorderingTheirLines)
{
    constexpr int Threads = 8;
    constexpr int Lines = 1500;
    TvMMLogger logger;
    std::vector<QString> notices; // written only inside notices, which the logger serialises
    QObject::connect(
        &logger, &TvMMLogger::newLog, &logger, [&](const TvMMLogEntry &entry) { notices.push_back(entry.content()); },
        Qt::DirectConnection);

    // Each thread waits until all have started, so their writes overlap.
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&logger, &ready, t] {
            ++ready;
            while (ready.load() < Threads) { }
            for (int n = 0; n < Lines; ++n)
                logger.logWithLevel(2 + (n % 5), QStringLiteral("%1 %2").arg(t).arg(n));
        });
    }
    for (auto &thread : threads)
        thread.join();

    // 8 threads × 1500 lines = 12000 notices.
    ASSERT_EQ(notices.size(), size_t(Threads * Lines));
    std::vector<int> next(Threads, 0);
    // Threads interleave freely, but each thread's numbers must rise by one from 0, so none of its
    // lines is lost or reordered.
    for (const QString &notice : notices) {
        const QStringList parts = notice.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 2);
        const int t = parts[0].toInt();
        ASSERT_EQ(parts[1].toInt(), next[t]) << "thread " << t;
        ++next[t];
    }
    for (int t = 0; t < Threads; ++t)
        EXPECT_EQ(next[t], Lines);

    // The log holds the last thousand lines, in the order of their notices.
    const QList<TvMMLogEntry> entries = logger.entries();
    ASSERT_EQ(entries.size(), TvMMLogger::MaximumEntries);
    // Entry i matches notice 12000 − 1000 + i, so the list holds the last thousand lines in notice
    // order.
    for (int i = 0; i < TvMMLogger::MaximumEntries; ++i)
        ASSERT_EQ(entries[i].content(), notices[notices.size() - TvMMLogger::MaximumEntries + i]);
}

TEST(TvMMLoggerTest, ASnapshotAndItsSubscriptionNeitherLoseNorRepeatALine)
{
    TvMMLogger logger;
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        // Keeps writing until stopped, and writes at least 200 lines.
        for (int n = 0; !stop.load() || n < 200; ++n) {
            logger.logInfo(QString::number(n));
            written = n + 1;
        }
    });
    // Waits for 50 lines so the snapshot taken next is not empty.
    ASSERT_TRUE(waitUntil([&] { return written.load() >= 50; }));

    std::vector<int> later; // written only inside notices, read once the writer has ended
    std::atomic<int> laterCount{0};
    // Takes the snapshot and subscribes while the writer is still running.
    const QList<TvMMLogEntry> snapshot = logger.entriesAndConnect(
        &logger,
        [&](const TvMMLogEntry &entry) {
            later.push_back(entry.content().toInt());
            ++laterCount;
        },
        Qt::DirectConnection);
    // Waits for 100 notices before stopping the writer.
    EXPECT_TRUE(waitUntil([&] { return laterCount.load() >= 100; }));
    stop = true;
    writer.join();

    ASSERT_FALSE(snapshot.isEmpty());
    ASSERT_FALSE(later.empty());
    // The first notice is the number right after the snapshot's last line, so the two neither
    // overlap nor leave a gap.
    EXPECT_EQ(later.front(), snapshot.last().content().toInt() + 1);
    for (size_t i = 1; i < later.size(); ++i)
        ASSERT_EQ(later[i], later[i - 1] + 1);
    // The last notice is the last line written, so nothing after the subscription was missed.
    EXPECT_EQ(later.back(), written.load() - 1);
}

TEST(TvMMLoggerTest, AQueuedObserverOnTheMainThreadGetsEveryLineInOrder)
{
    TvMMLogger logger;
    QObject receiver;
    QStringList received;
    // No connection type is given, and the receiver belongs to this thread, so notices from the
    // writer thread arrive later. The test waits for them.
    logger.entriesAndConnect(&receiver, [&](const TvMMLogEntry &entry) { received << entry.content(); });
    std::thread writer([&] {
        for (int n = 0; n < 300; ++n)
            logger.logDebug(QString::number(n));
    });
    writer.join();
    ASSERT_TRUE(waitUntil([&] { return received.size() >= 300; }));
    for (int n = 0; n < 300; ++n)
        ASSERT_EQ(received[n], QString::number(n));
    // The name is checked exactly as spelled.
    EXPECT_EQ(TvMMLogger::newLogNotificationName(), QStringLiteral("TvMMLoggerNewLogNotifacation"));
}

} // namespace
