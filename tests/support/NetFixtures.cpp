/*
 * Runs two loopback test servers, an HTTP origin and a TCP echo, each on the Asio loop held in its
 * own State. start() opens a loopback acceptor, records its port, spawns an accept coroutine on
 * that loop and runs the loop. Every accepted socket then gets a detached coroutine that holds the
 * State by reference. The HTTP side shares its file map and request log with the caller's thread
 * under the State's mutex, while the echo side only counts connections atomically. A nonzero port
 * marks a started server, and stop() sets it back to zero.
 */
#include "tests/support/NetFixtures.h"

#include "tests/support/AsioPeer.h"

#include <QMap>

#include <atomic>
#include <mutex>

using namespace asiopeer;

struct HttpOrigin::State
{
    // Mutable so the const requestHeads() can lock it; it guards files and heads, which the loop's
    // coroutines and the caller's thread both touch.
    mutable std::mutex mutex;
    QMap<QString, QByteArray> files;
    // One entry per request, in arrival order across all connections.
    QList<QByteArray> heads;
    // Zero until start() succeeds and again after stop(); start() reads it to tell whether it
    // already runs.
    quint16 port = 0;
    Loop loop; // last: stopping it ends the coroutines before the members above go away
};

namespace {

// The path of a request target. Only the origin form ("/a") names a file: like many stock servers, the
// origin finds nothing for an absolute URL ("http://host:port/a"), which only proxies are to be sent.
QString targetPath(const QByteArray &target)
{
    return target.startsWith('/') ? QString::fromLatin1(target) : QString();
}

awaitable<void> serveHttp(HttpOrigin::State &state, tcp::socket socket)
{
    Reader reader(socket);
    try {
        for (;;) {
            // Each turn reads one request head; no request body is read.
            const std::string text = co_await reader.takeUntil("\r\n\r\n");
            // Leaves out the last four bytes, the length of the terminator waited for.
            const QByteArray head(text.data(), qsizetype(text.size() - 4));
            const QList<QByteArray> lines = head.split('\n');
            // "GET /a HTTP/1.1" splits into {"GET", "/a", "HTTP/1.1"}; parts that are missing come
            // back empty from value().
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            // Anything but HTTP/1.1, a malformed line without a version included, closes after the
            // answer; a Connection header naming close does the same, matched case-insensitively
            // by lowering the line.
            bool close = requestLine.value(2) != "HTTP/1.1";
            for (const QByteArray &line : lines) {
                if (line.toLower().startsWith("connection:") && line.toLower().contains("close"))
                    close = true;
            }
            std::optional<QByteArray> body;
            {
                // Held only for the log and the lookup, so the socket write below runs without the
                // mutex the caller's thread also takes.
                std::lock_guard lock(state.mutex);
                state.heads.append(head);
                const auto found = state.files.constFind(targetPath(requestLine.value(1)));
                if (found != state.files.constEnd())
                    body = found.value();
            }
            std::string response;
            if (requestLine.value(0) != "GET") {
                response = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n";
            } else if (body) {
                response = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                    + std::to_string(body->size()) + "\r\n";
            } else {
                // Ten bytes, matching the fixed Content-Length: 10 of the 404 head.
                body = QByteArray("not found\n");
                response = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n";
            }
            // One more CRLF ends the head; with close, a Connection: close header comes first, so
            // the client knows the connection ends after this answer.
            response += close ? "Connection: close\r\n\r\n" : "\r\n";
            if (body)
                response.append(body->constData(), std::size_t(body->size()));
            co_await asio::async_write(socket, asio::buffer(response), use_awaitable);
            if (close) {
                asio::error_code ignored;
                // The half-close lets the client read EOF once the whole answer has arrived; its
                // error is ignored because the connection ends either way.
                socket.shutdown(tcp::socket::shutdown_send, ignored);
                co_return;
            }
        }
    } catch (const std::exception &) {
        // The client went away or sent something that is not HTTP: the connection ends.
    }
}

awaitable<void> acceptHttp(HttpOrigin::State &state, tcp::acceptor acceptor)
{
    for (;;) {
        // Each connection gets its own detached coroutine on the same executor, so connections are
        // served side by side on the loop's thread.
        tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
        asio::co_spawn(acceptor.get_executor(), serveHttp(state, std::move(socket)), asio::detached);
    }
}

} // namespace

