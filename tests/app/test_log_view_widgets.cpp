/*
 * Tests `logsAttributedString` and the `TvLogViewController` widget against real `TvMMLogger` and
 * `MorvaneController` objects. `logsAttributedString` turns a logger's entries into a
 * `QTextDocument` with one block per line, and the first test checks each block's colour, fixed
 * font and line height by level. The view tests load a tunnel's log into a shown view and write
 * lines from the main thread or a `std::thread`. Those lines reach the view later, so each test
 * waits with `waitUntil` before comparing the view's lines with the logger's own `logsString()`.
 * The cases cover ordering across threads, following one tunnel only, append-only updates in a
 * burst, scroll following, unloading, and closing the popover while lines arrive.
 */
#include "app/mainwindow/TvLogViewController.h"
#include "app/toolkit/TvLogAttributedString.h"
#include "app/toolkit/TvPopover.h"
#include "forwarding/MorvaneController.h"
#include "session/TvMMLogger.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/WindowWait.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Splits the shown plain text on line feeds, so an empty view yields a single empty string rather
// than an empty list.
QStringList shownLines(const TvLogViewController &view)
{
    return view.logTextView()->toPlainText().split(QLatin1Char('\n'));
}

qsizetype shownLineCount(const TvLogViewController &view)
{
    return shownLines(view).size();
}

// The plain lines of a log, as its own text has them.
QStringList logLines(const TvMMLogger &logger)
{
    return logger.logsString().split(QLatin1Char('\n'));
}

// A view shown at a size where a long log scrolls.
struct ShownView
{
    // Waits for the window to be exposed so that layout and scroll bar ranges exist before any
    // test reads them; at this height the 200-line test overflows the view.
    ShownView()
    {
        view.resize(560, 320);
        view.show();
        EXPECT_TRUE(waitForWindowExposed(&view));
    }
    TvLogViewController view;
};

} // namespace

TEST(LogAttributedString, LinesColoursAndStylesFollowTheLevels)
{
    struct Row
    {
        qint64 level;
        QColor colour;
    };
    // Levels 0, 7 and -1 lie outside the named levels: 0 is expected in the same grey as plain and
    // debug, while 7 and -1 fall back to the black of info.
    const QList<Row> rows = {
        {0, QColor(85, 85, 85)},
        {TvMMLogLevelPlain, QColor(85, 85, 85)},
        {TvMMLogLevelDebug, QColor(85, 85, 85)},
        {TvMMLogLevelInfo, QColor(0, 0, 0)},
        {TvMMLogLevelWarning, QColor(240, 144, 32)},
        {TvMMLogLevelError, QColor(239, 86, 75)},
        {TvMMLogLevelFatal, QColor(239, 86, 75)},
        {7, QColor(0, 0, 0)},
        {-1, QColor(0, 0, 0)},
    };
    TvMMLogger logger;
    for (const Row &row : rows)
        logger.logWithLevel(row.level, QStringLiteral("line of level %1").arg(row.level));

    // One entry per row, so block N must carry row N's colour and the plain text must match the
    // logger's joined string exactly.
    const auto document = logsAttributedString(logger.entries());
    EXPECT_EQ(document->toPlainText(), logger.logsString());
    ASSERT_EQ(document->blockCount(), rows.size());
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QTextBlock block = document->begin();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.level);
        ASSERT_TRUE(block.isValid());
        // Only the first fragment of each block is checked, which is enough because each entry is
        // a single run of text.
        const QTextCharFormat format = block.begin().fragment().charFormat();
        EXPECT_EQ(format.foreground().color(), row.colour);
        EXPECT_EQ(format.font().family(), fixed.family());
        EXPECT_EQ(block.blockFormat().lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
        // With `ProportionalHeight`, 120 means each line takes 120% of the font's normal line
        // spacing.
        EXPECT_DOUBLE_EQ(block.blockFormat().lineHeight(), 120.0);
        block = block.next();
    }
}

TEST(LogAttributedString, EmptyOneLineAndMultiLineLogs)
{
    TvMMLogger logger;
    // An empty logger must give an empty document, not a lone line feed.
    EXPECT_TRUE(logsAttributedString(logger.entries())->toPlainText().isEmpty());

    logger.logPlain(QStringLiteral("#Version:\t1.0"));
    EXPECT_EQ(logsAttributedString(logger.entries())->toPlainText(), QStringLiteral("#Version:\t1.0"));

    // A line feed inside an entry starts a further line in the entry's own colour.
    logger.logError(QStringLiteral("Issue banner:\nfirst\nsecond"));
    const auto document = logsAttributedString(logger.entries());
    EXPECT_EQ(document->toPlainText(), logger.logsString());
    // The last block is "second", the third line of the error entry, and must still carry the
    // error red (239, 86, 75).
    EXPECT_EQ(document->lastBlock().begin().fragment().charFormat().foreground().color(), QColor(239, 86, 75));
    // Supplied text is never read as markup.
    logger.logInfo(QStringLiteral("<b>not bold</b>"));
    // The angle brackets survive in the plain text, which holds only if the entry was inserted as
    // text rather than parsed as HTML.
    EXPECT_TRUE(logsAttributedString(logger.entries())->toPlainText().endsWith(QStringLiteral("<b>not bold</b>")));
}

