// Forwarding figures through a whole tunnel: a tunnel (MorvaneController) whose profile holds the
// forwardings, connected as the application connects it, against OpenSSH's client (one `ssh -N` with
// the same -L and -D forwardings), both to the same sshd on loopback with the same cipher
// (aes128-gcm@openssh.com). Runs alternate between the two so that drift of the machine hits both alike,
// and each side's run after the first goes over a new connection (see `reconnect`).
//
//   local_upload       1 GiB through a local forward into a sink              MB/s    ours/openssh
//   local_download     1 GiB through a local forward from a source            MB/s    ours/openssh
//   socks_download     100 MB over HTTP through the SOCKS5 port               MB/s    ours/openssh
//   connect_rtt        1000 sequential connect, 1 byte there and back, close  ms each openssh/ours
//   parallel_transfer  100 connections downloading 10 MiB each at once        MB/s    ours/openssh
//   idle_socks_memory  resident memory added by 1000 idle SOCKS connections   MiB     openssh/ours
//
// Throughputs and times are medians of five runs each. The memory figure is the growth of the resident
// set of the process that serves the forwardings (this one, or ssh) from before the connections were
// opened to when all 1000 were established, measured once, first, before any other traffic; the
// connections' target sits in a process of its own.
//
// The clients run on threads of their own while the main thread serves the event loop, as the
// application's does: the tunnel's engine thread hands its state changes to the main thread.

#include "bench/BenchTunnel.h"
#include "platform/brask/BraskCoreFinalize.h"
#include "tests/forwarding/ForwardingTestSupport.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTcpServer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fwdtest;

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kLargeTransfer = 1024 * kMiB;
constexpr qint64 kSocksTransfer = 100 * 1000 * 1000;
constexpr qint64 kParallelEach = 10 * kMiB;
constexpr int kParallelConnections = 100;
constexpr int kSequentialConnections = 1000;
constexpr int kIdleConnections = 1000;
constexpr int kRuns = 5;
// What the clients and the targets move per call: large, so that the peers cost little next to what
// is measured.
constexpr std::size_t kIoChunk = 256 * 1024;
const QString kCipher = QStringLiteral("aes128-gcm@openssh.com");

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// ---- targets -------------------------------------------------------------------------------------

// Reads and drops everything until the peer closes.
asiopeer::awaitable<void> drainSocket(asiopeer::tcp::socket &socket)
{
    std::vector<char> buffer(kIoChunk);
    try {
        for (;;)
            co_await socket.async_read_some(asio::buffer(buffer), asiopeer::use_awaitable);
    } catch (const std::exception &) { }
}

// Sends `total` bytes from `bytes` (repeated as needed), then half-closes and drains until the peer
// closes, so that nothing it sends turns the close into a reset.
asiopeer::awaitable<void> sendBytes(asiopeer::tcp::socket &socket, const QByteArray &bytes, qint64 total)
{
    try {
        for (qint64 sent = 0; sent < total;) {
            const qint64 offset = sent % bytes.size();
            const auto size = std::size_t(std::min<qint64>({qint64(kIoChunk), total - sent, bytes.size() - offset}));
            co_await asio::async_write(socket, asio::buffer(bytes.constData() + offset, size), asiopeer::use_awaitable);
            sent += qint64(size);
        }
        socket.shutdown(asiopeer::tcp::socket::shutdown_send);
    } catch (const std::exception &) {
        co_return;
    }
    co_await drainSocket(socket);
}

// ---- the idle target, in a process of its own --------------------------------------------------

