#pragma once

#include "session/TvMMLogger.h"

#include <QList>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <memory>

class QTextCursor;
class QTextDocument;

// A tunnel's log as styled text: one line per entry, in the fixed-pitch font with a line height of 1.2 and
// the colour of the entry's level. The log view and any copy or export of a log share these, so a line
// looks the same wherever it is shown.

// The character style of a level's lines.
QTextCharFormat logCharFormatWithLevel(qint64 level);
// The paragraph style of every log line.
QTextBlockFormat logBlockFormat();

// Writes `entry` at the cursor as a line of its own: on a new line when `newLine`, else in the cursor's
// current (empty) line. Line feeds inside the entry's text start further lines in the same style.
void appendLogLine(QTextCursor &cursor, const TvMMLogEntry &entry, bool newLine);

// The whole log, oldest entry first, one line each with no line feed after the last. Its plain text is
// the log's plain text (TvMMLogger::logsString).
std::unique_ptr<QTextDocument> logsAttributedString(const QList<TvMMLogEntry> &entries);
