/*
 * Runs proxies for tests: danted and tinyproxy as ChildProcess daemons whose configs are written
 * into private temporary directories, and ScriptedProxy, an in-process Asio server speaking
 * SOCKS5, SOCKS4/4A or HTTP CONNECT that can misbehave on request. Both daemon fixtures go through
 * startListeningDaemon, which picks a port, writes the config for it, starts the daemon and waits
 * until the daemon's own process tree listens there. ScriptedProxy appends every request it parses
 * to its State under a mutex, connects only to loopback targets and serves its connections on the
 * State's loop until stop().
 */
#include "tests/support/ProxyFixtures.h"

#include "tests/support/AsioPeer.h"

#include <QDeadlineTimer>
#include <QDir>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace asiopeer;

namespace {

// Starts a daemon whose config names `port`, and waits until it listens there itself (not some other
// process that took the port first). Tries fresh ports a few times.
bool startListeningDaemon(ChildProcess &process, quint16 &port, const std::function<bool(quint16)> &writeConfig,
    const QString &program, const QStringList &arguments, const QString &outputFile)
{
    // Five tries; a missing port, a failed config write or a failed spawn moves straight on to the
    // next.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freeLoopbackPort();
        if (port == 0 || !writeConfig(port) || !process.start(program, arguments, outputFile))
            continue;
        // Up to 60 s per try, polled every 5 ms; the wait ends early when the daemon exits.
        QDeadlineTimer deadline(60000);
        while (!deadline.hasExpired() && process.isRunning() && !treeListensOn(process.pid(), port))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Checked again after the wait, telling success from an exit or a timeout; another process
        // holding the port does not count, since treeListensOn looks only at the daemon's tree.
        if (process.isRunning() && treeListensOn(process.pid(), port))
            return true;
        // Kills whatever part of the tree started before the next port is tried.
        process.stop();
    }
    // Port 0 tells the caller that nothing runs.
    port = 0;
    return false;
}

std::unique_ptr<QTemporaryDir> privateDir(const char *name)
{
    // QTemporaryDir replaces the XXXXXX with random characters and removes the directory when
    // destroyed, so configs and logs go with the fixture.
    return std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/morvane-%1-XXXXXX").arg(name));
}

} // namespace

// The directory lives as long as the fixture, so log() still reads it after stop().
DantedFixture::DantedFixture() : m_dir(privateDir("danted")) { }

DantedFixture::~DantedFixture()
{
    stop();
}

bool DantedFixture::start()
{
    // A running daemon keeps its port; start() reports success without writing a new config.
    if (m_process.isRunning())
        return true;
    const QString config = m_dir->filePath(QStringLiteral("danted.conf"));
    // Called once per try with that try's port; captures config by reference.
    auto write = [&](quint16 port) {
        const QString text = QStringLiteral("logoutput: stderr\n"
                                            "internal: 127.0.0.1 port = %1\n"
                                            "external: 127.0.0.1\n"
                                            "socksmethod: none\n"
                                            "clientmethod: none\n"
                                            "user.privileged: root\n"
                                            // No switch to another user: a change of credentials would
                                            // clear the parent-death signal that stops danted when the test
                                            // process dies (children follow their mother). Loopback only.
                                            "user.unprivileged: root\n"
                                            "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                            // Relays only to loopback: tests never reach beyond the machine.
                                            "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }\n")
                                 .arg(port);
        // danted reads its config as root, but keeps an unprivileged child that may look again.
        return writeWholeFile(config, text.toLocal8Bit(), 0644);
    };
    // danted's output goes to danted.log, the file log() reads.
    return startListeningDaemon(m_process, m_port, write, QStringLiteral("/usr/sbin/danted"),
        {"-f", config, "-p", m_dir->filePath(QStringLiteral("danted.pid")), "-N", "1"},
        m_dir->filePath(QStringLiteral("danted.log")));
}

void DantedFixture::stop()
{
    m_process.stop();
}

quint16 DantedFixture::port() const
{
    return m_port;
}

QString DantedFixture::log() const
{
    // Empty while danted has written nothing.
    return QString::fromLocal8Bit(readWholeFile(m_dir->filePath(QStringLiteral("danted.log"))));
}

TinyproxyFixture::TinyproxyFixture(QString user, QString password)
    : m_user(std::move(user)), m_password(std::move(password)), m_dir(privateDir("tinyproxy"))
{ }

