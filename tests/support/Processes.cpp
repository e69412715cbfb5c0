/*
 * Gives Linux tests process and socket helpers: finding free loopback ports, probing whether a
 * port accepts, reading the process tree and listening sockets from /proc, running short commands
 * through QProcess and running a daemon as ChildProcess. The /proc parsers (readProcEntry,
 * processTable, procNetAddress) feed descendantPids, treeListenAddresses and processAlive.
 * ChildProcess::start makes this process a child subreaper first, so orphans of a killed tree come
 * back here and stop() can wait for them. start() calls stop() itself, so one object tracks one
 * daemon at a time.
 */
#include "tests/support/Processes.h"
#include "tests/support/QtWait.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn, so the daemon inherits this process's environment.
extern char **environ;

namespace {

// A socket descriptor closed on scope exit.
class Fd
{
public:
    // Takes ownership; a negative value from a failed socket() is held but never closed.
    explicit Fd(int fd) : m_fd(fd) { }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Binds a TCP socket to the loopback of `family` and closes it on return; port 0 lets the kernel
// choose, read back into *bound. It never listens, so the port is free again once this returns.
bool bindLoopback(int family, quint16 port, quint16 *bound)
{
    // SOCK_CLOEXEC keeps the probe socket out of children spawned meanwhile; Fd closes it on every
    // return path.
    Fd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return false;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto *address = reinterpret_cast<sockaddr_in *>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    } else {
        // Makes the socket IPv6-only before binding; the result of setsockopt is not checked.
        const int on = 1;
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto *address = reinterpret_cast<sockaddr_in6 *>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(port);
        address->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&storage), length) != 0)
        return false;
    if (bound) {
        // Reports the kernel's choice when port was 0; length still holds the size set above.
        if (::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&storage), &length) != 0)
            return false;
        *bound = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port)
                                   : ntohs(reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port);
    }
    return true;
}

// pid -> parent pid and state letter, for every process of /proc.
struct ProcEntry
{
    pid_t parent = 0;
    char state = '?';
};

bool readProcEntry(pid_t pid, ProcEntry *entry)
{
    // Empty when the process is gone, which then fails the ')' search below.
    const QByteArray stat = readWholeFile(QStringLiteral("/proc/%1/stat").arg(pid));
    // "pid (comm) S ppid ...": the command may hold spaces and parentheses, so parse after the last ')'.
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    // close + 2 skips ") ": "123 (a b) S 1 ..." gives fields "S", "1", ..., so fields[0] starts
    // with the state letter and fields[1] is the parent pid.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 2 || fields[0].isEmpty())
        return false;
    entry->state = fields[0].at(0);
    entry->parent = fields[1].toInt();
    return true;
}

// A snapshot: processes may start or end while /proc is listed, and those whose stat cannot be
// read are left out.
QHash<pid_t, ProcEntry> processTable()
{
    QHash<pid_t, ProcEntry> table;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool number = false;
        // Only numeric names are processes; names such as "self" fail toInt and are skipped.
        const pid_t pid = name.toInt(&number);
        ProcEntry entry;
        if (number && readProcEntry(pid, &entry))
            table.insert(pid, entry);
    }
    return table;
}

} // namespace

ProcessResult runProcess(const QString &program, const QStringList &arguments, int timeoutMs, const QByteArray &input)
{
    // Starts as not started, not finished and exit code -1; an early return keeps all three.
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.start();
    if (!process.waitForStarted(timeoutMs))
        return result;
    result.started = true;
    // Closing the write channel afterwards gives the program EOF on stdin even without input, so a
    // program reading stdin does not wait forever.
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    result.finished = process.waitForFinished(timeoutMs);
    // After the deadline the program is killed and given 5 s to end; finished stays false, so
    // exitCode stays -1.
    if (!result.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    // Whatever QProcess buffered, read after the end, so a killed program's partial output is kept
    // too.
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    if (result.finished && process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    return result;
}

quint16 freeLoopbackPort(bool alsoIPv6)
{
    // ::1 is only checked when asked for and usable, so a host without IPv6 loopback still gets an
    // IPv4 port.
    const bool ipv6 = alsoIPv6 && ipv6LoopbackUsable();
    // Up to 50 tries: the port the kernel picks on IPv4 may already be taken on ::1, and then
    // another is drawn. An IPv4 bind failure returns 0 at once.
    for (int attempt = 0; attempt < 50; ++attempt) {
        quint16 port = 0;
        if (!bindLoopback(AF_INET, 0, &port))
            return 0;
        if (!ipv6 || bindLoopback(AF_INET6, port, nullptr))
            return port;
    }
    return 0;
}

bool ipv6LoopbackUsable()
{
    // Port 0 takes any free port, so this is true exactly when a socket can be bound to ::1.
    return bindLoopback(AF_INET6, 0, nullptr);
}

bool tcpAccepts(const QString &host, quint16 port)
{
    sockaddr_storage storage{};
    socklen_t length = 0;
    const QByteArray text = host.toLatin1();
    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
    // The text is tried as IPv4, then as IPv6; a name such as "localhost" matches neither and
    // gives false without any connection.
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, text.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        return false;
    }
    // Non-blocking, so the connect is bounded by the 2 s poll below instead of the system's
    // connect timeout.
    Fd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0)
        return false;
    // On loopback the connect may finish at once.
    if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&storage), length) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd waiting{fd.get(), POLLOUT, 0};
    // Writable means the connect finished, either way; 0 from poll is the timeout and counts as
    // false.
    if (::poll(&waiting, 1, 2000) != 1)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the connect's outcome: 0 when accepted, ECONNREFUSED when nothing listens.
    return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