// Accepts connections and holds them open, reading and dropping what comes, until its parent closes
// the control pipe. Forked before any thread exists; writes its port to `portPipe`.
[[noreturn]] void runIdleTarget(int portPipe, int controlPipe)
{
    asio::io_context context;
    auto acceptor = asiopeer::loopbackAcceptor(context, false);
    quint16 port = acceptor ? acceptor->local_endpoint().port() : 0;
    (void)!::write(portPipe, &port, sizeof port);
    ::close(portPipe);
    if (!acceptor)
        _exit(1);
    asio::co_spawn(
        context,
        [&]() -> asiopeer::awaitable<void> {
            for (;;) {
                auto socket = co_await acceptor->async_accept(asiopeer::use_awaitable);
                asio::co_spawn(
                    context,
                    [s = std::move(socket)]() mutable -> asiopeer::awaitable<void> {
                        char buffer[512];
                        try {
                            for (;;)
                                co_await s.async_read_some(asio::buffer(buffer), asiopeer::use_awaitable);
                        } catch (const std::exception &) { }
                    },
                    asio::detached);
            }
        },
        asio::detached);
    asio::posix::stream_descriptor control(context, controlPipe);
    char byte;
    control.async_read_some(asio::buffer(&byte, 1), [&](const asio::error_code &, std::size_t) { context.stop(); });
    context.run();
    _exit(0);
}

struct IdleTarget
{
    pid_t pid = -1;
    quint16 port = 0;
    int control = -1;

    bool start()
    {
        int portPipe[2], controlPipe[2];
        if (::pipe(portPipe) != 0 || ::pipe(controlPipe) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::close(portPipe[0]);
            ::close(controlPipe[1]);
            runIdleTarget(portPipe[1], controlPipe[0]);
        }
        ::close(portPipe[1]);
        ::close(controlPipe[0]);
        control = controlPipe[1];
        const bool ok = ::read(portPipe[0], &port, sizeof port) == sizeof port && port != 0;
        ::close(portPipe[0]);
        return ok;
    }
    ~IdleTarget()
    {
        if (control >= 0)
            ::close(control);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
};

qint64 residentKiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// ---- one measurement each (client threads) --------------------------------------------------------

// Reads until EOF; answers the byte count, or -1 after an error (reported with `what`).
qint64 readToEnd(int fd, const char *what)
{
    std::vector<char> buffer(kIoChunk);
    qint64 total = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return total;
        if (n < 0) {
            std::fprintf(
                stderr, "%s: reading failed after %lld bytes: %s\n", what, qlonglong(total), std::strerror(errno));
            return -1;
        }
        total += n;
    }
}

// Seconds to push `bytes` into the sink and see it close after our EOF.
std::optional<double> upload(quint16 port, qint64 bytes)
{
    BraskFd fd = connectTcp("127.0.0.1", port);
    if (!fd.valid())
        return std::nullopt;
    const QByteArray chunk(kIoChunk, 'u');
    QElapsedTimer timer;
    timer.start();
    for (qint64 sent = 0; sent < bytes; sent += chunk.size())
        if (!writeAll(fd.get(), chunk.constData(), std::min<qint64>(chunk.size(), bytes - sent)))
            return std::nullopt;
    ::shutdown(fd.get(), SHUT_WR);
    if (readToEnd(fd.get(), "upload") != 0)
        return std::nullopt;
    return seconds(timer);
}

// Seconds to read everything a source sends; none unless exactly `bytes` came.
std::optional<double> download(quint16 port, qint64 bytes)
{
    BraskFd fd = connectTcp("127.0.0.1", port);
    if (!fd.valid())
        return std::nullopt;
    QElapsedTimer timer;
    timer.start();
    const qint64 total = readToEnd(fd.get(), "download");
    if (total != bytes) {
        if (total >= 0)
            std::fprintf(stderr, "download: %lld of %lld bytes came\n", qlonglong(total), qlonglong(bytes));
        return std::nullopt;
    }
    return seconds(timer);
}

