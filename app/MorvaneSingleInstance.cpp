#include "app/MorvaneSingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

namespace {

// A request or answer is one short line; anything longer is not ours.
constexpr qint64 maximumLine = 256;
const QByteArray doneAnswer = "done";
const QByteArray refusedAnswer = "refused";

} // namespace

MorvaneSingleInstance::MorvaneSingleInstance(QString directory, QObject *parent)
    : QObject(parent), m_directory(std::move(directory))
{ }

MorvaneSingleInstance::~MorvaneSingleInstance()
{
    if (m_server)
        m_server->close();
}

QString MorvaneSingleInstance::defaultDirectory()
{
    // $XDG_RUNTIME_DIR; Qt checks that it belongs to the user and is 0700, and makes a private one otherwise.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString MorvaneSingleInstance::lockPath() const
{
    return m_directory + QStringLiteral("/morvane.lock");
}

QString MorvaneSingleInstance::socketPath() const
{
    return m_directory + QStringLiteral("/morvane.socket");
}

MorvaneSingleInstance::Role MorvaneSingleInstance::acquire()
{
    if (m_lock && m_lock->isLocked())
        return Role::First;
    if (m_directory.isEmpty() || !QDir().mkpath(m_directory)) {
        qWarning("No runtime directory for the instance lock: a second Morvane could start beside this one");
        return Role::Unguarded;
    }
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Held for the whole life of the process, however long: only a dead holder makes a lock stale.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return Role::First;
    if (m_lock->error() == QLockFile::LockFailedError)
        return Role::Later;
    qWarning("The instance lock %s cannot be made: a second Morvane could start beside this one",
        qUtf8Printable(lockPath()));
    return Role::Unguarded;
}

bool MorvaneSingleInstance::listen(RequestHandler handler)
{
    m_handler = std::move(handler);
    if (!m_server) {
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *socket = m_server->nextPendingConnection())
                serve(socket);
        });
    }
    // Holding the lock, any socket file left there belongs to a process that is gone.
    QLocalServer::removeServer(socketPath());
    if (m_server->listen(socketPath()))
        return true;
    qWarning("Cannot serve %s: %s", qUtf8Printable(socketPath()), qUtf8Printable(m_server->errorString()));
    return false;
}

void MorvaneSingleInstance::serve(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A client that never says anything is not kept for ever.
    QTimer::singleShot(std::chrono::seconds(10), socket, &QLocalSocket::abort);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > maximumLine)
                socket->abort();
            return;
        }
        const QString request = QString::fromUtf8(socket->readLine(maximumLine)).trimmed();
        const bool done = m_handler && m_handler(request);
        socket->write((done ? doneAnswer : refusedAnswer) + '\n');
        socket->disconnectFromServer();
    });
}

MorvaneSingleInstance::HandOff MorvaneSingleInstance::handOff(
    const QString &request, std::chrono::milliseconds deadline)
{
    const QDeadlineTimer until(deadline);
    QLocalSocket socket;
    QEventLoop loop;
    QByteArray answer;
    bool answered = false;

    QTimer retry;
    retry.setSingleShot(true);
    QObject::connect(&retry, &QTimer::timeout, &loop, [&] { socket.connectToServer(socketPath()); });
    QObject::connect(&socket, &QLocalSocket::connected, &loop, [&] { socket.write(request.toUtf8() + '\n'); });
    const auto readAnswer = [&] {
        if (answered || !socket.canReadLine())
            return;
        answer = socket.readLine(maximumLine).trimmed();
        answered = true;
        loop.quit();
    };
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        readAnswer();
        if (!answered && socket.bytesAvailable() > maximumLine)
            loop.quit();
    });
    QObject::connect(&socket, &QLocalSocket::errorOccurred, &loop, [&](QLocalSocket::LocalSocketError error) {
        readAnswer();
        if (answered)
            return;
        // The first process may hold the lock but not listen yet: try again shortly.
        if (error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError) {
            socket.abort();
            retry.start(50);
            return;
        }
        if (socket.state() == QLocalSocket::UnconnectedState)
            loop.quit();
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    giveUp.start(int(qMax<qint64>(0, until.remainingTime())));

    socket.connectToServer(socketPath());
    if (!answered)
        loop.exec();
    if (!answered)
        return HandOff::NoAnswer;
    return answer == doneAnswer ? HandOff::Done : HandOff::Refused;
}
