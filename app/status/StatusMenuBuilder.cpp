/*
 * Builds the status menu as plain StatusMenuEntry values, which StatusMenuRenderer turns into Qt
 * menus later. Each tunnel becomes two entries: its item, then an alternate directly after it,
 * which the renderer folds into one action. Smart groups are built first, and each removes the
 * tunnels it finds from a working copy of the list. What is left of that copy becomes the "Not in
 * Smart Group" part.
 */
#include "app/status/StatusMenuBuilder.h"

#include "app/mainwindow/TunnelForwardingSummary.h"
#include "app/store/MorvanePreferences.h"
#include "app/toolkit/MorvaneImages.h"
#include "app/toolkit/TvMenuText.h"
#include "forwarding/MorvaneController.h"
#include "platform/widgets/TvToolTip.h"

namespace {

// A plain item; the represented object defaults to empty for the actions that act on nothing.
StatusMenuEntry item(const QString &title, const QString &objectName, StatusMenuAction action,
    const QString &representedObject = QString())
{
    StatusMenuEntry entry;
    entry.title = title;
    entry.objectName = objectName;
    entry.action = action;
    entry.representedObject = representedObject;
    return entry;
}

void appendTunnel(QList<StatusMenuEntry> &entries, const MorvaneController &tunnel)
{
    // Order matters: the renderer binds an alternate only to the entry directly before it.
    entries << StatusMenuBuilder::menuItemWithTunnel(tunnel, false)
            << StatusMenuBuilder::menuItemWithTunnel(tunnel, true);
}

StatusMenuEntry smartGroupItem(
    MorvanePreferences &preferences, const BraskSmartGroup &group, MorvaneTunnelList &remaining)
{
    // The search text identifies the group to every action in its submenu, and the controller
    // passes it on to the main window.
    const QString searchText = group.search_text();
    StatusMenuEntry entry;
    // The leading blank lines up the title with the tunnel items, whose titles start the same way.
    entry.title = QStringLiteral(" ") + TvMenuTextFromPlainText(group.smartgroup_name());
    entry.objectName = QStringLiteral("smartGroupItem");
    entry.representedObject = searchText;
    entry.imageName = MorvaneImage::SmartGroup;

    entry.submenu << item(QStringLiteral("Go to Smart Group…"), QStringLiteral("goToSmartGroupItem"),
        StatusMenuAction::GoToSmartGroup, searchText);
    const MorvaneTunnelList found = preferences.getHitTunnels(searchText);
    // A group that finds nothing gets only "Go to Smart Group…", with no turn on and off items and
    // no separator.
    if (!found.isEmpty()) {
        entry.submenu << item(QStringLiteral("Turn On Tunnels"), QStringLiteral("smartGroupAllOnItem"),
            StatusMenuAction::SmartGroupAllOn, searchText)
                      << item(QStringLiteral("Turn Off Tunnels"), QStringLiteral("smartGroupAllOffItem"),
                             StatusMenuAction::SmartGroupAllOff, searchText)
                      << StatusMenuEntry::separator();
    }
    for (const auto &tunnel : found) {
        appendTunnel(entry.submenu, *tunnel);
        // removeAll drops every copy of the pointer. A tunnel found by two groups therefore
        // appears in both submenus but not under "Not in Smart Group".
        remaining.removeAll(tunnel);
    }
    return entry;
}

} // namespace

