#include "tests/support/VirtualDisplay.h"

#include "tests/support/QtWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr int Attempts = 20;

// One entry of an X authority file: family, address, display number, protocol name and data, each a
// big-endian 16-bit length followed by its bytes. FamilyWild with no address and no number matches every
// display of this host, so the file can be written before the server has chosen its number.
QByteArray wildAuthorityEntry(const QByteArray &cookie)
{
    const auto counted = [](const QByteArray &bytes) -> QByteArray {
        QByteArray out;
        out.append(char((bytes.size() >> 8) & 0xff));
        out.append(char(bytes.size() & 0xff));
        out.append(bytes);
        return out;
    };
    QByteArray entry("\xff\xff", 2);
    entry.append(counted({}));
    entry.append(counted({}));
    entry.append(counted(QByteArrayLiteral("MIT-MAGIC-COOKIE-1")));
    entry.append(counted(cookie));
    return entry;
}

QString displayLockFile(int number)
{
    return QStringLiteral("/tmp/.X%1-lock").arg(number);
}

QString displaySocketFile(int number)
{
    return QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
}

// Takes the lock file of display `number` for the process `holder`, as X servers lock theirs; false when
// someone else holds it.
bool lockDisplayNumber(int number, pid_t holder)
{
    const QByteArray path = QFile::encodeName(displayLockFile(number));
    // The form X servers write and read: the holder's process id in ten columns and a newline.
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", int(holder));
    for (int tries = 0; tries < 2; ++tries) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
        if (fd >= 0) {
            const bool written = ::write(fd, text, 11) == 11;
            ::close(fd);
            return written;
        }
        if (errno != EEXIST)
            return false;
        // A lock whose holder is gone is stale, as X servers treat it.
        const int owner = readWholeFile(displayLockFile(number)).trimmed().toInt();
        if (owner > 0 && (::kill(owner, 0) == 0 || errno == EPERM))
            return false;
        ::unlink(path.constData());
    }
    return false;
}

} // namespace

QString VirtualDisplay::lockFile() const
{
    return displayLockFile(m_number);
}

QString VirtualDisplay::start(const QString &directory)
{
    stop();
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
        return QStringLiteral("Xvfb is missing (scripts/deps test installs it)");
    m_cookie.resize(16);
    for (char &byte : m_cookie)
        byte = char(QRandomGenerator::system()->bounded(256));
    m_authorityFile = QDir(directory).filePath(QStringLiteral("xauthority"));
    if (!writeWholeFile(m_authorityFile, wildAuthorityEntry(m_cookie)))
        return QStringLiteral("cannot write ") + m_authorityFile;

    QString failures;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        m_logFile = QDir(directory).filePath(QStringLiteral("xvfb-%1.log").arg(attempt));
        m_number = startServer();
        if (m_number < 0) {
            failures += QString::fromLocal8Bit(readWholeFile(m_logFile));
            m_server.stop();
            continue;
        }
        if (!lockNumber()) {
            // Someone means to start a server on this number; leave it to them.
            failures += QStringLiteral("display :%1 is locked by another process\n").arg(m_number);
            m_server.stop();
            m_number = -1;
            continue;
        }
        setenv("DISPLAY", QStringLiteral(":%1").arg(m_number).toLocal8Bit().constData(), 1);
        setenv("XAUTHORITY", QFile::encodeName(m_authorityFile).constData(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        return {};
    }
    return QStringLiteral("Xvfb found no display of its own: ") + failures;
}

int VirtualDisplay::startServer()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (!m_server.start(xvfb,
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                QStringLiteral("-noreset"), QStringLiteral("-auth"), m_authorityFile, QStringLiteral("-screen"),
                QStringLiteral("0"), QStringLiteral("1024x768x24")},
            m_logFile))
        return -1;
    // Xvfb writes the number on a line of its own once it accepts clients. Its complaints about numbers
    // other servers hold (it tries them in turn) go to the same file, so only a line that is a number counts.
    int number = -1;
    const auto named = [&] {
        for (const QByteArray &line : readWholeFile(m_logFile).split('\n')) {
            bool ok = false;
            const int value = line.trimmed().toInt(&ok);
            if (ok && value >= 0) {
                number = value;
                return true;
            }
        }
        return false;
    };
    if (!waitUntil([&] { return named() || !m_server.isRunning(); }))
        return -1;
    return m_server.isRunning() ? number : -1;
}

bool VirtualDisplay::lockNumber()
{
    m_locked = lockDisplayNumber(m_number, m_server.pid());
    return m_locked;
}

void VirtualDisplay::stop()
{
    if (m_number >= 0) {
        unsetenv("DISPLAY");
        unsetenv("XAUTHORITY");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    const pid_t server = m_server.pid();
    m_server.stop();
    if (m_locked) {
        // Its socket file stays: a server that takes the number next replaces it, and one that took it
        // already must not lose its own.
        if (readWholeFile(lockFile()).trimmed().toInt() == int(server))
            ::unlink(QFile::encodeName(lockFile()).constData());
        m_locked = false;
    }
    m_number = -1;
}

QString AbsentDisplay::reserve()
{
    release();
    // Far above the numbers servers take first, and neither locked nor served: no socket of its number.
    for (int number = 900 + int(QRandomGenerator::global()->bounded(9000)), tries = 0; tries < 100; ++number, ++tries) {
        if (QFileInfo::exists(displaySocketFile(number)) || !lockDisplayNumber(number, ::getpid()))
            continue;
        m_number = number;
        // A server that started there before the lock was taken keeps its number.
        if (!QFileInfo::exists(displaySocketFile(number)))
            return {};
        release();
    }
    return QStringLiteral("no display number is free to be left unserved");
}

void AbsentDisplay::release()
{
    if (m_number < 0)
        return;
    if (readWholeFile(displayLockFile(m_number)).trimmed().toInt() == int(::getpid()))
        ::unlink(QFile::encodeName(displayLockFile(m_number)).constData());
    m_number = -1;
}
