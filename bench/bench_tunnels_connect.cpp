// tunnels_connect: how long it takes to bring up 20 tunnels, each with one local forwarding, against
// the same sshd on loopback.
//
//   ours     20 tunnels (MorvaneController) handed to a connect queue (TunnelTaskManger::turnOnTunnels),
//            which connects them one after another, until the last one is at status 6 (connected: every
//            forwarding listening). The server's host key is already known and the key is in the key
//            store, as for a user whose tunnels connect at login.
//   openssh  20 `ssh -f -N -L ... -o ExitOnForwardFailure=yes` started one after another, each once the
//            previous one went to the background (ssh -f forks only once its forwarding is up), until
//            the last one has forked.
//
// Rounds alternate between the two so that drift of the machine hits both alike; the figure is the
// median of five rounds in milliseconds, and the ratio openssh/ours (above 1: ours is faster). A warm-up
// round of each goes first.

#include "bench/BenchTunnel.h"
#include "forwarding/TunnelTaskManger.h"
#include "platform/brask/BraskCoreFinalize.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kTunnels = 20;
constexpr int kRounds = 5;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// `count` different free ports on 127.0.0.1.
QList<quint16> freePorts(int count)
{
    QSet<quint16> seen;
    QList<quint16> ports;
    while (ports.size() < count) {
        const quint16 port = freeLoopbackPort();
        if (port != 0 && !seen.contains(port)) {
            seen.insert(port);
            ports << port;
        }
    }
    return ports;
}

bool allAccept(const QList<quint16> &ports)
{
    return std::all_of(
        ports.begin(), ports.end(), [](quint16 port) { return tcpAccepts(QStringLiteral("127.0.0.1"), port); });
}

// ---- ours ------------------------------------------------------------------------------------------

// Milliseconds until the queue has all tunnels at status 6; none when one failed or time ran out.
std::optional<double> oursOnce(SshdFixture &sshd, const QString &keyId, quint16 target)
{
    const QList<quint16> ports = freePorts(kTunnels);
    QList<bench::Tunnel> tunnels;
    for (const quint16 port : ports)
        tunnels << bench::makeTunnel(sshd, keyId, {bench::localRule(port, target)});
    const auto allConnected = [&] {
        return std::all_of(tunnels.begin(), tunnels.end(),
            [](const bench::Tunnel &tunnel) { return tunnel->statusCode() == BraskStatusConnected; });
    };
    // A tunnel that fails would count down to a retry instead: seen as soon as its connect ended.
    const auto oneFailed = [&] {
        return std::any_of(tunnels.begin(), tunnels.end(), [](const bench::Tunnel &tunnel) {
            return tunnel->statusCode() == BraskStatusRetrying || tunnel->lastError().has_value();
        });
    };

    TunnelTaskManger queue;
    QElapsedTimer timer;
    timer.start();
    queue.turnOnTunnels(tunnels);
    const bool connected
        = bench::runUntil([&] { return allConnected() || oneFailed(); }, tunnels, 300000) && allConnected();
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;

    std::optional<double> result;
    if (!connected) {
        for (int i = 0; i < tunnels.size(); ++i)
            if (tunnels[i]->statusCode() != BraskStatusConnected)
                std::fprintf(stderr, "tunnel %d in status %lld:\n%s\n", i, qlonglong(tunnels[i]->statusCode()),
                    qPrintable(tunnels[i]->logger()->logsString()));
    } else if (!allAccept(ports)) {
        std::fprintf(stderr, "a connected tunnel does not accept on its port\n");
    } else {
        result = elapsed;
    }
    queue.turnOffTunnels(tunnels);
    if (!bench::runUntil([&] { return bench::allOff(tunnels); }, tunnels, 60000)) {
        std::fprintf(stderr, "the tunnels did not turn off\n");
        return std::nullopt;
    }
    return result;
}

// ---- OpenSSH ---------------------------------------------------------------------------------------

