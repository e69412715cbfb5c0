#pragma once

#include "app/status/StatusMenuEntry.h"

#include <memory>

class MorvaneController;
class MorvanePreferences;

// The status menu, built afresh from the store's lists and the tunnels' states on every click: the fixed
// items, then one submenu per smart group, the tunnels no smart group finds (the first 20 directly, the
// rest under "More…"), then the items that reach the windows and quit. Nothing is kept between clicks.
namespace StatusMenuBuilder {

// Tunnels shown directly under "Not in Smart Group"; the rest go under "More…".
constexpr int DirectTunnels = 20;
// The fixed items before the tunnels and smart groups.
constexpr int FixedLeadingItems = 3;

// The whole menu.
QList<StatusMenuEntry> statusMenu(MorvanePreferences &preferences);
// The smart-group submenus and the tunnels, with their separators; nothing when there are neither.
QList<StatusMenuEntry> tunnelAndSmartGroupItems(MorvanePreferences &preferences);
// A tunnel's item, or its alternate that opens the main window on it.
StatusMenuEntry menuItemWithTunnel(const MorvaneController &tunnel, bool alternate);

} // namespace StatusMenuBuilder
