#pragma once

#include <QObject>

#include <array>
#include <functional>

#include <signal.h>

class QSocketNotifier;

// SIGTERM (a session ending, `kill`), SIGINT (Ctrl+C in the terminal that started it) and SIGHUP (that
// terminal closing) quit the application the same orderly way its Quit menu item does, so tunnels are
// turned off and the engine finalised. The handler only writes a byte to a pipe; the main thread reads it
// and runs `quit`. One watcher at a time; its destructor puts the previous handlers back.
class MorvaneQuitSignals : public QObject
{
    Q_OBJECT

public:
    explicit MorvaneQuitSignals(std::function<void()> quit, QObject *parent = nullptr);
    ~MorvaneQuitSignals() override;

    // Whether the handlers were installed.
    bool isWatching() const { return m_notifier != nullptr; }

private:
    std::function<void()> m_quit;
    int m_readFd = -1;
    int m_writeFd = -1;
    QSocketNotifier *m_notifier = nullptr;
    // SIGTERM, SIGINT, SIGHUP, as they were before.
    std::array<struct sigaction, 3> m_previous = {};
};
