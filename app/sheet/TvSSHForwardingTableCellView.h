#pragma once

#include "app/sheet/TvForwardingRuleCheck.h"

#include <QWidget>

#include <memory>

class BraskForwardingModel;
class QCheckBox;
class QLabel;
class QToolButton;

// One rule's row in the forwarding list: enabled box, type, listening side, target, a marker beside each
// of the listening port, target host and target port while the (enabled) rule lacks it, and the edit button,
// shown only while the pointer is over the row. A marker's title (its tool tip) is the message for its field.
class TvSSHForwardingTableCellView : public QWidget
{
    Q_OBJECT

public:
    TvSSHForwardingTableCellView(std::shared_ptr<BraskForwardingModel> rule, QWidget *parent = nullptr);

    const std::shared_ptr<BraskForwardingModel> &rule() const { return m_rule; }
    QToolButton *editButton() const { return m_editButton; }
    QLabel *portInvalidIndicatorBox() const { return m_portInvalid; }
    QLabel *hostInvalidIndicatorBox() const { return m_hostInvalid; }
    QLabel *hostPortInvalidIndicatorBox() const { return m_hostPortInvalid; }
    QLabel *indicatorFor(TvForwardingRuleCheck::Field field) const;
    // Shows the edit button when the pointer is over the row now: after a pop-up that held the pointer,
    // the row never learnt that the pointer left.
    void followPointer();

Q_SIGNALS:
    void editRequested(TvSSHForwardingTableCellView *cell);
    void pressed(TvSSHForwardingTableCellView *cell);
    void doubleClicked(TvSSHForwardingTableCellView *cell);

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void refresh();
    QLabel *makeIndicator(const char *name);

    std::shared_ptr<BraskForwardingModel> m_rule;
    QCheckBox *m_enabled;
    QLabel *m_type;
    QLabel *m_listening;
    QLabel *m_arrow;
    QLabel *m_target;
    QLabel *m_portInvalid;
    QLabel *m_hostInvalid;
    QLabel *m_hostPortInvalid;
    QToolButton *m_editButton;
};
