/*
 * Tests the detail pane that shows one selected tunnel's fields, a stack of cards for several
 * selected tunnels, a turn on/off button and a log popover. StoredList gives the pane a getter and
 * a setter over one list, and the setter also records every whole list written so tests can count
 * stores. select turns row numbers into a sorted tunnel list plus the row picked last, and passes
 * both to updateTunnelDetailView, the pane's entry point for selection changes. The fixture shows
 * the pane and waits for it to be exposed, because visibility and widget heights are checked.
 */
#include "app/mainwindow/TunnelCardStackView.h"
#include "app/mainwindow/TunnelCardView.h"
#include "app/mainwindow/TunnelDetailPane.h"
#include "app/mainwindow/TunnelOverviewView.h"
#include "app/mainwindow/TvLogViewController.h"
#include "app/toolkit/TvPopover.h"
#include "forwarding/MorvaneController.h"
#include "session/BraskForwardingModel.h"
#include "session/TvMMLogger.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/WindowWait.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

using Tunnel = std::shared_ptr<MorvaneController>;
using TunnelList = TunnelDetailPane::TunnelList;

// A tunnel with `enabled` enabled local forwardings (ports 8000, 8001, ...) and `disabled` more rules.
Tunnel makeTunnel(const QString &name, int enabled = 1, int disabled = 0)
{
    // Rules are numbered in a single run, and only the first `enabled` of them are enabled. For
    // example, 3 enabled and 2 disabled gives ports 8000 to 8002 enabled and 8003 to 8004
    // disabled, all forwarding to localhost:80.
    auto tunnel = std::make_shared<MorvaneController>();
    tunnel->setName(name);
    tunnel->setSsh_host(QStringLiteral("example.com"));
    BraskModelList rules;
    for (int index = 0; index < enabled + disabled; ++index) {
        auto rule = std::make_shared<BraskForwardingModel>();
        rule->setType(BraskForwardingModel::Local);
        rule->setPort(8000 + index);
        rule->setHost(QStringLiteral("localhost"));
        rule->setHostport(80);
        rule->setEnabled(index < enabled);
        rules << rule;
    }
    tunnel->setForwardings(rules);
    return tunnel;
}

TunnelList makeTunnels(int count)
{
    TunnelList tunnels;
    for (int index = 0; index < count; ++index)
        tunnels << makeTunnel(QStringLiteral("tunnel %1").arg(index));
    return tunnels;
}

// The stored list as the pane sees it, and every whole list the pane stored.
struct StoredList
{
    TunnelList tunnels;
    QList<TunnelList> stores;

    // Both lambdas capture this, so the StoredList must outlive the pane. In PaneFixture it is
    // declared before the pane, so it is built first and destroyed last.
    TunnelDetailPane::Store store()
    {
        return {[this] { return tunnels; },
            [this](const TunnelList &list) {
                stores << list;
                tunnels = list;
            }};
    }
};

struct PaneFixture : testing::Test
{
    // The pane receives its store in the initializer, which works because stored is already
    // constructed by then.
    PaneFixture() : pane(stored.store())
    {
        pane.resize(360, 480);
        pane.show();
        EXPECT_TRUE(waitForWindowExposed(&pane));
    }

    // Selects `rows` of the stored list; the row selected last is the last of them.
    void select(const QList<int> &rows)
    {
        TunnelList selected;
        QList<int> ordered = rows;
        // Tunnels are passed in row order, while the last-picked tunnel follows the caller's
        // order. For example, select({4, 1, 0}) passes tunnels 0, 1 and 4 with tunnel 0 as last,
        // and an empty list passes nullptr.
        std::sort(ordered.begin(), ordered.end());
        for (int row : ordered)
            selected << stored.tunnels[row];
        pane.updateTunnelDetailView(selected, rows.isEmpty() ? nullptr : stored.tunnels[rows.last()]);
    }

    StoredList stored;
    TunnelDetailPane pane;
};

} // namespace

