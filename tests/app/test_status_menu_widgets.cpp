// The status menu as data (the builder's table), as a Qt menu, and what its choices do.
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/MainWindowSearchController.h"
#include "app/status/MorvaneStatusController.h"
#include "app/status/StatusMenuBuilder.h"
#include "app/status/StatusMenuRenderer.h"
#include "app/store/MorvanePreferences.h"
#include "app/toolkit/MorvaneImages.h"
#include "forwarding/MorvaneController.h"
#include "forwarding/TunnelTaskManger.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "tests/support/MemoryProxyPasswordStore.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QTableView>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each call makes a new controller with only a name and a loopback SSH host, so two tunnels that
// share a name are still separate objects.
std::shared_ptr<MorvaneController> namedTunnel(const QString &name)
{
    auto made = std::make_shared<MorvaneController>();
    made->setName(name);
    made->setSsh_host(QStringLiteral("127.0.0.1"));
    return made;
}

// The search text decides which tunnels the group gathers; the builder table shows the match
// ignores case, since "ALPHA" finds "alpha web".
std::shared_ptr<BraskSmartGroup> group(const QString &name, const QString &searchText)
{
    auto made = std::make_shared<BraskSmartGroup>();
    made->setSmartgroup_name(name);
    made->setSearch_text(searchText);
    return made;
}

// One line per entry; a submenu's lines follow its item, indented. Alternates, disabled items and
// indentation are marked so a table can say all of it.
void outline(const QList<StatusMenuEntry> &entries, const QString &indent, QStringList &lines)
{
    // Each entry's submenu is outlined right after its own line with two more spaces, so nesting
    // shows as indentation. A separator prints only "---" whatever its other fields hold. A
    // disabled alternate at level 2 titled "x" would print "alt:x (disabled) [indent 2]".
    for (const auto &entry : entries) {
        QString line;
        if (entry.isSeparator)
            line = QStringLiteral("---");
        else
            line = (entry.isAlternate ? QStringLiteral("alt:") : QString()) + entry.title
                + (entry.enabled ? QString() : QStringLiteral(" (disabled)"))
                + (entry.indentationLevel ? QStringLiteral(" [indent %1]").arg(entry.indentationLevel) : QString());
        lines << indent + line;
        outline(entry.submenu, indent + QStringLiteral("  "), lines);
    }
}

// Starts the recursion at the top level with no indentation.
QStringList outline(const QList<StatusMenuEntry> &entries)
{
    QStringList lines;
    outline(entries, QString(), lines);
    return lines;
}

// The expected pair for one tunnel: its item, whose title begins with a space, then its alternate
// "Go to name…". A non-empty indent places both lines inside a submenu.
QStringList tunnelLines(const QString &name, const QString &indent = QString())
{
    return {indent + QStringLiteral(" ") + name, indent + QStringLiteral("alt: Go to %1…").arg(name)};
}

// The range is inclusive and names are zero-padded to two digits to match setNumberedTunnels. For
// example, (21, 25, "  ") gives ten lines, an item and an alternate for each of tunnels 21 to 25.
QStringList numberedTunnelLines(int from, int to, const QString &indent = QString())
{
    QStringList lines;
    for (int i = from; i <= to; ++i)
        lines << tunnelLines(QStringLiteral("tunnel %1").arg(i, 2, 10, QLatin1Char('0')), indent);
    return lines;
}

class StatusMenu : public testing::Test
{
protected:
    // Every test gets a fresh settings file in its own temporary directory and an in-memory
    // password store. The defaults must exist before the store, which is handed a raw pointer to
    // them.
    void SetUp() override
    {
        defaults = std::make_unique<TvUserDefaults>(dir.path() + "/Morvane.conf");
        store = std::make_unique<MorvanePreferences>(defaults.get(), &passwords);
    }

    // This replaces the whole tunnel list. A count of 0 stores an empty list, which clears
    // whatever an earlier row of a table left behind.
    void setNumberedTunnels(int count)
    {
        MorvaneTunnelList tunnels;
        for (int i = 1; i <= count; ++i)
            tunnels << namedTunnel(QStringLiteral("tunnel %1").arg(i, 2, 10, QLatin1Char('0')));
        store->setAllTunnels(tunnels);
    }

