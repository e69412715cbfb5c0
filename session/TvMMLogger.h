#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <deque>
#include <mutex>

// The process-wide name of the new-line notice. Each logger announces its lines through its own newLog
// signal; the name stays for those who identify the notice by name.
inline const QString TvMMLoggerNewLogNotifacation = QStringLiteral("TvMMLoggerNewLogNotifacation");

// Levels of log lines; any other value is a valid level too (shown black, with a time stamp).
enum TvMMLogLevel : qint64 {
    TvMMLogLevelPlain = 1,
    TvMMLogLevelDebug = 2,
    TvMMLogLevelInfo = 3,
    TvMMLogLevelWarning = 4,
    TvMMLogLevelError = 5,
    TvMMLogLevelFatal = 6,
};

// One line of a tunnel's log: level, text and, for levels other than 0 and 1, the moment it was made.
class TvMMLogEntry
{
public:
    TvMMLogEntry() = default;
    // The moment is dropped for levels 0 and 1.
    TvMMLogEntry(qint64 level, const QString &content, const QDateTime &timeStamp);

    static TvMMLogEntry logEntryWithLevel(qint64 level, const QString &content);
    static TvMMLogEntry logEntryWithLevel(qint64 level, const QString &content, const QDateTime &timeStamp);

    qint64 level() const { return m_level; }
    QString content() const { return m_content; }
    // Invalid when the entry has no time stamp.
    QDateTime timeStamp() const { return m_timeStamp; }

    // "HH:mm:ss text" in local time, or the text alone without a time stamp.
    QString logString() const;
    // "DEBUG ", "INFO ", "WARN ", "ERROR ", "FATAL ", or empty.
    QString levelString() const;

private:
    qint64 m_level = 0;
    QString m_content;
    QDateTime m_timeStamp;
};

Q_DECLARE_METATYPE(TvMMLogEntry)

// How a line of a level is shown: the user's fixed-pitch font at its default size, a line height of 1.2
// and the colour of the level. The log view turns it into its own text format.
struct TvMMLogStyle
{
    struct Color
    {
        int red = 0;
        int green = 0;
        int blue = 0;
        int alpha = 255;
        bool operator==(const Color &) const = default;
    };

    Color color;
    bool fixedPitchFont = true;
    double lineHeightMultiple = 1.2;
};

// The in-memory log of one tunnel: at most 1000 entries, oldest first. Lines come from any thread; each
// append is added (dropping the oldest beyond 1000) and announced by newLog before the next append to the
// same log starts, so notices come in the order of the entries. Observers run on the appending thread
// while the log is held: they may read this log, but must not wait on another thread that could be
// appending to it (queue such work instead).
class TvMMLogger : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaximumEntries = 1000;

    explicit TvMMLogger(QObject *parent = nullptr);
    ~TvMMLogger() override;

    // The text is used as it stands (it is never a format).
    void logPlain(const QString &text) { logWithLevel(TvMMLogLevelPlain, text); }
    void logDebug(const QString &text) { logWithLevel(TvMMLogLevelDebug, text); }
    void logInfo(const QString &text) { logWithLevel(TvMMLogLevelInfo, text); }
    void logWarn(const QString &text) { logWithLevel(TvMMLogLevelWarning, text); }
    void logError(const QString &text) { logWithLevel(TvMMLogLevelError, text); }
    void logFatal(const QString &text) { logWithLevel(TvMMLogLevelFatal, text); }
    void logWithLevel(qint64 level, const QString &text);

    // The four plain lines that open a tunnel's log: version, software name, start date, fields.
    void logHeader(const QString &softwareName, const QDateTime &start = QDateTime::currentDateTime());

    QList<TvMMLogEntry> entries() const;
    // The lines of all entries joined by "\n", none after the last.
    QString logsString() const;

    static TvMMLogStyle logAttributeWithLevel(qint64 level);
    static QString newLogNotificationName() { return TvMMLoggerNewLogNotifacation; }

    // The entries so far, and `slot` connected to newLog in the same step: every later line reaches the
    // slot and no earlier one does. Returns the entries; `connection` receives the connection.
    template <typename Functor>
    QList<TvMMLogEntry> entriesAndConnect(const QObject *context, Functor &&slot,
        Qt::ConnectionType type = Qt::AutoConnection, QMetaObject::Connection *connection = nullptr)
    {
        std::lock_guard lock(m_mutex);
        QMetaObject::Connection made = connect(this, &TvMMLogger::newLog, context, std::forward<Functor>(slot), type);
        if (connection)
            *connection = made;
        return QList<TvMMLogEntry>(m_entries.begin(), m_entries.end());
    }

Q_SIGNALS:
    void newLog(const TvMMLogEntry &entry);

private:
    // Recursive, so that an observer may read this log from inside its notice.
    mutable std::recursive_mutex m_mutex;
    std::deque<TvMMLogEntry> m_entries;
};
