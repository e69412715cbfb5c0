#include "app/MorvaneSingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace {

// A request or answer is one short line; anything longer is not ours.
constexpr qint64 maximumLine = 256;
const QByteArray doneAnswer = "done";
const QByteArray refusedAnswer = "refused";

// Qt's socket errors begin with the function that failed ("QLocalServer::listen: Address in use"), and
// name the system's errors Qt has no text for by number ("Unknown error 21"); a person needs the reason.
QString reasonOf(const QString &errorString)
{
    static const QRegularExpression function(QStringLiteral("^Q\\w+::\\w+: "));
    static const QRegularExpression unknown(QStringLiteral("^Unknown error (\\d+)$"));
    QString reason = QString(errorString).remove(function);
    if (const QRegularExpressionMatch number = unknown.match(reason); number.hasMatch())
        reason = QString::fromLocal8Bit(std::strerror(number.captured(1).toInt()));
    return reason;
}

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
    // Holding the lock, any socket file left there belongs to a process that is gone. Without it, the file
    // may be the socket of a Morvane that runs: it stays (Qt's listen would replace it), and this process
    // does without one.
    if (m_lock && m_lock->isLocked()) {
        QLocalServer::removeServer(socketPath());
    } else if (const QFileInfo existing(socketPath()); existing.exists() || existing.isSymLink()) {
        m_errorString = QString::fromLocal8Bit(std::strerror(EADDRINUSE));
        qWarning("Cannot serve %s without the instance lock: %s", qUtf8Printable(socketPath()),
            qUtf8Printable(m_errorString));
        return false;
    }
    if (m_server->listen(socketPath()))
        return true;
    m_errorString = reasonOf(m_server->errorString());
    qWarning("Cannot serve %s: %s", qUtf8Printable(socketPath()), qUtf8Printable(m_errorString));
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
    bool connected = false;
    // What ended the wait before the deadline, when it was not an answer.
    QString ended;

    QTimer retry;
    retry.setSingleShot(true);
    QObject::connect(&retry, &QTimer::timeout, &loop, [&] { socket.connectToServer(socketPath()); });
    QObject::connect(&socket, &QLocalSocket::connected, &loop, [&] {
        connected = true;
        socket.write(request.toUtf8() + '\n');
    });
    const auto readAnswer = [&] {
        if (answered || !socket.canReadLine())
            return;
        answer = socket.readLine(maximumLine).trimmed();
        answered = true;
        loop.quit();
    };
    QObject::connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        readAnswer();
        if (!answered && socket.bytesAvailable() > maximumLine) {
            ended = QStringLiteral("Its answer was not one Morvane gives.");
            loop.quit();
        }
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
        if (error != QLocalSocket::PeerClosedError)
            ended = reasonOf(socket.errorString());
        if (socket.state() == QLocalSocket::UnconnectedState)
            loop.quit();
    });
    // A connection that ends without an answer (an error, if any, came first).
    QObject::connect(&socket, &QLocalSocket::disconnected, &loop, [&] {
        readAnswer();
        if (answered)
            return;
        if (ended.isEmpty())
            ended = QStringLiteral("It ended the connection without answering.");
        loop.quit();
    });
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    giveUp.start(int(qMax<qint64>(0, until.remainingTime())));

    socket.connectToServer(socketPath());
    if (!answered)
        loop.exec();
    if (answered && answer == doneAnswer)
        return HandOff::Done;
    if (answered) {
        m_errorString = QStringLiteral("It does not accept the request “%1”.").arg(request);
        return HandOff::Refused;
    }
    const qint64 seconds = std::chrono::ceil<std::chrono::seconds>(deadline).count();
    const QString waited = seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
    if (!ended.isEmpty())
        m_errorString = ended;
    else if (connected)
        m_errorString = QStringLiteral("It did not answer within %1.").arg(waited);
    else
        m_errorString = QStringLiteral("Nothing took the request at %1 within %2.").arg(socketPath(), waited);
    return HandOff::NoAnswer;
}
