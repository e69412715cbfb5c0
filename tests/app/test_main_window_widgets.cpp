// The main window driven through its actions, offscreen, over a real settings store (proxy passwords in
// memory) and a connect queue of its own; the tunnel sheet is scripted.
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/MainWindowView.h"
#include "app/mainwindow/TunnelTableColumns.h"
#include "app/mainwindow/TunnelTableModel.h"
#include "app/store/MorvanePreferences.h"
#include "app/store/TvSSHBackupModule.h"
#include "forwarding/MorvaneController.h"
#include "forwarding/TunnelTaskManger.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "platform/widgets/TvAlertDialog.h"
#include "tests/app/OpenAlert.h"
#include "tests/support/MemoryProxyPasswordStore.h"
#include "tests/support/QtWait.h"
#include "tests/support/StoredSettings.h"
#include "tests/support/TvScriptedAlertRunner.h"
#include "tests/support/widgets/ScriptedTunnelSheetPresenter.h"
#include "tests/support/widgets/TvScriptedFileChooser.h"
#include "tests/support/widgets/WindowWait.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSplitter>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <numeric>

namespace {

using Tunnel = std::shared_ptr<MorvaneController>;

// Waits for the window's question, answers it with the button at `index`, and gives back its message.
QString answerAlert(int index)
{
    // Gives back a readable placeholder rather than an empty string, so a failed expectation on
    // the message shows that no question came up.
    if (!waitUntil([] { return openAlert() != nullptr; }))
        return QStringLiteral("(no question)");
    TvAlertDialog *dialog = openAlert();
    const QString message = dialog->alert().messageText;
    dialog->buttons()[index]->click();
    // Waits for the dialog to go, so the next call does not find this same dialog still open.
    waitUntil([] { return openAlert() == nullptr; });
    return message;
}

// A loopback port nobody listens on: connecting there is refused at once.
quint16 closedPort()
{
    // Listening without a port picks a free one; the server's destructor closes it when the
    // function returns, which leaves the port unbound.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// Each test gets new preferences over passwords kept in memory, its own connect queue and a
// scripted sheet presenter; open() makes the controller, and TearDown stops every tunnel before
// destroying it.
class MainWindowTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { registerTunnelClasses(); }

    void SetUp() override
    {
        // Passing no defaults object uses the standard settings file; a test that needs another
        // file replaces this object with one over its own defaults.
        preferences = std::make_unique<MorvanePreferences>(nullptr, &passwords);
        preferences->setShowUpgradeNotes(false);
    }

    void TearDown() override
    {
        // Nothing may still be connecting when the next test starts.
        for (const Tunnel &tunnel : preferences->allTunnels())
            queue.turnOffTunnel(tunnel);
        EXPECT_TRUE(waitUntil([&] {
            const auto all = preferences->allTunnels();
            return std::all_of(all.begin(), all.end(), [](const Tunnel &t) { return t->statusCode() == 0; });
        }));
        // The controller goes only after every tunnel has reached status 0.
        controller.reset();
    }

    Tunnel makeTunnel(const QString &name, const QString &host = QStringLiteral("127.0.0.1"), quint16 port = 22)
    {
        auto tunnel = std::make_shared<MorvaneController>();
        tunnel->setName(name);
        tunnel->setSsh_host(host);
        tunnel->setSsh_port(port);
        tunnel->setSsh_user(QStringLiteral("me"));
        // An attempt budget of 0; turning on copies it into retryRemains, as
        // TurnOnAndOffButtonsReachTheConnectQueue checks.
        tunnel->setConnection_attempts(0);
        return tunnel;
    }

    // Stores the tunnels and opens the window on them.
    void open(const QList<Tunnel> &tunnels)
    {
        // Both lists are set before the controller is made, so the window loads them; a second
        // call replaces the controller, destroying the previous one.
        preferences->setAllTunnels(tunnels);
        preferences->setTunnels(tunnels);
        controller = std::make_unique<MainWindowController>(&queue, preferences.get());
        controller->setTunnelSheetPresenter(sheets);
        controller->showWindow();
    }
    void open(const QStringList &names)
    {
        QList<Tunnel> tunnels;
        for (const QString &name : names)
            tunnels << makeTunnel(name);
        open(tunnels);
    }

    TunnelTableModel &model() const { return *controller->tunnelArrayController(); }
    QTableView &table() const { return *controller->tunnelsTableView(); }

    static QStringList namesOf(const QList<Tunnel> &tunnels)
    {
        QStringList names;
        for (const Tunnel &tunnel : tunnels)
            names << tunnel->name();
        return names;
    }
    // The rows the model shows, so during a search only the matches.
    QStringList rowNames() const { return namesOf(model().tunnels()); }
    // What a new process would read from the settings.
    QStringList storedNames() { return namesOf(MorvanePreferences(nullptr, &passwords).allTunnels()); }
    // Sorted, so the result does not depend on the order in which the rows were selected.
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex &index : table().selectionModel()->selectedRows())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Clears first, then selects each row whole through column 0 with the Rows flag.
    void select(const QList<int> &rows)
    {
        table().clearSelection();
        for (const int row : rows)
            table().selectionModel()->select(
                model().index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Add is valid only while no sheet is open (CancelledSheetsChangeNothing sees it false while
    // one is) and while a presenter is set, so this holds only with a presenter.
    bool sheetClosed() const { return controller->validateAction(MainWindowAction::Add); }
    QList<int> columnWidths() const
    {
        QList<int> widths;
        for (int column = 0; column < TunnelTableModel::ColumnCount; ++column)
            widths << table().horizontalHeader()->sectionSize(column);
        return widths;
    }
    // The columns reach exactly to the table's edge: no scroll bar, no empty band.
    bool columnsFillTheTable() const
    {
        const QList<int> widths = columnWidths();
        // Equal sums mean neither a horizontal scroll bar nor an empty band after the last column.
        return std::accumulate(widths.begin(), widths.end(), 0) == table().viewport()->width();
    }

    // Declared before preferences, which keep a pointer to it: members are destroyed in reverse
    // order, so the preferences go first.
    MemoryProxyPasswordStore passwords;
    // Settings of a test's own, when it needs a file other than the standard one.
    std::unique_ptr<TvUserDefaults> ownDefaults;
    std::unique_ptr<MorvanePreferences> preferences;
    // Declared before controller for the same reason: the controller holds the queue's address and
    // is destroyed before it.
    TunnelTaskManger queue;
    // Kept across open() calls within a test, so asked() lists every sheet the test opened.
    std::shared_ptr<ScriptedTunnelSheetPresenter> sheets = std::make_shared<ScriptedTunnelSheetPresenter>();
    std::unique_ptr<MainWindowController> controller;
};

ScriptedTunnelSheetPresenter::Edit server(const QString &user, const QString &host, qint64 port)
{
    return [=](BraskSessionController &profile) {
        profile.setName(QStringLiteral("typed name"));
        profile.setSsh_user(user);
        profile.setSsh_host(host);
        profile.setSsh_port(port);
    };
}

TEST_F(MainWindowTest, AddPutsTheNewTunnelAfterTheAnchorNamedByItsServerAndStoresIt)
{
    // Each row gives the tunnels, the selected rows and where the new tunnel must land: with a to
    // e and rows 1 and 3 selected it goes after row 3, at 4; with rows 1 and 4 it goes after the
    // last, at 5.
    struct Row
    {
        QStringList names;
        QList<int> selected;
        int newRow;
    } rows[] = {
        {{}, {}, 0}, // the only row
        {{"a", "b", "c"}, {}, 1}, // nothing focused: second
        {{"a", "b", "c", "d", "e"}, {1, 3}, 4}, // after the highest focused row
        {{"a", "b", "c", "d", "e"}, {1, 4}, 5}, // after the last row: the end
    };
    for (const Row &row : rows) {
        // Every case reopens the window over the same preferences, replacing the stored list with
        // the case's names.
        open(row.names);
        select(row.selected);
        qint64 offeredPort = -1;
        // Captures the port the sheet offers before the edit writes 2222 over it, so the default
        // of 22 can be checked.
        sheets->enqueueOk([&](BraskSessionController &profile) {
            offeredPort = profile.ssh_port();
            server(QStringLiteral("joe"), QStringLiteral("h.example"), 2222)(profile);
        });
        controller->addAction();
        ASSERT_TRUE(waitUntil([&] { return model().rowCount() == row.names.size() + 1; }));
        ASSERT_EQ(sheets->asked().last().mode, TunnelSheetPresenter::Mode::Add);
        EXPECT_EQ(offeredPort, 22); // the defaults
        EXPECT_EQ(sheets->asked().last().window, controller->window());
        EXPECT_EQ(model().tunnelAt(row.newRow)->name(), "joe@h.example:2222");
        EXPECT_EQ(selectedRows(), QList<int>{row.newRow});
        // The stored list must match what the table shows, order included.
        EXPECT_EQ(storedNames(), rowNames());
        EXPECT_TRUE(sheetClosed());
    }
}

// The search "beta" shows beta and betamax; adding with beta selected clears it once and puts the
// new tunnel after beta in the full list: alpha, beta, u@n:22, gamma, betamax.
TEST_F(MainWindowTest, AddDuringASearchClearsItFirstAndStoresEveryTunnel)
{
    open(QStringList{"alpha", "beta", "gamma", "betamax"});
    int cleared = 0;
    QObject::connect(controller.get(), &MainWindowController::searchCleared, [&] { ++cleared; });
    preferences->searchTunnels(QStringLiteral("beta"));
    ASSERT_EQ(rowNames(), (QStringList{"beta", "betamax"}));
    select({0}); // beta
    sheets->enqueueOk(server(QStringLiteral("u"), QStringLiteral("n"), 22));
    controller->addAction();
    // Counted right after addAction: the search is cleared before the sheet's answer is handled.
    EXPECT_EQ(cleared, 1);
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 5; }));
    EXPECT_EQ(rowNames(), (QStringList{"alpha", "beta", "u@n:22", "gamma", "betamax"}));
    EXPECT_EQ(storedNames(), rowNames());
}

