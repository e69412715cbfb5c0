/*
 * Wraps a read-only QTextEdit that shows one session's log. loadLogForTunnel replaces the document
 * with a rendering of the logger's current entries and subscribes for later ones. newLogRised
 * appends each queued entry, and unLoadLog disconnects and clears. The counter m_load ties every
 * queued callback to the load that created it.
 */
#include "app/mainwindow/TvLogViewController.h"

#include "app/toolkit/TvLogAttributedString.h"
#include "app/toolkit/TvPopover.h"
#include "session/BraskSessionController.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {
// Points at 96 dpi: room for a log line with its time stamp, and a screenful of lines.
constexpr QSize logViewSize(560, 320);
// The text's distance from the view's edges.
constexpr qreal textInset = 5;
} // namespace

TvLogViewController::TvLogViewController(QWidget *parent) : QWidget(parent), m_logTextView(new QTextEdit(this))
{
    setObjectName(QStringLiteral("logView"));
    m_logTextView->setObjectName(QStringLiteral("logTextView"));
    m_logTextView->setReadOnly(true);
    m_logTextView->setAcceptRichText(false);
    m_logTextView->setMinimumSize(logViewSize);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_logTextView);
}

TvLogViewController::~TvLogViewController()
{
    // Drops the logger subscription before the widget goes away.
    unLoadLog();
}

bool TvLogViewController::isAtBottom() const
{
    const QScrollBar *bar = m_logTextView->verticalScrollBar();
    // Also true when all the text fits and the bar's maximum is 0.
    return bar->value() == bar->maximum();
}

void TvLogViewController::scrollToEnd()
{
    QScrollBar *bar = m_logTextView->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void TvLogViewController::loadLogForTunnel(const std::shared_ptr<BraskSessionController> &tunnel)
{
    unLoadLog();
    if (!tunnel || !tunnel->logger())
        return;
    const bool atBottom = isAtBottom();
    // The callback captures this incremented value. Any later load or unload bumps the counter
    // again, so entries still queued for this load are ignored in newLogRised.
    const quint64 load = ++m_load;
    // The snapshot and the subscription in one step: no line is shown twice or missed.
    const QList<TvMMLogEntry> entries = tunnel->logger()->entriesAndConnect(
        this, [this, load](const TvMMLogEntry &entry) { newLogRised(load, entry); }, Qt::QueuedConnection,
        &m_connection);
    std::unique_ptr<QTextDocument> document = logsAttributedString(entries);
    document->setDocumentMargin(textInset);
    document->setParent(m_logTextView);
    // The view's earlier document is its child, so setDocument deletes it.
    m_logTextView->setDocument(document.release());
    // Tells appendLogLine whether lines already precede the next one.
    m_hasLines = !entries.isEmpty();
    m_loaded = true;
    if (atBottom)
        scrollToEnd();
}

void TvLogViewController::newLogRised(quint64 load, const TvMMLogEntry &entry)
{
    if (load != m_load || !m_loaded)
        return;
    // Read before appending, since the append raises the scrollbar's maximum and would make a view
    // at the end look scrolled up.
    const bool atBottom = isAtBottom();
    QTextCursor cursor(m_logTextView->document());
    cursor.movePosition(QTextCursor::End);
    appendLogLine(cursor, entry, m_hasLines);
    m_hasLines = true;
    if (atBottom)
        scrollToEnd();
}

void TvLogViewController::unLoadLog()
{
    if (m_connection)
        disconnect(m_connection);
    m_connection = {};
    m_loaded = false;
    // Any callback of the dropped load that still arrives now fails the counter check and returns
    // at once.
    ++m_load;
    m_hasLines = false;
    m_logTextView->clear();
}

TvPopover *TvLogViewController::showLogPopover(QWidget *anchor, const std::shared_ptr<BraskSessionController> &tunnel)
{
    auto *logView = new TvLogViewController;
    auto *popover = new TvPopover(anchor, logView);
    popover->setObjectName(QStringLiteral("logViewPopover"));
    logView->loadLogForTunnel(tunnel);
    // Closing the popover unloads the log, so a closed popover stops following the tunnel's
    // logger.
    connect(popover, &TvPopover::closed, logView, &TvLogViewController::unLoadLog);
    popover->popUp();
    return popover;
}
