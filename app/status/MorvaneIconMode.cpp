/*
 * Maps the stored icon mode to what the launch does with the main window and what a change of mode
 * does to the status item; both functions only decide, and MorvaneStatusController acts on the
 * answer.
 */
#include "app/status/MorvaneIconMode.h"

namespace MorvaneIconMode {

LaunchWindow launchWindow(qint64 mode, bool hasTunnels, bool systemTrayAvailable)
{
    switch (mode) {
    case TaskBarOnly:
    case TaskBarAndStatusItem:
        return LaunchWindow::Show;
    case StatusItemOnly:
        return hasTunnels && systemTrayAvailable ? LaunchWindow::ShowThenClose : LaunchWindow::Show;
    // Any unknown mode, such as 3 or -1, leaves the window alone.
    default:
        return LaunchWindow::None;
    }
}

StatusItemChange statusItemChange(qint64 mode, bool hasStatusItem)
{
    switch (mode) {
    case TaskBarOnly:
        return hasStatusItem ? StatusItemChange::Remove : StatusItemChange::Keep;
    case StatusItemOnly:
    case TaskBarAndStatusItem:
        return hasStatusItem ? StatusItemChange::Keep : StatusItemChange::Install;
    default:
        return StatusItemChange::Keep;
    }
}

} // namespace MorvaneIconMode