TEST_F(MainWindowTest, CancelledSheetsChangeNothing)
{
    open(QStringList{"a", "b"});
    const QString uid = model().tunnelAt(0)->uid();
    for (const auto action : {MainWindowAction::Add, MainWindowAction::Edit, MainWindowAction::Duplicate}) {
        select({0});
        sheets->enqueueCancel();
        controller->runAction(action);
        // Right after the action the sheet is still open, and Add is refused until it closes.
        EXPECT_FALSE(sheetClosed()); // one sheet at a time
        ASSERT_TRUE(waitUntil([&] { return sheetClosed(); }));
        // Lets anything queued after the cancel run before checking that nothing changed.
        QCoreApplication::processEvents();
        EXPECT_EQ(rowNames(), (QStringList{"a", "b"}));
        EXPECT_EQ(storedNames(), (QStringList{"a", "b"}));
        EXPECT_EQ(model().tunnelAt(0)->uid(), uid);
    }
    // One sheet per action, three in all, each cancelled.
    EXPECT_EQ(sheets->asked().size(), 3);
}

TEST_F(MainWindowTest, DuplicatesSitRightAfterTheirSourceNamedAfterIt)
{
    open(QStringList{"web", "mail"});
    const QString sourceUid = model().tunnelAt(0)->uid();
    model().tunnelAt(0)->setComment(QStringLiteral("kept"));
    select({0});
    sheets->enqueueOk([](BraskSessionController &) {});
    controller->duplicateTunnel();
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 3; }));
    EXPECT_EQ(sheets->asked().last().mode, TunnelSheetPresenter::Mode::Duplicate);
    // The sheet works on a copy with a new uid, not on the source tunnel.
    EXPECT_NE(sheets->asked().last().profile->uid(), sourceUid);
    EXPECT_EQ(rowNames(), (QStringList{"web", "web (2)", "mail"}));
    EXPECT_EQ(model().tunnelAt(1)->comment(), "kept");
    EXPECT_NE(model().tunnelAt(1)->uid(), sourceUid);
    // The copy is selected, so the next duplicate starts from "web (2)" and makes "web (2) (2)"
    // right after it.
    EXPECT_EQ(selectedRows(), QList<int>{1});

    sheets->enqueueOk([](BraskSessionController &) {});
    controller->duplicateTunnel();
    ASSERT_TRUE(waitUntil([&] { return model().rowCount() == 4; }));
    EXPECT_EQ(rowNames(), (QStringList{"web", "web (2)", "web (2) (2)", "mail"}));
    EXPECT_EQ(storedNames(), rowNames());
}

