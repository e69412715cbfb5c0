/*
 * Shows the session's forwarding rules as a one-column table in which each row holds a
 * TvSSHForwardingTableCellView, with add, remove and an actions menu above it. Every change to the
 * list goes through TvForwardingListModel. The controller builds cells when that model inserts
 * rows or resets and sizes the table to at most visibleRows rows. Editing opens one popover at a
 * time, anchored at the row's cell. validateAllFields checks enabled rules in order and points an
 * invalid-field popover at the first problem, or alerts when no rule is enabled.
 */
#include "app/sheet/TvSSHForwardingViewController.h"

#include "app/sheet/TvForwardingEditorView.h"
#include "app/sheet/TvForwardingListModel.h"
#include "app/sheet/TvForwardingRuleCheck.h"
#include "app/sheet/TvSSHForwardingTableCellView.h"
#include "app/toolkit/TvBarButton.h"
#include "app/toolkit/TvFieldInvalidPopover.h"
#include "app/toolkit/TvMenuDescription.h"
#include "app/toolkit/TvPopover.h"
#include "app/toolkit/TvSheetAlertRunner.h"
#include "forwarding/BraskPortForwarding.h"
#include "session/BraskSessionController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

TvSSHForwardingViewController::TvSSHForwardingViewController(
    std::shared_ptr<BraskSessionController> profile, QWidget *parent)
    : QWidget(parent), m_sessionController(std::move(profile))
{
    setObjectName(QStringLiteral("forwardingView"));
    // The list model is a child of this widget and is deleted with it.
    m_rules = new TvForwardingListModel(m_sessionController.get(), this);

    auto *title = new QLabel(tr("Port forwarding:"), this);
    m_addButton
        = TvBarButton(QStringLiteral("addForwardingButton"), QStringLiteral("+"), tr("Add a port forwarding"), this);
    m_removeButton = TvBarButton(
        QStringLiteral("removeForwardingButton"), QStringLiteral("−"), tr("Remove the selected port forwarding"), this);
    m_actionsButton = TvBarButton(QStringLiteral("forwardingActionsButton"), QStringLiteral("…"), tr("More"), this);
    m_actionsButton->setPopupMode(QToolButton::InstantPopup);
    auto *actions = new QMenu(m_actionsButton);
    // Rebuilt each time it opens, so Duplicate and Clear All reflect the current selection and row
    // count.
    connect(actions, &QMenu::aboutToShow, this, [this, actions] { TvFillMenu(*actions, actionsMenu()); });
    m_actionsButton->setMenu(actions);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("forwardingTableView"));
    m_table->setModel(m_rules);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rules are edited only in the popover, never in place.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    // A fixed row height keeps updateTableViewHeight's arithmetic exact.
    m_table->verticalHeader()->setMinimumSectionSize(rowHeight);
    m_table->verticalHeader()->setDefaultSectionSize(rowHeight);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setShowGrid(false);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setAlternatingRowColors(true);
    // Only the new rows need cells; the callers that insert set the table height themselves.
    connect(m_rules, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            makeCell(row);
    });
    // After a reset every row gets a new cell and the height is recomputed here, since the row
    // count may have changed outside this view.
    connect(m_rules, &QAbstractItemModel::modelReset, this, [this] {
        for (int row = 0; row < m_rules->rowCount(); ++row)
            makeCell(row);
        updateTableViewHeight();
    });
    // Rows that already exist before the signals are connected get their cells here.
    for (int row = 0; row < m_rules->rowCount(); ++row)
        makeCell(row);
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        selectRow(index.row());
        doubleClickedPortForwarding();
    });
    // Remove is enabled only while a row is selected; deleteForwarding still refuses to remove the
    // last rule.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this] { m_removeButton->setEnabled(selectedRow() >= 0); });
    m_removeButton->setEnabled(false);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(0, 0, 0, 0);
    bar->addWidget(title);
    bar->addStretch(1);
    bar->addWidget(m_addButton);
    bar->addWidget(m_removeButton);
    bar->addWidget(m_actionsButton);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(bar);
    layout->addWidget(m_table);
    updateTableViewHeight();
    // Opens with the first rule selected, so Remove and Duplicate have a target.
    if (m_rules->rowCount() > 0)
        selectRow(0);
}