// A SOCKS5 CONNECT to 127.0.0.1:targetPort on an open connection; false when refused.
bool socksConnect(int fd, quint16 targetPort)
{
    QByteArray request("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
    request += char(targetPort >> 8);
    request += char(targetPort & 0xff);
    if (!writeAll(fd, request))
        return false;
    const QByteArray reply = readUntilEOF(fd, 12, 30000);
    return reply.size() == 12 && reply[3] == 0 && reply[1] == 0 && reply[0] == 5;
}

// Seconds for SOCKS handshake, HTTP request and the whole response (head and `bytes` of body).
std::optional<double> socksDownload(quint16 socksPort, quint16 originPort, qint64 bytes, qint64 headSize)
{
    BraskFd fd = connectTcp("127.0.0.1", socksPort);
    if (!fd.valid())
        return std::nullopt;
    QElapsedTimer timer;
    timer.start();
    if (!socksConnect(fd.get(), originPort) || !writeAll(fd.get(), QByteArray("GET /big HTTP/1.0\r\n\r\n")))
        return std::nullopt;
    const qint64 total = readToEnd(fd.get(), "socks_download");
    if (total != headSize + bytes) {
        if (total >= 0)
            std::fprintf(
                stderr, "socks_download: %lld of %lld bytes came\n", qlonglong(total), qlonglong(headSize + bytes));
        return std::nullopt;
    }
    return seconds(timer);
}

// Mean milliseconds of connect, one byte there and back, close.
std::optional<double> connectRoundTrips(quint16 port, int count)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) {
        BraskFd fd = connectTcp("127.0.0.1", port);
        char byte = 'x';
        if (!fd.valid() || !writeAll(fd.get(), &byte, 1) || ::recv(fd.get(), &byte, 1, 0) != 1) {
            std::fprintf(stderr, "connect_rtt: connection %d failed\n", i);
            return std::nullopt;
        }
    }
    return seconds(timer) * 1000 / count;
}

// Seconds until `connections` downloads of `each` bytes at once have all ended.
std::optional<double> parallelDownload(quint16 port, int connections, qint64 each)
{
    std::atomic<int> failures{0};
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> threads;
    for (int i = 0; i < connections; ++i)
        threads.emplace_back([&] {
            if (!download(port, each))
                ++failures;
        });
    for (auto &thread : threads)
        thread.join();
    return failures ? std::nullopt : std::optional<double>(seconds(timer));
}

// Resident memory (KiB) that `pid` gained while `connections` SOCKS connections to `target` were opened
// through `socksPort`; they are closed again before returning.
std::optional<qint64> idleSocksMemory(pid_t pid, quint16 socksPort, quint16 target, int connections)
{
    const qint64 before = residentKiB(pid);
    std::vector<BraskFd> open;
    open.reserve(std::size_t(connections));
    for (int i = 0; i < connections; ++i) {
        BraskFd fd = connectTcp("127.0.0.1", socksPort);
        if (!fd.valid() || !socksConnect(fd.get(), target)) {
            std::fprintf(stderr, "idle connection %d failed\n", i);
            return std::nullopt;
        }
        open.push_back(std::move(fd));
    }
    QThread::msleep(500); // let both settle before the reading; nothing else runs meanwhile
    const qint64 after = residentKiB(pid);
    open.clear();
    QThread::msleep(500);
    return after - before;
}

// ---- the two sides ---------------------------------------------------------------------------------

struct Ports
{
    quint16 sink = 0, source = 0, parallel = 0, echo = 0, socks = 0;
};

bool allAccept(const Ports &ports)
{
    for (quint16 port : {ports.sink, ports.source, ports.parallel, ports.echo, ports.socks})
        if (!tcpAccepts("127.0.0.1", port))
            return false;
    return true;
}

// The lowest port the kernel hands out as a source port (ip_local_port_range); its default when unreadable.
int ephemeralLow()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    bool ok = false;
    const int low = range.open(QIODevice::ReadOnly) ? range.readAll().simplified().split(' ').value(0).toInt(&ok) : 0;
    return ok && low > 2048 ? low : 32768;
}