TEST_F(PaneFixture, ThePageFollowsTheSelection)
{
    struct Row
    {
        int stored;
        QList<int> selected;
        int tab;
        bool bottomCard;
    };
    // No stored tunnels shows NoTunnelTab, tunnels stored but none selected shows NoSelectionTab,
    // and one selection shows OneTunnelTab. The bottom card becomes visible only once three or
    // more tunnels are selected.
    const QList<Row> rows = {
        {0, {}, TunnelDetailPane::NoTunnelTab, false},
        {3, {}, TunnelDetailPane::NoSelectionTab, false},
        {3, {1}, TunnelDetailPane::OneTunnelTab, false},
        {3, {0, 2}, TunnelDetailPane::SeveralTunnelsTab, false},
        {3, {0, 1, 2}, TunnelDetailPane::SeveralTunnelsTab, true},
        {10, {0, 2, 4, 6}, TunnelDetailPane::SeveralTunnelsTab, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.selected.size());
        stored.tunnels = makeTunnels(row.stored);
        select(row.selected);
        EXPECT_EQ(pane.currentTab(), row.tab);
        EXPECT_EQ(pane.tunnelsDetailTabView()->currentIndex(), row.tab);
        EXPECT_EQ(pane.cardStack()->bottomCard()->isVisibleTo(pane.cardStack()), row.bottomCard);
    }
}

TEST_F(PaneFixture, TheCountIsMeasuredAgainstTheStoredList)
{
    stored.tunnels = makeTunnels(10);
    select({1, 4, 7});
    EXPECT_EQ(pane.countText(), QStringLiteral("3 of 10 tunnels selected"));
    select({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // "All of" appears only when the selection covers every stored tunnel.
    EXPECT_EQ(pane.countText(), QStringLiteral("All of 10 tunnels selected"));
    // A search shows three rows and all three are selected: still three of the ten stored.
    pane.updateTunnelDetailView({stored.tunnels[2], stored.tunnels[5], stored.tunnels[8]}, stored.tunnels[8]);
    EXPECT_EQ(pane.countText(), QStringLiteral("3 of 10 tunnels selected"));
}

TEST_F(PaneFixture, TheTopCardMovesToTheMiddleWhenTheSelectionGrows)
{
    stored.tunnels = makeTunnels(5);
    const TunnelList &t = stored.tunnels;
    TunnelCardStackView *cards = pane.cardStack();
    // With one tunnel selected it is the top card's tunnel, and there is no middle card tunnel.
    select({1});
    EXPECT_EQ(cards->multiSelectedLastRow(), t[1]);
    EXPECT_EQ(cards->multiSelectedMiddleViewTunnel(), nullptr);

    // The top card that came before, t1, moves to the middle when the selection grows.
    select({1, 3});
    EXPECT_EQ(cards->multiSelectedLastRow(), t[3]);
    EXPECT_EQ(cards->multiSelectedMiddleViewTunnel(), t[1]);
    EXPECT_EQ(cards->topCard()->tunnel(), t[3]);
    EXPECT_EQ(cards->middleCard()->tunnel(), t[1]);
    EXPECT_EQ(cards->bottomCard()->tunnel(), nullptr);

    // Adding a row below the others: the former top goes to the middle.
    select({1, 3, 0});
    EXPECT_EQ(cards->multiSelectedLastRow(), t[0]);
    EXPECT_EQ(cards->multiSelectedMiddleViewTunnel(), t[3]);

    // The same top again: the middle is the highest selected row that is not on top.
    select({1, 3, 0});
    EXPECT_EQ(cards->multiSelectedMiddleViewTunnel(), t[3]);
    // The top stays t0, and of t4 and t1 the higher row, t4, is proposed for the middle.
    select({4, 1, 0});
    EXPECT_EQ(cards->multiSelectedLastRow(), t[0]);
    EXPECT_EQ(cards->multiSelectedMiddleViewTunnel(), t[4]);

    // A former top that is no longer selected is not proposed.
    select({2, 4});
    EXPECT_EQ(cards->multiSelectedLastRow(), t[4]);
    EXPECT_EQ(cards->multiSelectedMiddleViewTunnel(), t[2]);

    select({});
    EXPECT_EQ(cards->multiSelectedLastRow(), nullptr);
    EXPECT_EQ(cards->multiSelectedMiddleViewTunnel(), nullptr);
    EXPECT_EQ(cards->topCard()->tunnel(), nullptr);
}

TEST_F(PaneFixture, TheTopCardSummarisesTheEnabledForwardings)
{
    struct Row
    {
        int enabled;
        int disabled;
        int height;
    };
    // The height is 14 per enabled rule, capped at eight rules: 1 gives 14 and 3 gives 42, while 8
    // and 10 both give 112. The summary text still keeps one line per enabled rule, ten for the
    // third row, and disabled rules never appear.
    for (const Row &row : QList<Row>{{3, 2, 42}, {8, 0, 112}, {10, 1, 112}, {1, 0, 14}}) {
        SCOPED_TRACE(row.enabled);
        stored.tunnels
            = {makeTunnel(QStringLiteral("other")), makeTunnel(QStringLiteral("top"), row.enabled, row.disabled)};
        select({0, 1});
        const TunnelCardView *top = pane.cardStack()->topCard();
        const QStringList lines = top->forwardingSummary().split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), row.enabled);
        for (int index = 0; index < row.enabled; ++index)
            EXPECT_EQ(lines[index], QStringLiteral("L\t%1 \u2192 localhost:80").arg(8000 + index));
        EXPECT_EQ(top->forwardingSummaryHeight(), row.height);
    }
}