    // Members are destroyed in reverse order. The store goes first, before the defaults and
    // passwords it points to, and the directory holding the settings file goes last.
    QTemporaryDir dir;
    std::unique_ptr<TvUserDefaults> defaults;
    MemoryProxyPasswordStore passwords;
    std::unique_ptr<MorvanePreferences> store;
};

TEST_F(StatusMenu, BuilderTable)
{
    // These three names give two tunnels that "web" finds and one that only "db" finds.
    const QStringList webAndDb{"alpha web", "beta web", "gamma db"};
    // Each group that finds at least one tunnel opens its submenu with these four lines. The "a
    // group that finds nothing" row shows an empty group gets only its Go to item.
    const QStringList groupSubmenuHead{"  Go to Smart Group…", "  Turn On Tunnels", "  Turn Off Tunnels", "  ---"};
    const struct
    {
        const char *name;
        int numberedTunnels;
        QStringList namedTunnels;
        BraskSmartGroupList groups;
        QStringList expected;
    } rows[] = {
        {"no tunnels, no groups", 0, {}, {}, {}},
        {"25 tunnels", 25, {}, {},
            QStringList{"Not in Smart Group (disabled)"} + numberedTunnelLines(1, 20) + QStringList{"More… [indent 2]"}
                + numberedTunnelLines(21, 25, "  ") + QStringList{"---"}},
        {"exactly 20 tunnels", 20, {}, {},
            QStringList{"Not in Smart Group (disabled)"} + numberedTunnelLines(1, 20) + QStringList{"---"}},
        {"21 tunnels", 21, {}, {},
            QStringList{"Not in Smart Group (disabled)"} + numberedTunnelLines(1, 20) + QStringList{"More… [indent 2]"}
                + numberedTunnelLines(21, 21, "  ") + QStringList{"---"}},
        {"a group that finds nothing", 0, webAndDb, {group("Empty", "nothing here")},
            QStringList{" Empty", "  Go to Smart Group…", "---", "Not in Smart Group (disabled)"}
                + tunnelLines("alpha web") + tunnelLines("beta web") + tunnelLines("gamma db") + QStringList{"---"}},
        {"no tunnels, one group", 0, {}, {group("Empty", "web")}, {" Empty", "  Go to Smart Group…", "---", "---"}},
        {"every tunnel in a group", 0, webAndDb, {group("Web", "web"), group("DB", "db")},
            QStringList{" Web"} + groupSubmenuHead + tunnelLines("alpha web", "  ") + tunnelLines("beta web", "  ")
                + QStringList{" DB"} + groupSubmenuHead + tunnelLines("gamma db", "  ") + QStringList{"---", "---"}},
        {"a tunnel in two groups", 0, webAndDb, {group("Web", "web"), group("Alpha", "ALPHA")},
            QStringList{" Web"} + groupSubmenuHead + tunnelLines("alpha web", "  ") + tunnelLines("beta web", "  ")
                + QStringList{" Alpha"} + groupSubmenuHead + tunnelLines("alpha web", "  ")
                + QStringList{"---", "Not in Smart Group (disabled)"} + tunnelLines("gamma db") + QStringList{"---"}},
        {"a name with an ampersand", 0, {"R&D"}, {group("R&D only", "R&D")},
            QStringList{" R&&D only"} + groupSubmenuHead + tunnelLines("R&&D", "  ") + QStringList{"---", "---"}},
    };
    // Each row starts from the numbered tunnels, which may be none, and replaces the groups, so no
    // row depends on the rows before it. The rows show three things: only the first 20 ungrouped
    // tunnels stay at the top level, with the rest under "More…"; a tunnel found by two groups
    // appears in both; and "&" is doubled so Qt does not take it as a mnemonic marker.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        setNumberedTunnels(row.numberedTunnels);
        // When a row has named tunnels, they replace the numbered ones; setNumberedTunnels(0) has
        // already emptied the list.
        if (!row.namedTunnels.isEmpty()) {
            MorvaneTunnelList tunnels;
            for (const auto &name : row.namedTunnels)
                tunnels << namedTunnel(name);
            store->setAllTunnels(tunnels);
        }
        store->setSmartGroups(row.groups);
        // Joined strings make one readable diff of the whole menu when a row fails.
        EXPECT_EQ(outline(StatusMenuBuilder::tunnelAndSmartGroupItems(*store)).join('\n').toStdString(),
            row.expected.join('\n').toStdString());
    }
}

