#pragma once

#include "tests/support/Processes.h"

#include <QByteArray>
#include <QString>

// An X server (Xvfb) of the test's own, with its display pointed at by this process (DISPLAY, XAUTHORITY,
// Qt's xcb platform) and so by every program the test starts. Other X servers run on the same machine
// (other tests, other people's sessions), and "its own" takes three things:
// - Xvfb chooses the number itself (-displayfd): two servers never bind one number;
// - the number is locked the way X servers lock theirs (/tmp/.X<n>-lock, naming the server's process), as
//   Xvfb leaves that out when it chooses: a server or a script that picks a free number by the lock files
//   passes this one by instead of talking to it;
// - only clients with the display's own cookie get in (-auth), so a stranger's program never draws on it;
// and the server never resets (-noreset). By default an X server resets whenever its last client leaves,
// and a reset drops every client still in its connection handshake: a program starting while a short-lived
// client (xdotool, import) leaves found "cannot open display".
class VirtualDisplay
{
public:
    VirtualDisplay() = default;
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    // Starts the server, keeping its log and its authority file in `directory`. Answers an empty text, or
    // what went wrong.
    QString start(const QString &directory);
    // Stops the server, gives up its number and points this process back at Qt's offscreen platform.
    void stop();

    int number() const { return m_number; }
    pid_t pid() const { return m_server.pid(); }
    // The MIT-MAGIC-COOKIE-1 secret clients present.
    QByteArray cookie() const { return m_cookie; }
    QString authorityFile() const { return m_authorityFile; }
    QString lockFile() const;
    QString logFile() const { return m_logFile; }

private:
    // Starts Xvfb and reads the number it chose; -1 when it named none.
    int startServer();
    // Takes the lock file of the server's number; false when someone else holds it.
    bool lockNumber();

    ChildProcess m_server;
    int m_number = -1;
    bool m_locked = false;
    QByteArray m_cookie;
    QString m_authorityFile;
    QString m_logFile;
};

// A display that no X server serves, as a terminal left from an ended X session names one: a number whose
// socket does not exist, locked as X servers lock theirs (naming this process) so that no server starts
// there until it is released.
class AbsentDisplay
{
public:
    AbsentDisplay() = default;
    ~AbsentDisplay() { release(); }
    AbsentDisplay(const AbsentDisplay &) = delete;
    AbsentDisplay &operator=(const AbsentDisplay &) = delete;

    // Answers an empty text, or what went wrong.
    QString reserve();
    void release();
    // ":<number>", as DISPLAY names it.
    QString name() const { return QStringLiteral(":%1").arg(m_number); }

private:
    int m_number = -1;
};