TEST_F(MainWindowTest, EditWritesIntoTheSameTunnelAndAnIdleOneIsNotAskedToReconnect)
{
    open(QStringList{"a", "b"});
    const Tunnel tunnel = model().tunnelAt(1);
    const QString uid = tunnel->uid();
    // With "b" searched, b is row 0 of the shown list but row 1 of the full one.
    preferences->searchTunnels(QStringLiteral("b"));
    select({0});
    sheets->enqueueOk([](BraskSessionController &profile) {
        profile.setSsh_host(QStringLiteral("changed.example"));
        profile.setComment(QStringLiteral("edited"));
    });
    controller->editTunnel();
    // Read at once: editing clears the search before the sheet answers.
    EXPECT_EQ(model().rowCount(), 2); // the search was cleared
    EXPECT_EQ(sheets->asked().last().mode, TunnelSheetPresenter::Mode::Edit);
    // The sheet gets a separate profile; OK copies its values into the same tunnel object, which
    // keeps its uid and its row.
    EXPECT_NE(sheets->asked().last().profile.get(), static_cast<BraskSessionController *>(tunnel.get()));
    ASSERT_TRUE(waitUntil([&] { return tunnel->comment() == "edited"; }));
    EXPECT_EQ(model().tunnelAt(1), tunnel);
    EXPECT_EQ(tunnel->uid(), uid);
    EXPECT_EQ(tunnel->ssh_host(), "changed.example");
    const auto stored = MorvanePreferences(nullptr, &passwords).allTunnels();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1]->uid(), uid);
    EXPECT_EQ(stored[1]->ssh_host(), "changed.example");
    QCoreApplication::processEvents();
    // The tunnel was never connected, so no reconnect question may come up.
    EXPECT_EQ(openAlert(), nullptr);
}

TEST_F(MainWindowTest, DeleteRemovesTheKnownHostWithItsLastTunnelAndTheProxyRecords)
{
    // Clears known hosts left by earlier tests, so only this host is in play.
    BraskPreferences::resetKnownHostsForTesting();
    const auto known = BraskKnownHostModel::initWithHostName(QStringLiteral("shared.example"), 22, QString());
    known->setHost_key(QStringLiteral("AAAA"));
    known->setHost_key_type(1);
    preferences->addKnownHost(known);

    QList<Tunnel> tunnels{makeTunnel("one", "shared.example"), makeTunnel("two", "shared.example"),
        makeTunnel("other", "other.example"), makeTunnel("three", "shared.example", 2222)};
    for (const Tunnel &tunnel : tunnels) {
        tunnel->setProxy_command(true);
        tunnel->setProxy_command_password(QStringLiteral("secret of ") + tunnel->name());
    }
    open(tunnels);
    // One proxy password record per tunnel, keyed by its uid.
    ASSERT_EQ(passwords.records.size(), 4);

    // "two" still uses the server while a search hides it: the known host stays.
    preferences->searchTunnels(QStringLiteral("one"));
    select({0});
    controller->deleteTunnels();
    EXPECT_EQ(answerAlert(0), "Are you sure you want to permanently delete tunnel “one”?");
    EXPECT_EQ(rowNames(), QStringList{});
    EXPECT_EQ(storedNames(), (QStringList{"two", "other", "three"}));
    EXPECT_NE(preferences->getKnownHost(QStringLiteral("shared.example"), 22), nullptr);
    EXPECT_FALSE(passwords.records.contains(tunnels[0]->uid()));
    EXPECT_EQ(passwords.records.size(), 3);

    controller->clearSearch();
    select({0, 2});
    controller->deleteTunnels();
    // Button 1 cancels; nothing is deleted.
    EXPECT_EQ(answerAlert(1), "Are you sure you want to permanently delete the selected 2 tunnels?");
    EXPECT_EQ(storedNames(), (QStringList{"two", "other", "three"})); // Cancel
    controller->deleteTunnels();
    answerAlert(0);
    EXPECT_EQ(rowNames(), QStringList{"other"});
    EXPECT_EQ(storedNames(), QStringList{"other"});
    // two was the last tunnel on shared.example:22, so its known host goes with it.
    EXPECT_EQ(preferences->getKnownHost(QStringLiteral("shared.example"), 22), nullptr);
    EXPECT_EQ(passwords.records.keys(), QStringList{tunnels[2]->uid()});
    // Of the three rows, two and three went; other, at row 0, is selected.
    EXPECT_EQ(selectedRows(), QList<int>{0}); // the new last row
}

TEST_F(MainWindowTest, DeleteSelectsTheRowThatFollowedAndAnEmptyTableNothing)
{
    open(QStringList{"a", "b", "c", "d"});
    select({1});
    controller->deleteTunnels();
    answerAlert(0);
    EXPECT_EQ(rowNames(), (QStringList{"a", "c", "d"}));
    // After b is deleted, c moves up to row 1 and takes the selection.
    EXPECT_EQ(selectedRows(), QList<int>{1});
    select({0, 1, 2});
    controller->deleteTunnels();
    answerAlert(0);
    EXPECT_TRUE(rowNames().isEmpty());
    // Deleting every row leaves nothing to select.
    EXPECT_TRUE(selectedRows().isEmpty());
}

