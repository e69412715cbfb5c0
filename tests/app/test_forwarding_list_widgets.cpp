// The forwarding list editor of the tunnel sheet, on its own: adding, removing, duplicating and clearing
// rules with the selection and the table's height after each, the rule editor popover, and the check of
// the rules before the sheet may close, with the notice it shows and the row it points at.
#include "app/sheet/TvForwardingEditorView.h"
#include "app/sheet/TvForwardingListModel.h"
#include "app/sheet/TvOptionalIntegerField.h"
#include "app/sheet/TvSSHForwardingTableCellView.h"
#include "app/sheet/TvSSHForwardingViewController.h"
#include "app/toolkit/TvMenuDescription.h"
#include "app/toolkit/TvPopover.h"
#include "forwarding/BraskPortForwarding.h"
#include "forwarding/MorvaneController.h"
#include "tests/app/OpenAlert.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/WindowWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <optional>

namespace {

using Rule = std::shared_ptr<BraskForwardingModel>;

// Values for one rule, in the order an aggregate initializer fills them: type, enabled, listening
// port, target host, target port. By default a rule is local and enabled with nothing else set, so
// {F::Local, false} is a disabled draft with every other value absent.
struct RuleValues
{
    qint64 type = BraskForwardingModel::Local;
    bool enabled = true;
    std::optional<qint64> port;
    QString host;
    std::optional<qint64> hostport;
};

// Builds a concrete port-forwarding rule, setting port, host and target port only when given. An
// absent value stays unset on the rule rather than becoming 0 or an empty string, which lets the
// validation cases tell "missing" apart from "out of range".
Rule makeRule(const RuleValues &values)
{
    auto rule = std::make_shared<BraskPortForwarding>();
    rule->setType(values.type);
    rule->setEnabled(values.enabled);
    if (values.port)
        rule->setPort(*values.port);
    if (!values.host.isEmpty())
        rule->setHost(values.host);
    if (values.hostport)
        rule->setHostport(*values.hostport);
    return rule;
}

// A local, enabled rule with a port, a host and a target port, so it passes validation. The port
// argument keeps the rules of one test apart, e.g. 1001, 1002 and 1003.
Rule completeRule(qint64 port)
{
    return makeRule({BraskForwardingModel::Local, true, port, QStringLiteral("db"), 5432});
}

class ForwardingList : public testing::Test
{
protected:
    // Registers the tunnel model classes once for the whole suite, before any profile is built.
    static void SetUpTestSuite() { registerTunnelClasses(); }