TinyproxyFixture::~TinyproxyFixture()
{
    stop();
}

bool TinyproxyFixture::start()
{
    if (m_process.isRunning())
        return true;
    const QString config = m_dir->filePath(QStringLiteral("tinyproxy.conf"));
    auto write = [&](quint16 port) {
        // No ConnectPort line: CONNECT to any port is allowed.
        QString text = QStringLiteral("Port %1\n"
                                      "Listen 127.0.0.1\n"
                                      "Allow 127.0.0.1\n"
                                      "PidFile \"%2\"\n"
                                      "LogFile \"%3\"\n"
                                      "LogLevel Info\n"
                                      "MaxClients 200\n")
                           .arg(port)
                           .arg(m_dir->filePath(QStringLiteral("tinyproxy.pid")),
                               m_dir->filePath(QStringLiteral("tinyproxy.log")));
        // With an empty user no BasicAuth line is written, so the proxy asks for no credentials.
        if (!m_user.isEmpty())
            text += QStringLiteral("BasicAuth %1 %2\n").arg(m_user, m_password);
        // Written with the default mode 0600.
        return writeWholeFile(config, text.toLocal8Bit());
    };
    // -d keeps tinyproxy in the foreground, so it stays this process's child; its stdout and
    // stderr go to tinyproxy.out.
    return startListeningDaemon(m_process, m_port, write, QStringLiteral("/usr/bin/tinyproxy"), {"-d", "-c", config},
        m_dir->filePath(QStringLiteral("tinyproxy.out")));
}

void TinyproxyFixture::stop()
{
    m_process.stop();
}

quint16 TinyproxyFixture::port() const
{
    return m_port;
}

QString TinyproxyFixture::log() const
{
    // The captured output first, then tinyproxy's own log file.
    return QString::fromLocal8Bit(readWholeFile(m_dir->filePath(QStringLiteral("tinyproxy.out")))
        + readWholeFile(m_dir->filePath(QStringLiteral("tinyproxy.log"))));
}

struct ScriptedProxy::State
{
    // Protocol, behaviour and credentials are copied in by start() before the loop runs and only
    // read afterwards.
    ScriptedProxy::Protocol protocol;
    ScriptedProxy::Behaviour behaviour;
    std::string user;
    std::string password;
    mutable std::mutex mutex;
    // Every parsed request, SOCKS5 logins with wrong credentials included (empty host, port 0).
    QList<ScriptedProxy::Request> requests;
    // Atomic because the loop's thread increments it while connectionCount() reads it from the
    // caller's thread.
    std::atomic<int> connections{0};
    quint16 port = 0;
    Loop loop; // last, see AsioPeer.h
};