TEST(LogView, ShowsTheLogThenTheLinesLoggedOnAnEngineThreadInOrder)
{
    auto tunnel = std::make_shared<MorvaneController>();
    tunnel->logInfo(QStringLiteral("Connecting to example.com port 22"));
    // Captured before loading, so the first comparison shows that a load displays exactly the
    // log's existing lines.
    const QStringList before = logLines(*tunnel->logger());

    ShownView shown;
    shown.view.loadLogForTunnel(tunnel);
    EXPECT_TRUE(shown.view.isLoaded());
    EXPECT_EQ(shownLines(shown.view), before);

    // The thread captures what `logger()` returns and writes through it directly, so these lines
    // come from off the main thread.
    std::thread engine([logger = tunnel->logger()] {
        for (int index = 0; index < 50; ++index)
            logger->logInfo(QStringLiteral("engine line %1").arg(index));
    });
    tunnel->logWarn(QStringLiteral("main thread line"));
    engine.join();
    // 50 engine lines plus the one main-thread warning give `before.size() + 51`.
    ASSERT_TRUE(waitUntil([&] { return shownLineCount(shown.view) == before.size() + 51; }));
    // Exactly the log's own lines, in the log's order, whichever thread wrote them.
    EXPECT_EQ(shownLines(shown.view), logLines(*tunnel->logger()));
}

TEST(LogView, FollowsOnlyItsOwnTunnel)
{
    auto shownTunnel = std::make_shared<MorvaneController>();
    auto otherTunnel = std::make_shared<MorvaneController>();
    ShownView shown;
    shown.view.loadLogForTunnel(shownTunnel);
    // The other tunnel logs first, so waiting for this tunnel's line also gives any misrouted line
    // time to arrive.
    otherTunnel->logError(QStringLiteral("the other tunnel's line"));
    shownTunnel->logError(QStringLiteral("this tunnel's line"));
    ASSERT_TRUE(waitUntil(
        [&] { return shown.view.logTextView()->toPlainText().contains(QStringLiteral("this tunnel's line")); }));
    EXPECT_FALSE(shown.view.logTextView()->toPlainText().contains(QStringLiteral("the other tunnel's line")));
}

TEST(LogView, ABurstIsAppendedLineByLineWithoutRebuildingOrTrimming)
{
    auto tunnel = std::make_shared<MorvaneController>();
    ShownView shown;
    shown.view.loadLogForTunnel(tunnel);
    // Counts the lines a fresh tunnel's log already shows, so the wait below targets exactly
    // `header + burst`.
    const qsizetype header = shownLineCount(shown.view);
    QTextDocument *document = shown.view.logTextView()->document();

    // Every change the document sees during the burst: where, removed, added.
    struct Change
    {
        int position, removed, added, lengthBefore;
    };
    std::vector<Change> changes;
    int length = document->characterCount();
    // `lengthBefore` is the character count before each change, because `length` is refreshed only
    // after recording it; `characterCount()` includes the final paragraph separator, so an append
    // at the end has position `lengthBefore - 1`.
    QObject::connect(document, &QTextDocument::contentsChange, [&](int position, int removed, int added) {
        changes.push_back({position, removed, added, length});
        length = document->characterCount();
    });

    constexpr int burst = 1000;
    std::thread engine([logger = tunnel->logger()] {
        for (int index = 0; index < burst; ++index)
            logger->logDebug(QStringLiteral("burst line %1").arg(index));
    });
    engine.join();
    ASSERT_TRUE(waitUntil([&] { return shownLineCount(shown.view) == header + burst; }));

    // The same document throughout, only ever added to at its end: nothing shown was rebuilt.
    EXPECT_EQ(shown.view.logTextView()->document(), document);
    // At least one change per burst line; the view may split an append into more than one change.
    ASSERT_GE(changes.size(), size_t(burst));
    for (const Change &change : changes) {
        EXPECT_EQ(change.removed, 0);
        EXPECT_GE(change.position, change.lengthBefore - 1);
    }
    // The log dropped its four header lines to stay at 1000 entries; the open view keeps them.
    EXPECT_EQ(tunnel->logger()->entries().size(), TvMMLogger::MaximumEntries);
    const QStringList lines = shownLines(shown.view);
    EXPECT_EQ(lines.first(), QStringLiteral("#Version:\t1.0"));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("burst line 999")));
    // A new load shows what the log holds now.
    shown.view.loadLogForTunnel(tunnel);
    // Reloading rebuilds from the trimmed log, so the view matches the log again.
    EXPECT_EQ(shownLines(shown.view), logLines(*tunnel->logger()));
}