    // Closes a leftover pop-up and answers every open alert with its first button, so a test that
    // fails midway leaves no modal window to block or confuse the next one.
    void TearDown() override
    {
        if (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        while (TvAlertDialog *alert = openAlert())
            alert->buttons()[0]->click();
    }

    // Builds a new profile holding the given rules and a new window with the forwarding editor in
    // it. Assigning the window pointer destroys the window of an earlier call together with the
    // editor it owns as a child, so loops may call this once per case. It waits until the window
    // is exposed, because checks on cell geometry and scrolling need a shown table.
    TvSSHForwardingViewController *open(const QList<Rule> &rules)
    {
        profile = std::make_shared<BraskSessionController>();
        profile->setForwardings(BraskModel::toModelList(rules));
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        editor = new TvSSHForwardingViewController(profile, window.get());
        layout->addWidget(editor);
        window->resize(520, 400);
        window->show();
        EXPECT_TRUE(waitForWindowExposed(window.get()));
        return editor;
    }

    // The profile's rules are the table's rows, in order.
    QList<Rule> rules() const
    {
        // A mismatch in size or at any row is reported as a failure, but the profile's list is
        // still returned so the caller's own checks run.
        const QList<Rule> held = profile->forwardingRules();
        EXPECT_EQ(held.size(), editor->forwardingArrayController()->rowCount());
        for (int row = 0; row < held.size(); ++row)
            EXPECT_EQ(held[row], editor->forwardingArrayController()->ruleAt(row)) << row;
        return held;
    }

    // Yields the rule editor only while the controller's popover exists, is visible and holds an
    // editor view. Otherwise it returns null, which the tests use to tell that no editor opened.
    TvForwardingEditorView *openEditorView() const
    {
        TvPopover *popover = editor->portForwardingPopover();
        return popover && popover->isVisible() ? qobject_cast<TvForwardingEditorView *>(popover->contentWidget())
                                               : nullptr;
    }

    // Closes pop-ups until none is active, then lets queued events run so each close has taken
    // effect before the next step.
    void closePopovers()
    {
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        QCoreApplication::processEvents();
    }

    // Runs a menu entry through the actions menu description, as a user would, so the entry must
    // exist and be enabled. A failed assertion returns from this helper only, and the caller goes
    // on.
    void runMenuItem(const char *name)
    {
        const TvMenuDescription menu = editor->actionsMenu();
        const TvMenuItemDescription *item = menu.item(QString::fromLatin1(name));
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(item->enabled) << name;
        item->action();
    }

    std::shared_ptr<BraskSessionController> profile;
    std::unique_ptr<QWidget> window;
    TvSSHForwardingViewController *editor = nullptr;
};

// Three rules give a table 72 pixels high, 24 per row. Each step below checks the height again: 96
// for four rules and 120 for five.
TEST_F(ForwardingList, AddDuplicateRemoveClearKeepSelectionAndHeight)
{
    const Rule a = completeRule(1001), b = completeRule(1002), c = completeRule(1003);
    open({a, b, c});
    EXPECT_EQ(editor->tableViewHeight(), 72);

    // After B: between B and C, selected, its editor open on it.
    editor->forwardingTableView()->selectRow(1);
    // With row 1 selected, the new rule goes in at row 2 and pushes C to row 3.
    editor->addForwardingAfter();
    QList<Rule> now = rules();
    ASSERT_EQ(now.size(), 4);
    EXPECT_EQ(now[0], a);
    EXPECT_EQ(now[1], b);
    EXPECT_EQ(now[3], c);
    const Rule added = now[2];
    // The new rule is a concrete port forwarding, local and enabled, with its listening port left
    // unset rather than 0.
    EXPECT_NE(std::dynamic_pointer_cast<BraskPortForwarding>(added), nullptr);
    EXPECT_EQ(added->type(), BraskForwardingModel::Local);
    EXPECT_TRUE(added->enabled());
    EXPECT_FALSE(added->hasValue(QStringLiteral("port")));
    EXPECT_EQ(editor->selectedRow(), 2);
    EXPECT_EQ(editor->tableViewHeight(), 96);
    ASSERT_NE(openEditorView(), nullptr);
    EXPECT_EQ(openEditorView()->rule(), added);
    // The editor popover points at the cell of the new row.
    EXPECT_EQ(editor->portForwardingPopover()->anchor(), editor->cellAt(2));
    closePopovers();

    // Duplicating C: a copy of every value right after it, selected, no editor.
    editor->forwardingTableView()->selectRow(3);
    // These are changed after selecting and before duplicating, so the copy must carry the bind
    // address and the disabled state too. isEqual compares values, while the pointer check before
    // it shows the copy is a separate object.
    c->setBind_address(QStringLiteral("0.0.0.0"));
    c->setEnabled(false);
    runMenuItem("duplicateForwardingItem");
    now = rules();
    ASSERT_EQ(now.size(), 5);
    EXPECT_EQ(now[3], c);
    EXPECT_NE(now[4], c);
    EXPECT_TRUE(now[4]->isEqual(*c));
    EXPECT_NE(std::dynamic_pointer_cast<BraskPortForwarding>(now[4]), nullptr);
    EXPECT_EQ(editor->selectedRow(), 4);
    EXPECT_EQ(editor->tableViewHeight(), 120);
    EXPECT_EQ(openEditorView(), nullptr);

    // Removing the selected copy; the row before it is selected then.
    editor->deleteForwarding();
    now = rules();
    ASSERT_EQ(now.size(), 4);
    EXPECT_EQ(now[3], c);
    // Row 4 was selected; after its removal the selection moves back to row 3, which is C.
    EXPECT_EQ(editor->selectedRow(), 3);
    EXPECT_EQ(editor->tableViewHeight(), 96);
    // Removing B from the middle.
    editor->forwardingTableView()->selectRow(1);
    // The added rule moves up from row 2 to row 1 and stays selected there.
    editor->deleteForwarding();
    now = rules();
    ASSERT_EQ(now.size(), 3);
    EXPECT_EQ(now[0], a);
    EXPECT_EQ(now[1], added);
    EXPECT_EQ(now[2], c);
    EXPECT_EQ(editor->selectedRow(), 1);
    EXPECT_EQ(editor->tableViewHeight(), 72);

    // Clearing empties the list yet keeps the forwardings value on the profile. Unlike removing
    // the last rule by itself, it raises no alert.
    runMenuItem("clearAllForwardingItem");
    EXPECT_TRUE(rules().isEmpty());
    EXPECT_TRUE(profile->hasValue(QStringLiteral("forwardings")));
    EXPECT_EQ(editor->selectedRow(), -1);
    EXPECT_EQ(editor->tableViewHeight(), 0);
    EXPECT_EQ(openAlert(), nullptr);

    // Nothing selected: the new rule goes last.
    editor->addForwardingAfter();
    closePopovers();
    editor->addForwardingAfter();
    closePopovers();
    // The two additions before this each followed the selection the previous one made. With the
    // selection cleared, the third goes to the end, row 2 of three, and its editor opens on it.
    editor->forwardingTableView()->clearSelection();
    editor->addForwardingAfter();
    EXPECT_EQ(rules().size(), 3);
    EXPECT_EQ(editor->selectedRow(), 2);
    EXPECT_EQ(openEditorView()->rule(), rules()[2]);
}

// Each rule adds a 24-pixel row up to eight rows, or 192 pixels. Past that the height stays at 192
// and the vertical scroll bar gets a range, e.g. for nine or twelve rules.
TEST_F(ForwardingList, HeightIsARowPerRuleUpToEightRows)
{
    const struct
    {
        int rules;
        int height;
    } rows[] = {{0, 0}, {1, 24}, {3, 72}, {8, 192}, {9, 192}, {12, 192}};
    for (const auto &row : rows) {
        QList<Rule> list;
        for (int i = 0; i < row.rules; ++i)
            list << completeRule(2000 + i);
        open(list);
        EXPECT_EQ(editor->tableViewHeight(), row.height) << row.rules;
        // A positive scroll maximum means some rows lie outside the view, which should happen only
        // above eight rules.
        EXPECT_EQ(editor->forwardingTableView()->verticalScrollBar()->maximum() > 0, row.rules > 8) << row.rules;
    }
}

// Removing the sole rule is refused with a one-button warning parented to the editor's window. The
// wait is needed because the alert may appear only after the call returns.
TEST_F(ForwardingList, TheLastRuleIsNeverRemoved)
{
    const Rule only = completeRule(3001);
    open({only});
    editor->forwardingTableView()->selectRow(0);
    editor->deleteForwarding();
    ASSERT_TRUE(waitUntil([] { return openAlert() != nullptr; }));
    TvAlertDialog *alert = openAlert();
    EXPECT_EQ(alert->alert().messageText, "Could not remove port forwarding");
    EXPECT_EQ(alert->alert().informativeText,
        "There must be at least one port forwarding configured and enabled for the tunnel.");
    EXPECT_EQ(alert->alert().style, TvAlert::Style::Warning);
    EXPECT_EQ(alert->alert().buttons.size(), 1);
    EXPECT_EQ(alert->parentWidget(), window.get());
    alert->buttons()[0]->click();
    ASSERT_EQ(rules().size(), 1);
    EXPECT_EQ(rules()[0], only);

    // With two, one goes.
    const Rule second = completeRule(3002);
    // A fresh profile with two rules: removing row 0 leaves the second rule alone, and the table
    // shrinks to one 24-pixel row.
    open({only, second});
    editor->forwardingTableView()->selectRow(0);
    editor->deleteForwarding();
    EXPECT_EQ(openAlert(), nullptr);
    ASSERT_EQ(rules().size(), 1);
    EXPECT_EQ(rules()[0], second);
    EXPECT_EQ(editor->tableViewHeight(), 24);
}

// Each case builds its own rules and checks what validateAllFields reports. With no enabled rule
// it shows an alert. Otherwise it shows a popover at the missing or bad value of the first
// incomplete enabled row, and that row becomes the selected one.
TEST_F(ForwardingList, ValidationPointsAtTheFirstIncompleteEnabledRule)
{
    using F = BraskForwardingModel;
    const RuleValues complete{F::Local, true, 8080, "db", 5432};
    // A named null for the alert column, used in cases where no alert should appear.
    const char *noAlert = nullptr;
    const struct
    {
        const char *what;
        QList<RuleValues> rules;
        bool passes;
        const char *alert; // the alert's message when there is no enabled rule
        int row; // the row pointed at
        const char *box;
        const char *message;
    } rows[] = {
        {"no rule", {}, false, "No configured port forwarding", -1, nullptr, nullptr},
        {"only disabled rules", {{F::Local, false}, {F::Dynamic, false, 1080}}, false, "No configured port forwarding",
            -1, nullptr, nullptr},
        {"missing port", {{F::Local, true, std::nullopt, "db", 5432}}, false, noAlert, 0, "portInvalidIndicatorBox",
            "The listening port is required."},
        {"missing host", {{F::Local, true, 8080, "", 5432}}, false, noAlert, 0, "hostInvalidIndicatorBox",
            "The target host is required."},
        {"missing target port", {{F::Remote, true, 8080, "db"}}, false, noAlert, 0, "hostPortInvalidIndicatorBox",
            "The target port is required."},
        {"port out of range", {complete, {F::Local, true, 0, "db", 5432}}, false, noAlert, 1, "portInvalidIndicatorBox",
            "The listening port must be a number from 1 to 65535."},
        {"port above the range", {{F::Dynamic, true, 65536}}, false, noAlert, 0, "portInvalidIndicatorBox",
            "The listening port must be a number from 1 to 65535."},
        {"target port out of range", {{F::Local, true, 8080, "db", 70000}}, false, noAlert, 0,
            "hostPortInvalidIndicatorBox", "The target port must be a number from 1 to 65535."},
        {"remote port 0 is the server's choice", {{F::Remote, true, 0, "db", 80}}, true, noAlert, -1, nullptr, nullptr},
        {"disabled draft and a complete rule", {{F::Local, false}, complete}, true, noAlert, -1, nullptr, nullptr},
        {"dynamic needs a port only", {{F::Dynamic, true, 1080}}, true, noAlert, -1, nullptr, nullptr},
        {"only the first incomplete rule", {complete, {F::Local, true, 8080, "", 1}, {F::Local, true}}, false, noAlert,
            1, "hostInvalidIndicatorBox", "The target host is required."},
    };
    for (const auto &row : rows) {
        QList<Rule> list;
        for (const RuleValues &values : row.rules)
            list << makeRule(values);
        open(list);
        // In the table, every passing case expects neither alert nor popover, as the branches
        // below check.
        EXPECT_EQ(editor->validateAllFields(), row.passes) << row.what;
        // The alert is dismissed here so the next case starts with no alert open.
        if (row.alert) {
            ASSERT_TRUE(waitUntil([] { return openAlert() != nullptr; })) << row.what;
            EXPECT_EQ(openAlert()->alert().messageText, QString::fromLatin1(row.alert)) << row.what;
            EXPECT_EQ(openAlert()->alert().informativeText,
                "There must be at least one port forwarding configured and enabled for the tunnel.");
            openAlert()->buttons()[0]->click();
        } else {
            EXPECT_EQ(openAlert(), nullptr) << row.what;
        }
        TvPopover *popover = editor->fieldInvalidPopover();
        if (row.box) {
            ASSERT_NE(popover, nullptr) << row.what;
            EXPECT_TRUE(popover->isVisible()) << row.what;
            auto *title = popover->findChild<QLabel *>(QStringLiteral("fieldInvalidTitle"));
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(title->text(), QString::fromLatin1(row.message)) << row.what;
            // The popover is anchored at the marker label named by the box column, in the cell of
            // the expected row, and that marker is shown.
            EXPECT_EQ(popover->anchor(), editor->cellAt(row.row)->findChild<QLabel *>(row.box)) << row.what;
            EXPECT_FALSE(popover->anchor()->isHidden()) << row.what;
            EXPECT_EQ(editor->selectedRow(), row.row) << row.what;
            closePopovers();
        } else {
            EXPECT_EQ(popover, nullptr) << row.what;
        }
        // Checking changes no rule.
        ASSERT_EQ(rules().size(), row.rules.size());
    }
}

// Twelve rules overflow the eight visible rows. The rule at row 10 has its host cleared and lies
// below the view while row 0 is selected.
TEST_F(ForwardingList, AnIncompleteRuleScrolledOutOfViewIsBroughtIntoView)
{
    QList<Rule> list;
    for (int i = 0; i < 12; ++i)
        list << completeRule(4000 + i);
    // An empty QVariant leaves row 10 with no usable host, so it is the first incomplete enabled
    // rule.
    list[10]->setValue(QStringLiteral("host"), QVariant());
    open(list);
    editor->forwardingTableView()->selectRow(0);
    EXPECT_FALSE(editor->validateAllFields());
    ASSERT_NE(editor->fieldInvalidPopover(), nullptr);
    QWidget *box = editor->cellAt(10)->hostInvalidIndicatorBox();
    EXPECT_EQ(editor->fieldInvalidPopover()->anchor(), box);
    EXPECT_EQ(editor->selectedRow(), 10);
    QWidget *viewport = editor->forwardingTableView()->viewport();
    // Waits for the marker to become visible, since scrolling to the row may settle only after the
    // call. Its rectangle in viewport coordinates must then lie wholly inside the viewport.
    ASSERT_TRUE(waitUntil([&] { return box->isVisible(); }));
    const QRect boxInViewport(box->mapTo(viewport, QPoint(0, 0)), box->size());
    EXPECT_TRUE(viewport->rect().contains(boxInViewport)) << boxInViewport.y();
}

TEST_F(ForwardingList, RowsShowTheirRuleAndMarkWhatIsMissing)
{
    // A remote rule with port 0, no host and no target port. Port 0 is allowed for a remote rule,
    // so only the host and target-port marks show.
    const Rule rule = makeRule({BraskForwardingModel::Remote, true, 0, "", std::nullopt});
    open({rule});
    TvSSHForwardingTableCellView *cell = editor->cellAt(0);
    EXPECT_EQ(cell->findChild<QLabel *>(QStringLiteral("typeLabel"))->text(), "Remote");
    EXPECT_TRUE(cell->portInvalidIndicatorBox()->isHidden());
    EXPECT_FALSE(cell->hostInvalidIndicatorBox()->isHidden());
    EXPECT_EQ(cell->hostInvalidIndicatorBox()->toolTip(), "The target host is required.");
    EXPECT_FALSE(cell->hostPortInvalidIndicatorBox()->isHidden());

    // Setting values on the rule updates the row with no call on the cell. The target is then
    // shown as host and port joined by a colon.
    rule->setHost(QStringLiteral("web"));
    rule->setHostport(80);
    EXPECT_TRUE(cell->hostInvalidIndicatorBox()->isHidden());
    EXPECT_TRUE(cell->hostPortInvalidIndicatorBox()->isHidden());
    EXPECT_EQ(cell->findChild<QLabel *>(QStringLiteral("targetLabel"))->text(), "web:80");
    // As a local rule, port 0 is out of range.
    rule->setType(BraskForwardingModel::Local);
    EXPECT_FALSE(cell->portInvalidIndicatorBox()->isHidden());
    EXPECT_EQ(cell->portInvalidIndicatorBox()->toolTip(), "The listening port must be a number from 1 to 65535.");
    // A switched-off rule carries no marks; the box in the row switches it.
    cell->findChild<QCheckBox *>(QStringLiteral("enabled"))->click();
    // Clicking the row's check box writes the disabled state to the rule, and the port mark shown
    // just before disappears.
    EXPECT_FALSE(rule->enabled());
    EXPECT_TRUE(cell->portInvalidIndicatorBox()->isHidden());
    // A dynamic rule has no target.
    rule->setType(BraskForwardingModel::Dynamic);
    // A dynamic rule hides the target label. The check after this reads the row's text through the
    // list model's accessible text role at row 0, expected as shown for this dynamic rule with
    // port 0.
    EXPECT_TRUE(cell->findChild<QLabel *>(QStringLiteral("targetLabel"))->isHidden());
    // The summary is the row's accessible text.
    EXPECT_EQ(editor->forwardingArrayController()->index(0, 0).data(Qt::AccessibleTextRole).toString(), "D 0");
}

// The edit button shows while the pointer is over a row and hides when it leaves. A click on it,
// or a double click on the row, selects that row and opens its editor.
TEST_F(ForwardingList, EditButtonShowsOnHoverAndOpensTheEditorForItsRow)
{
    open({completeRule(5001), completeRule(5002)});
    TvSSHForwardingTableCellView *cell = editor->cellAt(1);
    EXPECT_TRUE(cell->editButton()->isHidden());
    // Local position (5, 5) inside the cell, with the matching global position, so the pointer
    // really is over it.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), cell->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(cell, &enter);
    EXPECT_FALSE(cell->editButton()->isHidden());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(cell, &leave);
    EXPECT_TRUE(cell->editButton()->isHidden());
    // Entered through a pop-up of its own while the pointer is elsewhere: no button.
    QEnterEvent throughPopup(QPointF(5, 5), QPointF(5, 5), cell->mapToGlobal(QPointF(5, 400)));
    // Same local position, but the global one is 400 pixels down, outside the row. The cell is
    // expected to go by where the pointer really is and keep the button hidden.
    QApplication::sendEvent(cell, &throughPopup);
    EXPECT_TRUE(cell->editButton()->isHidden());

    // The button is shown again before it is clicked. Row 0 is selected first, so the click must
    // move the selection to the button's row.
    QApplication::sendEvent(cell, &enter);
    editor->forwardingTableView()->selectRow(0);
    cell->editButton()->click();
    EXPECT_EQ(editor->selectedRow(), 1);
    ASSERT_NE(openEditorView(), nullptr);
    EXPECT_EQ(openEditorView()->rule(), rules()[1]);
    // The pop-up held the pointer, which has gone elsewhere meanwhile: once it closes, the row has no button.
    QCursor::setPos(window->mapToGlobal(QPoint(-50, -50)));
    // The real cursor was moved outside the window just before this, so when the popover closes
    // the cell finds no pointer over it.
    closePopovers();
    EXPECT_TRUE(cell->editButton()->isHidden());

    // A double click on a row opens its editor too.
    QTest::mouseDClick(editor->cellAt(0), Qt::LeftButton, {}, QPoint(120, 10));
    // Point (120, 10) lies inside row 0's cell; the double click there selects row 0 and opens its
    // editor.
    EXPECT_EQ(editor->selectedRow(), 0);
    ASSERT_NE(openEditorView(), nullptr);
    EXPECT_EQ(openEditorView()->rule(), rules()[0]);
}

TEST_F(ForwardingList, EditorFieldsFollowTheTypeAndRefusePortsOutOfRange)
{
    const Rule rule = makeRule({BraskForwardingModel::Local, true, 8080, "db", 5432});
    open({rule});
    // Opens the editor for the sole rule through the double-click handler, without a mouse event.
    editor->doubleClickedPortForwarding();
    TvForwardingEditorView *view = openEditorView();
    ASSERT_NE(view, nullptr);
    // Typed over the selection, so the field never passes through empty.
    auto replace = [](QLineEdit *field, const QString &text) {
        field->setFocus();
        field->selectAll();
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
    };
    auto *message = view->findChild<QLabel *>(QStringLiteral("ruleFieldInvalidMessage"));
    ASSERT_NE(message, nullptr);

    const struct
    {
        qint64 type;
        const char *field;
        const char *typed;
        bool accepted;
        const char *message;
    } rows[] = {
        {BraskForwardingModel::Local, "port", "0", false, "The listening port must be a number from 1 to 65535."},
        {BraskForwardingModel::Local, "port", "65536", false, "The listening port must be a number from 1 to 65535."},
        {BraskForwardingModel::Local, "port", "65535", true, ""},
        {BraskForwardingModel::Remote, "port", "0", true, ""},
        {BraskForwardingModel::Dynamic, "port", "1080", true, ""},
        {BraskForwardingModel::Local, "hostport", "0", false, "The target port must be a number from 1 to 65535."},
        {BraskForwardingModel::Local, "hostport", "443", true, ""},
    };
    // The rows run in order on one editor. Each first switches the type through the combo box's
    // activated signal, then replaces the named field's text, then checks acceptance, the message
    // below the fields and the value on the rule.
    for (const auto &row : rows) {
        Q_EMIT view->typeChoice()->activated(view->typeChoice()->findData(row.type));
        ASSERT_EQ(rule->type(), row.type);
        auto *field = view->findChild<TvOptionalIntegerField *>(QString::fromLatin1(row.field));
        replace(field, QString::fromLatin1(row.typed));
        EXPECT_EQ(field->isAcceptable(), row.accepted) << row.typed;
        EXPECT_EQ(message->text(), QString::fromLatin1(row.message)) << row.typed;
        EXPECT_EQ(message->isHidden(), row.accepted) << row.typed;
        // Keys arrive one at a time, so for 65536 the prefixes 6, 65, 655 and 6553 are all in
        // range before the last key is refused.
        if (row.accepted)
            EXPECT_EQ(rule->integerValue(QString::fromLatin1(row.field)), QString::fromLatin1(row.typed).toLongLong());
        else // The rule never holds the refused number (only the last acceptable one typed on the way).
            EXPECT_NE(rule->integerValue(QString::fromLatin1(row.field)), QString::fromLatin1(row.typed).toLongLong());
    }

    // A dynamic rule shows no target; a port emptied is unset.
    Q_EMIT view->typeChoice()->activated(view->typeChoice()->findData(BraskForwardingModel::Dynamic));
    // Dynamic hides both target fields, and an emptied port removes the value instead of storing
    // 0.
    EXPECT_TRUE(view->hostField()->isHidden());
    EXPECT_TRUE(view->hostPortField()->isHidden());
    replace(view->portField(), QString());
    EXPECT_FALSE(rule->hasValue(QStringLiteral("port")));
    // "0" refused for a local rule becomes the value once the rule is remote.
    Q_EMIT view->typeChoice()->activated(view->typeChoice()->findData(BraskForwardingModel::Local));
    // Back on local, typing 0 is refused and the port stays unset. Switching to remote then
    // applies the 0 still in the field and hides the message.
    EXPECT_FALSE(view->hostField()->isHidden());
    replace(view->portField(), QStringLiteral("0"));
    EXPECT_FALSE(rule->hasValue(QStringLiteral("port")));
    Q_EMIT view->typeChoice()->activated(view->typeChoice()->findData(BraskForwardingModel::Remote));
    EXPECT_EQ(rule->value(QStringLiteral("port")), QVariant(qint64(0)));
    EXPECT_TRUE(message->isHidden());

    // Host and listening address.
    replace(view->hostField(), QStringLiteral("intranet"));
    EXPECT_EQ(rule->host(), "intranet");
    // Emptying the host removes it from the rule rather than storing an empty string.
    replace(view->hostField(), QString());
    EXPECT_FALSE(rule->hasValue(QStringLiteral("host")));
    QComboBox *bind = view->bindAddressChoice();
    // A remote rule offers exactly three listening addresses, the first empty. A local rule's list
    // must include at least the seven shown.
    EXPECT_EQ(TvForwardingEditorView::bindAddressChoices(BraskForwardingModel::Remote),
        (QStringList{QString(), "localhost", "*"}));
    for (const char *address : {"", "localhost", "127.0.0.1", "::1", "*", "0.0.0.0", "::"})
        EXPECT_TRUE(TvForwardingEditorView::bindAddressChoices(BraskForwardingModel::Local).contains(address))
            << address;
    // Picking from the list, typing over the editable text and erasing it each write straight to
    // the rule; erasing removes the bind address.
    Q_EMIT bind->activated(bind->findText(QStringLiteral("*")));
    EXPECT_EQ(rule->bind_address(), "*");
    bind->lineEdit()->selectAll();
    QTest::keyClicks(bind->lineEdit(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(rule->bind_address(), "10.0.0.5");
    bind->lineEdit()->selectAll();
    QTest::keyClick(bind->lineEdit(), Qt::Key_Backspace);
    EXPECT_FALSE(rule->hasValue(QStringLiteral("bind_address")));
    // The editor's own enabled check box also switches the rule off.
    view->findChild<QCheckBox *>(QStringLiteral("enabled"))->click();
    EXPECT_FALSE(rule->enabled());
}

} // namespace
