#pragma once

#include "app/toolkit/TvMenuDescription.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// The actions that start in the main window's tunnel table, as data: which are enabled, what the export
// item reads, and the two menus that offer them (the table's context menu and the gear menu), so a test
// reads and runs them without showing a menu.
enum class MainWindowAction {
    Add,
    Edit,
    Duplicate,
    Delete,
    Export,
    Import,
    TurnOn,
    TurnOff,
    ExportSmartGroups,
};

// What validation looks at, taken when a menu is about to show or a control is updated.
struct MainWindowActionState
{
    // The rows the table's actions apply to (TvFocusedRowIndexes).
    int focusedRows = 0;
    // With exactly one focused row: whether that tunnel can be turned on, or off.
    bool focusedCanTurnOn = false;
    bool focusedCanTurnOff = false;
    // Whether a tunnel sheet can be opened now: there is a sheet to open and none is open yet.
    bool canOpenSheet = false;
    int storedSmartGroups = 0;
};

namespace MainWindowActions {

inline const QString ContextMenuName = QStringLiteral("RightClickedMenu");
inline const QString GearMenuName = QStringLiteral("GearMenu");
// Where each menu carries its export item.
constexpr int ContextMenuExportIndex = 9;
constexpr int GearMenuExportIndex = 10;

bool isEnabled(MainWindowAction action, const MainWindowActionState &state);

// The export item's title for the focused tunnels' names: "Export Tunnels…" for none, the name for one,
// the count for several.
QString exportTitle(const QStringList &focusedNames);

// The object name of an action's menu items and controls.
QString objectName(MainWindowAction action);

// One action's menu item: its title (the export item's from `focusedNames`), object name, enabled state,
// and `run` with the action.
TvMenuItemDescription menuItem(MainWindowAction action, const MainWindowActionState &state,
    const QStringList &focusedNames, const std::function<void(MainWindowAction)> &run);

// The two menus, their items enabled by `state` and carrying `run` with their action. Names are supplied
// text: the export title has its "&" doubled.
TvMenuDescription contextMenu(const MainWindowActionState &state, const QStringList &focusedNames,
    const std::function<void(MainWindowAction)> &run);
TvMenuDescription gearMenu(const MainWindowActionState &state, const QStringList &focusedNames,
    const std::function<void(MainWindowAction)> &run);

} // namespace MainWindowActions
