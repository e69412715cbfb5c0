/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread: the handler writes one byte to
 * a non-blocking pipe, a QSocketNotifier on the read end wakes the event loop, and its slot drains
 * the pipe and runs the quit callback. The write end sits in a global atomic, which also allows
 * one watcher at a time.
 */
#include "app/MorvaneQuitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr std::array<int, 3> watchedSignals = {SIGTERM, SIGINT, SIGHUP};

// A signal handler can reach nothing but globals; it only needs the pipe's write end.
std::atomic<int> signalPipe{-1};

void onQuitSignal(int)
{
    // write may change errno, and the interrupted code may be about to read it.
    const int savedErrno = errno;
    const int fd = signalPipe.load();
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a quit request.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

MorvaneQuitSignals::MorvaneQuitSignals(std::function<void()> quit, QObject *parent)
    : QObject(parent), m_quit(std::move(quit))
{
    int fds[2];
    // A second watcher, or a failed pipe, leaves the handlers alone. O_NONBLOCK keeps the handler
    // from blocking on a full pipe and ends the drain loop when the pipe is empty.
    if (signalPipe.load() >= 0 || ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Quit signals are not watched: the process ends at once on SIGTERM");
        return;
    }
    m_readFd = fds[0];
    m_writeFd = fds[1];
    // The global is set before the handlers go in, so a signal arriving right away finds the pipe.
    signalPipe = m_writeFd;
    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[64];
        // Draining every byte turns several signals into one quit call and keeps the notifier from
        // firing again.
        while (::read(m_readFd, buffer, sizeof buffer) > 0) { }
        if (m_quit)
            m_quit();
    });
    struct sigaction action = {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by one of these signals resume instead of failing
    // with EINTR.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < watchedSignals.size(); ++i)
        ::sigaction(watchedSignals[i], &action, &m_previous[i]);
}

MorvaneQuitSignals::~MorvaneQuitSignals()
{
    if (!m_notifier)
        return;
    // The handlers are put back before the global is cleared and the descriptors closed, so no
    // handler writes to a closed descriptor.
    for (size_t i = 0; i < watchedSignals.size(); ++i)
        ::sigaction(watchedSignals[i], &m_previous[i], nullptr);
    signalPipe = -1;
    ::close(m_readFd);
    ::close(m_writeFd);
}