TEST_F(MainWindowTest, TurnOnAndOffButtonsReachTheConnectQueue)
{
    // A server that takes the connection and never speaks: the first tunnel stays connecting, the
    // second waits in the queue behind it.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const Tunnel first = makeTunnel("first", "127.0.0.1", silent.serverPort());
    const Tunnel second = makeTunnel("second", "127.0.0.1", silent.serverPort());
    open(QList<Tunnel>{first, second});
    QList<qint64> statuses[2];
    QObject::connect(first.get(), &MorvaneController::statusCodeChanged, [&] { statuses[0] << first->statusCode(); });
    QObject::connect(second.get(), &MorvaneController::statusCodeChanged, [&] { statuses[1] << second->statusCode(); });

    // Segment 0 turns on; the first tunnel takes the connect slot and the queue holds the second
    // back while the first is still connecting.
    controller->view()->turnOnOffSegment(0)->click();
    ASSERT_TRUE(waitUntil([&] { return first->statusCode() == BraskStatusConnecting; }));
    EXPECT_EQ(second->statusCode(), BraskStatusWaiting);
    EXPECT_EQ(queue.waitingTunnelQueue(), QList<Tunnel>{second});
    EXPECT_EQ(first->retryRemains(), 0); // reset to the tunnel's budget
    EXPECT_EQ(model().index(1, TunnelTableModel::StatusColumn).data().toString(), "Waiting…");

    controller->view()->turnOnOffSegment(1)->click();
    ASSERT_TRUE(waitUntil([&] { return first->statusCode() == 0 && second->statusCode() == 0; }));
    EXPECT_TRUE(queue.waitingTunnelQueue().isEmpty());
    // The second tunnel went from Waiting straight to NotConnected, never connecting.
    EXPECT_EQ(statuses[1], (QList<qint64>{BraskStatusWaiting, BraskStatusNotConnected}));

    // The focused rows' items, and a double click, go the same way.
    select({1});
    controller->runAction(MainWindowAction::TurnOn);
    ASSERT_TRUE(waitUntil([&] { return second->statusCode() == BraskStatusConnecting; }));
    EXPECT_EQ(first->statusCode(), 0);
    // With only the running tunnel selected, TurnOn is refused and TurnOff allowed.
    EXPECT_FALSE(controller->validateAction(MainWindowAction::TurnOn));
    EXPECT_TRUE(controller->validateAction(MainWindowAction::TurnOff));
    select({0, 1});
    controller->doubleClickAction(); // the first selected is idle: every selected one is turned on
    // The first tunnel waits behind the second, which is still connecting.
    ASSERT_TRUE(waitUntil([&] { return first->statusCode() == BraskStatusWaiting; }));
    select({1, 0});
    select({1});
    controller->doubleClickAction(); // the first selected runs: turned off
    ASSERT_TRUE(waitUntil([&] { return second->statusCode() == 0; }));
    controller->turnOffAllTunnels();
    ASSERT_TRUE(waitUntil([&] { return first->statusCode() == 0; }));
}

TEST_F(MainWindowTest, SmartGroupsAndTheDelegateTurnTheWholeListNotTheRows)
{
    // Connecting to the closed port is refused at once, so every tunnel turned on passes through
    // Waiting quickly.
    const quint16 port = closedPort();
    open(QList<Tunnel>{makeTunnel("web one", "127.0.0.1", port), makeTunnel("mail", "127.0.0.1", port),
        makeTunnel("web two", "127.0.0.1", port)});
    QSet<QString> turnedOn;
    // Records each tunnel that reaches Waiting, which is what being turned on shows here.
    for (const Tunnel &tunnel : preferences->allTunnels())
        QObject::connect(tunnel.get(), &MorvaneController::statusCodeChanged, [&turnedOn, tunnel = tunnel.get()] {
            if (tunnel->statusCode() == BraskStatusWaiting)
                turnedOn << tunnel->name();
        });
    controller->smartGroupAllOn(QStringLiteral("web"));
    // Checked right after the call: the group's two web tunnels are turned on, and mail, outside
    // the group, is not.
    EXPECT_EQ(turnedOn, (QSet<QString>{"web one", "web two"}));
    preferences->searchTunnels(QStringLiteral("mail"));
    turnedOn.clear();
    controller->turnOnAllTunnels(); // hidden rows too
    EXPECT_TRUE(turnedOn.contains("mail"));
    controller->smartGroupAllOff(QStringLiteral("web"));
    controller->turnOffAllTunnels();
}

TEST_F(MainWindowTest, ShowingOneTunnelClearsTheSearchAndSelectsIt)
{
    open(QStringList{"a", "b", "c"});
    const Tunnel c = model().tunnelAt(2);
    preferences->searchTunnels(QStringLiteral("a"));
    // c is hidden by the search; showing it clears the search and selects its row, 2.
    controller->alternateToggleTunnel(c);
    EXPECT_EQ(model().rowCount(), 3);
    EXPECT_EQ(selectedRows(), QList<int>{2});
}

TEST_F(MainWindowTest, TheNameFieldTakesTheKeyboardWithItsNameSelectedSoTypingRenames)
{
    struct Row
    {
        const char *action;
        std::function<void()> run;
        int row;
        QString generated;
    };
    open(QStringList{"a", "b"});
    // Each case's row and name follow from the list the previous cases left: add after a gives row
    // 1, duplicating a puts "a (2)" at row 1, and b ends up at row 3.
    const Row rows[] = {
        {"add",
            [&] {
                select({0});
                sheets->enqueueOk(server(QStringLiteral("joe"), QStringLiteral("h.example"), 2222));
                controller->addAction();
            },
            1, QStringLiteral("joe@h.example:2222")},
        {"duplicate",
            [&] {
                select({0});
                sheets->enqueueOk([](BraskSessionController &) {});
                controller->duplicateTunnel();
            },
            1, QStringLiteral("a (2)")},
        {"show", [&] { controller->alternateToggleTunnel(model().tunnelAt(3)); }, 3, QStringLiteral("b")},
    };
    auto *field = controller->window()->findChild<QLineEdit *>(QStringLiteral("tunnelNameTextField"));
    ASSERT_NE(field, nullptr);
    for (const Row &row : rows) {
        // The table holds the focus first, so the check proves the action moved it to the name
        // field.
        table().setFocus();
        row.run();
        ASSERT_TRUE(waitUntil([&] { return controller->window()->focusWidget() == field; })) << row.action;
        EXPECT_EQ(selectedRows(), QList<int>{row.row}) << row.action;
        EXPECT_EQ(field->text(), row.generated) << row.action;
        EXPECT_EQ(field->selectedText(), row.generated) << row.action;
        // What the user types replaces the generated name, and Return names the tunnel.
        QTest::keyClicks(field, QStringLiteral("mytunnel"));
        EXPECT_EQ(field->text(), QStringLiteral("mytunnel")) << row.action;
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(model().tunnelAt(row.row)->name(), QStringLiteral("mytunnel")) << row.action;
        // Puts the generated name back, so the list is what the next case's expectations assume.
        model().tunnelAt(row.row)->setName(row.generated);
    }
}

