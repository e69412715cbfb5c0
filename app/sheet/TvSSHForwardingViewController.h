#pragma once

#include "app/toolkit/TvPopover.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class BraskForwardingModel;
class BraskSessionController;
class QLabel;
class QTableView;
class QToolButton;
class TvForwardingListModel;
class TvSSHForwardingTableCellView;
struct TvMenuDescription;

// The lower half of the tunnel sheet: the profile's forwarding rules, one row each, with adding after the
// selected rule, removing (never the last rule), duplicating, clearing, and editing a rule in a popover
// beside its row; and the check, before the sheet may close, that at least one enabled rule is complete.
// It works on the sheet's profile only, so nothing reaches a tunnel before the sheet's OK.
class TvSSHForwardingViewController : public QWidget
{
    Q_OBJECT

public:
    static constexpr int rowHeight = 24;
    static constexpr int visibleRows = 8;

    TvSSHForwardingViewController(std::shared_ptr<BraskSessionController> profile, QWidget *parent = nullptr);

    const std::shared_ptr<BraskSessionController> &sessionController() const { return m_sessionController; }
    QTableView *forwardingTableView() const { return m_table; }
    TvForwardingListModel *forwardingArrayController() const { return m_rules; }
    QToolButton *addButton() const { return m_addButton; }
    QToolButton *removeButton() const { return m_removeButton; }
    // The popovers now open; none when closed.
    TvPopover *portForwardingPopover() const { return m_portForwardingPopover; }
    TvPopover *fieldInvalidPopover() const { return m_fieldInvalidPopover; }

    // The selected row; -1 when none.
    int selectedRow() const;
    TvSSHForwardingTableCellView *cellAt(int row) const;
    // The table's height: a row's height per rule, up to eight rows; more scroll inside that.
    int tableViewHeight() const;

    // A new rule after the selected one (at the end when none is selected), selected and opened for editing.
    void addForwardingAfter();
    // Removes the selected rule; the last rule is never removed (an alert says why).
    void deleteForwarding();
    // A copy of `rule` right after it, selected; the popover does not open.
    void duplicateForwarding(const std::shared_ptr<BraskForwardingModel> &rule);
    void clearAllForwarding();
    // Opens the rule editor for the row of the cell whose edit button was pressed.
    void editPortForwarding(TvSSHForwardingTableCellView *sender);
    // Opens the rule editor for the selected row.
    void doubleClickedPortForwarding();

    // At least one enabled rule and every enabled rule complete; otherwise the first incomplete one is
    // pointed out (or, with no enabled rule, an alert says so) and the answer is false.
    bool validateAllFields();

    // What the actions button offers: duplicate the selected rule, clear all rules.
    TvMenuDescription actionsMenu();

private:
    void updateTableViewHeight();
    void showFieldInvalidPopoverAtRow(int row, QWidget *box);
    void selectRow(int row);
    void makeCell(int row);
    void openEditor(int row, QWidget *anchor);
    void showAlert(const QString &message);

    std::shared_ptr<BraskSessionController> m_sessionController;
    TvForwardingListModel *m_rules;
    QTableView *m_table;
    QToolButton *m_addButton;
    QToolButton *m_removeButton;
    QToolButton *m_actionsButton;
    QPointer<TvPopover> m_portForwardingPopover;
    QPointer<TvPopover> m_fieldInvalidPopover;
};