namespace StatusMenuBuilder {

StatusMenuEntry menuItemWithTunnel(const MorvaneController &tunnel, bool alternate)
{
    const QString name = TvMenuTextFromPlainText(tunnel.name());
    StatusMenuEntry entry;
    // The uid, not the object, goes into the entry, so perform looks the tunnel up afresh when the
    // item is chosen.
    entry.representedObject = tunnel.uid();
    entry.statusImage = tunnel.statusImage();
    if (alternate) {
        entry.title = QStringLiteral(" Go to %1…").arg(name);
        entry.objectName = QStringLiteral("alternateTunnelItem");
        entry.action = StatusMenuAction::AlternateToggleTunnel;
        entry.isAlternate = true;
    } else {
        entry.title = QStringLiteral(" ") + name;
        entry.objectName = QStringLiteral("tunnelItem");
        entry.action = StatusMenuAction::ToggleTunnel;
        // Only the main item gets the forwarding summary, since the renderer never shows the
        // alternate.
        entry.toolTip = TvToolTipFromPlainText(enabledForwardingSummaries(tunnel).join(QLatin1Char('\n')));
    }
    return entry;
}

QList<StatusMenuEntry> tunnelAndSmartGroupItems(MorvanePreferences &preferences)
{
    QList<StatusMenuEntry> entries;
    // A copy: removing tunnels from it leaves the stored list unchanged.
    MorvaneTunnelList remaining = preferences.allTunnels();

    const BraskSmartGroupList groups = preferences.smartGroups();
    for (const auto &group : groups)
        entries << smartGroupItem(preferences, *group, remaining);
    // The separator appears only after at least one group.
    if (!groups.isEmpty())
        entries << StatusMenuEntry::separator();

    if (!remaining.isEmpty()) {
        StatusMenuEntry heading
            = item(QStringLiteral("Not in Smart Group"), QStringLiteral("notInSmartGroupItem"), StatusMenuAction::None);
        heading.enabled = false;
        entries << heading;
    }
    // With 25 tunnels left, the first 20 are shown directly (40 entries with their alternates) and
    // 5 go under "More…"; with exactly 20, no "More…" appears.
    for (qsizetype i = 0; i < remaining.size() && i < DirectTunnels; ++i)
        appendTunnel(entries, *remaining[i]);
    if (remaining.size() > DirectTunnels) {
        // An item without an action is normally disabled, but the renderer keeps this one enabled
        // because it has a submenu.
        StatusMenuEntry more = item(QStringLiteral("More…"), QStringLiteral("moreTunnelsItem"), StatusMenuAction::None);
        // The renderer turns level 2 into four leading blanks.
        more.indentationLevel = 2;
        for (qsizetype i = DirectTunnels; i < remaining.size(); ++i)
            appendTunnel(more.submenu, *remaining[i]);
        entries << more;
    }

    // With no groups and no tunnels the list stays empty, so the leading separator runs straight
    // into "Open Morvane".
    if (!entries.isEmpty())
        entries << StatusMenuEntry::separator();
    return entries;
}

QList<StatusMenuEntry> statusMenu(MorvanePreferences &preferences)
{
    // With no tunnels, both items stay in the menu but are disabled, so the three fixed leading
    // items are always present.
    const bool hasTunnels = !preferences.allTunnels().isEmpty();
    StatusMenuEntry turnOn
        = item(QStringLiteral("Turn All On"), QStringLiteral("turnAllOnItem"), StatusMenuAction::TurnOnAllTunnels);
    turnOn.enabled = hasTunnels;
    StatusMenuEntry turnOff
        = item(QStringLiteral("Turn All Off"), QStringLiteral("turnAllOffItem"), StatusMenuAction::TurnOffAllTunnels);
    turnOff.enabled = hasTunnels;

    QList<StatusMenuEntry> entries{turnOn, turnOff, StatusMenuEntry::separator()};
    entries << tunnelAndSmartGroupItems(preferences);
    entries << item(
        QStringLiteral("Open Morvane"), QStringLiteral("openMainWindowItem"), StatusMenuAction::OpenMainWindow)
            << item(
                   QStringLiteral("Preferences…"), QStringLiteral("preferencesItem"), StatusMenuAction::OpenPreferences)
            << StatusMenuEntry::separator()
            << item(QStringLiteral("Quit Morvane"), QStringLiteral("quitItem"), StatusMenuAction::Quit);
    return entries;
}

} // namespace StatusMenuBuilder