TEST_F(MainWindowTest, NameAndServerTakeTheWidthTheWindowGains)
{
    open(QStringList{"a"});
    // Widths are only meaningful once the window is exposed and laid out.
    ASSERT_TRUE(waitForWindowExposed(controller->window()));
    ASSERT_TRUE(waitUntil([&] { return columnsFillTheTable(); }));
    const QList<int> narrow = columnWidths();
    controller->window()->resize(controller->window()->width() + 300, controller->window()->height());
    ASSERT_TRUE(waitUntil([&] { return columnWidths() != narrow && columnsFillTheTable(); }));
    const QList<int> wide = columnWidths();
    // The status column keeps its width; the 300 gained pixels go to name and server.
    EXPECT_EQ(wide[TunnelTableModel::StatusColumn], narrow[TunnelTableModel::StatusColumn]);
    EXPECT_GT(wide[TunnelTableModel::NameColumn], narrow[TunnelTableModel::NameColumn] + 50);
    EXPECT_GT(wide[TunnelTableModel::ServerColumn], narrow[TunnelTableModel::ServerColumn] + 50);

    // Narrower again, they give the width back; never below a readable width.
    controller->window()->resize(controller->window()->width() - 300, controller->window()->height());
    ASSERT_TRUE(waitUntil([&] { return columnsFillTheTable(); }));
    // Within 2 pixels of the first width, not exactly.
    EXPECT_NEAR(columnWidths()[TunnelTableModel::NameColumn], narrow[TunnelTableModel::NameColumn], 2);
    // At 200 pixels name and server stop shrinking at MinimumTextWidth.
    controller->window()->resize(200, controller->window()->height());
    ASSERT_TRUE(waitUntil(
        [&] { return columnWidths()[TunnelTableModel::NameColumn] == TunnelTableColumns::MinimumTextWidth; }));
    EXPECT_EQ(columnWidths()[TunnelTableModel::ServerColumn], TunnelTableColumns::MinimumTextWidth);
}

TEST_F(MainWindowTest, TheWindowsSizeAndColumnWidthsAreKeptAcrossLaunches)
{
    TvUserDefaults &defaults = preferences->userDefaults();
    for (const QString &key :
        {MainWindowController::WindowFrameKey, MainWindowController::TableColumnsKey, MainWindowController::SplitKey})
        defaults.removeValue(key);
    open(QStringList{"a"});
    EXPECT_EQ(controller->window()->size(), MainWindowController::DefaultSize);
    ASSERT_TRUE(waitForWindowExposed(controller->window()));
    controller->window()->resize(760, 500);
    ASSERT_TRUE(waitUntil([&] { return columnsFillTheTable(); }));
    // A width set by hand, to be found again at the next launch.
    table().horizontalHeader()->resizeSection(TunnelTableModel::StatusColumn, 97);
    // Kept once they have settled (a quit writes nothing).
    const QByteArray columns = table().horizontalHeader()->saveState();
    // Waits for the stored bytes to match the header's state, since the window state is saved
    // after a delay.
    ASSERT_TRUE(
        waitUntil([&] { return defaults.value(MainWindowController::TableColumnsKey).toByteArray() == columns; }));
    controller.reset();

    open(QStringList{"a"});
    ASSERT_TRUE(waitForWindowExposed(controller->window()));
    EXPECT_EQ(controller->window()->size(), QSize(760, 500));
    EXPECT_TRUE(waitUntil([&] { return columnsFillTheTable(); }));
    EXPECT_EQ(columnWidths()[TunnelTableModel::StatusColumn], 97);

    // Closing the window keeps them too; a frame from a larger screen is fitted onto this one.
    controller->window()->resize(5000, 4000);
    controller->window()->close();
    controller.reset();
    open(QStringList{"a"});
    const QRect available = controller->window()->screen()->availableGeometry();
    const QRect frame = controller->window()->geometry();
    EXPECT_LE(frame.width(), available.width());
    EXPECT_LE(frame.height(), available.height());
    EXPECT_TRUE(available.contains(frame.topLeft())) << frame.x() << "," << frame.y();

    // What is not a stored frame leaves the window at its first size.
    controller.reset();
    // Bytes that do not decode as a frame or a header state.
    defaults.setValue(MainWindowController::WindowFrameKey, QByteArray("not a frame"));
    defaults.setValue(MainWindowController::TableColumnsKey, QByteArray("nor columns"));
    open(QStringList{"a"});
    EXPECT_EQ(controller->window()->size(), MainWindowController::DefaultSize);
    // The header still has every column after unreadable stored columns.
    EXPECT_EQ(table().horizontalHeader()->count(), int(TunnelTableModel::ColumnCount));
}

