#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

// One running Morvane per user: closing the window leaves the process running, and a second copy on the
// same settings and tunnels would fight the first over both. The first process holds a lock file and
// serves a local socket in the user's runtime directory (mode 0700); a later process finds the lock
// taken, hands its request (a single word such as "show") to the first through the socket, waits for
// the answer and exits. A lock left by a process that died is taken over; the socket file is replaced
// only by the holder of the lock, never by a process that could not take it.
class MorvaneSingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        First, // this process holds the lock: it runs and serves requests
        Later, // another process holds it: hand the request over and exit
        Unguarded, // no lock could be made (no usable runtime directory): run without the guard
    };
    enum class HandOff {
        Done, // the first process carried the request out
        Refused, // it does not know the request
        NoAnswer, // nothing answered before the deadline, or the connection ended without an answer
    };
    // How long a later process waits for the first's answer by default. Generous: the first may be busy
    // starting up (reading its settings, copying old keys) before it serves the socket.
    static constexpr std::chrono::seconds HandOffDeadline{30};
    // Answers whether the request was understood and carried out. Main thread.
    using RequestHandler = std::function<bool(const QString &request)>;

    // `directory`: where the lock and the socket live; by default the user's runtime directory.
    explicit MorvaneSingleInstance(QString directory = defaultDirectory(), QObject *parent = nullptr);
    ~MorvaneSingleInstance() override;

    static QString defaultDirectory();
    QString lockPath() const;
    QString socketPath() const;

    // Needs no application object, so a later process can find out before it makes a window.
    Role acquire();

    // The first process: serves requests through `handler`. Needs the application object. A socket file
    // left in the way is removed only while this process holds the lock. False when it cannot serve
    // (errorString() says why): later launches then cannot reach it.
    bool listen(RequestHandler handler);

    // A later process: sends `request` to the first and waits for its answer, at most `deadline` (the
    // first may still be starting up: its socket is tried again until then). Needs the application object.
    // Unless it is Done, errorString() says what happened, in a sentence.
    HandOff handOff(const QString &request, std::chrono::milliseconds deadline = HandOffDeadline);

    // Why the last listen() or handOff() failed.
    QString errorString() const { return m_errorString; }

private:
    void serve(QLocalSocket *socket);

    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    RequestHandler m_handler;
    QString m_errorString;
};
