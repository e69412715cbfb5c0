/*
 * Puts the stored icon mode to work. At the end of the launch it asks MorvaneIconMode what to do
 * with the main window. It then follows iconModeChanged, installing or dropping a
 * MorvaneStatusItem whose menu choices come back through perform. The stored mode is followed only
 * once applicationDidFinishLaunching has made that connection. The modifiers and the timer factory
 * are kept here, so each newly installed item receives them.
 */
#include "app/status/MorvaneStatusController.h"

#include "app/mainwindow/MainWindowController.h"
#include "app/status/MorvaneIconMode.h"
#include "app/store/MorvanePreferences.h"
#include "app/toolkit/TvQtRepeatingTimer.h"
#include "forwarding/MorvaneController.h"
#include "forwarding/TunnelTaskManger.h"

#include <QMainWindow>
#include <QSystemTrayIcon>

MorvaneStatusController::MorvaneStatusController(MorvanePreferences &preferences, TunnelTaskManger *tunnelTaskManager,
    MainWindowController *mainWindowController, MorvaneStatusApplication application, QObject *parent)
    : QObject(parent),
      m_preferences(preferences),
      m_tunnelTaskManager(tunnelTaskManager),
      m_mainWindowController(mainWindowController),
      m_application(std::move(application)),
      m_systemTrayAvailable([] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      m_timerFactory([] { return std::make_unique<TvQtRepeatingTimer>(); })
{ }

MorvaneStatusController::~MorvaneStatusController() = default;

void MorvaneStatusController::setKeyboardModifiers(StatusMenuRenderer::Modifiers modifiers)
{
    m_modifiers = std::move(modifiers);
    // An empty function is stored but not passed on, so the item keeps its own default of asking
    // the application.
    if (m_statusItem && m_modifiers)
        m_statusItem->setKeyboardModifiers(m_modifiers);
}

void MorvaneStatusController::applicationDidFinishLaunching()
{
    // The QPointer is null when no main window controller was given or it has been destroyed; the
    // window is then skipped, but the mode is still followed.
    if (m_mainWindowController) {
        const auto launch = MorvaneIconMode::launchWindow(
            m_preferences.iconMode(), !m_preferences.allTunnels().isEmpty(), m_systemTrayAvailable());
        if (launch != MorvaneIconMode::LaunchWindow::None)
            m_mainWindowController->showWindow();
        // Closing follows showing, so the window has been shown before only the status item is
        // left.
        if (launch == MorvaneIconMode::LaunchWindow::ShowThenClose)
            m_mainWindowController->window()->close();
    }
    // UniqueConnection keeps a second call from connecting again, which would run
    // iconModeDidChange twice for each change.
    connect(&m_preferences, &MorvanePreferences::iconModeChanged, this, &MorvaneStatusController::iconModeDidChange,
        Qt::UniqueConnection);
    // Reads the stored mode once now, so mode 1 or 2 installs the status item at launch.
    iconModeDidChange();
}

void MorvaneStatusController::iconModeDidChange()
{
    switch (MorvaneIconMode::statusItemChange(m_preferences.iconMode(), m_statusItem != nullptr)) {
    case MorvaneIconMode::StatusItemChange::Install:
        // The callback captures this; the controller owns the item, so the item never outlives it.
        m_statusItem = std::make_unique<MorvaneStatusItem>(m_preferences, m_timerFactory(),
            [this](StatusMenuAction action, const QString &object) { perform(action, object); });
        // A reinstalled item gets the modifiers set earlier; without this they would be lost after
        // switching the mode to 0 and back.
        if (m_modifiers)
            m_statusItem->setKeyboardModifiers(m_modifiers);
        break;
    case MorvaneIconMode::StatusItemChange::Remove:
        // The item's destructor stops its timer and hides the tray icon.
        m_statusItem.reset();
        break;
    case MorvaneIconMode::StatusItemChange::Keep:
        break;
    }
}

std::shared_ptr<MorvaneController> MorvaneStatusController::tunnelWithUid(const QString &uid) const
{
    // A linear search of the whole list; with duplicate uids the first match wins.
    for (const auto &tunnel : m_preferences.allTunnels())
        if (tunnel->uid() == uid)
            return tunnel;
    return nullptr;
}

void MorvaneStatusController::perform(StatusMenuAction action, const QString &representedObject)
{
    switch (action) {
    case StatusMenuAction::None:
        return;
    case StatusMenuAction::OpenMainWindow:
        m_application.openMainWindow();
        return;
    case StatusMenuAction::OpenPreferences:
        m_application.openPreferencesWindow();
        return;
    case StatusMenuAction::Quit:
        m_application.quit();
        return;
    case StatusMenuAction::ToggleTunnel:
        if (const auto tunnel = tunnelWithUid(representedObject))
            m_tunnelTaskManager->toggleTunnel(tunnel);
        return;
    // Actions that need the main window fall through to the second switch.
    default:
        break;
    }

    // The rest act through the main window, which lives from launch to termination.
    if (!m_mainWindowController)
        return;
    switch (action) {
    case StatusMenuAction::TurnOnAllTunnels:
        m_mainWindowController->turnOnAllTunnels();
        break;
    case StatusMenuAction::TurnOffAllTunnels:
        m_mainWindowController->turnOffAllTunnels();
        break;
    case StatusMenuAction::AlternateToggleTunnel:
        // The main window is opened before the tunnel is handed to it.
        if (const auto tunnel = tunnelWithUid(representedObject)) {
            m_application.openMainWindow();
            m_mainWindowController->alternateToggleTunnel(tunnel);
        }
        break;
    case StatusMenuAction::SmartGroupAllOn:
        m_mainWindowController->smartGroupAllOn(representedObject);
        break;
    case StatusMenuAction::SmartGroupAllOff:
        m_mainWindowController->smartGroupAllOff(representedObject);
        break;
    case StatusMenuAction::GoToSmartGroup:
        m_application.openMainWindow();
        m_mainWindowController->toggleSmartGroupWithSearchText(representedObject);
        break;
    default:
        break;
    }
}
