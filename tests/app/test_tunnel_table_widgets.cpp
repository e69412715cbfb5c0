// The tunnel table without the settings store: the reordering move, its drag and drop on a real table,
// the rows following their tunnels, the actions' validation and menus as data, and the small views.
#include "app/mainwindow/MainWindowActions.h"
#include "app/mainwindow/RkArrangedObjectsMove.h"
#include "app/mainwindow/RkAutoHeightTextField.h"
#include "app/mainwindow/RkDnDTableViewDelegate.h"
#include "app/mainwindow/ToolBarTitleField.h"
#include "app/mainwindow/TunnelTableModel.h"
#include "forwarding/MorvaneController.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/WindowWait.h"

#include <QApplication>
#include <QCborArray>
#include <QCborValue>
#include <QHeaderView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using Tunnel = std::shared_ptr<MorvaneController>;

QString letters(const QList<QString> &list)
{
    return QStringList(list).join(QString());
}

// Checks the pure reordering on a five-letter list, then the row where the first moved item lands.
// For dragged {0, 2} and gap 4, two dragged rows lie above gap 4, so the test expects 4 − 2 = 2,
// which is where A sits in "BDACE".
TEST(RkMoveObjects, TheThreeExamplesAndTheEdges)
{
    // Each case gives the dragged indexes, the gap to drop into (0 is before A, 5 is after E), the
    // expected order, and the row the first moved item should end on.
    struct Row
    {
        QList<int> dragged;
        int dropRow;
        QString order;
        int firstSelected;
    } rows[] = {
        {{1, 3}, 0, "BDACE", 0}, // B and D above A
        {{0, 2}, 4, "BDACE", 2}, // A and C above E
        {{0}, 5, "BCDEA", 4}, // A to the end
        {{4}, 0, "EABCD", 0}, {{1, 2}, 2, "ABCDE", 1}, // dropped into their own gap: nothing moves
        {{1, 2}, 3, "ABCDE", 1}, {{0, 1, 2, 3, 4}, 2, "ABCDE", 0},
        {{3, 1}, 5, "ACEBD", 3}, // rows in any order keep their list order
        {{2, 2, 9, -1}, 0, "CABDE", 0}, // repeats and rows outside the list are ignored
        {{0}, 99, "BCDEA", 4}, // a gap past the end is the end
    };
    // Every case starts again from A to E, so the cases do not depend on one another.
    for (const Row &row : rows) {
        QList<QString> list{"A", "B", "C", "D", "E"};
        RkMoveObjectsFromIndexes(list, row.dragged, row.dropRow);
        const QString where = QStringLiteral("drop row %1").arg(row.dropRow);
        EXPECT_EQ(letters(list), row.order) << where.toStdString();
        // The gap is clamped to 5 because a gap past the end counts as the end. For {0} dropped at
        // 99 this gives 5 − 1 = 4, the row A ends on.
        EXPECT_EQ(std::min(row.dropRow, 5)
                - RkRowsAboveRow(std::min(row.dropRow, 5),
                    [&] {
                        // Only out-of-range indexes are removed here. Repeats stay in the list
                        // handed to RkRowsAboveRow.
                        QList<int> valid = row.dragged;
                        valid.removeIf([](int index) { return index < 0 || index > 4; });
                        return valid;
                    }()),
            row.firstSelected)
            << where.toStdString();
    }
}