// The State exists from construction, so setFile() and port() work before start().
HttpOrigin::HttpOrigin() : m_state(std::make_unique<State>()) { }

HttpOrigin::~HttpOrigin()
{
    // The loop stops before m_state is freed, so no coroutine outlives the State it refers to.
    stop();
}

bool HttpOrigin::start(bool ipv6)
{
    // A second start() on a running server returns true and keeps its port.
    if (m_state->port != 0)
        return true;
    std::optional<tcp::acceptor> acceptor = loopbackAcceptor(m_state->loop.context(), ipv6);
    // No acceptor: the port stays 0 and start() reports failure.
    if (!acceptor)
        return false;
    // The port tests connect to is read back from the bound acceptor.
    m_state->port = acceptor->local_endpoint().port();
    asio::co_spawn(m_state->loop.context(), acceptHttp(*m_state, std::move(*acceptor)), asio::detached);
    m_state->loop.run();
    return true;
}

void HttpOrigin::stop()
{
    m_state->loop.stop();
    // Zero lets a later start() go past its early return.
    m_state->port = 0;
}

quint16 HttpOrigin::port() const
{
    return m_state->port;
}

void HttpOrigin::setFile(const QString &path, QByteArray body)
{
    // Inserting an existing path replaces its body; requests served after this see the new one.
    std::lock_guard lock(m_state->mutex);
    m_state->files.insert(path, std::move(body));
}

QList<QByteArray> HttpOrigin::requestHeads() const
{
    std::lock_guard lock(m_state->mutex);
    // Returns a copy taken under the lock.
    return m_state->heads;
}

struct EchoServer::State
{
    // Atomic because the loop's thread increments it while connectionCount() reads it from the
    // caller's thread.
    std::atomic<int> connections{0};
    quint16 port = 0;
    Loop loop; // last, see HttpOrigin::State
};

namespace {

awaitable<void> echo(tcp::socket socket)
{
    // Up to 16 KiB per read, whatever is available.
    char chunk[16384];
    asio::error_code error;
    for (;;) {
        // Errors land in `error` instead of throwing, so EOF or a reset simply ends the loop.
        const std::size_t n
            = co_await socket.async_read_some(asio::buffer(chunk), asio::redirect_error(use_awaitable, error));
        if (error)
            break;
        // Each chunk is written in full before the next read, so echoed bytes keep their order and
        // reading pauses while the client does not read.
        co_await asio::async_write(socket, asio::buffer(chunk, n), asio::redirect_error(use_awaitable, error));
        if (error)
            break;
    }
    // Everything read has been written back: on the client's EOF, end our side too.
    if (error == asio::error::eof)
        socket.shutdown(tcp::socket::shutdown_send, error);
}

awaitable<void> acceptEcho(EchoServer::State &state, tcp::acceptor acceptor)
{
    for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
        // Counted at accept, before any byte, so a connection the client closes at once still
        // counts.
        ++state.connections;
        asio::co_spawn(acceptor.get_executor(), echo(std::move(socket)), asio::detached);
    }
}

} // namespace

EchoServer::EchoServer() : m_state(std::make_unique<State>()) { }

EchoServer::~EchoServer()
{
    stop();
}

bool EchoServer::start()
{
    if (m_state->port != 0)
        return true;
    std::optional<tcp::acceptor> acceptor = loopbackAcceptor(m_state->loop.context(), false);
    if (!acceptor)
        return false;
    m_state->port = acceptor->local_endpoint().port();
    asio::co_spawn(m_state->loop.context(), acceptEcho(*m_state, std::move(*acceptor)), asio::detached);
    m_state->loop.run();
    return true;
}

void EchoServer::stop()
{
    m_state->loop.stop();
    m_state->port = 0;
}

quint16 EchoServer::port() const
{
    return m_state->port;
}

int EchoServer::connectionCount() const
{
    return m_state->connections;
}
