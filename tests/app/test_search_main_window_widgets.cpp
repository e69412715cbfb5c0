// The search field and its bar in the real main window: the table follows the store's hits.
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/MainWindowSearchController.h"
#include "app/mainwindow/MainWindowView.h"
#include "app/mainwindow/TunnelTableModel.h"
#include "app/mainwindow/TvSaveSearchBar.h"
#include "app/mainwindow/TvSmartSearchFieldController.h"
#include "app/store/BraskSmartGroup.h"
#include "app/store/MorvanePreferences.h"
#include "forwarding/MorvaneController.h"
#include "forwarding/TunnelTaskManger.h"
#include "tests/support/MemoryProxyPasswordStore.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/WindowWait.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh preferences store with three tunnels and one smart group, and a real main
// window that is shown and exposed before the test body runs.
class SearchInMainWindow : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        registerTunnelClasses();
        registerSmartGroupClasses();
    }

    void SetUp() override
    {
        // The store keeps passwords in memory; `passwords` is declared before it, so it is
        // destroyed after it.
        preferences = std::make_unique<MorvanePreferences>(nullptr, &passwords);
        preferences->setShowUpgradeNotes(false);
        QList<std::shared_ptr<MorvaneController>> tunnels;
        // The table shows tunnels in this order when nothing filters, and the tests compare
        // rowNames against it.
        for (const char *name : {"web-1", "web-2", "db"}) {
            auto tunnel = std::make_shared<MorvaneController>();
            tunnel->setName(QString::fromLatin1(name));
            tunnel->setSsh_host(QStringLiteral("127.0.0.1"));
            tunnel->setSsh_user(QStringLiteral("me"));
            tunnels << tunnel;
        }
        // Both lists get the same three tunnels; a search may narrow what is shown, while
        // allTunnels stays at three.
        preferences->setAllTunnels(tunnels);
        preferences->setTunnels(tunnels);
        // The group "Databases" searches "db"; the second test selects it by that search text.
        auto group = std::make_shared<BraskSmartGroup>();
        group->setSmartgroup_name(QStringLiteral("Databases"));
        group->setSearch_text(QStringLiteral("db"));
        preferences->setSmartGroups({group});
        controller = std::make_unique<MainWindowController>(&queue, preferences.get());
        controller->showWindow();
        ASSERT_TRUE(waitForWindowExposed(controller->window()));
    }

    void TearDown() override
    {
        // The window goes first, so the store is emptied with no controller still attached.
        controller.reset();
        preferences->setSmartGroups({});
        preferences->setAllTunnels({});
    }

    QLineEdit *field() const { return controller->window()->findChild<QLineEdit *>(QStringLiteral("searchField")); }
    TvSaveSearchBar *bar() const
    {
        return controller->window()->findChild<TvSaveSearchBar *>(QStringLiteral("saveSearchView"));
    }
    QStringList rowNames() const
    {
        // The names come from the array controller behind the table, in its current order, not
        // from the table model.
        QStringList names;
        for (const auto &tunnel : controller->tunnelArrayController()->tunnels())
            names << tunnel->name();
        return names;
    }

    MemoryProxyPasswordStore passwords;
    std::unique_ptr<MorvanePreferences> preferences;
    TunnelTaskManger queue;
    std::unique_ptr<MainWindowController> controller;
};

TEST_F(SearchInMainWindow, TypingNarrowsTheTableAndTheCancelButtonRestoresIt)
{
    ASSERT_NE(field(), nullptr);
    ASSERT_NE(bar(), nullptr);
    EXPECT_TRUE(field()->isVisible());
    EXPECT_TRUE(controller->view()->isAncestorOf(field()));
    EXPECT_TRUE(controller->view()->isAncestorOf(bar()));
    EXPECT_FALSE(bar()->isVisible());

    field()->setFocus();
    QTest::keyClicks(field(), QStringLiteral("web"));
    // "web" matches web-1 and web-2 but not db.
    EXPECT_EQ(rowNames(), QStringList({"web-1", "web-2"}));
    EXPECT_EQ(controller->tunnelsTableView()->model()->rowCount(), 2);
    // The bar's text is set at once, but the bar only becomes visible as it opens, so visibility
    // is checked after it settles.
    EXPECT_EQ(bar()->saveSearchToolbarTextField()->text(), QStringLiteral("2 tunnels found"));
    ASSERT_TRUE(waitUntil([&] { return bar()->isSettled(); }));
    EXPECT_TRUE(bar()->isVisible());
    // The whole list is still what is stored.
    EXPECT_EQ(preferences->allTunnels().size(), 3);

    // Triggering the field's cancel button brings back all three rows and closes the bar.
    controller->searchController()->searchFieldController()->cancelButton()->trigger();
    EXPECT_EQ(rowNames(), QStringList({"web-1", "web-2", "db"}));
    ASSERT_TRUE(waitUntil([&] { return bar()->isSettled(); }));
    EXPECT_FALSE(bar()->isVisible());
}

TEST_F(SearchInMainWindow, AGroupChosenElsewhereShowsItsTunnelsAndAnActionThatClearsTheSearchEmptiesTheField)
{
    // The group whose search text is "db" fills the field; the bar then shows the group's name and
    // offers Edit instead of Save.
    controller->toggleSmartGroupWithSearchText(QStringLiteral("db"));
    EXPECT_EQ(field()->text(), QStringLiteral("db"));
    EXPECT_EQ(rowNames(), QStringList({"db"}));
    EXPECT_EQ(bar()->saveSearchButton()->text(), QStringLiteral("Edit"));
    EXPECT_EQ(bar()->saveSearchToolbarTextField()->text(), QStringLiteral("Databases"));

    // The bar counts as closed at once, without waiting for it to settle.
    controller->clearSearch();
    EXPECT_EQ(field()->text(), QString());
    EXPECT_EQ(rowNames(), QStringList({"web-1", "web-2", "db"}));
    EXPECT_FALSE(bar()->isOpen());
}

} // namespace