// Each state starts with the focused row count. Read from the expectations: with one focused row,
// TurnOn follows the second value and TurnOff the third. With two or more focused rows, both are
// enabled whatever the flags say. The fourth value being false blocks Edit and Add but not Import.
// Only ExportSmartGroups reads the fifth.
TEST(MainWindowActions, ValidationTable)
{
    using A = MainWindowAction;
    struct Row
    {
        A action;
        MainWindowActionState state;
        bool enabled;
    } rows[] = {
        {A::TurnOn, {0, false, false, true, 0}, false},
        {A::TurnOn, {1, true, false, true, 0}, true},
        {A::TurnOn, {1, false, true, true, 0}, false},
        {A::TurnOn, {2, false, false, true, 0}, true}, // several: the queue skips those that cannot
        {A::TurnOff, {0, false, false, true, 0}, false},
        {A::TurnOff, {1, false, true, true, 0}, true},
        {A::TurnOff, {1, true, false, true, 0}, false},
        {A::TurnOff, {3, false, false, true, 0}, true},
        {A::Delete, {0, false, false, true, 0}, false},
        {A::Delete, {2, false, false, true, 0}, true},
        {A::Export, {0, false, false, true, 0}, false},
        {A::Export, {1, false, false, true, 0}, true},
        {A::Edit, {1, false, false, true, 0}, true},
        {A::Edit, {2, false, false, true, 0}, false},
        {A::Edit, {0, false, false, true, 0}, false},
        {A::Edit, {1, false, false, false, 0}, false}, // a sheet is open already
        {A::Duplicate, {1, false, false, true, 0}, true},
        {A::Duplicate, {2, false, false, true, 0}, false},
        {A::Add, {0, false, false, true, 0}, true},
        {A::Add, {3, false, false, false, 0}, false},
        {A::ExportSmartGroups, {0, false, false, true, 0}, false},
        {A::ExportSmartGroups, {0, false, false, true, 2}, true},
        {A::Import, {0, false, false, false, 0}, true},
    };
    // The rows have no labels, so a failure names the action and its focused row count.
    for (const Row &row : rows)
        EXPECT_EQ(MainWindowActions::isEnabled(row.action, row.state), row.enabled)
            << MainWindowActions::objectName(row.action).toStdString() << " with " << row.state.focusedRows;
}

