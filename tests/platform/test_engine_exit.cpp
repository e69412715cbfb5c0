// A program that exits while an engine thread is still winding down. Engine threads are detached and never
// joined, so the process-wide objects they reach on their way out (the engine registry, the main queue)
// must still be there during and after static destruction. Each case runs in a child process, where the
// exit really happens; the sanitizers report there what goes wrong.
#include "platform/brask/BraskCoreFinalize.h"
#include "platform/brask/BraskSession.h"
#include "platform/tvkit/TvKit.h"
#include "tests/support/QtWait.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool threadExists(pid_t thread)
{
    return QDir(QStringLiteral("/proc/self/task/%1").arg(thread)).exists();
}

// Holds an engine thread inside its last notice until the process is exiting. Made before the engine
// registry and the main queue are first used, so static destruction reaches it after them: if they are
// destroyed at exit, they are gone when it lets the thread go on.
class ExitGate
{
public:
    ~ExitGate()
    {
        // The thread still winding down is still counted...
        if (BraskCoreLiveEngineCount() != 1) {
            std::fprintf(stderr, "engine registry lost its engine at exit: %d\n", BraskCoreLiveEngineCount());
            std::fflush(stderr);
            ::_exit(3);
        }
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
        // ...and its last word to the main thread still reaches it: serve it until the thread is gone, so
        // that the libraries' own clean-up at exit comes after it.
        QDeadlineTimer deadline(60000);
        while (BraskCoreLiveEngineCount() > 0 || threadExists(m_heldThread)) {
            if (deadline.hasExpired()) {
                std::fprintf(stderr, "the engine thread did not end after exit began\n");
                std::fflush(stderr);
                ::_exit(4);
            }
            QCoreApplication::sendPostedEvents();
            QThread::msleep(1);
        }
    }

    // Engine thread: waits until the process is exiting.
    void hold()
    {
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_heldThread = ::gettid();
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open; });
    }
    bool isHeld()
    {
        std::lock_guard lock(m_mutex);
        return m_held;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    pid_t m_heldThread = 0;
    bool m_open = false;
};

class LastWordDelegate : public BraskSessionDelegate
{
public:
    explicit LastWordDelegate(ExitGate &gate) : m_gate(gate) { }

    void didDisconnectWithError(const std::shared_ptr<BraskSession> &, const std::optional<TvError> &) override
    {
        // A notice to the main thread while the program runs, another one once it is exiting.
        TvKitDispatchSyncOnMainQueue([] {});
        m_gate.hold();
        TvKitDispatchSyncOnMainQueue([] {});
    }

private:
    ExitGate &m_gate;
};

// A loopback port that refuses connections: bound, never listening, so nobody else takes it meanwhile.
struct RefusingPort
{
    RefusingPort()
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int fd = -1;
    quint16 port = 0;
};

[[noreturn]] void exitWhileAnEngineThreadWindsDown()
{
    // As in a program that has run for a while, the crypto library was set up before: its clean-up at
    // exit comes after the gate's.
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    static ExitGate gate;
    RefusingPort refusing;
    if (refusing.port == 0)
        std::_Exit(5);
    auto delegate = std::make_shared<LastWordDelegate>(gate);
    auto session = BraskSession::initWithDelegate(delegate);
    session->connectToHost(QStringLiteral("127.0.0.1"), refusing.port, QStringLiteral("nobody"), 20);
    if (!waitUntil([] { return gate.isHeld(); }, 60000))
        std::_Exit(6);
    TestEnvironment::tearDown();
    std::exit(0);
}

TEST(EngineExit, ThreadStillEndingAfterExitBeganFindsTheRegistryAndTheMainQueue)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWhileAnEngineThreadWindsDown(), testing::ExitedWithCode(0), "");
}

} // namespace