TEST_F(PaneFixture, TheForwardingListHeightFollowsTheFirstSelectedTunnel)
{
    stored.tunnels = {makeTunnel(QStringLiteral("three"), 3, 1), makeTunnel(QStringLiteral("twelve"), 12),
        makeTunnel(QStringLiteral("none"), 0, 2)};
    QListWidget *list = pane.findChild<QListWidget *>(QStringLiteral("enabledForwardingList"));
    ASSERT_NE(list, nullptr);
    select({0});
    EXPECT_EQ(list->count(), 3);
    // Rows are 19 high and the list grows up to eight rows: 3 gives 57, 1 gives 19, and 12 is
    // capped at 8 × 19 = 152.
    EXPECT_EQ(list->height(), 57);
    select({1});
    EXPECT_EQ(list->count(), 12);
    EXPECT_EQ(list->height(), 152);
    // Without enabled forwardings the height stays what it was.
    select({2});
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(list->height(), 152);
    // Rules edited later show at once.
    stored.tunnels[2]->setForwardings(makeTunnel(QStringLiteral("one"), 1)->forwardings());
    // Replacing the rules on the selected tunnel updates the list without a new select.
    EXPECT_EQ(list->count(), 1);
    EXPECT_EQ(list->height(), 19);
}

TEST_F(PaneFixture, TheTurnButtonFollowsTheStatus)
{
    stored.tunnels = makeTunnels(2);
    const Tunnel tunnel = stored.tunnels[0];
    select({0});
    auto *button = pane.findChild<QPushButton *>(QStringLiteral("turnOnOffButton"));
    ASSERT_NE(button, nullptr);
    QSignalSpy turnOn(&pane, &TunnelDetailPane::turnOnTunnel);
    QSignalSpy turnOff(&pane, &TunnelDetailPane::turnOffTunnel);

    struct Row
    {
        qint64 status;
        QString title;
        bool enabled;
    };
    // Disconnecting (7) follows a status that could be turned off, and keeps that title.
    const QList<Row> rows = {
        {0, QStringLiteral("Turn On"), true},
        {1, QStringLiteral("Turn Off"), true},
        {2, QStringLiteral("Turn Off"), true},
        {3, QStringLiteral("Turn Off"), true},
        {4, QStringLiteral("Turn Off"), true},
        {5, QStringLiteral("Turn Off"), true},
        {6, QStringLiteral("Turn Off"), true},
        {7, QStringLiteral("Turn Off"), false},
        {0, QStringLiteral("Turn On"), true},
        {8, QStringLiteral("Turn Off"), true},
        {9, QStringLiteral("Turn On"), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.status);
        tunnel->setStatusCode(row.status);
        EXPECT_EQ(button->text(), row.title);
        EXPECT_EQ(button->isEnabled(), row.enabled);
        const qsizetype ons = turnOn.size();
        const qsizetype offs = turnOff.size();
        QTest::mouseClick(button, Qt::LeftButton);
        const bool turnsOn = row.title == QStringLiteral("Turn On");
        // A click emits a signal only when the button is enabled, and it emits turnOn or turnOff
        // according to the title.
        EXPECT_EQ(turnOn.size(), ons + (row.enabled && turnsOn ? 1 : 0));
        EXPECT_EQ(turnOff.size(), offs + (row.enabled && !turnsOn ? 1 : 0));
    }

    // Another tunnel selected: the button follows that one, not the former.
    stored.tunnels[1]->setStatusCode(BraskStatusConnected);
    select({1});
    EXPECT_EQ(button->text(), QStringLiteral("Turn Off"));
    tunnel->setStatusCode(BraskStatusNotConnected);
    // Once tunnel 1 is selected, status changes on tunnel 0 no longer reach the button.
    EXPECT_EQ(button->text(), QStringLiteral("Turn Off"));
}