// A port free for listening on 127.0.0.1, below the ephemeral range and not in `taken`. The forwardings
// listen on their ports again after every reconnect, and the benchmark opens tens of thousands of
// connections in between: a port from the ephemeral range may by then be the source port of one of them,
// and the listen fails. Ports below the range are never handed out that way.
quint16 listenPort(QSet<quint16> &taken)
{
    std::mt19937 random{std::random_device{}()};
    const int high = ephemeralLow() - 1;
    std::uniform_int_distribution<int> pick(std::max(1024, high - 12000), high);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = quint16(pick(random));
        QTcpServer probe;
        if (taken.contains(port) || !probe.listen(QHostAddress::LocalHost, port))
            continue;
        taken.insert(port);
        return port;
    }
    return 0;
}

Ports freePorts(QSet<quint16> &taken)
{
    return {listenPort(taken), listenPort(taken), listenPort(taken), listenPort(taken), listenPort(taken)};
}

} // namespace

int main(int argc, char **argv)
{
    // Before any thread: the idle target's process.
    IdleTarget idle;
    if (!idle.start()) {
        std::fprintf(stderr, "the idle target did not start\n");
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Two thousand sockets and more in this process during the memory figure.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }

    // A home of its own: the key store and the known hosts start empty.
    TestEnvironment::setUp();
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Morvane"));
    registerTunnelClasses();
    const auto runner = bench::trustNewHostKeys();

    SshdFixture sshd;
    QString key, keyId;
    if (!bench::startServer(sshd, key, keyId))
        return 1;

    // One megabyte of varied bytes that the sources repeat.
    const QByteArray pattern = randomBytes(kMiB, 7);
    TcpTarget sink([](asiopeer::tcp::socket socket) -> asiopeer::awaitable<void> { co_await drainSocket(socket); });
    TcpTarget source([&pattern](asiopeer::tcp::socket socket) -> asiopeer::awaitable<void> {
        co_await sendBytes(socket, pattern, kLargeTransfer);
    });
    TcpTarget parallel([&pattern](asiopeer::tcp::socket socket) -> asiopeer::awaitable<void> {
        co_await sendBytes(socket, pattern, kParallelEach);
    });
    // An HTTP origin that answers one request with a 100 MB body.
    const QByteArray head
        = "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(kSocksTransfer) + "\r\nConnection: close\r\n\r\n";
    TcpTarget origin([&pattern, &head](asiopeer::tcp::socket socket) -> asiopeer::awaitable<void> {
        try {
            asiopeer::Reader reader(socket);
            co_await reader.takeUntil("\r\n\r\n");
            co_await asio::async_write(
                socket, asio::buffer(head.constData(), std::size_t(head.size())), asiopeer::use_awaitable);
        } catch (const std::exception &) {
            co_return;
        }
        co_await sendBytes(socket, pattern, kSocksTransfer);
    });
    EchoServer echo;
    if (!sink.start() || !source.start() || !parallel.start() || !echo.start() || !origin.start()) {
        std::fprintf(stderr, "a target did not start\n");
        return 1;
    }

    // Ours: one tunnel with the five forwardings.
    QSet<quint16> taken;
    const Ports ours = freePorts(taken);
    const Ports theirs = freePorts(taken);
    if (taken.size() != 10) {
        std::fprintf(stderr, "no ten free ports below the ephemeral range on 127.0.0.1\n");
        return 1;
    }
    const bench::Tunnel tunnel = bench::makeTunnel(sshd, keyId,
        {bench::localRule(ours.sink, sink.port()), bench::localRule(ours.source, source.port()),
            bench::localRule(ours.parallel, parallel.port()), bench::localRule(ours.echo, echo.port()),
            bench::dynamicRule(ours.socks)},
        kCipher);
    const auto connectOurs = [&] {
        if (const auto failure = bench::connectTunnel(tunnel)) {
            std::fprintf(stderr, "the tunnel did not connect: %s\n%s\n", qPrintable(*failure),
                qPrintable(tunnel->logger()->logsString()));
            return false;
        }
        if (allAccept(ours))
            return true;
        std::fprintf(stderr, "the tunnel's ports do not all accept\n");
        return false;
    };
    if (!connectOurs())
        return 1;

    // OpenSSH: one client with the same forwardings.
    QProcess ssh;
    const auto forward = [](quint16 port, quint16 target) {
        return QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(port).arg(target);
    };
    ssh.setProgram(QStringLiteral("ssh"));
    ssh.setArguments({"-N", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
        "UserKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes", "-o", "ExitOnForwardFailure=yes", "-c", kCipher,
        "-i", key, "-p", QString::number(sshd.port()), "-l", sshd.user(), "-L", forward(theirs.sink, sink.port()), "-L",
        forward(theirs.source, source.port()), "-L", forward(theirs.parallel, parallel.port()), "-L",
        forward(theirs.echo, echo.port()), "-D", QStringLiteral("127.0.0.1:%1").arg(theirs.socks), "127.0.0.1"});
    const auto startSsh = [&] {
        ssh.start();
        QElapsedTimer wait;
        wait.start();
        while (!allAccept(theirs) && wait.elapsed() < 30000 && ssh.state() != QProcess::NotRunning)
            QThread::msleep(20);
        if (allAccept(theirs))
            return true;
        std::fprintf(stderr, "ssh did not forward: %s\n", ssh.readAllStandardError().constData());
        return false;
    };
    const auto stopSsh = [&] {
        ssh.terminate();
        if (!ssh.waitForFinished(5000)) {
            ssh.kill();
            ssh.waitForFinished(5000);
        }
    };
    if (!startSsh())
        return 1;

    const auto stopAll = [&] {
        stopSsh();
        bench::turnOffAll({tunnel});
    };
    // Each side's next round runs over a connection of its own: a new ssh process, and the tunnel turned
    // off and on again (sshd serves each with a new process). How fast a connection's processes run is
    // set by the host for the connection's whole life and differs from one to the next by up to a third,
    // so rounds on one connection each would all repeat one draw.
    const auto reconnect = [&](bool mine) {
        if (!mine) {
            stopSsh();
            return startSsh();
        }
        if (bench::turnOffAll({tunnel}))
            return connectOurs();
        std::fprintf(stderr, "the tunnel did not turn off\n");
        return false;
    };

    // MORVANE_BENCH_PROFILE=upload|download|socks|rtt|parallel: only that measurement, ours, four times
    // (for a profiler); with MORVANE_BENCH_PROFILE_SIDE=openssh, OpenSSH's client's instead.
    const QByteArray profile = qgetenv("MORVANE_BENCH_PROFILE");
    if (!profile.isEmpty()) {
        const Ports &profiled = qgetenv("MORVANE_BENCH_PROFILE_SIDE") == "openssh" ? theirs : ours;
        for (int run = 0; run < 4; ++run) {
            const auto value = bench::offMainThread([&]() -> std::optional<double> {
                std::optional<double> time;
                if (profile == "upload")
                    time = upload(profiled.sink, kLargeTransfer);
                else if (profile == "download")
                    time = download(profiled.source, kLargeTransfer);
                else if (profile == "socks")
                    time = socksDownload(profiled.socks, origin.port(), kSocksTransfer, head.size());
                else if (profile == "parallel")
                    time = parallelDownload(profiled.parallel, kParallelConnections, kParallelEach);
                else if (profile == "rtt")
                    return connectRoundTrips(profiled.echo, kSequentialConnections);
                const double megabytes = profile == "socks" ? double(kSocksTransfer) / 1e6
                    : profile == "parallel"                 ? double(kParallelEach) * kParallelConnections / 1e6
                                                            : double(kLargeTransfer) / 1e6;
                return time ? std::optional<double>(megabytes / *time) : std::nullopt;
            });
            std::fprintf(stderr, "%s: %.3f %s\n", profile.constData(), value.value_or(0.0),
                profile == "rtt" ? "ms per connection" : "MB/s");
        }
        stopAll();
        return 0;
    }

    // Memory first, on processes that have carried nothing yet: what a process keeps from earlier
    // traffic would hide what the connections cost.
    const auto oursMemory
        = bench::offMainThread([&] { return idleSocksMemory(::getpid(), ours.socks, idle.port, kIdleConnections); });
    const auto opensshMemory = bench::offMainThread(
        [&] { return idleSocksMemory(pid_t(ssh.processId()), theirs.socks, idle.port, kIdleConnections); });
    if (!oursMemory || !opensshMemory) {
        stopAll();
        return 1;
    }
    const double oursMemoryMiB = double(*oursMemory) / 1024;
    const double opensshMemoryMiB = double(*opensshMemory) / 1024;
    std::fprintf(stderr, "idle_socks_memory: ours %.2f MiB, openssh %.2f MiB\n", oursMemoryMiB, opensshMemoryMiB);

    struct Figure
    {
        explicit Figure(const char *name) : name(name) { }
        const char *name;
        std::vector<double> ours, openssh;
    };
    Figure uploadFigure{"local_upload"}, downloadFigure{"local_download"}, socksFigure{"socks_download"},
        rttFigure{"connect_rtt"}, parallelFigure{"parallel_transfer"};
    const double largeMB = double(kLargeTransfer) / 1e6;
    const double parallelMB = double(kParallelEach) * kParallelConnections / 1e6;
    bool ok = true;
    // `megabytes` > 0: the value is a time for that many MB and is recorded as MB/s.
    const auto record = [&ok](Figure &figure, bool mine, std::optional<double> value, double megabytes) {
        if (!value) {
            std::fprintf(stderr, "%s (%s) failed\n", figure.name, mine ? "ours" : "openssh");
            ok = false;
            return;
        }
        const double result = megabytes > 0 ? megabytes / *value : *value;
        (mine ? figure.ours : figure.openssh).push_back(result);
        std::fprintf(stderr, "%s %s: %.2f\n", figure.name, mine ? "ours" : "openssh", result);
    };
    for (int run = 0; run < kRuns && ok; ++run) {
        for (const bool mine : {true, false}) {
            if (run > 0 && !reconnect(mine)) {
                ok = false;
                break;
            }
            const Ports &ports = mine ? ours : theirs;
            record(
                uploadFigure, mine, bench::offMainThread([&] { return upload(ports.sink, kLargeTransfer); }), largeMB);
            record(downloadFigure, mine, bench::offMainThread([&] { return download(ports.source, kLargeTransfer); }),
                largeMB);
            record(socksFigure, mine, bench::offMainThread([&] {
                return socksDownload(ports.socks, origin.port(), kSocksTransfer, head.size());
            }),
                double(kSocksTransfer) / 1e6);
            record(rttFigure, mine,
                bench::offMainThread([&] { return connectRoundTrips(ports.echo, kSequentialConnections); }), 0);
            record(parallelFigure, mine, bench::offMainThread([&] {
                return parallelDownload(ports.parallel, kParallelConnections, kParallelEach);
            }),
                parallelMB);
            if (mine && tunnel->statusCode() != BraskStatusConnected) {
                std::fprintf(stderr, "the tunnel left status 6 while measured:\n%s\n",
                    qPrintable(tunnel->logger()->logsString()));
                ok = false;
            }
        }
    }
    stopAll();
    if (!ok)
        return 1;

    const auto print = [](const char *name, double ours, double openssh, bool higherIsBetter) {
        std::printf("figure %s ours=%.2f openssh=%.2f ratio=%.2f\n", name, ours, openssh,
            higherIsBetter ? ours / openssh : openssh / ours);
    };
    for (const Figure *figure : {&uploadFigure, &downloadFigure, &socksFigure})
        print(figure->name, median(figure->ours), median(figure->openssh), true);
    print(rttFigure.name, median(rttFigure.ours), median(rttFigure.openssh), false);
    print(parallelFigure.name, median(parallelFigure.ours), median(parallelFigure.openssh), true);
    print("idle_socks_memory", oursMemoryMiB, opensshMemoryMiB, false);
    std::fflush(stdout);
    TvQuestionQueue::shared().setRunner(nullptr);
    BraskCoreFinalize();
    TestEnvironment::tearDown();
    return 0;
}
