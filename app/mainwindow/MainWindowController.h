#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QMainWindow;
class TunnelTaskManger;

// The main window: the tunnel list and its actions. Its window is made on first use (window()), and
// closing it only hides it: the process keeps running and the window comes back on the next showWindow().
class MainWindowController : public QObject
{
    Q_OBJECT

public:
    explicit MainWindowController(TunnelTaskManger *tunnelTaskManager, QObject *parent = nullptr);
    ~MainWindowController() override;

    TunnelTaskManger *tunnelTaskManager() const { return m_tunnelTaskManager; }

    // The window, made and laid out on the first call.
    QMainWindow *window();
    bool isWindowLoaded() const { return m_window != nullptr; }

    // Shows the window in front and gives it the keyboard.
    void showWindow();

private:
    void windowDidLoad();

    TunnelTaskManger *m_tunnelTaskManager;
    std::unique_ptr<QMainWindow> m_window;
};
