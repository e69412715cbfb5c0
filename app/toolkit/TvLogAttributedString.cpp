/*
 * Builds a log as a rich-text document, one block per entry. The character format comes from the
 * logger's style for the entry's level, and the paragraph format from the info level's line
 * height. logsAttributedString drives appendLogLine once per entry through a single cursor, and
 * appendLogLine asks the two format helpers for its styles.
 */
#include "app/toolkit/TvLogAttributedString.h"

#include <QColor>
#include <QFontDatabase>
#include <QTextCursor>
#include <QTextDocument>

QTextCharFormat logCharFormatWithLevel(qint64 level)
{
    const TvMMLogStyle style = TvMMLogger::logAttributeWithLevel(level);
    QTextCharFormat format;
    if (style.fixedPitchFont)
        format.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    format.setForeground(QColor(style.color.red, style.color.green, style.color.blue, style.color.alpha));
    return format;
}

QTextBlockFormat logBlockFormat()
{
    const TvMMLogStyle style = TvMMLogger::logAttributeWithLevel(TvMMLogLevelInfo);
    QTextBlockFormat format;
    // lineHeightMultiple is a factor while ProportionalHeight takes a percentage, so a multiple of
    // 1.2 becomes 120.
    format.setLineHeight(style.lineHeightMultiple * 100.0, QTextBlockFormat::ProportionalHeight);
    return format;
}

void appendLogLine(QTextCursor &cursor, const TvMMLogEntry &entry, bool newLine)
{
    const QTextCharFormat charFormat = logCharFormatWithLevel(entry.level());
    if (newLine)
        cursor.insertBlock(logBlockFormat(), charFormat);
    else
        cursor.setBlockFormat(logBlockFormat());
    cursor.insertText(entry.logString(), charFormat);
}

std::unique_ptr<QTextDocument> logsAttributedString(const QList<TvMMLogEntry> &entries)
{
    auto document = std::make_unique<QTextDocument>();
    // A log only grows: an undo history would keep a copy of every line.
    document->setUndoRedoEnabled(false);
    QTextCursor cursor(document.get());
    cursor.beginEditBlock();
    bool first = true;
    for (const TvMMLogEntry &entry : entries) {
        // The first entry gets newLine false and fills the empty block a new document already
        // holds, so no blank line comes first.
        appendLogLine(cursor, entry, !first);
        first = false;
    }
    cursor.endEditBlock();
    return document;
}
