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
// the answer and exits. A lock left by a process that died is taken over.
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
        NoAnswer, // nothing answered before the deadline
    };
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

    // The first process: serves requests through `handler`. Needs the application object.
    bool listen(RequestHandler handler);

    // A later process: sends `request` to the first and waits for its answer, at most `deadline` (the
    // first may still be starting up: its socket is tried again until then). Needs the application object.
    HandOff handOff(const QString &request, std::chrono::milliseconds deadline = std::chrono::seconds(10));

private:
    void serve(QLocalSocket *socket);

    QString m_directory;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    RequestHandler m_handler;
};
