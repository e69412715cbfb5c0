#pragma once

#include "app/status/MorvaneStatusItem.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class MainWindowController;
class MorvaneController;
class MorvanePreferences;
class TunnelTaskManger;
class TvRepeatingTimer;

// What the status menu reaches outside the main window: the application delegate's windows and quit.
struct MorvaneStatusApplication
{
    std::function<void()> openMainWindow;
    std::function<void()> openPreferencesWindow;
    std::function<void()> quit;
};

// The icon mode at work: the main window at launch, the status item installed and removed as the stored
// mode changes, and what the status menu's choices do. Main thread only.
class MorvaneStatusController : public QObject
{
    Q_OBJECT

public:
    using TimerFactory = std::function<std::unique_ptr<TvRepeatingTimer>()>;

    MorvaneStatusController(MorvanePreferences &preferences, TunnelTaskManger *tunnelTaskManager,
        MainWindowController *mainWindowController, MorvaneStatusApplication application, QObject *parent = nullptr);
    ~MorvaneStatusController() override;

    // Tests answer for the tray and the clock; by default the desktop's tray and the event loop's clock.
    void setSystemTrayAvailable(std::function<bool()> available) { m_systemTrayAvailable = std::move(available); }
    void setTimerFactory(TimerFactory factory) { m_timerFactory = std::move(factory); }
    void setKeyboardModifiers(StatusMenuRenderer::Modifiers modifiers);

    // The end of the launch: shows (or not) the main window for the stored mode, then follows the mode,
    // starting with the stored one.
    void applicationDidFinishLaunching();
    // The stored icon mode changed (or is read for the first time).
    void iconModeDidChange();

    // Present while the icon mode is 1 or 2.
    MorvaneStatusItem *statusItem() const { return m_statusItem.get(); }

    // A status-menu choice. Tunnels are looked up by uid in the whole list; one deleted meanwhile is ignored.
    void perform(StatusMenuAction action, const QString &representedObject);

private:
    std::shared_ptr<MorvaneController> tunnelWithUid(const QString &uid) const;

    MorvanePreferences &m_preferences;
    TunnelTaskManger *m_tunnelTaskManager;
    QPointer<MainWindowController> m_mainWindowController;
    MorvaneStatusApplication m_application;
    std::function<bool()> m_systemTrayAvailable;
    TimerFactory m_timerFactory;
    StatusMenuRenderer::Modifiers m_modifiers;
    std::unique_ptr<MorvaneStatusItem> m_statusItem;
};