QList<pid_t> descendantPids(pid_t root)
{
    // Built from one /proc snapshot, so a process forked after it is missed; ChildProcess::stop
    // rescans for that reason.
    const QHash<pid_t, ProcEntry> table = processTable();
    QHash<pid_t, QList<pid_t>> children;
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        children[it.value().parent].append(it.key());
    QList<pid_t> result;
    // Breadth-first from root: root 10 with child 11, whose child is 12, gives [11, 12].
    QList<pid_t> pending{root};
    while (!pending.isEmpty()) {
        const pid_t parent = pending.takeFirst();
        for (pid_t child : children.value(parent)) {
            // A zombie is left out of the result, but its own children are still walked through
            // pending.
            if (table.value(child).state != 'Z')
                result.append(child);
            pending.append(child);
        }
    }
    return result;
}

namespace {

// /proc/net/tcp{,6} print an address as the hex of its 32-bit words in host byte order.
QString procNetAddress(const QByteArray &hex)
{
    // On a little-endian host "0100007F" gives bytes 01 00 00 7F, read as the word 0x7F000001,
    // which ends as 127.0.0.1.
    const QByteArray raw = QByteArray::fromHex(hex);
    // Anything but 8 or 32 hex digits gives an empty string.
    if (raw.size() != 4 && raw.size() != 16)
        return {};
    quint8 bytes[16];
    for (qsizetype word = 0; word < raw.size() / 4; ++word) {
        quint32 value;
        std::memcpy(&value, raw.constData() + word * 4, 4);
        // htonl puts each host-order word into network order, so bytes holds the address in its
        // usual order.
        value = htonl(value);
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (raw.size() == 4) {
        quint32 v4;
        std::memcpy(&v4, bytes, 4);
        // QHostAddress takes a quint32 in host order, hence ntohl.
        return QHostAddress(ntohl(v4)).toString();
    }
    return QHostAddress(bytes).toString();
}

} // namespace

QStringList treeListenAddresses(pid_t root, quint16 port)
{
    QHash<QByteArray, QString> sockets; // "socket:[inode]" -> local address
    // The IPv4 table and the IPv6 table, whose listeners include "::".
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QList<QByteArray> lines = readWholeFile(QString::fromLatin1(table)).split('\n');
        // Starts at 1 to skip the header line.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // "sl local_address rem_address st ... inode": addresses are hex "ADDR:PORT", LISTEN is state 0A.
            const QList<QByteArray> fields = lines[i].simplified().split(' ');
            // After simplified the fields are 0 sl, 1 local, 2 remote, 3 state, 9 inode; short
            // lines, the empty last one included, are skipped.
            if (fields.size() < 10 || fields[3] != "0A")
                continue;
            bool ok = false;
            const QByteArray local = fields[1];
            const qsizetype colon = local.indexOf(':');
            // The port is hex: "0100007F:1F90" gives 0x1F90, 8080; ok rejects a part that is not
            // hex.
            if (local.mid(colon + 1).toUShort(&ok, 16) == port && ok)
                sockets.insert("socket:[" + fields[9] + "]", procNetAddress(local.left(colon)));
        }
    }
    QStringList addresses;
    // No listener on the port anywhere: the tree is not walked.
    if (sockets.isEmpty())
        return addresses;
    QList<pid_t> pids = descendantPids(root);
    // The root comes first, since the daemon itself may hold the socket.
    pids.prepend(root);
    for (pid_t pid : std::as_const(pids)) {
        const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
        // A descriptor link to a socket points at no file, and QDir lists such broken links only
        // with System.
        const QStringList fds = QDir(fdDir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            char target[64];
            const QByteArray link = QFile::encodeName(fdDir + '/' + fd);
            // readlink does not add a terminator, so exactly n bytes are used; a process that
            // ended or whose descriptors cannot be read gives n < 0 and is skipped.
            const ssize_t n = ::readlink(link.constData(), target, sizeof target);
            const auto found = n > 0 ? sockets.constFind(QByteArray(target, n)) : sockets.constEnd();
            // Each address once, even when several processes of the tree hold the same socket.
            if (found != sockets.constEnd() && !addresses.contains(found.value()))
                addresses.append(found.value());
        }
    }
    return addresses;
}