TEST_F(PaneFixture, EditingInThePaneStoresTheWholeList)
{
    stored.tunnels = makeTunnels(3);
    const Tunnel tunnel = stored.tunnels[1];
    select({1});
    // Selecting stores nothing: nothing changed.
    EXPECT_TRUE(stored.stores.isEmpty());

    auto *name = pane.findChild<QLineEdit *>(QStringLiteral("tunnelNameTextField"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("tunnel 1"));
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("web"));
    // Return commits the text. The store receives the whole three-tunnel list, with the same
    // edited shared pointer at row 1.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(tunnel->name(), QStringLiteral("web"));
    ASSERT_EQ(stored.stores.size(), 1);
    EXPECT_EQ(stored.stores.last().size(), 3);
    EXPECT_EQ(stored.stores.last()[1], tunnel);

    auto *comment = pane.findChild<QLineEdit *>(QStringLiteral("tunnelCommentTextField"));
    comment->setFocus();
    QTest::keyClicks(comment, QStringLiteral("office"));
    QTest::keyClick(comment, Qt::Key_Return);
    EXPECT_EQ(tunnel->comment(), QStringLiteral("office"));
    EXPECT_EQ(stored.stores.size(), 2);

    auto *autoConnect = pane.findChild<QCheckBox *>(QStringLiteral("tunnelAutoConnectCheckBox"));
    // Toggling the checkbox commits at once and counts as one more store.
    QTest::mouseClick(autoConnect, Qt::LeftButton);
    EXPECT_TRUE(tunnel->auto_connect());
    EXPECT_EQ(stored.stores.size(), 3);

    // A name being typed when the selection moves belongs to the tunnel it was typed for.
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("db"));
    // Moving the selection commits the pending text to tunnel 1, which is the fourth store. The
    // field then shows tunnel 2's name.
    select({2});
    EXPECT_EQ(tunnel->name(), QStringLiteral("db"));
    EXPECT_EQ(stored.tunnels[2]->name(), QStringLiteral("tunnel 2"));
    EXPECT_EQ(name->text(), QStringLiteral("tunnel 2"));
    EXPECT_EQ(stored.stores.size(), 4);

    // A change made elsewhere shows in the field.
    stored.tunnels[2]->setName(QStringLiteral("renamed"));
    // The field follows a change to the model without a new select.
    EXPECT_EQ(name->text(), QStringLiteral("renamed"));
}

TEST_F(PaneFixture, ATunnelNoLongerStoredIsNotWrittenBack)
{
    stored.tunnels = makeTunnels(2);
    const Tunnel deleted = stored.tunnels[0];
    select({0});
    stored.tunnels.removeFirst();
    deleted->setComment(QStringLiteral("changed after the delete"));
    // The pane must not store when the changed tunnel is no longer in the list its getter returns.
    EXPECT_TRUE(stored.stores.isEmpty());
}

TEST_F(PaneFixture, TheLogPopoverStaysOnTheTunnelSelectedWhenItOpened)
{
    stored.tunnels = makeTunnels(2);
    const Tunnel first = stored.tunnels[0];
    const Tunnel second = stored.tunnels[1];
    first->logError(QStringLiteral("Connection refused"));
    select({0});
    auto *logButton = pane.findChild<QPushButton *>(QStringLiteral("showLogButton"));
    ASSERT_NE(logButton, nullptr);
    QTest::mouseClick(logButton, Qt::LeftButton);
    QPointer<TvPopover> popover = pane.logViewPopover();
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());
    auto *view = qobject_cast<TvLogViewController *>(popover->contentWidget());
    ASSERT_NE(view, nullptr);
    QTextEdit *text = view->logTextView();
    EXPECT_TRUE(text->toPlainText().endsWith(QStringLiteral("Connection refused")));

    // The popover stays on the first tunnel: lines logged for the second tunnel must not appear in
    // it. The wait allows the log text to be appended later.
    select({1});
    second->logInfo(QStringLiteral("second tunnel line"));
    first->logInfo(QStringLiteral("first tunnel line"));
    ASSERT_TRUE(waitUntil([&] { return text->toPlainText().endsWith(QStringLiteral("first tunnel line")); }));
    EXPECT_FALSE(text->toPlainText().contains(QStringLiteral("second tunnel line")));

    // Closing unloads the view, and the popover goes.
    popover->close();
    // Closing does not delete the popover at once, so the QPointer is polled until it becomes
    // null.
    ASSERT_TRUE(waitUntil([&] { return popover.isNull(); }));
    EXPECT_EQ(pane.logViewPopover(), nullptr);
}

TEST_F(PaneFixture, NoLogPopoverWithoutASelection)
{
    stored.tunnels = makeTunnels(1);
    select({});
    // showLogPopover with no tunnel creates no popover.
    pane.showLogPopover(nullptr);
    EXPECT_EQ(pane.logViewPopover(), nullptr);
}
