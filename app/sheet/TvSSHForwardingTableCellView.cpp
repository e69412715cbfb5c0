/*
 * Builds one forwarding rule's row as a widget. The enabled box is bound two-way to the rule's
 * `enabled` key, while refresh() redraws the labels and invalid-field markers on construction and
 * on every change of any of the rule's values. Markers take their messages from
 * TvForwardingRuleCheck and appear only while the rule is enabled. The edit button follows the
 * pointer through the enter and leave events, and followPointer() lets the owner re-check it after
 * a pop-up. Presses, double-clicks and the edit button are passed on as signals carrying the cell,
 * for the owner to map back to a row.
 */
#include "app/sheet/TvSSHForwardingTableCellView.h"

#include "app/sheet/TvModelBinding.h"
#include "session/BraskForwardingModel.h"

#include <QCheckBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QToolButton>

namespace {
QLabel *plainLabel(const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString portText(const BraskForwardingModel &rule, const QString &key)
{
    // An absent port shows as a dash rather than as 0.
    return rule.hasValue(key) ? QString::number(rule.integerValue(key)) : QStringLiteral("–");
}
} // namespace

TvSSHForwardingTableCellView::TvSSHForwardingTableCellView(std::shared_ptr<BraskForwardingModel> rule, QWidget *parent)
    : QWidget(parent), m_rule(std::move(rule))
{
    setObjectName(QStringLiteral("forwardingCell"));
    setMouseTracking(true);
    m_enabled = new QCheckBox(this);
    m_enabled->setObjectName(QStringLiteral("enabled"));
    m_enabled->setToolTip(tr("Enabled"));
    TvModelBinding::bindFlag(m_enabled, m_rule.get(), QStringLiteral("enabled"));
    m_type = plainLabel("typeLabel", this);
    m_type->setMinimumWidth(58);
    m_listening = plainLabel("listeningLabel", this);
    m_arrow = plainLabel("arrowLabel", this);
    m_arrow->setText(QStringLiteral("→"));
    m_target = plainLabel("targetLabel", this);
    m_portInvalid = makeIndicator("portInvalidIndicatorBox");
    m_hostInvalid = makeIndicator("hostInvalidIndicatorBox");
    m_hostPortInvalid = makeIndicator("hostPortInvalidIndicatorBox");
    m_editButton = new QToolButton(this);
    m_editButton->setObjectName(QStringLiteral("editButton"));
    m_editButton->setText(tr("Edit…"));
    m_editButton->setAutoRaise(true);
    m_editButton->setToolTip(tr("Edit this port forwarding"));
    m_editButton->setFocusPolicy(Qt::NoFocus);
    // Hidden until the pointer enters; NoFocus keeps a click on it from taking focus away from the
    // table.
    m_editButton->hide();
    connect(m_editButton, &QToolButton::clicked, this, [this] { Q_EMIT editRequested(this); });

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(4);
    layout->addWidget(m_enabled);
    layout->addWidget(m_type);
    layout->addWidget(m_listening);
    layout->addWidget(m_portInvalid);
    layout->addWidget(m_arrow);
    layout->addWidget(m_target);
    layout->addWidget(m_hostInvalid);
    layout->addWidget(m_hostPortInvalid);
    layout->addStretch(1);
    layout->addWidget(m_editButton);

    refresh();
    // Any key's change redraws the whole row, and the connection ends with this cell; the refresh
    // before it fills the row before it is first shown.
    connect(m_rule.get(), &BraskModel::valueChanged, this, [this] { refresh(); });
}

QLabel *TvSSHForwardingTableCellView::makeIndicator(const char *name)
{
    auto *box = plainLabel(name, this);
    box->setText(QStringLiteral("!"));
    box->setAlignment(Qt::AlignCenter);
    box->setFixedSize(16, 16);
    // Named, so the style stays with the marker and never reaches the notice that pops up from it.
    box->setStyleSheet(QStringLiteral("QLabel#%1 { background: #d93025; color: white; border-radius: 8px; "
                                      "font-weight: bold; }")
                           .arg(box->objectName()));
    // Stays hidden until refresh finds a problem for its field.
    box->hide();
    return box;
}

QLabel *TvSSHForwardingTableCellView::indicatorFor(TvForwardingRuleCheck::Field field) const
{
    switch (field) {
    case TvForwardingRuleCheck::Field::Port:
        return m_portInvalid;
    case TvForwardingRuleCheck::Field::Host:
        return m_hostInvalid;
    case TvForwardingRuleCheck::Field::HostPort:
        return m_hostPortInvalid;
    }
    // Reached only for a value outside the enum, so callers still get a label.
    return m_portInvalid;
}

void TvSSHForwardingTableCellView::refresh()
{
    const BraskForwardingModel &rule = *m_rule;
    m_type->setText(rule.typeName());
    const QString bind = rule.bind_address();
    const QString port = portText(rule, QStringLiteral("port"));
    // With a bind address the listening side reads like localhost:8080; without one, just 8080.
    m_listening->setText(bind.isEmpty() ? port : QStringLiteral("%1:%2").arg(bind, port));
    // A dynamic rule shows neither arrow nor target.
    const bool hasTarget = rule.type() != BraskForwardingModel::Dynamic;
    m_arrow->setVisible(hasTarget);
    m_target->setVisible(hasTarget);
    const QString host = rule.host().isEmpty() ? QStringLiteral("–") : rule.host();
    m_target->setText(QStringLiteral("%1:%2").arg(host, portText(rule, QStringLiteral("hostport"))));
    // Markers only for rules that are meant to work: a switched-off draft is nobody's problem yet.
    for (auto field : {TvForwardingRuleCheck::Field::Port, TvForwardingRuleCheck::Field::Host,
             TvForwardingRuleCheck::Field::HostPort}) {
        QLabel *box = indicatorFor(field);
        const auto problem = TvForwardingRuleCheck::problemOf(rule, field);
        // The tool tip holds the message even while the marker is hidden; the view controller
        // reads it as the text of its invalid-field pop-up.
        box->setToolTip(problem ? problem->message : QString());
        box->setVisible(problem && rule.enabled());
    }
}

void TvSSHForwardingTableCellView::followPointer()
{
    // Reads the cursor's current position instead of waiting for an event; a hidden row never
    // shows the button.
    m_editButton->setVisible(isVisible() && rect().contains(mapFromGlobal(QCursor::pos())));
}

void TvSSHForwardingTableCellView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    // A pop-up opened from this row (the editor, the invalid-field notice) is its child, and entering it
    // enters the row too, wherever the pointer is.
    m_editButton->setVisible(rect().contains(mapFromGlobal(event->globalPosition()).toPoint()));
}

void TvSSHForwardingTableCellView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // If the pointer is still over the row when a pop-up closes, followPointer shows the button
    // again.
    m_editButton->hide();
}

void TvSSHForwardingTableCellView::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    // Lets the view controller select this rule's row.
    Q_EMIT pressed(this);
}

void TvSSHForwardingTableCellView::mouseDoubleClickEvent(QMouseEvent *event)
{
    QWidget::mouseDoubleClickEvent(event);
    // The view controller selects this rule's row and opens its editor.
    Q_EMIT doubleClicked(this);
}
