#pragma once

#include "app/status/StatusIconFrame.h"
#include "app/status/StatusMenuRenderer.h"

#include <QHash>
#include <QIcon>
#include <QObject>

#include <chrono>
#include <memory>

class MorvanePreferences;
class QMenu;
class QSystemTrayIcon;
class TvRepeatingTimer;

// The status item in the system tray: its icon shows the state of all tunnels (idle, connected, or an
// animation while any is on its way), and its menu, built afresh each time it opens, turns tunnels and
// smart groups on and off. It exists while the icon mode asks for it; making it installs it in the tray and
// starts the icon timer, destroying it removes both. Main thread only.
class MorvaneStatusItem : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds IconInterval{500};

    // `timer` drives the icon; `perform` runs the menu's choices.
    MorvaneStatusItem(MorvanePreferences &preferences, std::unique_ptr<TvRepeatingTimer> timer,
        StatusMenuRenderer::Perform perform, QObject *parent = nullptr);
    ~MorvaneStatusItem() override;

    QSystemTrayIcon *trayIcon() const { return m_trayIcon.get(); }
    // The menu of the last click (or the one about to be filled).
    QMenu *menu() const { return m_menu.get(); }
    StatusIconFrame frame() const { return m_frame; }

    // How the keyboard is read when an item is chosen (Alt runs the alternate action); tests set their own.
    void setKeyboardModifiers(StatusMenuRenderer::Modifiers modifiers) { m_modifiers = std::move(modifiers); }

    // Starts the icon timer unless it runs; stops it.
    void fireRollImageTimer();
    void invalidateRollImageTimer();
    bool isRollImageTimerActive() const;

    // One tick of the icon timer: reads the state of every stored tunnel and shows the next image.
    void tick();
    // Fills the menu from the lists and states now.
    void updateStatusMenuItems();
    // A click on the icon: the menu, rebuilt, at the pointer.
    void statusItemClicked();

Q_SIGNALS:
    // The icon was set to another image.
    void frameChanged(StatusIconFrame frame);

private:
    void loadImages();
    void show(StatusIconFrame frame);

    MorvanePreferences &m_preferences;
    std::unique_ptr<TvRepeatingTimer> m_timer;
    StatusMenuRenderer::Perform m_perform;
    StatusMenuRenderer::Modifiers m_modifiers;
    QHash<StatusIconFrame, QIcon> m_images;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    StatusIconFrame m_frame = StatusIconFrame::Idle;
};
