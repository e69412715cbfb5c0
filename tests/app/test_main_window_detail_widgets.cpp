// The detail pane inside the main window: it follows the table's selection, stores its edits through the
// real settings store, and its turn button acts through the window.
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/TunnelCardStackView.h"
#include "app/mainwindow/TunnelDetailPane.h"
#include "app/mainwindow/TunnelTableModel.h"
#include "app/store/MorvanePreferences.h"
#include "forwarding/MorvaneController.h"
#include "forwarding/TunnelTaskManger.h"
#include "session/TvMMLogger.h"
#include "tests/support/MemoryProxyPasswordStore.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/WindowWait.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Tunnel = std::shared_ptr<MorvaneController>;

// Each test gets three tunnels, "web", "db" and "mail", all aimed at a closed loopback port with
// zero connection attempts. Their preferences use an in-memory password store, and the main window
// is shown and exposed before the test body runs.
class MainWindowDetailTest : public testing::Test
{
protected:
    // Runs once for the whole suite, before any fixture builds tunnels.
    static void SetUpTestSuite() { registerTunnelClasses(); }

    void SetUp() override
    {
        preferences = std::make_unique<MorvanePreferences>(nullptr, &passwords);
        preferences->setShowUpgradeNotes(false);
        QList<Tunnel> tunnels;
        for (const QString &name : {QStringLiteral("web"), QStringLiteral("db"), QStringLiteral("mail")}) {
            auto tunnel = std::make_shared<MorvaneController>();
            tunnel->setName(name);
            tunnel->setSsh_host(QStringLiteral("127.0.0.1"));
            tunnel->setSsh_port(closedPort());
            tunnel->setSsh_user(QStringLiteral("me"));
            tunnel->setConnection_attempts(0);
            tunnels << tunnel;
        }
        // Sets both the stored list and the shown list; the last test clears them in the same
        // order.
        preferences->setAllTunnels(tunnels);
        preferences->setTunnels(tunnels);
        controller = std::make_unique<MainWindowController>(&queue, preferences.get());
        controller->showWindow();
        ASSERT_TRUE(waitForWindowExposed(controller->window()));
    }

    void TearDown() override
    {
        // Turns every stored tunnel off and waits until each reports status 0, before the window
        // controller is destroyed.
        for (const Tunnel &tunnel : preferences->allTunnels())
            queue.turnOffTunnel(tunnel);
        EXPECT_TRUE(waitUntil([&] {
            const auto all = preferences->allTunnels();
            return std::all_of(all.begin(), all.end(), [](const Tunnel &t) { return t->statusCode() == 0; });
        }));
        controller.reset();
    }

    // A loopback port nobody listens on.
    static quint16 closedPort()
    {
        // Listens on a free loopback port to learn its number; the server closes when it goes out
        // of scope, so the returned port has no listener.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        return server.serverPort();
    }

    // Clicks the centre of the row's first cell; with `Qt::ControlModifier` the click adds the row
    // to the selection instead of replacing it.
    void clickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTableView *table = controller->tunnelsTableView();
        const QRect cell = table->visualRect(controller->tunnelArrayController()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, cell.center());
    }

    TunnelDetailPane &pane() const { return *controller->detailPane(); }
    // `QList::value` returns an empty pointer for an index past the end instead of failing.
    Tunnel row(int index) const { return controller->tunnelArrayController()->tunnels().value(index); }

    MemoryProxyPasswordStore passwords;
    std::unique_ptr<MorvanePreferences> preferences;
    TunnelTaskManger queue;
    std::unique_ptr<MainWindowController> controller;
};

} // namespace