// Menu text doubles the ampersand because Qt reads a single '&' as a mnemonic marker. The plain
// title keeps one '&'.
TEST(MainWindowActions, ExportTitlesAndTheirPlaceInBothMenus)
{
    struct Row
    {
        QStringList names;
        QString title;
        QString menuTitle;
    } rows[] = {
        {{}, "Export Tunnels…", "Export Tunnels…"},
        {{"web & mail"}, "Export \"web & mail\"", "Export \"web && mail\""},
        {{"a", "b"}, "Export 2 Tunnels", "Export 2 Tunnels"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(MainWindowActions::exportTitle(row.names), row.title);
        // Only the row count is set. The names are what the title is built from.
        MainWindowActionState state;
        state.focusedRows = int(row.names.size());
        // An empty callback is passed because these cases check only titles, object names and
        // enabled state, and never run an item.
        const TvMenuDescription context = MainWindowActions::contextMenu(state, row.names, {});
        const TvMenuDescription gear = MainWindowActions::gearMenu(state, row.names, {});
        EXPECT_EQ(context.title, MainWindowActions::ContextMenuName);
        EXPECT_EQ(gear.title, MainWindowActions::GearMenuName);
        // Asserting the size first makes a short menu fail here rather than index past its end.
        ASSERT_GT(context.items.size(), MainWindowActions::ContextMenuExportIndex);
        ASSERT_GT(gear.items.size(), MainWindowActions::GearMenuExportIndex);
        // Both menus must put Export at their fixed index, with the same object name and the same
        // escaped title.
        for (const auto &item : {context.items[MainWindowActions::ContextMenuExportIndex],
                 gear.items[MainWindowActions::GearMenuExportIndex]}) {
            EXPECT_EQ(item.objectName, MainWindowActions::objectName(MainWindowAction::Export));
            EXPECT_EQ(item.title, row.menuTitle);
            EXPECT_EQ(item.enabled, !row.names.isEmpty());
        }
    }
}

// One focused tunnel that can be turned on, with sheets allowed. Every listed gear item is
// expected to be enabled, and each callback records the action it was built for.
TEST(MainWindowActions, MenuItemsRunTheirAction)
{
    QList<MainWindowAction> ran;
    MainWindowActionState state;
    state.focusedRows = 1;
    state.focusedCanTurnOn = true;
    state.canOpenSheet = true;
    const TvMenuDescription gear = MainWindowActions::gearMenu(state, {"x"}, [&](MainWindowAction a) { ran << a; });
    for (const auto action :
        {MainWindowAction::Add, MainWindowAction::TurnOn, MainWindowAction::Edit, MainWindowAction::Duplicate,
            MainWindowAction::Delete, MainWindowAction::Import, MainWindowAction::Export}) {
        const TvMenuItemDescription *item = gear.item(MainWindowActions::objectName(action));
        ASSERT_NE(item, nullptr) << MainWindowActions::objectName(action).toStdString();
        EXPECT_TRUE(item->enabled);
        item->action();
        // Checking the last recorded action ties each item to its own action, not just to some
        // action.
        EXPECT_EQ(ran.last(), action);
    }
    // Of the turn-on and turn-off flags, only the turn-on flag is set, so Turn Off stays disabled.
    EXPECT_FALSE(gear.item(MainWindowActions::objectName(MainWindowAction::TurnOff))->enabled);
}

// The host comes from the lowercased name, so tunnel "C" gets "c.example". With user "me", that is
// what the server column shows later.
Tunnel makeTunnel(const QString &name)
{
    auto tunnel = std::make_shared<MorvaneController>();
    tunnel->setName(name);
    tunnel->setSsh_host(name.toLower() + QStringLiteral(".example"));
    tunnel->setSsh_user(QStringLiteral("me"));
    return tunnel;
}

// A table over five tunnels, A to E, with the store standing in as a list of its own.
class TableTest : public testing::Test
{
protected:
    // The stored list and the model hold the same controller objects, so changing a stored tunnel
    // reaches the model's rows. The view must be exposed before drag events are sent or row
    // rectangles are read.
    void SetUp() override
    {
        for (const char *name : {"A", "B", "C", "D", "E"})
            stored << makeTunnel(QString::fromLatin1(name));
        model.setTunnels(stored);
        view.setModel(&model);
        // Whole-row extended selection lets several rows be selected and dragged together.
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.resize(400, 300);
        dnd.setTableView(&view);
        view.show();
        ASSERT_TRUE(waitForWindowExposed(&view));
    }

    // Comparing the shown order with the stored order tells a move that was only displayed apart
    // from one that was also written.
    QString shownOrder() const
    {
        QString order;
        for (const Tunnel &tunnel : model.tunnels())
            order += tunnel->name();
        return order;
    }
    QString storedOrder() const
    {
        QString order;
        for (const Tunnel &tunnel : stored)
            order += tunnel->name();
        return order;
    }
    // The rows are sorted because the selection model does not report them in row order.
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex &index : view.selectionModel()->selectedRows())
            rows << index.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The old selection is cleared first, so only the given rows end up selected.
    void select(const QList<int> &rows)
    {
        view.clearSelection();
        for (const int row : rows)
            view.selectionModel()->select(model.index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Drops `data` on the table's viewport at `pos`, as Qt delivers a drag there.
    bool dropAt(QMimeData *data, QPoint pos, Qt::DropAction action)
    {
        // Enter, move and drop are sent in the order Qt delivers them. Both move and copy are
        // offered, and the caller picks which one is requested.
        QDragEnterEvent enter(pos, Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        enter.setDropAction(action);
        QApplication::sendEvent(view.viewport(), &enter);
        QDragMoveEvent move(pos, Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        move.setDropAction(action);
        QApplication::sendEvent(view.viewport(), &move);
        // A refused move means Qt would never deliver the drop, so no drop is sent.
        if (!move.isAccepted())
            return false;
        QDropEvent drop(pos, Qt::MoveAction | Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        drop.setDropAction(action);
        QApplication::sendEvent(view.viewport(), &drop);
        return drop.isAccepted();
    }
    // A point a little inside the top of a row (above its middle), or below the last row.
    QPoint topOfRow(int row) const
    {
        // One pixel below the row's top edge is above its middle, so the view treats the drop as
        // going above that row rather than onto it.
        const QRect rect = view.visualRect(model.index(row, 0));
        return QPoint(rect.center().x(), rect.top() + 1);
    }

    QList<Tunnel> stored;
    int storeCalls = 0;
    TunnelTableModel model;
    QTableView view;
    // It is declared after the model and view, so it is built after them and destroyed before
    // them. The first callback reports how many tunnels are stored. The second counts writes and
    // replaces the stored list.
    RkDnDTableViewDelegate dnd{&model, [this] { return int(stored.size()); },
        [this](const QList<Tunnel> &tunnels) {
            ++storeCalls;
            stored = tunnels;
        }};
};

TEST_F(TableTest, DroppingBelowOrAboveRowsMovesThemSelectsThemAndStoresTheOrder)
{
    struct Row
    {
        QList<int> dragged;
        int dropRow;
        QString order;
        QList<int> selected;
    } rows[] = {
        {{1, 3}, 0, "BDACE", {0, 1}}, {{0, 2}, 4, "BDACE", {2, 3}},
        {{0}, -1, "BCDEA", {4}}, // below the last row: the end
    };
    for (const Row &row : rows) {
        // Fresh tunnels are made for each case, and assigning them to both the store and the model
        // resets the two together.
        model.setTunnels(stored = [&] {
            QList<Tunnel> fresh;
            for (const char *name : {"A", "B", "C", "D", "E"})
                fresh << makeTunnel(QString::fromLatin1(name));
            return fresh;
        }());
        select(row.dragged);
        QModelIndexList indexes;
        for (const int dragged : row.dragged)
            indexes << model.index(dragged, 0);
        // The test owns the drag data, since nothing else deletes it.
        std::unique_ptr<QMimeData> data(model.mimeData(indexes));
        ASSERT_TRUE(data);
        EXPECT_TRUE(data->hasFormat(RkDnDTableViewDelegate::PasteboardType));
        // A gap of −1 means a point near the bottom of the viewport, below the five rows, which is
        // expected to mean the end.
        const QPoint pos = row.dropRow < 0 ? QPoint(10, view.viewport()->height() - 2) : topOfRow(row.dropRow);
        EXPECT_TRUE(dropAt(data.get(), pos, Qt::MoveAction)) << row.dropRow;
        EXPECT_EQ(shownOrder(), row.order);
        EXPECT_EQ(storedOrder(), row.order);
        EXPECT_EQ(selectedRows(), row.selected);
    }
}

// A copy drop onto E's target is expected to move E, not duplicate it. The row count stays 5 and
// the selection follows E to row 1.
TEST_F(TableTest, ACopyDragMovesAndADropOntoARowLandsAboveIt)
{
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(4, 0)}));
    ASSERT_TRUE(data);
    // Onto row 1 (B), as the model hears of a drop onto a row.
    EXPECT_TRUE(model.canDropMimeData(data.get(), Qt::CopyAction, -1, -1, model.index(1, 0)));
    EXPECT_TRUE(model.dropMimeData(data.get(), Qt::CopyAction, -1, -1, model.index(1, 0)));
    EXPECT_EQ(shownOrder(), "AEBCD");
    EXPECT_EQ(storedOrder(), "AEBCD");
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(selectedRows(), QList<int>{1});
}

// The drag data is made while all five rows are shown, so the refusals below come from the
// narrowed rows and not from bad data.
TEST_F(TableTest, NothingIsDraggedOrDroppedWhileASearchNarrowsTheRows)
{
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(0, 0)}));
    ASSERT_TRUE(data);
    // A search shows B and D only.
    model.setTunnels({stored[1], stored[3]});
    EXPECT_EQ(model.mimeData({model.index(0, 0)}), nullptr);
    EXPECT_FALSE(dropAt(data.get(), topOfRow(1), Qt::MoveAction));
    EXPECT_FALSE(model.dropMimeData(data.get(), Qt::MoveAction, 1, 0, {}));
    EXPECT_EQ(shownOrder(), "BD");
    EXPECT_EQ(storedOrder(), "ABCDE");
    EXPECT_EQ(storeCalls, 0);
}