int TvSSHForwardingViewController::selectedRow() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    // With single selection there is at most one row; -1 means none.
    return rows.isEmpty() ? -1 : rows.first().row();
}

TvSSHForwardingTableCellView *TvSSHForwardingViewController::cellAt(int row) const
{
    // Null when the row has no cell or its index widget is of another type.
    return qobject_cast<TvSSHForwardingTableCellView *>(m_table->indexWidget(m_rules->index(row, 0)));
}

int TvSSHForwardingViewController::tableViewHeight() const
{
    return m_table->height();
}

void TvSSHForwardingViewController::makeCell(int row)
{
    // The cell has no parent until setIndexWidget hands it to the table.
    auto *cell = new TvSSHForwardingTableCellView(m_rules->ruleAt(row));
    connect(
        cell, &TvSSHForwardingTableCellView::editRequested, this, &TvSSHForwardingViewController::editPortForwarding);
    // Cells signal themselves rather than a row, and the row is looked up on each signal, so the
    // handlers stay right after rows are inserted or removed above them.
    connect(cell, &TvSSHForwardingTableCellView::pressed, this,
        [this](TvSSHForwardingTableCellView *pressed) { selectRow(m_rules->rowOf(pressed->rule().get())); });
    connect(cell, &TvSSHForwardingTableCellView::doubleClicked, this, [this](TvSSHForwardingTableCellView *clicked) {
        selectRow(m_rules->rowOf(clicked->rule().get()));
        doubleClickedPortForwarding();
    });
    m_table->setIndexWidget(m_rules->index(row, 0), cell);
}

void TvSSHForwardingViewController::updateTableViewHeight()
{
    // Two rules make the table 2 * rowHeight high and no rules make it 0; past visibleRows rules
    // it stops growing and scrolls.
    m_table->setFixedHeight(rowHeight * std::min(m_rules->rowCount(), visibleRows));
}

void TvSSHForwardingViewController::selectRow(int row)
{
    // Any out-of-range row, -1 included, clears the selection instead.
    if (row < 0 || row >= m_rules->rowCount()) {
        m_table->clearSelection();
        return;
    }
    const QModelIndex index = m_rules->index(row, 0);
    // Moves both the current index and the selection, so keyboard navigation continues from this
    // row.
    m_table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    m_table->scrollTo(index);
}

void TvSSHForwardingViewController::addForwardingAfter()
{
    const int selected = selectedRow();
    // With row 1 of 3 selected, the new rule becomes row 2; with nothing selected, it goes at the
    // end.
    const int row = selected >= 0 ? selected + 1 : m_rules->rowCount();
    m_rules->insertRule(row, std::make_shared<BraskPortForwarding>());
    selectRow(row);
    updateTableViewHeight();
    // The new, empty rule opens in the editor at once.
    doubleClickedPortForwarding();
}

void TvSSHForwardingViewController::deleteForwarding()
{
    // The last remaining rule is never removed here, since a tunnel needs at least one, as the
    // alert's informative text says.
    if (m_rules->rowCount() <= 1) {
        showAlert(tr("Could not remove port forwarding"));
        return;
    }
    const int row = selectedRow();
    if (row < 0)
        return;
    m_rules->removeRuleAt(row);
    updateTableViewHeight();
    // Selects the row that took the removed one's place, or the new last row: removing row 2 of 3
    // selects row 1.
    selectRow(std::min(row, m_rules->rowCount() - 1));
}

void TvSSHForwardingViewController::duplicateForwarding(const std::shared_ptr<BraskForwardingModel> &rule)
{
    // The rule was captured when the menu opened, so its row is looked up again; a rule no longer
    // in the list is ignored.
    const int row = rule ? m_rules->rowOf(rule.get()) : -1;
    if (row < 0)
        return;
    selectRow(row);
    auto copy = rule->copyAs<BraskForwardingModel>();
    // A failed copy leaves the list unchanged.
    if (!copy)
        return;
    m_rules->insertRule(row + 1, copy);
    selectRow(row + 1);
    updateTableViewHeight();
}

void TvSSHForwardingViewController::clearAllForwarding()
{
    m_rules->removeAll();
    updateTableViewHeight();
}

void TvSSHForwardingViewController::editPortForwarding(TvSSHForwardingTableCellView *sender)
{
    // A cell whose rule is no longer in the list opens nothing.
    const int row = sender ? m_rules->rowOf(sender->rule().get()) : -1;
    if (row < 0)
        return;
    selectRow(row);
    m_table->setFocus(Qt::OtherFocusReason);
    openEditor(row, sender);
}

