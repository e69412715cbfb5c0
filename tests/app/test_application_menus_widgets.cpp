// The menus of the main window's menu bar as data (File, "Go to Smart Group", Help), then the same menus
// on a launched application: rebuilt as they are about to show, following the table's selection and the
// stored smart groups, and running the delegate's actions.
#include "app/AppDelegate.h"
#include "app/MorvaneApplicationMenus.h"
#include "app/MorvaneLaunchArguments.h"
#include "app/MorvaneProcess.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/MainWindowSearchController.h"
#include "app/mainwindow/TunnelTableModel.h"
#include "app/preferences/TvPreferencePane.h"
#include "app/preferences/TvPreferencesWindowController.h"
#include "app/store/BraskSmartGroup.h"
#include "app/store/MorvanePreferences.h"
#include "forwarding/MorvaneController.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "session/BraskPreferences.h"
#include "tests/support/MemoryProxyPasswordStore.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/TvScriptedFileChooser.h"

#include <QDesktopServices>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>

#include <gtest/gtest.h>

// Stands in for the desktop's browser and mail program.
class LinkHandler : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened << url; }
};

namespace {

const TvMenuDescription &menuNamed(const QList<TvMenuDescription> &menus, const QString &name)
{
    static const TvMenuDescription none;
    for (const auto &menu : menus)
        if (menu.objectName == name)
            return menu;
    return none;
}

QStringList titlesOf(const TvMenuDescription &menu)
{
    QStringList titles;
    for (const auto &item : menu.items)
        titles << (item.isSeparator ? QStringLiteral("-") : item.title);
    return titles;
}

// ---------------------------------------------------------------- the menus as data

TEST(ApplicationMenus, TheBarHoldsFileGoToSmartGroupAndHelpInThatOrder)
{
    const QList<TvMenuDescription> menus = MorvaneApplicationMenus::describe({}, {});
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0].title, QStringLiteral("&File"));
    EXPECT_EQ(menus[1].title, QStringLiteral("&Go to Smart Group"));
    EXPECT_EQ(menus[2].title, QStringLiteral("&Help"));
    EXPECT_EQ(titlesOf(menus[0]),
        (QStringList{"Import Tunnels…", "Export Tunnels…", "-", "Import Private &Key…", "-", "Turn All On",
            "Turn All Off", "-", "&Preferences…", "-", "&Close Window", "&Quit Morvane"}));
    EXPECT_EQ(menus[0].item(QStringLiteral("quitAction"))->shortcut, QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(menus[0].item(QStringLiteral("closeWindowAction"))->shortcut, QKeySequence(QStringLiteral("Ctrl+W")));
    EXPECT_EQ(titlesOf(menus[2]),
        (QStringList{"Morvane &Help", "&What's New", "&Privacy Policy", "-", "Send &Feedback…", "Morvane's &Store Page",
            "-", "&About Morvane"}));
}