TEST_F(MainWindowTest, ALaunchThatChangesNothingLeavesTheSettingsFileAlone)
{
    const QString path = preferences->userDefaults().filePath();
    // At rest: the window was given time to move and resize as it shows, and what it kept is what it shows,
    // so no save still to come can write anything.
    const auto settle = [&] {
        // Waits three save delays, so any pending save has had its chance to run before the stored
        // and shown states are compared.
        QTest::qWait(int(3 * MainWindowController::WindowStateSaveDelay.count()));
        const TvUserDefaults &defaults = preferences->userDefaults();
        const auto *split = controller->view()->findChild<QSplitter *>(QStringLiteral("mainSplitter"));
        ASSERT_NE(split, nullptr);
        ASSERT_TRUE(waitUntil([&] {
            return defaults.value(MainWindowController::WindowFrameKey).toByteArray()
                == controller->window()->saveGeometry()
                && defaults.value(MainWindowController::TableColumnsKey).toByteArray()
                == table().horizontalHeader()->saveState()
                && defaults.value(MainWindowController::SplitKey).toByteArray() == split->saveState();
        }));
    };
    // The offscreen platform places a restored frame once more after the first restore; two launches let
    // it come to rest within the screen.
    for (int launch = 0; launch < 2; ++launch) {
        open(QStringList{"a"});
        ASSERT_TRUE(waitForWindowExposed(controller->window()));
        // Only the first launch resizes; the second lets the restored frame settle.
        if (launch == 0)
            controller->window()->resize(700, 450);
        settle();
        controller.reset();
    }

    // The next launch shows the window just as it was kept.
    open(QStringList{"a"});
    const StoredSettings before = StoredSettings::read(path);
    // A nonzero inode means the settings file exists and was read.
    ASSERT_NE(before.inode, 0u);
    ASSERT_TRUE(waitForWindowExposed(controller->window()));
    settle();
    // The file as read before this launch must be unchanged after it.
    EXPECT_TRUE(StoredSettings::read(path) == before);

    // A change the user makes is still kept.
    controller->window()->resize(controller->window()->size() + QSize(40, 30));
    const QByteArray frame = controller->window()->saveGeometry();
    EXPECT_TRUE(waitUntil([&] {
        return preferences->userDefaults().value(MainWindowController::WindowFrameKey).toByteArray() == frame;
    }));
}

TEST_F(MainWindowTest, MenusFollowTheFocusedRows)
{
    // The ampersand in the name comes out doubled in the export title, since a single & in menu
    // text marks a mnemonic in Qt.
    open(QList<Tunnel>{makeTunnel("web & mail"), makeTunnel("b"), makeTunnel("c")});
    struct Row
    {
        QList<int> selected;
        QString exportTitle;
        bool edit, remove, turnOn, turnOff;
    } rows[] = {
        {{}, "Export Tunnels…", false, false, false, false},
        {{0}, "Export \"web && mail\"", true, true, true, false},
        {{1, 2}, "Export 2 Tunnels", false, true, true, true},
    };
    for (const Row &row : rows) {
        select(row.selected);
        const TvMenuDescription context = controller->contextMenuDescription();
        const TvMenuDescription gear = controller->gearMenuDescription();
        // Both menus must give the export item the same title.
        EXPECT_EQ(context.items[MainWindowActions::ContextMenuExportIndex].title, row.exportTitle);
        EXPECT_EQ(gear.items[MainWindowActions::GearMenuExportIndex].title, row.exportTitle);
        for (const TvMenuDescription &menu : {context, gear}) {
            const auto enabled
                = [&](MainWindowAction action) { return menu.item(MainWindowActions::objectName(action))->enabled; };
            EXPECT_EQ(enabled(MainWindowAction::Edit), row.edit) << row.selected.size();
            EXPECT_EQ(enabled(MainWindowAction::Duplicate), row.edit);
            EXPECT_EQ(enabled(MainWindowAction::Delete), row.remove);
            EXPECT_EQ(enabled(MainWindowAction::TurnOn), row.turnOn);
            EXPECT_EQ(enabled(MainWindowAction::TurnOff), row.turnOff);
            EXPECT_TRUE(enabled(MainWindowAction::Add));
        }
    }
    // Without a sheet nothing can be added, edited or duplicated.
    controller->setTunnelSheetPresenter(nullptr);
    select({0});
    EXPECT_FALSE(controller->validateAction(MainWindowAction::Add));
    EXPECT_FALSE(controller->validateAction(MainWindowAction::Edit));
    EXPECT_FALSE(controller->view()->addButton()->isEnabled());
}

TEST_F(MainWindowTest, ReorderingByDragStoresTheWholeListAndNeverASearchsRows)
{
    open(QStringList{"A", "B", "C", "D", "E"});
    // B and D, rows 1 and 3, dropped at row 0, give B, D, A, C, E, with the moved rows selected.
    std::unique_ptr<QMimeData> data(model().mimeData({model().index(1, 0), model().index(3, 0)}));
    ASSERT_TRUE(data);
    ASSERT_TRUE(model().dropMimeData(data.get(), Qt::MoveAction, 0, 0, {}));
    EXPECT_EQ(rowNames(), (QStringList{"B", "D", "A", "C", "E"}));
    EXPECT_EQ(storedNames(), rowNames());
    // The shown list is updated as well as the stored one.
    EXPECT_EQ(namesOf(preferences->tunnels()), rowNames());
    EXPECT_EQ(selectedRows(), (QList<int>{0, 1}));

    preferences->searchTunnels(QStringLiteral("C"));
    // While a search is on, a drag is refused at its start and a drop at its end, so the stored
    // order cannot change.
    EXPECT_EQ(model().mimeData({model().index(0, 0)}), nullptr);
    EXPECT_FALSE(model().dropMimeData(data.get(), Qt::MoveAction, 0, 0, {}));
    EXPECT_EQ(storedNames(), (QStringList{"B", "D", "A", "C", "E"}));
}

