/*
 * Forwards main-queue dispatch and quit state to the shared TvMainQueue. Adds small system
 * helpers: host-and-port display text, the home directory from the password database, and a root
 * check that tests can override.
 */
#include "platform/tvkit/TvKit.h"

#include "platform/tvkit/TvMainQueue.h"

#include <QHostAddress>

#include <atomic>
#include <pwd.h>
#include <unistd.h>

bool TvKitDispatchSyncOnMainQueue(const std::function<void()> &task)
{
    return TvMainQueue::shared().dispatchSync(task);
}

void TvKitDispatchAsyncOnMainQueue(std::function<void()> task)
{
    TvMainQueue::shared().dispatchAsync(std::move(task));
}

void TvKitBeginQuit()
{
    TvMainQueue::shared().beginQuit();
}

bool TvKitIsQuitting()
{
    return TvMainQueue::shared().isQuitting();
}

void TvKitResetQuitForTesting()
{
    TvMainQueue::shared().resetQuit();
}

QString TvKitGetHostNotation(const QString &host, quint16 port)
{
    // A host containing a colon and not already bracketed is wrapped, so "::1" with 22 gives
    // "[::1]:22", and "[::1]" gives the same.
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        return QStringLiteral("[%1]:%2").arg(host, QString::number(port));
    return QStringLiteral("%1:%2").arg(host, QString::number(port));
}

QString TvKitGetUserRealHomePath()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no bound; 16384 bytes is used then.
    std::string buffer(size > 0 ? size_t(size) : 16384, '\0');
    struct passwd entry
    { };
    struct passwd *result = nullptr;
    // A failed lookup, no entry for the uid, or no home path gives an empty string.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir)
        return QString::fromLocal8Bit(result->pw_dir);
    return {};
}

namespace {
// 0: ask the system, 1: not root, 2: root.
std::atomic<int> runAsRootOverride{0};
} // namespace

bool TvKitIsRunAsRoot()
{
    switch (runAsRootOverride.load()) {
    case 1:
        return false;
    case 2:
        return true;
    default:
        // Compares the effective uid.
        return geteuid() == 0;
    }
}

void TvKitSetRunAsRootOverride(std::optional<bool> answer)
{
    // A null optional goes back to asking the system; the atomic lets other threads see the change
    // without a lock.
    runAsRootOverride = !answer ? 0 : (*answer ? 2 : 1);
}
