#pragma once

// Shared pieces of the channel and forwarding tests: an authenticated session against the sshd fixture,
// blocking TCP clients for the test's own threads, and small target servers on Asio threads.

#include "platform/brask/BraskChannel.h"
#include "platform/brask/BraskEngine.h"
#include "platform/brask/BraskPrivateKeyParser.h"
#include "platform/brask/BraskSession.h"
#include "platform/brask/BraskSocket.h"
#include "tests/platform/BraskTestDelegate.h"
#include "tests/support/AsioPeer.h"
#include "tests/support/QtWait.h"
#include "tests/support/SshdFixture.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace fwdtest {

// A session delegate that can take server-opened channels.
class SessionDelegate : public BraskTestDelegate
{
public:
    std::function<bool(const std::shared_ptr<BraskSession> &, const std::shared_ptr<BraskChannel> &)> onForwardChannel;
    std::atomic<int> offeredChannels{0};

    bool didAcceptForwardChannel(
        const std::shared_ptr<BraskSession> &session, const std::shared_ptr<BraskChannel> &channel) override
    {
        ++offeredChannels;
        return onForwardChannel ? onForwardChannel(session, channel) : false;
    }
};

struct TestSession
{
    std::shared_ptr<SessionDelegate> delegate;
    std::shared_ptr<BraskSession> session;
    std::shared_ptr<BraskTestLog> log;

    explicit operator bool() const { return session != nullptr; }
    QString describe() const { return delegate->events().join(" | ") + "\n" + log->joined(); }
};

// A session logged in to the fixture with its Ed25519 client key; empty when that failed (the
// describe() of the attempt is printed). `configure` runs before connecting.
inline TestSession connectSession(SshdFixture &sshd, const std::function<void(BraskSession &)> &configure = {},
    std::shared_ptr<SessionDelegate> delegate = nullptr)
{
    TestSession result;
    result.delegate = delegate ? std::move(delegate) : std::make_shared<SessionDelegate>();
    const QString keyPath = sshd.clientKey("ed25519");
    result.delegate->onAuthenticate
        = [keyPath](const std::shared_ptr<BraskSession> &session, const QStringList &, bool) -> TvStatus {
        auto parser = BraskPrivateKeyParser::parserFromFilePath(keyPath, [] { return std::nullopt; });
        if (!parser)
            return parser.error();
        session->authenticateByPrivateKeyParser(*parser);
        return std::nullopt;
    };
    result.session = BraskSession::initWithDelegate(result.delegate);
    result.log = BraskTestLog::attachedTo(*result.session);
    if (configure)
        configure(*result.session);
    // A time-out a busy machine's sshd is sure to meet: this is not what the tests here are about.
    result.session->connectToHost("127.0.0.1", sshd.port(), sshd.user(), 60);
    if (!result.delegate->waitFor("authenticated")) {
        qWarning("session did not authenticate: %s", qPrintable(result.describe()));
        result.session->disconnect();
        result.session.reset();
    }
    return result;
}

// Waits until `read` gives the same value twice in a row, `intervalMs` apart (a flow that was held
// back has come to rest); that value goes to `steady`. False when it kept moving until the deadline.
inline bool waitUntilSteady(
    const std::function<qint64()> &read, qint64 *steady = nullptr, int intervalMs = 300, int timeoutMs = 60000)
{
    qint64 last = -1;
    const bool settled = waitUntil(
        [&] {
            const qint64 now = read();
            const bool still = now == last;
            last = now;
            if (!still)
                QThread::msleep(intervalMs);
            return still;
        },
        timeoutMs);
    if (steady)
        *steady = last;
    return settled;
}

// Runs `task` on the session's engine thread and waits for it.
inline bool onEngine(const std::shared_ptr<BraskSession> &session, std::function<void()> task)
{
    auto engine = session ? session->engine() : nullptr;
    if (!engine)
        return false;
    auto done = std::make_shared<std::atomic<bool>>(false);
    engine->post([task = std::move(task), done] {
        task();
        *done = true;
    });
    return waitUntil([&] { return done->load(); }, 60000);
}

// ---- blocking clients, for the test's own threads ---------------------------------------------------

inline BraskFd connectTcp(const QString &host, quint16 port)
{
    const QByteArray address = host.toLatin1();
    const bool v6 = host.contains(QLatin1Char(':'));
    BraskFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return {};
    int rc;
    if (v6) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        inet_pton(AF_INET6, address.constData(), &sa.sin6_addr);
        rc = ::connect(fd.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    } else {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        inet_pton(AF_INET, address.constData(), &sa.sin_addr);
        rc = ::connect(fd.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    }
    if (rc != 0)
        return {};
    const int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, std::size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

inline bool writeAll(int fd, const QByteArray &bytes)
{
    return writeAll(fd, bytes.constData(), bytes.size());
}

// Reads until EOF (or an error, or `limit` bytes); waits at most `timeoutMs` for each read.
inline QByteArray readUntilEOF(int fd, qsizetype limit = -1, int timeoutMs = 60000, bool *sawEOF = nullptr)
{
    QByteArray result;
    char buffer[65536];
    if (sawEOF)
        *sawEOF = false;
    for (;;) {
        if (limit >= 0 && result.size() >= limit)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 && sawEOF)
            *sawEOF = true;
        if (n <= 0)
            break;
        result.append(buffer, n);
    }
    return result;
}

inline QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

inline QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(generator.generate());
    return bytes;
}