TEST_F(StatusMenu, FixedItemsSurroundTheTunnelsAndTurnAllNeedsTunnels)
{
    // With no tunnels, both Turn All items are disabled and nothing sits between the head's
    // separator and the tail.
    const QStringList head{"Turn All On (disabled)", "Turn All Off (disabled)", "---"};
    const QStringList tail{"Open Morvane", "Preferences…", "---", "Quit Morvane"};
    EXPECT_EQ(outline(StatusMenuBuilder::statusMenu(*store)), head + tail);

    setNumberedTunnels(1);
    EXPECT_EQ(outline(StatusMenuBuilder::statusMenu(*store)),
        QStringList({"Turn All On", "Turn All Off", "---", "Not in Smart Group (disabled)"}) + numberedTunnelLines(1, 1)
            + QStringList{"---"} + tail);
    const auto entries = StatusMenuBuilder::statusMenu(*store);
    EXPECT_EQ(entries[0].action, StatusMenuAction::TurnOnAllTunnels);
    EXPECT_EQ(entries[1].action, StatusMenuAction::TurnOffAllTunnels);
    // The 4 counts the heading, the one tunnel item, its alternate and the closing separator that
    // sit between the fixed leading items and the tail.
    EXPECT_EQ(entries.size(), StatusMenuBuilder::FixedLeadingItems + 4 + tail.size());
}

TEST_F(StatusMenu, ItemsCarryActionsUidsSearchTextsImagesAndEscapedToolTips)
{
    auto tunnel = namedTunnel(QStringLiteral("web"));
    // The markup in the host name checks that the tool tip escapes it rather than rendering it.
    auto local = std::make_shared<BraskForwardingModel>();
    local->setType(BraskForwardingModel::Local);
    local->setPort(8080);
    local->setHost(QStringLiteral("<b>db</b>"));
    local->setHostport(5432);
    auto dynamic = std::make_shared<BraskForwardingModel>();
    dynamic->setType(BraskForwardingModel::Dynamic);
    dynamic->setPort(1080);
    // A disabled rule placed between the two enabled ones must leave no line in the tool tip.
    auto disabled = std::make_shared<BraskForwardingModel>();
    disabled->setType(BraskForwardingModel::Dynamic);
    disabled->setPort(1081);
    disabled->setEnabled(false);
    tunnel->setForwardings({local, disabled, dynamic});
    auto bare = namedTunnel(QStringLiteral("bare"));
    store->setAllTunnels({tunnel, bare});
    store->setSmartGroups({group("Web", "web")});

    const auto entries = StatusMenuBuilder::tunnelAndSmartGroupItems(*store);
    ASSERT_EQ(entries.size(), 6); // group, separator, heading, bare, its alternate, separator
    const StatusMenuEntry &groupItem = entries[0];
    EXPECT_EQ(groupItem.imageName, MorvaneImage::SmartGroup);
    // The submenu holds Go to, Turn On, Turn Off, the separator, then the web tunnel's item and
    // its alternate.
    ASSERT_EQ(groupItem.submenu.size(), 6);
    // The three group actions carry the group's search text "web", not its name "Web".
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(groupItem.submenu[i].representedObject, QStringLiteral("web"));
    EXPECT_EQ(groupItem.submenu[0].action, StatusMenuAction::GoToSmartGroup);
    EXPECT_EQ(groupItem.submenu[1].action, StatusMenuAction::SmartGroupAllOn);
    EXPECT_EQ(groupItem.submenu[2].action, StatusMenuAction::SmartGroupAllOff);

    // Index 3 is the separator, so the tunnel pair sits at 4 and 5.
    const StatusMenuEntry &item = groupItem.submenu[4];
    const StatusMenuEntry &alternate = groupItem.submenu[5];
    EXPECT_EQ(item.action, StatusMenuAction::ToggleTunnel);
    EXPECT_EQ(alternate.action, StatusMenuAction::AlternateToggleTunnel);
    EXPECT_EQ(item.representedObject, tunnel->uid());
    EXPECT_EQ(alternate.representedObject, tunnel->uid());
    ASSERT_TRUE(item.statusImage.has_value());
    EXPECT_EQ(*item.statusImage, tunnel->statusImage());
    // Enabled rules only, in order, one per line; markup in a host name stays text.
    EXPECT_EQ(item.toolTip,
        QStringLiteral("<p style=\"white-space:pre-wrap\">L\t8080 \u2192 &lt;b&gt;db&lt;/b&gt;:5432\nD\t1080</p>"));
    // Only the main item gets a tool tip, and a tunnel without rules ("bare") gets an empty one.
    EXPECT_TRUE(alternate.toolTip.isEmpty());
    EXPECT_TRUE(entries[3].toolTip.isEmpty());
    EXPECT_EQ(entries[3].representedObject, bare->uid());
}