TEST(LogView, KeepsTheEndInSightUnlessTheUserScrolledUp)
{
    auto tunnel = std::make_shared<MorvaneController>();
    ShownView shown;
    shown.view.loadLogForTunnel(tunnel);
    // A log that fits the view is at its end.
    EXPECT_TRUE(shown.view.isAtBottom());
    QScrollBar *bar = shown.view.logTextView()->verticalScrollBar();

    for (int index = 0; index < 200; ++index)
        tunnel->logInfo(QStringLiteral("line %1").arg(index));
    ASSERT_TRUE(
        waitUntil([&] { return shown.view.logTextView()->toPlainText().endsWith(QStringLiteral("line 199")); }));
    // Two hundred lines overflow the 320-pixel-high view, so there is a real range to follow.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Scrolled up, the view stays where the user put it.
    bar->setValue(0);
    for (int index = 200; index < 300; ++index)
        tunnel->logInfo(QStringLiteral("line %1").arg(index));
    ASSERT_TRUE(
        waitUntil([&] { return shown.view.logTextView()->toPlainText().endsWith(QStringLiteral("line 299")); }));
    EXPECT_EQ(bar->value(), 0);
    EXPECT_FALSE(shown.view.isAtBottom());

    // Back at the end, it follows again.
    bar->setValue(bar->maximum());
    tunnel->logInfo(QStringLiteral("line 300"));
    ASSERT_TRUE(
        waitUntil([&] { return shown.view.logTextView()->toPlainText().endsWith(QStringLiteral("line 300")); }));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(LogView, UnloadedItIsEmptyAndNoLongerChanges)
{
    auto tunnel = std::make_shared<MorvaneController>();
    ShownView shown;
    shown.view.loadLogForTunnel(tunnel);
    // Lines queued to the view, then the view unloaded before they are delivered.
    tunnel->logInfo(QStringLiteral("queued before the unload"));
    shown.view.unLoadLog();
    EXPECT_FALSE(shown.view.isLoaded());
    EXPECT_TRUE(shown.view.logTextView()->toPlainText().isEmpty());
    tunnel->logInfo(QStringLiteral("after the unload"));
    // A probe tunnel's line proves the queue was served.
    auto probe = std::make_shared<MorvaneController>();
    TvLogViewController probeView;
    probeView.loadLogForTunnel(probe);
    probe->logInfo(QStringLiteral("probe"));
    ASSERT_TRUE(waitUntil([&] { return probeView.logTextView()->toPlainText().endsWith(QStringLiteral("probe")); }));
    // Still empty: neither the line queued before the unload nor the line after it reached the
    // unloaded view.
    EXPECT_TRUE(shown.view.logTextView()->toPlainText().isEmpty());
}

TEST(LogView, ThePopoverClosesSafelyWhileAnEngineThreadLogs)
{
    auto tunnel = std::make_shared<MorvaneController>();
    QWidget window;
    auto *button = new QPushButton(QStringLiteral("Log"), &window);
    window.resize(200, 100);
    window.show();
    ASSERT_TRUE(waitForWindowExposed(&window));

    // Shared with the engine thread: `stop` ends its loop and `logged` counts the lines written,
    // so the main thread can wait for progress.
    std::atomic<bool> stop = false;
    std::atomic<int> logged = 0;
    std::thread engine([&, logger = tunnel->logger()] {
        while (!stop) {
            logger->logInfo(QStringLiteral("engine line"));
            ++logged;
            // Paced, so the main thread keeps up and the test measures safety, not a backlog.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int round = 0; round < 5; ++round) {
        // The `QPointer` becomes null once the popover is deleted, which is what the wait after
        // `close()` relies on.
        QPointer<TvPopover> popover = TvLogViewController::showLogPopover(button, tunnel);
        auto *view = qobject_cast<TvLogViewController *>(popover->contentWidget());
        ASSERT_NE(view, nullptr);
        const int seen = logged;
        // Over a hundred lines are logged while this popover is open, so delivery to its view
        // overlaps the close.
        ASSERT_TRUE(waitUntil([&] { return logged > seen + 100; }));
        // Delivers pending lines to the view just before the close, so it is closed while it holds
        // fresh content.
        QCoreApplication::processEvents();
        popover->close();
        // The closed popover deletes itself, its view with it, while lines keep coming.
        ASSERT_TRUE(waitUntil([&] { return popover.isNull(); }));
    }
    // Logging continues for another hundred lines with no popover left, before the thread is
    // stopped.
    const int seen = logged;
    ASSERT_TRUE(waitUntil([&] { return logged > seen + 100; }));
    stop = true;
    engine.join();
    // Flushes events still queued after the thread has ended, including any lines aimed at deleted
    // views.
    QCoreApplication::processEvents();
}