bool treeListensOn(pid_t root, quint16 port)
{
    return !treeListenAddresses(root, port).isEmpty();
}

bool processAlive(pid_t pid)
{
    ProcEntry entry;
    // Z is a zombie and X a dead process; a pid that is not positive or has no stat counts as not
    // alive.
    return pid > 0 && readProcEntry(pid, &entry) && entry.state != 'Z' && entry.state != 'X';
}

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::start(const QString &program, const QStringList &arguments, const QString &outputFile)
{
    // An earlier child is stopped first, so this object tracks only the new one.
    stop();
    // Before spawning, so the daemon's orphans already come to this process when stop() collects
    // them.
    becomeChildSubreaper();
    std::vector<QByteArray> storage;
    // The daemon dies with the thread that started it (setpriv sets its parent-death signal, then runs it),
    // so a test process that crashes or is killed by a timeout leaves no daemon behind either.
    const char setpriv[] = "/usr/bin/setpriv";
    // Without setpriv the program runs directly and gets no parent-death signal.
    if (::access(setpriv, X_OK) == 0)
        storage.insert(storage.end(), {setpriv, "--pdeathsig", "KILL", "--"});
    storage.push_back(QFile::encodeName(program));
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    // argv is built only after storage is complete, so its pointers stay valid until the spawn.
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    const QByteArray output = QFile::encodeName(outputFile);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // stdin from /dev/null, so the daemon never reads the test's input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // O_APPEND keeps earlier output across restarts into the same file; fd 2 then duplicates fd 1,
    // so stderr goes to the same file.
    posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Its own process group, default signal handling and an empty signal mask, whatever the test process uses.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, signal);
    // Group 0 makes a new group whose id is the child's pid, which lets stop() signal it as
    // -m_pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a path; a failure comes back in rc, not
    // errno.
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return false;
    m_pid = pid;
    // -1 means not reaped yet.
    m_status = -1;
    return true;
}

bool ChildProcess::isRunning()
{
    // Not started, already stopped, or already reaped: not running.
    if (m_pid <= 0 || m_status != -1)
        return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs and its pid once it has exited; the status is kept
    // for exitStatus().
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = status;
        return false;
    }
    return true;
}

void ChildProcess::stop()
{
    if (m_pid <= 0)
        return;
    // Freeze the tree first, so no process forks a new one while it is being collected.
    QSet<pid_t> tree;
    // Once reaped, the pid may belong to another process, so it is not signalled by number alone.
    const bool reaped = m_status != -1;
    if (!reaped)
        ::kill(m_pid, SIGSTOP);
    // Up to 100 rounds 1 ms apart, each stopping newcomers at once; round > 0 forces a second
    // scan, and scanning ends once a round finds no new process.
    for (int round = 0; round < 100; ++round) {
        bool grew = false;
        for (pid_t pid : descendantPids(m_pid)) {
            if (!tree.contains(pid)) {
                tree.insert(pid);
                ::kill(pid, SIGSTOP);
                grew = true;
            }
        }
        if (!grew && round > 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(-m_pid, SIGKILL);
    if (!reaped)
        ::kill(m_pid, SIGKILL);
    for (pid_t pid : std::as_const(tree))
        ::kill(pid, SIGKILL);
    if (!reaped) {
        int status = 0;
        // Blocks until the daemon is reaped, retrying on EINTR; the status is kept for
        // exitStatus().
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) { }
        m_status = status;
    }
    // The killed processes' children come to this process (subreaper) to be reaped; others are reaped by
    // their own parents. Wait until each is gone, with a deadline that only matters if that assumption fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!tree.isEmpty() && std::chrono::steady_clock::now() < deadline) {
        for (auto it = tree.begin(); it != tree.end();) {
            ::waitpid(*it, nullptr, WNOHANG);
            ProcEntry entry;
            const bool exists = readProcEntry(*it, &entry);
            // Gone, or a zombie another parent will reap, counts as done; a zombie whose parent is
            // this process stays until the waitpid above reaps it.
            if (!exists || (entry.state == 'Z' && entry.parent != ::getpid()))
                it = tree.erase(it);
            else
                ++it;
        }
        if (!tree.isEmpty())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // -1 makes a later stop() return at once; m_status is kept, so exitStatus() still reports.
    m_pid = -1;
}

void becomeChildSubreaper()
{
    static std::once_flag once;
    // call_once runs the prctl once even when several threads start children; its result is not
    // checked.
    std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

QByteArray readWholeFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file gives an empty array, the same as an empty file.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeWholeFile(const QString &path, const QByteArray &data, int mode)
{
    const QByteArray name = QFile::encodeName(path);
    // O_TRUNC replaces old content; `mode` applies only when the file is created, narrowed by the
    // umask.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    qsizetype written = 0;
    while (written < data.size()) {
        // A write may be partial, so the loop continues from `written`; EINTR is retried, while an
        // error or a zero write closes and fails.
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        written += n;
    }
    // A failing close also counts as failure.
    return ::close(fd) == 0;
}
