#pragma once

#include <QList>
#include <QString>

#include <optional>

enum class MorvaneStatusImage : int;

// What choosing a status-menu item does. The item's represented object says to what: a tunnel's uid for
// the tunnel actions, a smart group's search text for the smart-group actions, nothing for the rest.
enum class StatusMenuAction {
    None,
    OpenMainWindow,
    TurnOnAllTunnels,
    TurnOffAllTunnels,
    OpenPreferences,
    Quit,
    ToggleTunnel,
    AlternateToggleTunnel,
    GoToSmartGroup,
    SmartGroupAllOn,
    SmartGroupAllOff,
};

// One item of the status menu as data, so a test reads the whole menu without showing it.
struct StatusMenuEntry
{
    // As the menu shows it: supplied names have their "&" doubled.
    QString title;
    QString objectName;
    StatusMenuAction action = StatusMenuAction::None;
    QString representedObject;
    // Already escaped (TvToolTipFromPlainText); empty for none.
    QString toolTip;
    // A named drawing of the resources, or a tunnel's status image; neither for no image.
    QString imageName;
    std::optional<MorvaneStatusImage> statusImage;
    // An item without action shows disabled.
    bool enabled = true;
    bool isSeparator = false;
    // Chosen with Alt held, the item before it runs this one's action instead of its own (menus here cannot
    // swap an item while a key is held).
    bool isAlternate = false;
    int indentationLevel = 0;
    QList<StatusMenuEntry> submenu;

    static StatusMenuEntry separator()
    {
        StatusMenuEntry entry;
        entry.isSeparator = true;
        entry.enabled = false;
        return entry;
    }
};