// A drag of rows within the table, through the view's own drop path, followed by what the view does when its
// drag ends in a move (QAbstractItemView::startDrag): it asks the model to remove the rows of its
// selection, which by then are the moved rows. The tunnels must all survive that.
TEST_F(MainWindowTest, DraggingRowsThroughTheTableMovesThemAndKeepsEveryTunnel)
{
    open(QStringList{"A", "B", "C", "D", "E"});
    ASSERT_TRUE(waitForWindowExposed(controller->window()));
    const QList<Tunnel> before = model().tunnels();
    select({1, 3});
    std::unique_ptr<QMimeData> data(model().mimeData(table().selectionModel()->selectedIndexes()));
    ASSERT_TRUE(data);
    const QRect first = table().visualRect(model().index(0, 0));
    // Near the top edge of row 0, so the view takes the drop as falling above that row.
    const QPoint drop(first.center().x(), first.top() + 2);
    // The view's drags propose a move (its default drop action); outside a drag Qt would propose a copy.
    const Qt::DropActions actions = Qt::MoveAction;
    QDragEnterEvent enter(drop, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table().viewport(), &enter);
    QDragMoveEvent move(drop, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    move.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(table().viewport(), &move);
    ASSERT_TRUE(move.isAccepted());
    QDropEvent dropped(drop, actions, data.get(), Qt::LeftButton, Qt::NoModifier);
    dropped.setDropAction(Qt::MoveAction);
    QApplication::sendEvent(table().viewport(), &dropped);
    ASSERT_TRUE(dropped.isAccepted());
    ASSERT_EQ(dropped.dropAction(), Qt::MoveAction);
    EXPECT_EQ(rowNames(), (QStringList{"B", "D", "A", "C", "E"}));

    // The drag's source after a move drop.
    const QItemSelection selection = table().selectionModel()->selection();
    // Only ranges that span every column, that is, whole rows, are removed, as the view does with
    // the rows of its selection.
    for (const QItemSelectionRange &range : selection)
        if (range.left() == 0 && range.right() == model().columnCount() - 1)
            model().removeRows(range.top(), range.height());
    QCoreApplication::processEvents();

    // The removal must not take the moved tunnels: the order is still B, D, A, C, E.
    EXPECT_EQ(rowNames(), (QStringList{"B", "D", "A", "C", "E"}));
    EXPECT_EQ(storedNames(), rowNames());
    const QList<Tunnel> after = model().tunnels();
    // The same tunnel objects, none lost and none made anew.
    EXPECT_EQ(QSet<Tunnel>(after.begin(), after.end()), QSet<Tunnel>(before.begin(), before.end()));
    EXPECT_EQ(selectedRows(), (QList<int>{0, 1}));
}

TEST_F(MainWindowTest, ExportWritesTheFocusedTunnelsAndImportAddsOnlyNewWellFormedOnes)
{
    open(QStringList{"a", "b", "c"});
    QTemporaryDir dir;
    auto chooser = std::make_shared<TvScriptedFileChooser>();
    TvSSHBackupModule module;
    module.setFileChooser(chooser);
    controller->setBackupModule(&module);

    const QString exported = dir.filePath(QStringLiteral("two.json"));
    // The chooser answers the next file dialog with this path.
    chooser->enqueue({QUrl::fromLocalFile(exported)});
    select({0, 2});
    controller->runAction(MainWindowAction::Export);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(exported); }));
    QFile written(exported);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QJsonArray entries = QJsonDocument::fromJson(written.readAll()).array();
    ASSERT_EQ(entries.size(), 2);
    // Exported in row order: a, then c.
    EXPECT_EQ(entries[0].toObject().value("name").toString(), "a");
    EXPECT_EQ(entries[1].toObject().value("name").toString(), "c");

    // "a" exactly as it is stored, a new tunnel, and one without a server.
    QJsonArray imported{entries[0], QJsonObject{{"name", "new"}, {"ssh_host", "new.example"}, {"ssh_port", 22}},
        QJsonObject{{"name", "no server"}}};
    const QString toImport = dir.filePath(QStringLiteral("import.json"));
    QFile file(toImport);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(imported).toJson());
    file.close();
    chooser->enqueue({QUrl::fromLocalFile(toImport)});
    // Import with a search on; afterwards every row shows again and the new tunnel, at the end, is
    // selected.
    preferences->searchTunnels(QStringLiteral("b"));
    select({0});
    controller->runAction(MainWindowAction::Import);
    EXPECT_EQ(answerAlert(0), "Imported successfully.");
    EXPECT_EQ(rowNames(), (QStringList{"a", "b", "c", "new"}));
    EXPECT_EQ(storedNames(), rowNames());
    EXPECT_TRUE(waitUntil([&] { return selectedRows() == QList<int>{3}; }));
}

TEST_F(MainWindowTest, AnImportThatCouldNotBeStoredDoesNotSayItSucceeded)
{
    // A regular file where the configuration folder belongs: no one can write there, root included.
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("Morvane")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The settings path runs through the regular file, so writing it fails with "Not a directory".
    const QString settings = dir.filePath(QStringLiteral("Morvane/Morvane.conf"));
    ownDefaults = std::make_unique<TvUserDefaults>(settings);
    // ownDefaults is declared before preferences, so it is destroyed after the preferences that
    // point at it.
    preferences = std::make_unique<MorvanePreferences>(ownDefaults.get(), &passwords);
    open(QStringList{"a"});
    auto chooser = std::make_shared<TvScriptedFileChooser>();
    TvSSHBackupModule module;
    module.setFileChooser(chooser);
    controller->setBackupModule(&module);
    const QString toImport = dir.filePath(QStringLiteral("import.json"));
    QFile file(toImport);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonArray{QJsonObject{{"name", "new"}, {"ssh_host", "new.example"}}}).toJson());
    file.close();
    chooser->enqueue({QUrl::fromLocalFile(toImport)});

    controller->runAction(MainWindowAction::Import);
    ASSERT_TRUE(waitUntil([] { return openAlert() != nullptr; }));
    const TvAlert summary = openAlert()->alert();
    EXPECT_EQ(summary.messageText.toStdString(), "Imported, but your settings could not be saved.");
    EXPECT_TRUE(summary.informativeText.startsWith(
        QStringLiteral("1 entry is imported.\n\nThe settings file “%1” could not be written: Not a directory.")
            .arg(settings)))
        << summary.informativeText.toStdString();
    answerAlert(0);
    // What was imported stays in the list while the program runs.
    EXPECT_EQ(rowNames(), (QStringList{"a", "new"}));
}

