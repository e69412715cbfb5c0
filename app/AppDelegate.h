#pragma once

#include "app/toolkit/MorvaneSupportLinks.h"
#include "app/toolkit/TvMenuDescription.h"

#include <QObject>

#include <functional>
#include <memory>

class MainWindowController;
class MorvaneStatusController;
class TunnelTaskManger;
class TvFileChooser;
class TvPreferencesWindowController;

// The application's delegate: runs the launch sequence, owns the main window controller, answers a
// second launch, and shuts the process down in order. Everything here runs on the main thread.
class AppDelegate : public QObject
{
    Q_OBJECT

public:
    // Makes the main window controller at launch; tests put their own in.
    using MainWindowFactory = std::function<std::unique_ptr<MainWindowController>(TunnelTaskManger *)>;

    // What a later launch may ask of the running process (MorvaneSingleInstance).
    static inline const QString ShowRequest = QStringLiteral("show");
    static inline const QString TurnAllOnRequest = QStringLiteral("turn-all-on");
    static inline const QString TurnAllOffRequest = QStringLiteral("turn-all-off");

    explicit AppDelegate(MainWindowFactory mainWindowFactory = {}, QObject *parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence, once the application object exists.
    void applicationDidFinishLaunching();
    // The termination sequence, once the event loop has ended: a name or comment still being typed in the
    // detail pane is stored, every tunnel is turned off through the connect queue (disconnects started,
    // not awaited), the main window is released, and the engine is finalised, whose bounded wait is the
    // only wait at quit. Nothing else is written to the settings here: every other change was stored
    // when it was made.
    void applicationWillTerminate();
    // After termination: whether every engine thread ended within the engine's bounded wait.
    bool engineFinalised() const { return m_engineFinalised; }

    // Starting Morvane again while it runs shows the main window.
    bool applicationShouldHandleReopen();
    // A request handed over by a later launch; answers whether it was understood and carried out.
    bool handleRequest(const QString &request);
    // What the first launch itself asked for, carried out once the main window's start-up (the data
    // upgrade included) has run.
    void handleRequestAfterLaunch(const QString &request);

    void openMainWindow();
    // The desktop entry's actions and the main menu's turn-all items.
    void turnOnAllTunnels();
    void turnOffAllTunnels();
    // The main window, searching for the smart group's text.
    void goToSmartGroup(const QString &searchText);
    // Ends the event loop; the termination sequence follows. The Quit menu item and the quit signals.
    void quit();

    // The preferences window, made on first use and dropped when it closes. Its panes: General 0,
    // Private Keys 1, a space 2, About 3.
    TvPreferencesWindowController *preferencesWindowController();
    bool hasPreferencesWindowController() const { return m_preferencesWindowController != nullptr; }
    void openPreferencesWindow();
    // The preferences window on its About pane.
    void openAboutWindow();
    // The preferences window on its Private Keys pane, which then starts an import.
    void importPrivateKey();
    // The open panels of the windows the delegate makes (tests script them).
    void setFileChooser(std::shared_ptr<TvFileChooser> chooser) { m_fileChooser = std::move(chooser); }

    // The menus of the main window, as data, as they would show now.
    QList<TvMenuDescription> mainMenus();
    // Where the Help menu's links lead; the build's settings unless replaced.
    void setSupportLinks(const MorvaneSupportLinks &links) { m_supportLinks = links; }

    MainWindowController *mainWindowController() const { return m_mainWindowController.get(); }
    TunnelTaskManger *tunnelTaskManager() const { return m_tunnelTaskManager; }
    // The icon mode at work and the status item; made at launch.
    MorvaneStatusController *statusController() const { return m_statusController.get(); }

private:
    MainWindowFactory m_mainWindowFactory;
    std::unique_ptr<MainWindowController> m_mainWindowController;
    TunnelTaskManger *m_tunnelTaskManager = nullptr;
    std::shared_ptr<TvFileChooser> m_fileChooser;
    std::unique_ptr<TvPreferencesWindowController> m_preferencesWindowController;
    std::unique_ptr<MorvaneStatusController> m_statusController;
    MorvaneSupportLinks m_supportLinks = MorvaneSupportLinks::fromBuild();
    bool m_engineFinalised = false;
};
