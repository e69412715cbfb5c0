#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// What a finished command left behind.
struct ProcessResult
{
    bool started = false; // the program could be run at all
    bool finished = false; // it ended before the deadline (otherwise it was killed)
    int exitCode = -1; // its exit status, -1 when it did not exit normally
    QByteArray out;
    QByteArray err;
    bool ok() const { return started && finished && exitCode == 0; }
};

// Runs `program` with `arguments`, feeds it `input`, and waits for it to end; a program still running at
// the deadline is killed. The deadline only keeps a broken test from hanging.
ProcessResult runProcess(
    const QString &program, const QStringList &arguments, int timeoutMs = 60000, const QByteArray &input = {});

// A TCP port that is free on 127.0.0.1 (and on ::1 too when `alsoIPv6` and ::1 is usable), found by binding
// port 0. Another process may take it before the caller binds it, so callers retry with a fresh port. 0 on failure.
quint16 freeLoopbackPort(bool alsoIPv6 = false);

// Whether a socket can be bound to ::1 here (some containers have no IPv6 loopback).
bool ipv6LoopbackUsable();

// Whether something accepts a TCP connection on host:port right now. `host` is an address text.
bool tcpAccepts(const QString &host, quint16 port);

// The processes below `root` (children, grandchildren...), read from /proc. Zombies are not listed.
QList<pid_t> descendantPids(pid_t root);

// Whether `root` or a process below it holds a socket listening on TCP `port` (any local address). Tells a
// daemon that is ready from another process that took the port first.
bool treeListensOn(pid_t root, quint16 port);

// The local addresses ("127.0.0.1", "::1", "::"...) on which `root` or a process below it listens on TCP
// `port`. Lets a test reach exactly the listener a daemon holds, not another process's on the same port
// number at another address.
QStringList treeListenAddresses(pid_t root, quint16 port);

// Whether `pid` names a living process (a zombie does not count).
bool processAlive(pid_t pid);

// A daemon run as a child of the test, in a process group of its own, with stdin from /dev/null and both
// output streams appended to a file. stop() - and the destructor - freezes the whole tree below it, kills
// every process of that tree and waits until each is gone, so nothing outlives the fixture even when the
// daemon's per-connection children moved to sessions of their own. To reap orphans of that tree the test
// process becomes a child subreaper (prctl), which does not change how anything else runs. The daemon also
// gets SIGKILL when the thread that started it ends (a crash or a CTest timeout included), so start
// daemons from a thread that outlives them (the test's own thread).
class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool start(const QString &program, const QStringList &arguments, const QString &outputFile);
    void stop();
    bool isRunning(); // reaps the child when it has exited
    pid_t pid() const { return m_pid; }
    int exitStatus() const { return m_status; } // raw wait status once it has exited, else -1

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// Makes this process the reaper of orphans among its descendants (prctl PR_SET_CHILD_SUBREAPER), once.
// ChildProcess does it on its first start.
void becomeChildSubreaper();

// Reads a whole file; empty when it cannot be read.
QByteArray readWholeFile(const QString &path);
// Writes a whole file (created with `mode`); false on failure.
bool writeWholeFile(const QString &path, const QByteArray &data, int mode = 0600);
