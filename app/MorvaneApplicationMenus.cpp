/*
 * Builds the main window's menus as plain data from a snapshot of state and a set of callbacks,
 * touching no widget. describe returns File, Go to Smart Group and Help in that order, and each
 * builder turns the state into titles, enablement and shortcuts while the callbacks are captured
 * in each item's action. File takes its import and export items from MainWindowActions::menuItem,
 * and Help draws every link from the state's MorvaneSupportLinks.
 */
#include "app/MorvaneApplicationMenus.h"

#include "app/toolkit/MorvaneImages.h"
#include "app/toolkit/TvMenuText.h"

namespace {

// Every item goes through here; it is enabled and has no shortcut unless the caller says
// otherwise.
TvMenuItemDescription item(const QString &title, const QString &name, const std::function<void()> &action,
    bool enabled = true, const QKeySequence &shortcut = {})
{
    TvMenuItemDescription entry;
    entry.title = title;
    entry.objectName = name;
    entry.action = action;
    entry.enabled = enabled;
    entry.shortcut = shortcut;
    return entry;
}

// An item that opens a link; disabled when the build has none for it.
TvMenuItemDescription linkItem(
    const QString &title, const QString &name, const QUrl &url, const MorvaneApplicationMenuActions &run)
{
    // The action captures copies of openUrl and the URL, so it does not depend on `run` living on.
    // The item is enabled only when the URL is valid and openUrl is set: a default-constructed
    // QUrl gives a greyed item.
    return item(
        title, name, [open = run.openUrl, url] { open(url); }, url.isValid() && run.openUrl);
}

TvMenuDescription fileMenu(const MorvaneApplicationMenuState &state, const MorvaneApplicationMenuActions &run)
{
    TvMenuDescription menu;
    menu.title = QStringLiteral("&File");
    menu.objectName = MorvaneApplicationMenus::FileMenuName;
    // Import and Export get their title, enablement and action from MainWindowActions, which sees
    // the window state and the selected names and routes the click to run.windowAction.
    const auto windowItem = [&](MainWindowAction action) {
        return MainWindowActions::menuItem(action, state.window, state.selectedNames, run.windowAction);
    };
    const auto separator = TvMenuItemDescription::separator();
    menu.items = {
        windowItem(MainWindowAction::Import),
        windowItem(MainWindowAction::Export),
        separator,
        item(QStringLiteral("Import Private &Key…"), QStringLiteral("importPrivateKeyAction"), run.importPrivateKey),
        separator,
        item(QStringLiteral("Turn All On"), QStringLiteral("turnOnAllTunnelsAction"), run.turnOnAllTunnels,
            state.hasTunnels),
        item(QStringLiteral("Turn All Off"), QStringLiteral("turnOffAllTunnelsAction"), run.turnOffAllTunnels,
            state.hasTunnels),
        separator,
        item(QStringLiteral("&Preferences…"), QStringLiteral("preferencesAction"), run.openPreferences, true,
            QKeySequence(QStringLiteral("Ctrl+,"))),
        separator,
        item(QStringLiteral("&Close Window"), QStringLiteral("closeWindowAction"), run.closeWindow, true,
            QKeySequence(QStringLiteral("Ctrl+W"))),
        item(QStringLiteral("&Quit Morvane"), QStringLiteral("quitAction"), run.quit, true,
            QKeySequence(QStringLiteral("Ctrl+Q"))),
    };
    return menu;
}

TvMenuDescription goToSmartGroupMenu(const MorvaneApplicationMenuState &state, const MorvaneApplicationMenuActions &run)
{
    TvMenuDescription menu;
    menu.title = QStringLiteral("&Go to Smart Group");
    menu.objectName = MorvaneApplicationMenus::GoToSmartGroupMenuName;
    // With no smart group the menu still holds one item, a disabled "None" with no action, rather
    // than being empty.
    if (state.smartGroups.isEmpty()) {
        menu.items = {item(QStringLiteral("None"), QStringLiteral("noSmartGroupAction"), {}, false)};
        return menu;
    }
    // The icon is loaded once and shared by every group item.
    const QIcon icon = MorvaneImageNamed(MorvaneImage::SmartGroup);
    for (const auto &[name, searchText] : state.smartGroups) {
        // The name goes through TvMenuTextFromPlainText and gets a leading space. Every group item
        // shares the object name "smartGroupAction" and captures its own copy of the search text.
        TvMenuItemDescription group = item(QLatin1Char(' ') + TvMenuTextFromPlainText(name),
            QStringLiteral("smartGroupAction"), [go = run.goToSmartGroup, text = searchText] {
                // Without a goToSmartGroup callback the item still shows but does nothing.
                if (go)
                    go(text);
            });
        group.icon = icon;
        menu.items.append(group);
    }
    return menu;
}

TvMenuDescription helpMenu(const MorvaneApplicationMenuState &state, const MorvaneApplicationMenuActions &run)
{
    using namespace MorvaneApplicationMenus;
    // The links come from the state passed in, so replaced links show the next time the menus are
    // built.
    const MorvaneSupportLinks &links = state.links;
    TvMenuDescription menu;
    menu.title = QStringLiteral("&Help");
    menu.objectName = HelpMenuName;
    menu.items = {
        linkItem(QStringLiteral("Morvane &Help"), QStringLiteral("helpAction"), links.sitePage(HelpPath), run),
        linkItem(QStringLiteral("&What's New"), QStringLiteral("whatsNewAction"), links.sitePage(WhatsNewPath), run),
        linkItem(QStringLiteral("&Privacy Policy"), QStringLiteral("privacyPolicyAction"),
            links.sitePage(PrivacyPolicyPath), run),
        TvMenuItemDescription::separator(),
        linkItem(QStringLiteral("Send &Feedback…"), QStringLiteral("sendFeedbackAction"), links.feedbackMail(), run),
        linkItem(QStringLiteral("Morvane's &Store Page"), QStringLiteral("storePageAction"), links.storePage(), run),
        TvMenuItemDescription::separator(),
        item(QStringLiteral("&About Morvane"), QStringLiteral("aboutAction"), run.openAbout),
    };
    return menu;
}

} // namespace

namespace MorvaneApplicationMenus {

QList<TvMenuDescription> describe(const MorvaneApplicationMenuState &state, const MorvaneApplicationMenuActions &run)
{
    // Everything is rebuilt on each call and nothing is kept, so enablement always follows the
    // state given.
    return {fileMenu(state, run), goToSmartGroupMenu(state, run), helpMenu(state, run)};
}

} // namespace MorvaneApplicationMenus