TEST_F(TableTest, TheOrderIsNotStoredWhenTheStoreChangedMeanwhile)
{
    std::unique_ptr<QMimeData> data(model.mimeData({model.index(0, 0)}));
    ASSERT_TRUE(data);
    // After this, the count callback reports 4 while the table has 5 rows. The move is expected to
    // reorder the rows without calling the store writer.
    stored.removeLast(); // the stored list lost a tunnel the table still shows
    dnd.moveObjectsInArrangedObjectsFromIndexes({0}, 5);
    EXPECT_EQ(shownOrder(), "BCDEA");
    EXPECT_EQ(storeCalls, 0);
}

// The bytes have the right format and hold a well-formed CBOR row list, but they did not come from
// this model's mimeData, so they are expected to be refused.
TEST_F(TableTest, DropsFromElsewhereAreRefused)
{
    QMimeData foreign;
    QCborArray rows;
    rows.append(0);
    // The right type and a well-formed row list, but not from this table.
    foreign.setData(RkDnDTableViewDelegate::PasteboardType, QCborValue(rows).toCbor());
    EXPECT_FALSE(model.canDropMimeData(&foreign, Qt::MoveAction, 2, 0, {}));
    EXPECT_FALSE(dropAt(&foreign, topOfRow(2), Qt::MoveAction));

    TunnelTableModel otherModel;
    otherModel.setTunnels(stored);
    // The second table gets an empty store callback. Only the drag data it produces matters here.
    RkDnDTableViewDelegate otherTable(&otherModel, [this] { return int(stored.size()); }, {});
    otherTable.setDraggingEnabled(true);
    std::unique_ptr<QMimeData> fromOther(otherModel.mimeData({otherModel.index(0, 0)}));
    ASSERT_TRUE(fromOther);
    // Data dragged from another model, even with the same tunnels, is expected to be refused, and
    // nothing is moved or stored.
    EXPECT_FALSE(model.dropMimeData(fromOther.get(), Qt::MoveAction, 3, 0, {}));
    EXPECT_EQ(shownOrder(), "ABCDE");
    EXPECT_EQ(storeCalls, 0);
}