TEST(MainWindowLoad, WhatCouldNotBeReadIsToldBeforeTheUpgradeNotesWhileTheWindowStaysHidden)
{
    registerTunnelClasses();
    BraskPreferences::resetKnownHostsForTesting();
    QTemporaryDir dir;
    TvUserDefaults defaults(dir.filePath(QStringLiteral("Morvane.conf")));
    // A value under the tunnels key that does not parse as JSON.
    defaults.setValue(MorvanePreferences::TunnelsKey, QStringLiteral("not json {"));
    MemoryProxyPasswordStore passwords;
    MorvanePreferences preferences(&defaults, &passwords);
    preferences.setShowUpgradeNotes(true);
    auto runner = std::make_shared<TvScriptedAlertRunner>();
    runner->enqueue(TvScriptedAlertRunner::button(0));
    runner->enqueue(TvScriptedAlertRunner::button(0, {}, true));
    TvQuestionQueue::shared().setRunner(runner);

    TunnelTaskManger queue;
    MainWindowController controller(&queue, &preferences);
    bool loaded = false;
    QObject::connect(&controller, &MainWindowController::didFinishLoading, [&] { loaded = true; });
    // Made, as at every launch, but not shown: the icon modes that keep the window hidden.
    controller.window();
    ASSERT_TRUE(waitUntil([&] { return loaded; }));
    // Cleared before the checks, so a failed assertion does not leave the scripted runner to later
    // tests.
    TvQuestionQueue::shared().setRunner(nullptr);
    // Clears what this load read into the known hosts, so it does not carry into later tests.
    BraskPreferences::resetKnownHostsForTesting();
    EXPECT_FALSE(controller.window()->isVisible());
    ASSERT_EQ(runner->asked().size(), 2);
    EXPECT_EQ(runner->asked()[0].messageText, "Some of your settings could not be read.");
    EXPECT_TRUE(runner->asked()[0].informativeText.startsWith("Tunnels: the stored list is not readable ("));
    // The upgrade notes come second, after the read error.
    EXPECT_EQ(runner->asked()[1].messageText, "Upgrade Notes (15.02)");
}

TEST(MainWindowLoad, UpgradeNotesThenUpgradeThenAutoConnectAMomentLater)
{
    registerTunnelClasses();
    MemoryProxyPasswordStore passwords;
    MorvanePreferences preferences(nullptr, &passwords);
    preferences.setShowUpgradeNotes(true);
    // With no stored model version, the load runs the key migration.
    preferences.userDefaults().removeValue(QStringLiteral("model_version"));
    const quint16 port = closedPort();
    QList<Tunnel> tunnels;
    // The first and third tunnels auto-connect; the second does not and must be left untouched.
    for (const bool autoConnect : {true, false, true}) {
        auto tunnel = std::make_shared<MorvaneController>();
        tunnel->setSsh_host(QStringLiteral("127.0.0.1"));
        tunnel->setSsh_port(port);
        tunnel->setConnection_attempts(0);
        tunnel->setAuto_connect(autoConnect);
        tunnels << tunnel;
    }
    // Budgets left over from before; an auto-connect tunnel gets its own back at once.
    for (const Tunnel &tunnel : tunnels)
        tunnel->setRetryRemains(5);
    preferences.setAllTunnels(tunnels);
    preferences.setTunnels(tunnels);

    auto runner = std::make_shared<TvScriptedAlertRunner>();
    runner->enqueue(TvScriptedAlertRunner::button(0, {}, true));
    TvQuestionQueue::shared().setRunner(runner);
    int upgrades = 0;
    // Counts each migration run and reports it done.
    preferences.setKeyMigration([&] { return ++upgrades > 0; });

    TunnelTaskManger queue;
    // What had happened by the time the first tunnel reached the connect queue.
    bool notesBefore = false, upgradedBefore = false, budgetBefore = false;
    // At the moment tunnel 0 reaches Waiting, records whether the notes were shown once, the
    // migration had run once, and its budget was reset to 0.
    QObject::connect(tunnels[0].get(), &MorvaneController::statusCodeChanged, [&] {
        if (tunnels[0]->statusCode() != BraskStatusWaiting)
            return;
        notesBefore = runner->asked().size() == 1;
        upgradedBefore = upgrades == 1;
        budgetBefore = tunnels[0]->retryRemains() == 0;
    });
    MainWindowController controller(&queue, &preferences);
    controller.window();
    // Nothing modal while launching: the notes come once the event loop runs.
    EXPECT_TRUE(runner->asked().isEmpty());
    EXPECT_EQ(upgrades, 0);
    // Waits until tunnel 0 has moved or failed, after which the notes and the migration have
    // happened.
    ASSERT_TRUE(waitUntil([&] { return tunnels[0]->statusCode() != 0 || tunnels[0]->lastError().has_value(); }));
    TvQuestionQueue::shared().setRunner(nullptr);

    ASSERT_EQ(runner->asked().size(), 1);
    EXPECT_EQ(runner->asked()[0].messageText, "Upgrade Notes (15.02)");
    EXPECT_FALSE(preferences.showUpgradeNotes());
    EXPECT_EQ(preferences.modelVersionNumber(), BraskPreferences::CurrentModelVersion);
    EXPECT_TRUE(notesBefore);
    EXPECT_TRUE(upgradedBefore);
    EXPECT_TRUE(budgetBefore);
    // The tunnel without auto-connect keeps its leftover budget of 5.
    EXPECT_EQ(tunnels[1]->retryRemains(), 5);
    ASSERT_TRUE(waitUntil([&] { return tunnels[2]->lastError().has_value(); }));
    // It was never turned on, so it has no error and stays at 0.
    EXPECT_FALSE(tunnels[1]->lastError().has_value());
    EXPECT_EQ(tunnels[1]->statusCode(), 0);
    // Both auto-connect tunnels fail against the closed port and come back to status 0.
    ASSERT_TRUE(waitUntil([&] { return tunnels[0]->statusCode() == 0 && tunnels[2]->statusCode() == 0; }));
    queue.turnOffTunnel(tunnels[0]);
}

} // namespace