void TvSSHForwardingViewController::doubleClickedPortForwarding()
{
    const int row = selectedRow();
    if (row >= 0)
        openEditor(row, cellAt(row));
}

void TvSSHForwardingViewController::openEditor(int row, QWidget *anchor)
{
    // Only one editor at a time: a previous one is closed first.
    if (m_portForwardingPopover)
        m_portForwardingPopover->close();
    // Anchored at the row's cell, or at the table when the row has no cell.
    auto *popover = new TvPopover(anchor ? anchor : m_table, new TvForwardingEditorView(m_rules->ruleAt(row)));
    popover->setObjectName(QStringLiteral("portForwardingPopover"));
    // When the editor closes, every cell checks the pointer again, since the pop-up held it and no
    // leave event reached the row.
    connect(popover, &TvPopover::closed, this, [this] {
        for (int row = 0; row < m_rules->rowCount(); ++row)
            if (TvSSHForwardingTableCellView *cell = cellAt(row))
                cell->followPointer();
    });
    m_portForwardingPopover = popover;
    popover->popUp();
}

bool TvSSHForwardingViewController::validateAllFields()
{
    bool anyEnabled = false;
    for (int row = 0; row < m_rules->rowCount(); ++row) {
        const std::shared_ptr<BraskForwardingModel> rule = m_rules->ruleAt(row);
        // Disabled rules are skipped whatever they hold, and they do not count towards anyEnabled.
        if (!rule->enabled())
            continue;
        if (const auto problem = TvForwardingRuleCheck::firstProblem(*rule)) {
            // The row may be scrolled away: bring it into view first, so its marker has a place to point from.
            selectRow(row);
            showFieldInvalidPopoverAtRow(row, cellAt(row)->indicatorFor(problem->field));
            return false;
        }
        anyEnabled = true;
    }
    if (!anyEnabled) {
        // An empty list and a list of disabled rules give the same alert.
        showAlert(tr("No configured port forwarding"));
        return false;
    }
    return true;
}

void TvSSHForwardingViewController::showFieldInvalidPopoverAtRow(int row, QWidget *box)
{
    selectRow(row);
    m_table->setFocus(Qt::OtherFocusReason);
    // One invalid-field pop-up at a time.
    if (m_fieldInvalidPopover)
        m_fieldInvalidPopover->close();
    // The marker's tool tip, set by the cell's refresh, becomes the pop-up's text.
    m_fieldInvalidPopover = TvShowFieldInvalidPopover(box, box->toolTip());
}

void TvSSHForwardingViewController::showAlert(const QString &message)
{
    TvAlert alert;
    alert.style = TvAlert::Style::Warning;
    alert.messageText = message;
    alert.informativeText = tr("There must be at least one port forwarding configured and enabled for the tunnel.");
    alert.buttons = {tr("OK")};
    alert.cancelButton = 0;
    // Runs as a sheet on this window with no completion action; the single OK button is also the
    // cancel button.
    TvSheetAlertRunner(window()).beginSheet(alert, {});
}

TvMenuDescription TvSSHForwardingViewController::actionsMenu()
{
    TvMenuDescription menu;
    menu.objectName = QStringLiteral("forwardingActionsMenu");
    // selectedRow() is -1 with nothing selected; Duplicate is enabled only when a rule is found
    // for the selection.
    const std::shared_ptr<BraskForwardingModel> selected = m_rules->ruleAt(selectedRow());
    TvMenuItemDescription duplicate;
    duplicate.title = tr("Duplicate");
    duplicate.objectName = QStringLiteral("duplicateForwardingItem");
    duplicate.enabled = selected != nullptr;
    // The rule is captured, not its row, so the action acts on the rule that was selected when the
    // menu opened.
    duplicate.action = [this, selected] { duplicateForwarding(selected); };
    TvMenuItemDescription clear;
    clear.title = tr("Clear All");
    clear.objectName = QStringLiteral("clearAllForwardingItem");
    // Unlike Remove, Clear All can empty the list completely.
    clear.enabled = m_rules->rowCount() > 0;
    clear.action = [this] { clearAllForwarding(); };
    menu.items = {duplicate, clear};
    return menu;
}