TEST_F(StatusMenu, QtMenuShowsOneItemPerTunnelAndAltChoosesTheAlternate)
{
    // The group "tunnel 01" finds only tunnel 01. That leaves 21 ungrouped tunnels: 02 to 21 at
    // the top level and 22 under More….
    setNumberedTunnels(22);
    store->setSmartGroups({group("First", "tunnel 01")});
    QList<std::pair<StatusMenuAction, QString>> performed;
    Qt::KeyboardModifiers held = Qt::NoModifier;
    QMenu menu;
    // Each call builds fresh entries. The modifier callback is read when an item is triggered, not
    // when it is filled, so changing held later changes what the next trigger reports.
    const auto fill = [&] {
        StatusMenuRenderer::fill(
            menu, StatusMenuBuilder::statusMenu(*store),
            [&](StatusMenuAction action, const QString &object) {
                performed.append({action, object});
            },
            [&] { return held; });
    };
    fill();
    // Rebuilding replaces everything, submenus included.
    fill();
    // Posted deferred deletions are delivered first, so submenus dropped by the first fill no
    // longer count as children of the menu.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(menu.findChildren<QMenu *>(QString(), Qt::FindDirectChildrenOnly).size(), 2); // the group and More…

    const QList<QAction *> tunnelItems = menu.findChildren<QAction *>(QStringLiteral("tunnelItem"));
    // Each of the 22 tunnels once (tunnel 01 in the group's submenu only); the alternates ride on their items.
    EXPECT_EQ(tunnelItems.size(), 22);
    // No action is made for an alternate. Holding Alt when an item is triggered is what selects
    // the alternate's action.
    EXPECT_TRUE(menu.findChildren<QAction *>(QStringLiteral("alternateTunnelItem")).isEmpty());

    const auto tunnels = store->allTunnels();
    QAction *second = nullptr;
    // Only top-level actions are searched; tunnel 02 is ungrouped and within the first 20, so it
    // sits there.
    for (QAction *action : menu.actions())
        if (action->objectName() == QStringLiteral("tunnelItem") && action->data().toString() == tunnels[1]->uid())
            second = action;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(), QStringLiteral(" tunnel 02"));
    // The item's icon comes from the tunnel's status image.
    EXPECT_FALSE(second->icon().isNull());
    second->trigger();
    held = Qt::AltModifier;
    second->trigger();
    ASSERT_EQ(performed.size(), 2);
    EXPECT_EQ(performed[0], std::make_pair(StatusMenuAction::ToggleTunnel, tunnels[1]->uid()));
    EXPECT_EQ(performed[1], std::make_pair(StatusMenuAction::AlternateToggleTunnel, tunnels[1]->uid()));

    // A group action keeps its own action with Alt held: only tunnel items have alternates.
    auto *groupMenu = menu.findChild<QMenu *>(QStringLiteral("smartGroupItemMenu"));
    ASSERT_NE(groupMenu, nullptr);
    QAction *goTo = groupMenu->findChild<QAction *>(QStringLiteral("goToSmartGroupItem"));
    ASSERT_NE(goTo, nullptr);
    goTo->trigger();
    // Alt is still held here, yet the group's own action and search text are reported.
    EXPECT_EQ(performed.last(), std::make_pair(StatusMenuAction::GoToSmartGroup, QStringLiteral("tunnel 01")));

    auto *heading = menu.findChild<QAction *>(QStringLiteral("notInSmartGroupItem"));
    ASSERT_NE(heading, nullptr);
    EXPECT_FALSE(heading->isEnabled());
    auto *more = menu.findChild<QMenu *>(QStringLiteral("moreTunnelsItemMenu"));
    ASSERT_NE(more, nullptr);
    EXPECT_EQ(more->actions().size(), 1); // tunnel 22 (tunnel 01 is in the group, so 02-21 come first)
}

