#pragma once

// A session delegate for the engine's tests: records every notice with the thread it came on, and
// answers the host-key and authentication questions as the test scripts them.

#include "platform/brask/BraskCoreFinalize.h"
#include "platform/brask/BraskHostKeyParser.h"
#include "platform/brask/BraskSession.h"
#include "tests/support/QtWait.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <atomic>
#include <mutex>
#include <thread>

class BraskTestDelegate : public BraskSessionDelegate
{
public:
    using AuthAnswer = std::function<TvStatus(const std::shared_ptr<BraskSession> &, const QStringList &, bool)>;

    // What the test wants; set before connecting.
    bool acceptHostKey = true;
    AuthAnswer onAuthenticate;

    bool shouldConnectWithHostKey(
        const std::shared_ptr<BraskSession> &session, const std::shared_ptr<BraskHostKeyParser> &hostKey) override
    {
        record(QStringLiteral("hostkey"));
        std::lock_guard lock(m_mutex);
        m_hostKey = hostKey;
        m_hostIPAtHostKey = session->hostIP();
        return acceptHostKey;
    }
    void didConnectToHost(const std::shared_ptr<BraskSession> &, const QString &host, quint16 port) override
    {
        record(QStringLiteral("connected %1 %2").arg(host, QString::number(port)));
    }
    void didReceiveIssueBanner(const std::shared_ptr<BraskSession> &, const QString &text) override
    {
        record(QStringLiteral("banner"));
        std::lock_guard lock(m_mutex);
        m_banner = text;
    }
    TvStatus authenticateWithAllowedMethods(
        const std::shared_ptr<BraskSession> &session, const QStringList &methods, bool partialSuccess) override
    {
        record(QStringLiteral("auth %1%2").arg(methods.join(QLatin1Char(',')), partialSuccess ? " partial" : ""));
        if (!onAuthenticate)
            return BraskSessionDelegate::authenticateWithAllowedMethods(session, methods, partialSuccess);
        return onAuthenticate(session, methods, partialSuccess);
    }
    void didAuthenticateUser(const std::shared_ptr<BraskSession> &, const QString &user) override
    {
        record(QStringLiteral("authenticated %1").arg(user));
    }
    void didDisconnectWithError(const std::shared_ptr<BraskSession> &, const std::optional<TvError> &error) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_error = error;
            ++m_disconnects;
        }
        record(QStringLiteral("disconnected"));
    }

    QStringList events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    bool has(const QString &prefix) const
    {
        for (const QString &event : events())
            if (event.startsWith(prefix))
                return true;
        return false;
    }
    int disconnects() const
    {
        std::lock_guard lock(m_mutex);
        return m_disconnects;
    }
    std::optional<TvError> error() const
    {
        std::lock_guard lock(m_mutex);
        return m_error;
    }
    std::shared_ptr<BraskHostKeyParser> hostKey() const
    {
        std::lock_guard lock(m_mutex);
        return m_hostKey;
    }
    QString hostIPAtHostKey() const
    {
        std::lock_guard lock(m_mutex);
        return m_hostIPAtHostKey;
    }
    QString banner() const
    {
        std::lock_guard lock(m_mutex);
        return m_banner;
    }
    // Whether any notice came on the thread that created the delegate (the test's main thread).
    bool anyOnMainThread() const { return m_onMainThread.load(); }

    // The waits below are for a peer that may share a busy machine with other tests: their deadlines only
    // keep a broken test from hanging.
    bool waitForDisconnect(int timeoutMs = 90000) const
    {
        return waitUntil([this] { return disconnects() > 0; }, timeoutMs);
    }
    bool waitFor(const QString &prefix, int timeoutMs = 90000) const
    {
        return waitUntil([&] { return has(prefix) || disconnects() > 0; }, timeoutMs) && has(prefix);
    }

private:
    void record(const QString &event)
    {
        if (std::this_thread::get_id() == m_mainThread)
            m_onMainThread = true;
        std::lock_guard lock(m_mutex);
        m_events << event;
    }

    const std::thread::id m_mainThread = std::this_thread::get_id();
    std::atomic<bool> m_onMainThread{false};
    mutable std::mutex m_mutex;
    QStringList m_events;
    std::shared_ptr<BraskHostKeyParser> m_hostKey;
    QString m_hostIPAtHostKey;
    QString m_banner;
    std::optional<TvError> m_error;
    int m_disconnects = 0;
};

// Collects the lines of a session's five log sinks.
class BraskTestLog : public std::enable_shared_from_this<BraskTestLog>
{
public:
    // The sinks keep the log alive: the engine may write a last line after the test looked.
    static std::shared_ptr<BraskTestLog> attachedTo(BraskSession &session)
    {
        auto log = std::make_shared<BraskTestLog>();
        session.setLogDebug([log](const QString &line) { log->add("debug", line); });
        session.setLogInfo([log](const QString &line) { log->add("info", line); });
        session.setLogWarn([log](const QString &line) { log->add("warn", line); });
        session.setLogError([log](const QString &line) { log->add("error", line); });
        session.setLogFatal([log](const QString &line) { log->add("fatal", line); });
        return log;
    }
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool contains(const QString &text) const
    {
        for (const QString &line : lines())
            if (line.contains(text))
                return true;
        return false;
    }
    QString joined() const { return lines().join(QLatin1Char('\n')); }

private:
    void add(const char *level, const QString &line)
    {
        std::lock_guard lock(m_mutex);
        m_lines << QString::fromLatin1(level) + QStringLiteral(": ") + line;
    }
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

// Every engine thread of the test has ended (each ends right after its last notice).
inline bool braskEnginesEnded(int timeoutMs = 90000)
{
    return waitUntil([] { return BraskCoreLiveEngineCount() == 0; }, timeoutMs);
}

// Sockets this process holds now.
inline int braskSocketCount()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &name : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(fds.filePath(name)).contains(QLatin1String("socket:")))
            ++count;
    return count;
}