TEST(ApplicationMenus, TheExportTitleAndTheEnabledItemsFollowTheSelectionAndTheList)
{
    struct Row
    {
        QStringList selected;
        bool hasTunnels;
        QString exportTitle;
    };
    const QList<Row> table = {
        {{}, false, QStringLiteral("Export Tunnels…")},
        {{}, true, QStringLiteral("Export Tunnels…")},
        {{QStringLiteral("web")}, true, QStringLiteral("Export \"web\"")},
        {{QStringLiteral("R&D")}, true, QStringLiteral("Export \"R&&D\"")},
        {{QStringLiteral("a"), QStringLiteral("b")}, true, QStringLiteral("Export 2 Tunnels")},
        {{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, true, QStringLiteral("Export 3 Tunnels")},
    };
    for (const Row &row : table) {
        MorvaneApplicationMenuState state;
        state.selectedNames = row.selected;
        state.window.focusedRows = int(row.selected.size());
        state.hasTunnels = row.hasTunnels;
        const TvMenuDescription file = menuNamed(MorvaneApplicationMenus::describe(state, {}), "fileMenu");
        const TvMenuItemDescription *exportItem = file.item(QStringLiteral("exportTunnelsAction"));
        ASSERT_NE(exportItem, nullptr);
        EXPECT_EQ(exportItem->title, row.exportTitle);
        EXPECT_EQ(exportItem->enabled, !row.selected.isEmpty()) << row.exportTitle.toStdString();
        EXPECT_TRUE(file.item(QStringLiteral("importTunnelsAction"))->enabled);
        EXPECT_EQ(file.item(QStringLiteral("turnOnAllTunnelsAction"))->enabled, row.hasTunnels);
        EXPECT_EQ(file.item(QStringLiteral("turnOffAllTunnelsAction"))->enabled, row.hasTunnels);
        EXPECT_TRUE(file.item(QStringLiteral("preferencesAction"))->enabled);
    }
}

TEST(ApplicationMenus, GoToSmartGroupListsEveryGroupOrNone)
{
    MorvaneApplicationMenuState state;
    const TvMenuDescription empty = menuNamed(MorvaneApplicationMenus::describe(state, {}), "goToSmartGroupMenu");
    ASSERT_EQ(empty.items.size(), 1);
    EXPECT_EQ(empty.items[0].title, QStringLiteral("None"));
    EXPECT_FALSE(empty.items[0].enabled);
    EXPECT_FALSE(empty.items[0].action);

    state.smartGroups
        = {{QStringLiteral("Work"), QStringLiteral("web")}, {QStringLiteral("R&D"), QStringLiteral("db")}};
    QStringList wentTo;
    MorvaneApplicationMenuActions run;
    run.goToSmartGroup = [&](const QString &searchText) { wentTo << searchText; };
    const TvMenuDescription groups = menuNamed(MorvaneApplicationMenus::describe(state, run), "goToSmartGroupMenu");
    EXPECT_EQ(titlesOf(groups), (QStringList{" Work", " R&&D"}));
    for (const auto &item : groups.items) {
        EXPECT_TRUE(item.enabled);
        EXPECT_FALSE(item.icon.isNull());
        item.action();
    }
    EXPECT_EQ(wentTo, (QStringList{"web", "db"}));
}

TEST(ApplicationMenus, HelpLinksAreDisabledWithoutASettingAndOpenTheirAddresses)
{
    const QStringList linkItems
        = {"helpAction", "whatsNewAction", "privacyPolicyAction", "sendFeedbackAction", "storePageAction"};
    QList<QUrl> opened;
    MorvaneApplicationMenuActions run;
    run.openUrl = [&](const QUrl &url) { opened << url; };
    run.openAbout = [] {};

    const TvMenuDescription unset = menuNamed(MorvaneApplicationMenus::describe({}, run), "helpMenu");
    for (const QString &name : linkItems)
        EXPECT_FALSE(unset.item(name)->enabled) << name.toStdString();
    EXPECT_TRUE(unset.item(QStringLiteral("aboutAction"))->enabled);

    MorvaneApplicationMenuState state;
    state.links = {QStringLiteral("https://help.example/base/"), QStringLiteral("care@help.example"),
        QStringLiteral("Hi & bye"), QStringLiteral("https://store.example/morvane")};
    const TvMenuDescription set = menuNamed(MorvaneApplicationMenus::describe(state, run), "helpMenu");
    for (const QString &name : linkItems) {
        ASSERT_TRUE(set.item(name)->enabled) << name.toStdString();
        set.item(name)->action();
    }
    EXPECT_EQ(opened,
        (QList<QUrl>{QUrl("https://help.example/base/knowledge_base/categories/morvane-guides"),
            QUrl("https://help.example/base/knowledge_base/topics/whats-new"),
            QUrl("https://help.example/base/knowledge_base/topics/security-and-privacy"),
            QUrl("mailto:care@help.example?subject=Morvane%20Support&body=Hi%20%26%20bye"),
            QUrl("https://store.example/morvane")}));
}

TEST(LaunchArguments, TheDesktopEntrysFlagsNameTheirRequestsAndNothingElseIsTaken)
{
    // The whole command line: no application object has taken Qt's options out of it.
    const struct
    {
        QStringList arguments;
        std::optional<QString> request;
        QString refusal;
    } rows[] = {
        {{"morvane"}, AppDelegate::ShowRequest, {}},
        {{"morvane", "--turn-all-on"}, AppDelegate::TurnAllOnRequest, {}},
        {{"morvane", "--turn-all-off"}, AppDelegate::TurnAllOffRequest, {}},
        {{"morvane", "--turn-all-off", "--turn-all-off"}, AppDelegate::TurnAllOffRequest, {}},
        // The program's name is no flag.
        {{"--turn-all-on"}, AppDelegate::ShowRequest, {}},
        {{"morvane", "--turn-all-on", "--turn-all-off"}, std::nullopt,
            "choose one of --turn-all-on and --turn-all-off"},
        {{"morvane", "--turn-all-of"}, std::nullopt, "unknown argument “--turn-all-of”"},
        {{"morvane", "--turn-all-off", "tunnels"}, std::nullopt, "unknown argument “tunnels”"},
        {{"morvane", "-turn-all-on"}, std::nullopt, "unknown argument “-turn-all-on”"},
        {{"morvane", ""}, std::nullopt, "unknown argument “”"},
        // Qt's options, with their values, are Qt's, whichever way they are written.
        {{"morvane", "-display", ":57", "--turn-all-off"}, AppDelegate::TurnAllOffRequest, {}},
        {{"morvane", "--display", ":57"}, AppDelegate::ShowRequest, {}},
        {{"morvane", "--turn-all-on", "-platform", "xcb", "-style", "Fusion", "-reverse"},
            AppDelegate::TurnAllOnRequest, {}},
        {{"morvane", "-style=Fusion", "--stylesheet=a.qss", "-qmljsdebugger=port:4000", "--qmljsdebugger", "port:4001",
             "-stylesheet", "b.qss", "-platformpluginpath", "/p", "-platformtheme", "gtk3", "-plugin", "evdevtablet",
             "-qwindowgeometry", "640x480", "-qwindowicon", "i.png", "-qwindowtitle", "T", "-geometry", "+0+0", "-icon",
             "i.png", "-title", "T", "-session", "s_1", "-name", "n", "-visual", "0x21", "-nograb", "-dograb",
             "-testability", "-widgetcount", "-qdevel", "-qdebug", "--turn-all-off"},
            AppDelegate::TurnAllOffRequest, {}},
        // A value is the option's, even one that looks like a flag of Morvane's.
        {{"morvane", "-title", "--turn-all-on"}, AppDelegate::ShowRequest, {}},
        {{"morvane", "--turn-all-off", "-display"}, std::nullopt, "“-display” needs a value"},
        {{"morvane", "-style"}, std::nullopt, "“-style” needs a value"},
        // Near misses are nobody's.
        {{"morvane", "-display=:57"}, std::nullopt, "unknown argument “-display=:57”"},
        {{"morvane", "-displays", ":57"}, std::nullopt, "unknown argument “-displays”"},
        {{"morvane", "---display", ":57"}, std::nullopt, "unknown argument “---display”"},
        {{"morvane", "-reverse=yes"}, std::nullopt, "unknown argument “-reverse=yes”"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.arguments.join(u' ').toStdString());
        QString refusal;
        EXPECT_EQ(MorvaneLaunchRequest(row.arguments, &refusal), row.request);
        EXPECT_EQ(refusal, row.refusal);
    }
}

TEST(LaunchArguments, WindowsCanBeShownWhereADisplayOrAPlatformIsNamed)
{
    const QByteArray names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    QList<std::optional<QByteArray>> saved;
    for (const QByteArray &name : names) {
        saved << (qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qunsetenv(name);
    }
    const QStringList plain{"morvane", "--turn-all-off"};
    EXPECT_FALSE(MorvaneCanShowWindows(plain));
    EXPECT_TRUE(MorvaneCanShowWindows({"morvane", "-platform", "offscreen"}));
    EXPECT_TRUE(MorvaneCanShowWindows({"morvane", "--platform", "offscreen"}));
    EXPECT_TRUE(MorvaneCanShowWindows({"morvane", "-display", ":57", "--turn-all-off"}));
    EXPECT_TRUE(MorvaneCanShowWindows({"morvane", "--display", ":57"}));
    // The value of another option names nothing.
    EXPECT_FALSE(MorvaneCanShowWindows({"morvane", "-title", "-display", "--turn-all-off"}));
    for (const QByteArray &name : names) {
        qputenv(name, "set");
        EXPECT_TRUE(MorvaneCanShowWindows(plain)) << name.constData();
        qputenv(name, "");
        EXPECT_FALSE(MorvaneCanShowWindows(plain)) << name.constData();
        qunsetenv(name);
    }
    for (qsizetype i = 0; i < saved.size(); ++i)
        if (saved[i])
            qputenv(names[i], *saved[i]);
}

// ---------------------------------------------------------------- on a launched application

// The whole launch runs once per test process, as it does once per application process.
class LaunchedMenus : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        MorvanePrepareProcess();
        BraskPreferences::sharedPreferences().setShowUpgradeNotes(false);
        passwords = std::make_unique<MemoryProxyPasswordStore>();
        preferences = std::make_unique<MorvanePreferences>(nullptr, passwords.get());
        preferences->setShowUpgradeNotes(false);
        QList<std::shared_ptr<MorvaneController>> tunnels;
        for (const QString &name : {QStringLiteral("web"), QStringLiteral("R&D db"), QStringLiteral("mail")}) {
            auto tunnel = std::make_shared<MorvaneController>();
            tunnel->setName(name);
            tunnels << tunnel;
        }
        preferences->setAllTunnels(tunnels);
        preferences->setTunnels(tunnels);
        preferences->setSmartGroups({});

        delegate = std::make_unique<AppDelegate>(
            [](TunnelTaskManger *queue) { return std::make_unique<MainWindowController>(queue, preferences.get()); });
        delegate->setFileChooser(chooser);
        delegate->applicationDidFinishLaunching();
    }

    static void TearDownTestSuite()
    {
        delegate.reset();
        TvQuestionQueue::shared().setRunner(nullptr);
        preferences.reset();
        passwords.reset();
    }

    static MainWindowController &controller() { return *delegate->mainWindowController(); }

    // The bar's menu, rebuilt as it is when about to show.
    static QMenu *shownMenu(const QString &name)
    {
        QMenu *menu = controller().window()->menuBar()->findChild<QMenu *>(name);
        if (menu)
            Q_EMIT menu->aboutToShow();
        return menu;
    }

    static void select(const QList<int> &rows)
    {
        QTableView *table = controller().tunnelsTableView();
        table->clearSelection();
        for (const int row : rows)
            table->selectionModel()->select(controller().tunnelArrayController()->index(row, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    static inline std::unique_ptr<MemoryProxyPasswordStore> passwords;
    static inline std::unique_ptr<MorvanePreferences> preferences;
    static inline std::unique_ptr<AppDelegate> delegate;
    static inline std::shared_ptr<TvScriptedFileChooser> chooser = std::make_shared<TvScriptedFileChooser>();
};

TEST_F(LaunchedMenus, TheFileMenuIsRebuiltForTheSelectionWhenItShows)
{
    const struct
    {
        QList<int> rows;
        QString title;
    } table[] = {
        {{}, QStringLiteral("Export Tunnels…")},
        {{1}, QStringLiteral("Export \"R&&D db\"")},
        {{0, 2}, QStringLiteral("Export 2 Tunnels")},
    };
    for (const auto &row : table) {
        select(row.rows);
        const TvMenuDescription file = menuNamed(delegate->mainMenus(), "fileMenu");
        EXPECT_EQ(file.item(QStringLiteral("exportTunnelsAction"))->title, row.title);

        QMenu *menu = shownMenu(QStringLiteral("fileMenu"));
        ASSERT_NE(menu, nullptr);
        QAction *exportAction = menu->findChild<QAction *>(QStringLiteral("exportTunnelsAction"));
        ASSERT_NE(exportAction, nullptr);
        EXPECT_EQ(exportAction->text(), row.title);
        EXPECT_EQ(exportAction->isEnabled(), !row.rows.isEmpty());
        EXPECT_TRUE(menu->findChild<QAction *>(QStringLiteral("turnOnAllTunnelsAction"))->isEnabled());
        // The rebuilt menu keeps its shortcuts.
        EXPECT_EQ(menu->findChild<QAction *>(QStringLiteral("quitAction"))->shortcut(),
            QKeySequence(QStringLiteral("Ctrl+Q")));
    }
}

TEST_F(LaunchedMenus, GoToSmartGroupShowsTheStoredGroupsAndOpensTheWindowOnOne)
{
    QMenu *menu = shownMenu(QStringLiteral("goToSmartGroupMenu"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("None"));
    EXPECT_FALSE(menu->actions()[0]->isEnabled());

    const auto group = [](const QString &name, const QString &searchText) {
        auto smartGroup = std::make_shared<BraskSmartGroup>();
        smartGroup->setSmartgroup_name(name);
        smartGroup->setSearch_text(searchText);
        return smartGroup;
    };
    preferences->setSmartGroups(
        {group(QStringLiteral("Mail"), QStringLiteral("mail")), group(QStringLiteral("R&D"), QStringLiteral("db"))});
    controller().window()->close();

    menu = shownMenu(QStringLiteral("goToSmartGroupMenu"));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral(" Mail"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral(" R&&D"));
    menu->actions()[1]->trigger();
    EXPECT_TRUE(controller().window()->isVisible());
    EXPECT_EQ(controller().searchController()->searchField()->text(), QStringLiteral("db"));
    ASSERT_EQ(controller().tunnelArrayController()->tunnels().size(), 1);
    EXPECT_EQ(controller().tunnelArrayController()->tunnels()[0]->name(), QStringLiteral("R&D db"));
    controller().clearSearch();
}

TEST_F(LaunchedMenus, AboutAndImportPrivateKeyOpenTheirPanes)
{
    shownMenu(QStringLiteral("helpMenu"))->findChild<QAction *>(QStringLiteral("aboutAction"))->trigger();
    TvPreferencesWindowController *preferencesWindow = delegate->preferencesWindowController();
    EXPECT_EQ(preferencesWindow->selectedIndex(), 3);
    ASSERT_TRUE(waitUntil([&] { return preferencesWindow->window()->isVisible(); }));

    chooser->enqueueCancel();
    shownMenu(QStringLiteral("fileMenu"))->findChild<QAction *>(QStringLiteral("importPrivateKeyAction"))->trigger();
    EXPECT_EQ(preferencesWindow->selectedIndex(), 1);
    EXPECT_TRUE(waitUntil([&] { return chooser->asked().size() == 1; }));
}

TEST_F(LaunchedMenus, HelpLinksOpenThroughTheDesktop)
{
    // The desktop's handlers for the two schemes, as a browser and a mail program would get them.
    LinkHandler handler;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &handler, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &handler, "open");

    delegate->setSupportLinks({QStringLiteral("https://help.example"), QStringLiteral("care@help.example"),
        QStringLiteral("Hello,"), QString()});
    QMenu *help = shownMenu(QStringLiteral("helpMenu"));
    EXPECT_FALSE(help->findChild<QAction *>(QStringLiteral("storePageAction"))->isEnabled());
    help->findChild<QAction *>(QStringLiteral("privacyPolicyAction"))->trigger();
    help->findChild<QAction *>(QStringLiteral("sendFeedbackAction"))->trigger();

    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
    EXPECT_EQ(handler.opened,
        (QList<QUrl>{QUrl("https://help.example/knowledge_base/topics/security-and-privacy"),
            QUrl("mailto:care@help.example?subject=Morvane%20Support&body=Hello%2C")}));
}

} // namespace

#include "test_application_menus_widgets.moc"