namespace {

using Protocol = ScriptedProxy::Protocol;
using Behaviour = ScriptedProxy::Behaviour;

// Written verbatim as the whole answer when the behaviour is Garbage, in every protocol.
const std::string garbage = "\x13\x37garbage\xff\xfe\r\n\r\n";

// The loopback address a target names, or nothing: the proxy never relays beyond the machine.
std::optional<asio::ip::address> loopbackTarget(const std::string &host)
{
    if (host == "localhost")
        return asio::ip::address_v4::loopback();
    asio::error_code error;
    const asio::ip::address address = asio::ip::make_address(host, error);
    if (error || !address.is_loopback())
        return std::nullopt;
    return address;
}

// Connects to the target; an unconnected socket when refused or not allowed.
awaitable<std::optional<tcp::socket>> connectTarget(const std::string &host, quint16 port)
{
    // The target socket is created on the same executor as the client's connection.
    const auto executor = co_await asio::this_coro::executor;
    const std::optional<asio::ip::address> address = loopbackTarget(host);
    if (!address)
        co_return std::nullopt;
    tcp::socket target(executor);
    asio::error_code error;
    co_await target.async_connect(tcp::endpoint(*address, port), asio::redirect_error(use_awaitable, error));
    if (error)
        co_return std::nullopt;
    co_return std::move(target);
}

void record(ScriptedProxy::State &state, const std::string &host, quint16 port, const std::string &user,
    const std::string &password)
{
    // Locked because requests() copies the list from the caller's thread.
    std::lock_guard lock(state.mutex);
    state.requests.append(
        {QString::fromStdString(host), port, QString::fromStdString(user), QString::fromStdString(password)});
}

// Throws on a write error, which ends the connection in serveProxy's catch.
awaitable<void> write(tcp::socket &socket, const std::string &bytes)
{
    co_await asio::async_write(socket, asio::buffer(bytes), use_awaitable);
}

// The text of a raw IPv4 (4 bytes) or IPv6 (16 bytes) address.
std::string addressText(const std::string &raw)
{
    // Any size other than 4 is read as 16 bytes; callers pass exactly 4 or 16.
    if (raw.size() == 4) {
        asio::ip::address_v4::bytes_type bytes;
        std::copy(raw.begin(), raw.end(), bytes.begin());
        return asio::ip::make_address_v4(bytes).to_string();
    }
    asio::ip::address_v6::bytes_type bytes;
    std::copy(raw.begin(), raw.end(), bytes.begin());
    return asio::ip::make_address_v6(bytes).to_string();
}

// Built outside the coroutines: GCC 12 mishandles brace-initialised temporaries inside them.
std::string twoBytes(char first, char second)
{
    return std::string{first, second};
}

// RFC 1928's ten-byte reply with a zero IPv4 bound address: what clients understand.
std::string socks5Reply(char code)
{
    // Version 5, the reply code, a reserved 0, address type 1, then four zero address bytes and
    // two zero port bytes.
    return std::string{5, code, 0, 1, 0, 0, 0, 0, 0, 0};
}

std::string socks4Reply(char code)
{
    // Version 0, the code, then zero port and address; the codes used here are 90 granted, 91
    // rejected and 93 user mismatch.
    return std::string{0, code, 0, 0, 0, 0, 0, 0};
}

quint16 bigEndian16(const std::string &bytes, std::size_t at)
{
    // Bytes 0x1F and 0x90 give 8080.
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

// RFC 1928 with RFC 1929 when a user is configured.
awaitable<void> serveSocks5(ScriptedProxy::State &state, tcp::socket &socket, Reader &reader)
{
    // Version and the number of methods that follow.
    const std::string greeting = co_await reader.take(2);
    // Any other version ends the connection without an answer.
    if (greeting[0] != 5)
        co_return;
    const std::string methods = co_await reader.take(quint8(greeting[1]));
    // 0 asks for no authentication, 2 for user and password.
    const char wanted = state.user.empty() ? 0 : 2;
    if (methods.find(wanted) == std::string::npos) {
        // 0xFF: no acceptable method.
        co_await write(socket, std::string("\x05\xff", 2));
        co_return;
    }
    co_await write(socket, twoBytes(5, wanted));
    std::string user;
    std::string password;
    if (wanted == 2) {
        // RFC 1929: a version byte and the user length, then the user, then the password length
        // and the password.
        const std::string head = co_await reader.take(2);
        user = co_await reader.take(quint8(head[1]));
        password = co_await reader.take(quint8((co_await reader.take(1))[0]));
        const bool good = user == state.user && password == state.password;
        // Recorded with an empty host and port 0, so tests can see which wrong credentials were
        // offered.
        if (!good)
            record(state, {}, 0, user, password);
        co_await write(socket, twoBytes(1, good ? 0 : 1));
        if (!good)
            co_return;
    }
    // Version, command, reserved byte and address type; command 1 is CONNECT.
    const std::string request = co_await reader.take(4);
    std::string host;
    // Address type 1 is IPv4, 3 a host name with a length byte, 4 IPv6; any other ends the
    // connection with no reply.
    switch (request[3]) {
    case 1:
        host = addressText(co_await reader.take(4));
        break;
    case 3:
        host = co_await reader.take(quint8((co_await reader.take(1))[0]));
        break;
    case 4:
        host = addressText(co_await reader.take(16));
        break;
    default:
        co_return;
    }
    const quint16 port = bigEndian16(co_await reader.take(2), 0);
    record(state, host, port, user, password);
    if (state.behaviour == Behaviour::NeverAnswer) {
        // NeverAnswer leaves the client waiting without a reply until drain() returns.
        co_await reader.drain();
        co_return;
    }
    if (state.behaviour == Behaviour::Garbage) {
        co_await write(socket, garbage);
        co_return;
    }
    std::optional<tcp::socket> target;
    // Only CONNECT under Relay tries the target.
    if (state.behaviour == Behaviour::Relay && request[1] == 1)
        target = co_await connectTarget(host, port);
    if (!target) {
        // Code 7 (command not supported) for another command under Relay; otherwise 5 (refused): a
        // target that refused or is not loopback, or a behaviour that never relays.
        co_await write(socket, socks5Reply(state.behaviour == Behaviour::Relay && request[1] != 1 ? 7 : 5));
        co_return;
    }
    co_await write(socket, socks5Reply(0));
    // relay() takes both sockets and the bytes already read past the request, so data the client
    // sent early is kept; it is not awaited here.
    relay(std::move(socket), std::move(*target), reader.rest());
}

// SOCKS4, and SOCKS4A when the protocol allows it (a 0.0.0.x address with x != 0, then the host name).
awaitable<void> serveSocks4(ScriptedProxy::State &state, tcp::socket &socket, Reader &reader)
{
    // Version, command, two port bytes and four address bytes.
    const std::string request = co_await reader.take(8);
    if (request[0] != 4)
        co_return;
    const quint16 port = bigEndian16(request, 2);
    // A user id ended by a NUL within 1024 bytes; pop_back drops the NUL.
    std::string user = co_await reader.takeUntil(std::string(1, '\0'), 1024);
    user.pop_back();
    // The SOCKS4A marker: address 0.0.0.x with x nonzero.
    const bool named = request[4] == 0 && request[5] == 0 && request[6] == 0 && request[7] != 0;
    std::string host;
    if (named) {
        host = co_await reader.takeUntil(std::string(1, '\0'), 1024);
        host.pop_back();
    } else {
        host = asio::ip::make_address_v4(std::array<unsigned char, 4>{quint8(request[4]), quint8(request[5]),
                                             quint8(request[6]), quint8(request[7])})
                   .to_string();
    }
    record(state, host, port, user, {});
    if (state.behaviour == Behaviour::NeverAnswer) {
        co_await reader.drain();
        co_return;
    }
    if (state.behaviour == Behaviour::Garbage) {
        co_await write(socket, garbage);
        co_return;
    }
    // A host name under plain SOCKS4 is rejected with 91.
    if (named && state.protocol != Protocol::Socks4a) {
        co_await write(socket, socks4Reply(91));
        co_return;
    }
    // SOCKS4 carries no password, so only the user id is compared.
    if (!state.user.empty() && user != state.user) {
        co_await write(socket, socks4Reply(93));
        co_return;
    }
    std::optional<tcp::socket> target;
    if (state.behaviour == Behaviour::Relay && request[1] == 1)
        target = co_await connectTarget(host, port);
    if (!target) {
        co_await write(socket, socks4Reply(91));
        co_return;
    }
    co_await write(socket, socks4Reply(90));
    relay(std::move(socket), std::move(*target), reader.rest());
}

// "user:password" of a Basic Proxy-Authorization header.
std::pair<std::string, std::string> basicCredentials(const QList<QByteArray> &lines)
{
    for (const QByteArray &line : lines) {
        if (!line.toLower().startsWith("proxy-authorization:"))
            continue;
        // The text after the first colon, split into scheme and token.
        const QList<QByteArray> parts = line.mid(line.indexOf(':') + 1).simplified().split(' ');
        if (parts.size() != 2 || parts[0].toLower() != "basic")
            continue;
        const QByteArray decoded = QByteArray::fromBase64(parts[1]);
        const int colon = decoded.indexOf(':');
        // Split at the first colon, so the password may contain colons; a token without one is
        // skipped.
        if (colon >= 0)
            return {decoded.left(colon).toStdString(), decoded.mid(colon + 1).toStdString()};
    }
    // No usable header gives an empty user and password.
    return {};
}

awaitable<void> serveHttpConnect(ScriptedProxy::State &state, tcp::socket &socket, Reader &reader)
{
    // Loops so a client answering the 407 challenge is served on the same connection.
    for (;;) {
        const std::string text = co_await reader.takeUntil("\r\n\r\n");
        // trimmed drops the CRLFs that end the head.
        const QList<QByteArray> lines = QByteArray::fromStdString(text).trimmed().split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // Any method other than CONNECT gets 405 and the connection closes.
        if (requestLine.value(0) != "CONNECT") {
            co_await write(socket, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            co_return;
        }
        // host:port, or [v6]:port
        const QByteArray authority = requestLine.value(1);
        // The last colon, so "[::1]:8080" gives "[::1]" before the brackets are removed.
        const int colon = authority.lastIndexOf(':');
        QByteArray host = authority.left(colon);
        if (host.startsWith('[') && host.endsWith(']'))
            host = host.mid(1, host.size() - 2);
        // A port that is not a number gives 0.
        const quint16 port = authority.mid(colon + 1).toUShort();
        const auto [user, password] = basicCredentials(lines);
        record(state, host.toStdString(), port, user, password);
        if (state.behaviour == Behaviour::NeverAnswer) {
            co_await reader.drain();
            co_return;
        }
        if (state.behaviour == Behaviour::Garbage) {
            co_await write(socket, garbage);
            co_return;
        }
        // Checked after recording, so rejected attempts appear in requests() as well.
        if (!state.user.empty() && (user != state.user || password != state.password)) {
            // The client may answer the challenge on the same connection.
            co_await write(socket,
                "HTTP/1.1 407 Proxy Authentication Required\r\n"
                "Proxy-Authenticate: Basic realm=\"morvane-test\"\r\nContent-Length: 0\r\n\r\n");
            continue;
        }
        std::optional<tcp::socket> target;
        // Only Relay connects; the other behaviours reaching here answer 403.
        if (state.behaviour == Behaviour::Relay)
            target = co_await connectTarget(host.toStdString(), port);
        if (!target) {
            co_await write(socket,
                state.behaviour == Behaviour::Relay
                    ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                    : "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            co_return;
        }
        co_await write(socket, "HTTP/1.1 200 Connection established\r\n\r\n");
        relay(std::move(socket), std::move(*target), reader.rest());
        co_return;
    }
}

awaitable<void> serveProxy(ScriptedProxy::State &state, tcp::socket socket)
{
    // The socket is destroyed on return, closing the connection before any byte; it still counts
    // in connections.
    if (state.behaviour == Behaviour::CloseImmediately)
        co_return;
    Reader reader(socket);
    try {
        switch (state.protocol) {
        case Protocol::Socks5:
            co_await serveSocks5(state, socket, reader);
            break;
        case Protocol::Socks4:
        case Protocol::Socks4a:
            co_await serveSocks4(state, socket, reader);
            break;
        case Protocol::HttpConnect:
            co_await serveHttpConnect(state, socket, reader);
            break;
        }
    } catch (const std::exception &) {
        // The client went away or spoke nonsense: the connection ends.
    }
}

awaitable<void> acceptProxy(ScriptedProxy::State &state, tcp::acceptor acceptor)
{
    for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
        ++state.connections;
        asio::co_spawn(acceptor.get_executor(), serveProxy(state, std::move(socket)), asio::detached);
    }
}

} // namespace

ScriptedProxy::ScriptedProxy(Protocol protocol, Behaviour behaviour, QString user, QString password)
    : m_protocol(protocol), m_behaviour(behaviour), m_user(std::move(user)), m_password(std::move(password))
{ }

ScriptedProxy::~ScriptedProxy()
{
    stop();
}

bool ScriptedProxy::start()
{
    // m_state is set only after a successful start, so a second call returns true.
    if (m_state)
        return true;
    // Filled in completely before the loop runs, since the coroutines read protocol, behaviour and
    // credentials without locking.
    auto state = std::make_unique<State>();
    state->protocol = m_protocol;
    state->behaviour = m_behaviour;
    state->user = m_user.toStdString();
    state->password = m_password.toStdString();
    std::optional<tcp::acceptor> acceptor = loopbackAcceptor(state->loop.context(), false);
    // On failure the State is discarded and m_state stays empty, so a later start() tries again.
    if (!acceptor)
        return false;
    state->port = acceptor->local_endpoint().port();
    asio::co_spawn(state->loop.context(), acceptProxy(*state, std::move(*acceptor)), asio::detached);
    state->loop.run();
    // Moving the unique_ptr keeps the State's address, which the running coroutines hold.
    m_state = std::move(state);
    return true;
}

void ScriptedProxy::stop()
{
    // The State is kept: port(), requests() and connectionCount() still answer after stop(), and
    // start() then returns true without starting anew.
    if (m_state)
        m_state->loop.stop();
}

quint16 ScriptedProxy::port() const
{
    // 0 before start().
    return m_state ? m_state->port : 0;
}

QList<ScriptedProxy::Request> ScriptedProxy::requests() const
{
    if (!m_state)
        return {};
    std::lock_guard lock(m_state->mutex);
    return m_state->requests;
}

int ScriptedProxy::connectionCount() const
{
    return m_state ? m_state->connections.load() : 0;
}
