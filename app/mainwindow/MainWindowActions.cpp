/*
 * Describes the main window's tunnel actions as data: each action's title, object name and enabled
 * state, and the two menus built from them. `describe` walks an ordered list where `std::nullopt`
 * marks a separator. `menuItem` combines `titleOf` (or `exportTitle` for Export), `objectName` and
 * `isEnabled`, and binds `run` to the action. The menu lists must keep `ContextMenuExportIndex`
 * (9) and `GearMenuExportIndex` (10) true, separators counted: in the context menu Export follows
 * TurnOn, TurnOff, a separator, Edit, Duplicate, Delete, a separator, Add and Import.
 */
#include "app/mainwindow/MainWindowActions.h"
#include "app/toolkit/TvMenuText.h"

#include <optional>

namespace {

struct Entry
{
    // None: a separator.
    std::optional<MainWindowAction> action;
    QString title;
};

QString titleOf(MainWindowAction action)
{
    switch (action) {
    case MainWindowAction::Add:
        return QStringLiteral("New Tunnel…");
    case MainWindowAction::Edit:
        return QStringLiteral("Edit Tunnel…");
    case MainWindowAction::Duplicate:
        return QStringLiteral("Duplicate Tunnel");
    case MainWindowAction::Delete:
        return QStringLiteral("Delete…");
    case MainWindowAction::Export:
        return QStringLiteral("Export Tunnels…");
    case MainWindowAction::Import:
        return QStringLiteral("Import Tunnels…");
    case MainWindowAction::TurnOn:
        return QStringLiteral("Turn On");
    case MainWindowAction::TurnOff:
        return QStringLiteral("Turn Off");
    case MainWindowAction::ExportSmartGroups:
        return QStringLiteral("Export Smart Groups…");
    }
    // Reached only for a value outside the enumerators; such an item gets an empty title.
    return {};
}

// Title and object name are both the menu's name, so a test or `showContextMenu` can find the menu
// by `ContextMenuName` or `GearMenuName`.
TvMenuDescription describe(const QString &name, const QList<std::optional<MainWindowAction>> &entries,
    const MainWindowActionState &state, const QStringList &focusedNames,
    const std::function<void(MainWindowAction)> &run)
{
    TvMenuDescription menu;
    menu.title = name;
    menu.objectName = name;
    for (const auto &entry : entries) {
        if (!entry) {
            menu.items.append(TvMenuItemDescription::separator());
            continue;
        }
        menu.items.append(MainWindowActions::menuItem(*entry, state, focusedNames, run));
    }
    return menu;
}

} // namespace

namespace MainWindowActions {

bool isEnabled(MainWindowAction action, const MainWindowActionState &state)
{
    switch (action) {
    case MainWindowAction::TurnOn:
        // With several focused rows the item stays enabled whatever their states: two running
        // tunnels still offer Turn On. Only a single row is checked against its own tunnel.
        return state.focusedRows > 1 || (state.focusedRows == 1 && state.focusedCanTurnOn);
    case MainWindowAction::TurnOff:
        return state.focusedRows > 1 || (state.focusedRows == 1 && state.focusedCanTurnOff);
    case MainWindowAction::Delete:
    case MainWindowAction::Export:
        return state.focusedRows > 0;
    case MainWindowAction::Edit:
    case MainWindowAction::Duplicate:
        // Editing and duplicating work on exactly one tunnel through a sheet, so both need one
        // focused row and no sheet already open.
        return state.focusedRows == 1 && state.canOpenSheet;
    case MainWindowAction::Add:
        return state.canOpenSheet;
    case MainWindowAction::ExportSmartGroups:
        return state.storedSmartGroups > 0;
    case MainWindowAction::Import:
        return true;
    }
    return true;
}

QString exportTitle(const QStringList &focusedNames)
{
    switch (focusedNames.size()) {
    case 0:
        return QStringLiteral("Export Tunnels…");
    case 1:
        // Only the export title carries tunnel names; with `{"db"}` it reads `Export "db"`, with
        // three names `Export 3 Tunnels`.
        return QStringLiteral("Export \"%1\"").arg(focusedNames.first());
    default:
        return QStringLiteral("Export %1 Tunnels").arg(focusedNames.size());
    }
}

TvMenuItemDescription menuItem(MainWindowAction action, const MainWindowActionState &state,
    const QStringList &focusedNames, const std::function<void(MainWindowAction)> &run)
{
    TvMenuItemDescription item;
    item.title
        = action == MainWindowAction::Export ? TvMenuTextFromPlainText(exportTitle(focusedNames)) : titleOf(action);
    item.objectName = objectName(action);
    item.enabled = isEnabled(action, state);
    // An empty `run` leaves the item without an action, so its title and state can still be read.
    // The lambda holds its own copies of `run` and `action`, so the item does not depend on the
    // caller's function staying alive.
    if (run)
        item.action = [run, action] { run(action); };
    return item;
}

QString objectName(MainWindowAction action)
{
    switch (action) {
    case MainWindowAction::Add:
        return QStringLiteral("addAction");
    case MainWindowAction::Edit:
        return QStringLiteral("editTunnelAction");
    case MainWindowAction::Duplicate:
        return QStringLiteral("duplicateTunnelAction");
    case MainWindowAction::Delete:
        return QStringLiteral("deleteAction");
    case MainWindowAction::Export:
        return QStringLiteral("exportTunnelsAction");
    case MainWindowAction::Import:
        return QStringLiteral("importTunnelsAction");
    case MainWindowAction::TurnOn:
        return QStringLiteral("turnOnTunnelAction");
    case MainWindowAction::TurnOff:
        return QStringLiteral("turnOffTunnelAction");
    case MainWindowAction::ExportSmartGroups:
        return QStringLiteral("exportSmartGroupsAction");
    }
    return {};
}

TvMenuDescription contextMenu(const MainWindowActionState &state, const QStringList &focusedNames,
    const std::function<void(MainWindowAction)> &run)
{
    using A = MainWindowAction;
    return describe(ContextMenuName,
        {A::TurnOn, A::TurnOff, std::nullopt, A::Edit, A::Duplicate, A::Delete, std::nullopt, A::Add, A::Import,
            A::Export},
        state, focusedNames, run);
}

TvMenuDescription gearMenu(const MainWindowActionState &state, const QStringList &focusedNames,
    const std::function<void(MainWindowAction)> &run)
{
    using A = MainWindowAction;
    return describe(GearMenuName,
        {A::Add, std::nullopt, A::TurnOn, A::TurnOff, std::nullopt, A::Edit, A::Duplicate, A::Delete, std::nullopt,
            A::Import, A::Export},
        state, focusedNames, run);
}

} // namespace MainWindowActions