// Runs `ssh` with `arguments`, stdin from /dev/null and both outputs appended to `log`; answers its pid.
pid_t spawnSsh(const QStringList &arguments, const QString &log)
{
    QList<QByteArray> storage{"ssh"};
    for (const QString &argument : arguments)
        storage << argument.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const QByteArray logPath = log.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "ssh", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// The backgrounded ssh processes of ours: those whose arguments hold `marker` (a forwarding only one
// round uses). Since this process reaps orphans of its descendants, they are among its descendants.
QList<pid_t> backgroundedSsh(const QSet<QByteArray> &markers)
{
    QList<pid_t> found;
    for (const pid_t pid : descendantPids(::getpid())) {
        const QList<QByteArray> arguments = readWholeFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0');
        if (arguments.value(0) != "ssh")
            continue;
        if (std::any_of(arguments.begin(), arguments.end(),
                [&](const QByteArray &argument) { return markers.contains(argument); }))
            found << pid;
    }
    return found;
}

void stopProcesses(const QList<pid_t> &pids)
{
    for (const pid_t pid : pids)
        ::kill(pid, SIGTERM);
    for (const pid_t pid : pids) {
        QElapsedTimer waited;
        waited.start();
        while (processAlive(pid) && waited.elapsed() < 5000) {
            ::waitpid(pid, nullptr, WNOHANG);
            QThread::msleep(2);
        }
        if (processAlive(pid)) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

// Milliseconds until 20 `ssh -f` have each forked into the background with their forwarding up.
std::optional<double> opensshOnce(SshdFixture &sshd, const QString &key, quint16 target, const QString &log)
{
    const QList<quint16> ports = freePorts(kTunnels);
    QSet<QByteArray> markers;
    std::optional<double> result;
    QElapsedTimer timer;
    timer.start();
    bool ok = true;
    for (const quint16 port : ports) {
        const QString forward = QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(port).arg(target);
        markers.insert(forward.toLocal8Bit());
        const pid_t pid
            = spawnSsh({"-f", "-N", "-F", "/dev/null", "-o", "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                           "UserKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes", "-o", "ControlMaster=no", "-o",
                           "ExitOnForwardFailure=yes", "-i", key, "-p", QString::number(sshd.port()), "-l", sshd.user(),
                           "-L", forward, "127.0.0.1"},
                log);
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "ssh -f for port %u failed (see %s)\n", port, qPrintable(log));
            ok = false;
            break;
        }
    }
    const double elapsed = double(timer.nsecsElapsed()) / 1e6;
    if (ok && allAccept(ports))
        result = elapsed;
    else if (ok)
        std::fprintf(stderr, "a backgrounded ssh does not accept on its port\n");
    stopProcesses(backgroundedSsh(markers));
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    // A home of its own: the key store and the known hosts start empty.
    TestEnvironment::setUp();
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Morvane"));
    registerTunnelClasses();
    // The backgrounded ssh processes become our children, so that they can be found and reaped.
    becomeChildSubreaper();
    const auto runner = bench::trustNewHostKeys();

    SshdFixture sshd;
    QString key, keyId;
    EchoServer echo;
    if (!bench::startServer(sshd, key, keyId) || !echo.start())
        return 1;
    const QString log = QDir(TestEnvironment::home()).filePath(QStringLiteral("ssh.log"));

    std::vector<double> ours;
    std::vector<double> openssh;
    // Round 0 warms both up; the first connect of ours also learns the server's host key.
    for (int round = 0; round <= kRounds; ++round) {
        const auto a = oursOnce(sshd, keyId, echo.port());
        const auto b = opensshOnce(sshd, key, echo.port(), log);
        if (!a || !b) {
            std::fprintf(
                stderr, "tunnels_connect failed; ssh's output:\n%s\n", readWholeFile(log).right(2000).constData());
            return 1;
        }
        if (round == 0)
            continue;
        ours.push_back(*a);
        openssh.push_back(*b);
        std::fprintf(stderr, "round %d: ours %.1f ms, openssh %.1f ms\n", round, *a, *b);
    }
    const double oursMedian = median(ours);
    const double opensshMedian = median(openssh);
    std::fprintf(stderr, "tunnels_connect: %d tunnels, median of %d rounds each, milliseconds\n", kTunnels, kRounds);
    std::printf("figure tunnels_connect ours=%.2f openssh=%.2f ratio=%.2f\n", oursMedian, opensshMedian,
        opensshMedian / oursMedian);
    std::fflush(stdout);
    TvQuestionQueue::shared().setRunner(nullptr);
    BraskCoreFinalize();
    TestEnvironment::tearDown();
    return 0;
}