TEST_F(TableTest, RowsFollowTheirTunnelsAndFindTunnelById)
{
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // Renaming a shared controller is expected to emit dataChanged for its row, and to refresh the
    // name and server columns.
    stored[2]->setName(QStringLiteral("renamed"));
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last()[0].toModelIndex().row(), 2);
    EXPECT_EQ(model.index(2, TunnelTableModel::NameColumn).data().toString(), "renamed");
    EXPECT_EQ(model.index(2, TunnelTableModel::ServerColumn).data().toString(), "me@c.example:22");

    changed.clear();
    stored[3]->setStatusCode(BraskStatusWaiting);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last()[0].toModelIndex().row(), 3);
    EXPECT_EQ(model.index(3, TunnelTableModel::StatusColumn).data().toString(), "Waiting…");
    changed.clear();
    // Setting the same status again must emit nothing, so unchanged tunnels cause no redraw.
    stored[3]->setStatusCode(BraskStatusWaiting); // nothing changed: no redraw
    EXPECT_TRUE(changed.isEmpty());

    EXPECT_EQ(model.findTunnelById(stored[4]->uid()), stored[4]);
    EXPECT_EQ(model.findTunnelById(QStringLiteral("no such uid")), nullptr);
    // A tunnel the rows do not show is not found, and no longer redraws a row.
    const Tunnel hidden = stored[0];
    model.setTunnels({stored[1], stored[2]});
    EXPECT_EQ(model.findTunnelById(hidden->uid()), nullptr);
    changed.clear();
    hidden->setName(QStringLiteral("elsewhere"));
    EXPECT_TRUE(changed.isEmpty());
}

// The window owns the title field through its parent. Processing events lets any queued reaction
// to the single click run before the check. The minimise is waited for because the window system
// may apply it later.
TEST(ToolBarTitleField, ADoubleClickMinimisesTheWindowASingleClickDoesNothing)
{
    QWidget window;
    auto *title = new ToolBarTitleField(&window);
    title->setText(QStringLiteral("Morvane"));
    (new QVBoxLayout(&window))->addWidget(title);
    window.show();
    ASSERT_TRUE(waitForWindowExposed(&window));
    QTest::mouseClick(title, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.isMinimized());
    QTest::mouseDClick(title, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return window.isMinimized(); }));
}

// Without wrapping, the field is expected to ask for the same size as a plain label with that
// text.
TEST(RkAutoHeightTextField, WrappedTextAsksForTheHeightItNeedsAtItsWidth)
{
    RkAutoHeightTextField field;
    field.setText(QStringLiteral("one line"));
    const QSize unwrapped = field.sizeHint();
    EXPECT_EQ(unwrapped, QLabel(QStringLiteral("one line")).sizeHint());

    field.setWordWrap(true);
    field.setText(QString(QStringLiteral("many words ")).repeated(40));
    // With wrapping, the width hint follows the current width, 300. The height hint is expected to
    // equal heightForWidth at that width.
    field.resize(300, 10);
    const int tall = field.sizeHint().height();
    EXPECT_EQ(field.sizeHint().width(), 300);
    EXPECT_EQ(tall, field.heightForWidth(300));
    // At twice the width the long text needs fewer lines, so the height hint is expected to
    // shrink. Short text should then need less than half the first height.
    field.resize(600, 10);
    EXPECT_LT(field.sizeHint().height(), tall);
    field.setText(QStringLiteral("short"));
    EXPECT_LT(field.sizeHint().height(), tall / 2);
}

} // namespace