TEST_F(MainWindowDetailTest, ThePaneFollowsTheTablesSelection)
{
    // No row is selected yet, which differs from having no tunnels at all.
    EXPECT_EQ(pane().currentTab(), TunnelDetailPane::NoSelectionTab);
    clickRow(1);
    EXPECT_EQ(pane().currentTab(), TunnelDetailPane::OneTunnelTab);
    auto *name = pane().findChild<QLineEdit *>(QStringLiteral("tunnelNameTextField"));
    EXPECT_EQ(name->text(), QStringLiteral("db"));

    // Adding a row with Ctrl: it goes on top, the former one to the middle.
    clickRow(0, Qt::ControlModifier);
    EXPECT_EQ(pane().currentTab(), TunnelDetailPane::SeveralTunnelsTab);
    EXPECT_EQ(pane().cardStack()->multiSelectedLastRow(), row(0));
    EXPECT_EQ(pane().cardStack()->multiSelectedMiddleViewTunnel(), row(1));
    EXPECT_EQ(pane().countText(), QStringLiteral("2 of 3 tunnels selected"));
    // A third Ctrl-click moves row 2 on top and row 0 to the middle; with all three chosen, the
    // count text reads "All of 3".
    clickRow(2, Qt::ControlModifier);
    EXPECT_EQ(pane().cardStack()->multiSelectedLastRow(), row(2));
    EXPECT_EQ(pane().cardStack()->multiSelectedMiddleViewTunnel(), row(0));
    EXPECT_EQ(pane().countText(), QStringLiteral("All of 3 tunnels selected"));

    // A search that shows one row, selected: one of the three stored.
    preferences->searchTunnels(QStringLiteral("mail"));
    clickRow(0);
    EXPECT_EQ(pane().currentTab(), TunnelDetailPane::OneTunnelTab);
    EXPECT_EQ(name->text(), QStringLiteral("mail"));

    // Nothing stored any more.
    preferences->setAllTunnels({});
    preferences->setTunnels({});
    // With both lists empty, the pane shows the no-tunnel tab rather than the no-selection tab.
    EXPECT_EQ(pane().currentTab(), TunnelDetailPane::NoTunnelTab);
}

TEST_F(MainWindowDetailTest, RenamingInThePaneStoresTheList)
{
    clickRow(2);
    auto *name = pane().findChild<QLineEdit *>(QStringLiteral("tunnelNameTextField"));
    name->setFocus();
    // Selecting all first lets the typed name replace "mail", and Return commits the edit.
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("mail relay"));
    QTest::keyClick(name, Qt::Key_Return);
    // What a new process reads from the settings.
    const QList<Tunnel> stored = MorvanePreferences(nullptr, &passwords).allTunnels();
    ASSERT_EQ(stored.size(), 3);
    // Order is preserved and only the third entry changed, which shows that the whole list was
    // written back.
    EXPECT_EQ(stored[2]->name(), QStringLiteral("mail relay"));
    EXPECT_EQ(stored[0]->name(), QStringLiteral("web"));
}

TEST_F(MainWindowDetailTest, TheTurnButtonTurnsTheSelectedTunnelOnThroughTheWindow)
{
    clickRow(0);
    auto *button = pane().findChild<QPushButton *>(QStringLiteral("turnOnOffButton"));
    // The button reads "Turn On" before the click and again after the failed attempt.
    ASSERT_EQ(button->text(), QStringLiteral("Turn On"));
    const Tunnel web = row(0);
    QTest::mouseClick(button, Qt::LeftButton);
    // The connect queue started it: its log tells the attempt, which the closed port ends.
    ASSERT_TRUE(
        waitUntil([&] { return web->logger()->logsString().contains(QStringLiteral("Connecting to 127.0.0.1")); }));
    // The closed port ends the attempt, leaving the tunnel in `BraskStatusNotConnected`.
    ASSERT_TRUE(waitUntil([&] { return web->statusCode() == BraskStatusNotConnected; }));
    EXPECT_EQ(button->text(), QStringLiteral("Turn On"));
    // Only the selected tunnel was started; the unselected "db" tunnel logged no connection
    // attempt.
    EXPECT_EQ(row(1)->logger()->logsString().contains(QStringLiteral("Connecting to")), false);
}