// The choices carried out on a real main window over the same store.
class StatusMenuChoices : public StatusMenu
{
protected:
    void SetUp() override
    {
        // The base fixture must run first, because the store and defaults made there are used
        // below.
        StatusMenu::SetUp();
        store->setAllTunnels({namedTunnel("alpha web"), namedTunnel("beta web"), namedTunnel("gamma db")});
        store->setSmartGroups({group("Web", "web")});
        window = std::make_unique<MainWindowController>(&queue, store.get());
        window->window();
        // The three application callbacks only count calls. Opening also shows the real window, so
        // the later tests can inspect its search and selection.
        controller = std::make_unique<MorvaneStatusController>(*store, &queue, window.get(),
            MorvaneStatusApplication{[this] {
                                         ++opened;
                                         window->showWindow();
                                     },
                [this] { ++preferencesOpened; }, [this] { ++quits; }});
    }

    // The queue is declared before the window and controller, so it outlives both.
    TunnelTaskManger queue;
    std::unique_ptr<MainWindowController> window;
    std::unique_ptr<MorvaneStatusController> controller;
    int opened = 0;
    int preferencesOpened = 0;
    int quits = 0;
};

TEST_F(StatusMenuChoices, GoToSmartGroupOpensTheWindowOnItsSearch)
{
    controller->perform(StatusMenuAction::GoToSmartGroup, QStringLiteral("web"));
    EXPECT_EQ(opened, 1);
    // store->tunnels() is the window's searched list, narrowed by "web" to alpha and beta, while
    // allTunnels() stays at three.
    EXPECT_EQ(store->tunnels().size(), 2);
    EXPECT_EQ(store->tunnels()[0]->name(), QStringLiteral("alpha web"));
}

TEST_F(StatusMenuChoices, TheAlternateOpensTheWindowOnTheTunnelAndAGoneTunnelIsIgnored)
{
    // The pointer is taken before the list is replaced, so the tunnel object survives its removal
    // from the store.
    const auto gamma = store->allTunnels()[2];
    controller->perform(StatusMenuAction::GoToSmartGroup, QStringLiteral("web"));
    controller->perform(StatusMenuAction::AlternateToggleTunnel, gamma->uid());
    EXPECT_EQ(opened, 2);
    // The search is cleared and the tunnel's row selected.
    EXPECT_EQ(store->tunnels().size(), 3);
    ASSERT_EQ(window->selectedTunnels().size(), 1);
    EXPECT_EQ(window->selectedTunnels()[0], gamma);

    // Once gamma is removed, both actions on its uid do nothing. The window is not opened again,
    // and the status code stays 0.
    store->setAllTunnels({store->allTunnels()[0]});
    controller->perform(StatusMenuAction::AlternateToggleTunnel, gamma->uid());
    controller->perform(StatusMenuAction::ToggleTunnel, gamma->uid());
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(gamma->statusCode(), 0);
}

TEST_F(StatusMenuChoices, WindowItemsReachTheApplication)
{
    controller->perform(StatusMenuAction::OpenMainWindow, QString());
    controller->perform(StatusMenuAction::OpenPreferences, QString());
    controller->perform(StatusMenuAction::Quit, QString());
    // None performs nothing, so each callback ran exactly once.
    controller->perform(StatusMenuAction::None, QString());
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(preferencesOpened, 1);
    EXPECT_EQ(quits, 1);
}

} // namespace