// Sends `payload` (then shuts its sending side) while reading everything back until EOF; answers what
// was read. The two directions run at once, as a real client's would.
inline QByteArray exchange(int fd, const QByteArray &payload, int timeoutMs = 60000)
{
    std::thread writer([fd, &payload] {
        writeAll(fd, payload);
        ::shutdown(fd, SHUT_WR);
    });
    QByteArray received = readUntilEOF(fd, -1, timeoutMs);
    writer.join();
    return received;
}

// ---- target servers ------------------------------------------------------------------------------

// Accepts on 127.0.0.1 and serves each connection with a coroutine made by `serve`.
class TcpTarget
{
public:
    using Serve = std::function<asiopeer::awaitable<void>(asiopeer::tcp::socket)>;

    explicit TcpTarget(Serve serve) : m_serve(std::move(serve)) { }
    ~TcpTarget() { m_loop.stop(); }

    bool start()
    {
        auto acceptor = asiopeer::loopbackAcceptor(m_loop.context(), false);
        if (!acceptor)
            return false;
        m_port = acceptor->local_endpoint().port();
        asio::co_spawn(m_loop.context(), accept(std::move(*acceptor)), asio::detached);
        m_loop.run();
        return true;
    }
    quint16 port() const { return m_port; }

private:
    asiopeer::awaitable<void> accept(asiopeer::tcp::acceptor acceptor)
    {
        for (;;) {
            auto socket = co_await acceptor.async_accept(asiopeer::use_awaitable);
            asio::co_spawn(acceptor.get_executor(), m_serve(std::move(socket)), asio::detached);
        }
    }

    Serve m_serve;
    quint16 m_port = 0;
    asiopeer::Loop m_loop; // last: stopping it ends the coroutines before the members above go away
};

// A target that sends `total` bytes of a fixed pattern to every connection, then closes it; counts what
// the system took.
class SourceTarget
{
public:
    explicit SourceTarget(qint64 total, bool closeAtOnce = false)
        : m_target([this, total, closeAtOnce](
                       asiopeer::tcp::socket socket) { return send(std::move(socket), total, closeAtOnce); })
    { }
    bool start() { return m_target.start(); }
    quint16 port() const { return m_target.port(); }
    qint64 sent() const { return m_sent.load(); }
    bool finished() const { return m_finished.load(); }
    static QByteArray pattern(qint64 total)
    {
        QByteArray bytes(total, Qt::Uninitialized);
        for (qint64 i = 0; i < total; ++i)
            bytes[i] = char((i * 7 + i / 4096) & 0xff);
        return bytes;
    }

private:
    asiopeer::awaitable<void> send(asiopeer::tcp::socket socket, qint64 total, bool closeAtOnce)
    {
        QByteArray chunk(65536, Qt::Uninitialized);
        try {
            qint64 offset = 0;
            while (offset < total) {
                const qint64 size = std::min<qint64>(chunk.size(), total - offset);
                for (qint64 i = 0; i < size; ++i)
                    chunk[i] = char(((offset + i) * 7 + (offset + i) / 4096) & 0xff);
                co_await asio::async_write(
                    socket, asio::buffer(chunk.constData(), std::size_t(size)), asiopeer::use_awaitable);
                offset += size;
                m_sent = offset;
            }
            asio::error_code ignored;
            if (closeAtOnce) {
                socket.close(ignored);
            } else {
                socket.shutdown(asiopeer::tcp::socket::shutdown_send, ignored);
                asiopeer::Reader reader(socket);
                co_await reader.drain();
            }
        } catch (const std::exception &) { }
        m_finished = true;
    }

    std::atomic<qint64> m_sent{0};
    std::atomic<bool> m_finished{false};
    TcpTarget m_target;
};

// Records a channel's notices (they come on the engine thread).
class ChannelRecorder : public BraskChannelDelegate
{
public:
    void channelDidOpen(const std::shared_ptr<BraskChannel> &) override { opened = true; }
    void didReadStdoutData(const std::shared_ptr<BraskChannel> &, const QByteArray &data) override
    {
        std::lock_guard lock(m_mutex);
        m_data += data;
        largestDelivery = std::max<qsizetype>(largestDelivery, data.size());
    }
    void channelDidWriteData(const std::shared_ptr<BraskChannel> &) override { ++writesDone; }
    void channelDidReceiveEOF(const std::shared_ptr<BraskChannel> &) override { eof = true; }
    void channelDidClose(const std::shared_ptr<BraskChannel> &channel, const std::optional<TvError> &error) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_error = error;
            m_refusal = channel->openRefusal();
        }
        ++closes;
    }

    QByteArray data() const
    {
        std::lock_guard lock(m_mutex);
        return m_data;
    }
    std::optional<TvError> error() const
    {
        std::lock_guard lock(m_mutex);
        return m_error;
    }
    // The channel's refusal as it was when it closed.
    std::optional<BraskChannel::OpenRefusal> refusal() const
    {
        std::lock_guard lock(m_mutex);
        return m_refusal;
    }

    std::atomic<bool> opened{false};
    std::atomic<bool> eof{false};
    std::atomic<int> writesDone{0};
    std::atomic<int> closes{0};
    std::atomic<qsizetype> largestDelivery{0};

private:
    mutable std::mutex m_mutex;
    QByteArray m_data;
    std::optional<TvError> m_error;
    std::optional<BraskChannel::OpenRefusal> m_refusal;
};

} // namespace fwdtest
