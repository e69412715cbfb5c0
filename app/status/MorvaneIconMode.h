#pragma once

#include <QtGlobal>

// What the stored icon mode means: 0 a window in the task bar only, 1 the status item only (the window
// only while one is open), 2 both; any other value leaves things as they are.
namespace MorvaneIconMode {

constexpr qint64 TaskBarOnly = 0;
constexpr qint64 StatusItemOnly = 1;
constexpr qint64 TaskBarAndStatusItem = 2;

// What the launch does with the main window.
enum class LaunchWindow {
    Show,
    // Shown, then closed at once: only the status item remains.
    ShowThenClose,
    None,
};

// Mode 1 closes the window again only when there are tunnels to reach from the status item and a tray
// shows that item: without a tray the user would have no way back.
LaunchWindow launchWindow(qint64 mode, bool hasTunnels, bool systemTrayAvailable);

enum class StatusItemChange { Keep, Install, Remove };

// What a change of the stored mode does to the status item. Switching between 1 and 2 keeps the one that
// exists, with its timer.
StatusItemChange statusItemChange(qint64 mode, bool hasStatusItem);

} // namespace MorvaneIconMode
