#include "session/TvMMLogger.h"

#include <QStringList>

TvMMLogEntry::TvMMLogEntry(qint64 level, const QString &content, const QDateTime &timeStamp)
    : m_level(level),
      m_content(content),
      m_timeStamp(level == 0 || level == TvMMLogLevelPlain ? QDateTime() : timeStamp)
{ }

TvMMLogEntry TvMMLogEntry::logEntryWithLevel(qint64 level, const QString &content)
{
    return TvMMLogEntry(level, content, QDateTime::currentDateTime());
}

TvMMLogEntry TvMMLogEntry::logEntryWithLevel(qint64 level, const QString &content, const QDateTime &timeStamp)
{
    return TvMMLogEntry(level, content, timeStamp);
}

QString TvMMLogEntry::logString() const
{
    if (!m_timeStamp.isValid())
        return m_content;
    // Formatting with an explicit pattern uses the C locale: the same digits in every locale.
    return m_timeStamp.toLocalTime().toString(QStringLiteral("HH:mm:ss")) + QLatin1Char(' ') + m_content;
}

QString TvMMLogEntry::levelString() const
{
    switch (m_level) {
    case TvMMLogLevelDebug:
        return QStringLiteral("DEBUG ");
    case TvMMLogLevelInfo:
        return QStringLiteral("INFO ");
    case TvMMLogLevelWarning:
        return QStringLiteral("WARN ");
    case TvMMLogLevelError:
        return QStringLiteral("ERROR ");
    case TvMMLogLevelFatal:
        return QStringLiteral("FATAL ");
    default:
        return QString();
    }
}

TvMMLogger::TvMMLogger(QObject *parent) : QObject(parent) { }

TvMMLogger::~TvMMLogger() = default;

void TvMMLogger::logWithLevel(qint64 level, const QString &text)
{
    const TvMMLogEntry entry = TvMMLogEntry::logEntryWithLevel(level, text);
    std::lock_guard lock(m_mutex);
    m_entries.push_back(entry);
    if (m_entries.size() > size_t(MaximumEntries))
        m_entries.pop_front();
    Q_EMIT newLog(entry);
}

void TvMMLogger::logHeader(const QString &softwareName, const QDateTime &start)
{
    logPlain(QStringLiteral("#Version:\t1.0"));
    logPlain(QStringLiteral("#Software:\t") + softwareName);
    logPlain(QStringLiteral("#Start-Date:\t") + start.toString(QStringLiteral("dd-MMM-yyyy HH:mm:ss")));
    logPlain(QStringLiteral("#Fields:\t\ttime x-comment\n"));
}

QList<TvMMLogEntry> TvMMLogger::entries() const
{
    std::lock_guard lock(m_mutex);
    return QList<TvMMLogEntry>(m_entries.begin(), m_entries.end());
}

QString TvMMLogger::logsString() const
{
    QStringList lines;
    {
        std::lock_guard lock(m_mutex);
        lines.reserve(qsizetype(m_entries.size()));
        for (const TvMMLogEntry &entry : m_entries)
            lines << entry.logString();
    }
    return lines.join(QLatin1Char('\n'));
}

TvMMLogStyle TvMMLogger::logAttributeWithLevel(qint64 level)
{
    // The platform's dark gray is one third white.
    static constexpr TvMMLogStyle::Color darkGray{85, 85, 85, 255};
    static constexpr TvMMLogStyle::Color black{0, 0, 0, 255};
    static constexpr TvMMLogStyle::Color orange{240, 144, 32, 255};
    static constexpr TvMMLogStyle::Color red{239, 86, 75, 255};

    TvMMLogStyle style;
    switch (level) {
    case 0:
    case TvMMLogLevelPlain:
    case TvMMLogLevelDebug:
        style.color = darkGray;
        break;
    case TvMMLogLevelWarning:
        style.color = orange;
        break;
    case TvMMLogLevelError:
    case TvMMLogLevelFatal:
        style.color = red;
        break;
    default:
        style.color = black;
        break;
    }
    return style;
}
