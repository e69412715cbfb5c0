/*
 * Builds the form for one forwarding rule and binds each field to the rule through TvModelBinding.
 * The listening address is the exception: it is written by hand, so that empty text stores no
 * value. followType is the hub. It runs at construction and on each typeChanged, and it shows or
 * hides the target fields, refills the address list, moves the port's lower limit and rechecks the
 * ports. Each port field supplies its own message, and showMessage shows the first one below the
 * form.
 */
#include "app/sheet/TvForwardingEditorView.h"

#include "app/sheet/TvForwardingRuleCheck.h"
#include "app/sheet/TvModelBinding.h"
#include "app/sheet/TvOptionalIntegerField.h"
#include "platform/tvkit/TvNetworkInterface.h"
#include "session/BraskForwardingModel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace {
const QString bindAddressKey = QStringLiteral("bind_address");
} // namespace

TvForwardingEditorView::TvForwardingEditorView(std::shared_ptr<BraskForwardingModel> rule, QWidget *parent)
    : QWidget(parent), m_rule(std::move(rule))
{
    setObjectName(QStringLiteral("forwardingEditor"));
    BraskForwardingModel *model = m_rule.get();
    auto *form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);

    m_type = new QComboBox(this);
    m_type->setObjectName(QStringLiteral("type"));
    const QStringList types = BraskForwardingModel::types();
    for (int index = 0; index < types.size(); ++index)
        m_type->addItem(types[index], qint64(index));
    TvModelBinding::bindChoice(m_type, model, QStringLiteral("type"), model->typeName());
    form->addRow(tr("Type:"), m_type);

    m_enabled = new QCheckBox(tr("Enabled"), this);
    m_enabled->setObjectName(QStringLiteral("enabled"));
    TvModelBinding::bindFlag(m_enabled, model, QStringLiteral("enabled"));
    form->addRow(QString(), m_enabled);

    // Editable: any address or interface name may be typed; the list holds the usual ones.
    m_bindAddress = new QComboBox(this);
    m_bindAddress->setObjectName(bindAddressKey);
    m_bindAddress->setEditable(true);
    m_bindAddress->setInsertPolicy(QComboBox::NoInsert);
    m_bindAddress->lineEdit()->setPlaceholderText(tr("localhost"));
    // textEdited fires only for the person's typing, never for setEditText, so showBindAddress
    // rewriting the combo does not write back into the rule.
    connect(m_bindAddress->lineEdit(), &QLineEdit::textEdited, this, [this](const QString &text) {
        // Empty text stores a null QVariant, which leaves the address unset rather than set to an
        // empty string.
        TvModelBinding::setValue(m_rule.get(), bindAddressKey, text.isEmpty() ? QVariant() : QVariant(text));
    });
    // activated reports a pick from the list, which textEdited does not. Picking the empty first
    // entry also clears the value.
    connect(m_bindAddress, &QComboBox::activated, this, [this](int index) {
        const QString text = m_bindAddress->itemText(index);
        TvModelBinding::setValue(m_rule.get(), bindAddressKey, text.isEmpty() ? QVariant() : QVariant(text));
    });
    form->addRow(tr("Listen on:"), m_bindAddress);

    // The lower limit depends on the rule's type at construction; followType moves it whenever the
    // type changes.
    m_port = new TvOptionalIntegerField(TvForwardingRuleCheck::lowestPort(model->type()),
        TvForwardingRuleCheck::highestPort, TvForwardingRuleCheck::portName(), this);
    m_port->setObjectName(QStringLiteral("port"));
    TvModelBinding::bindInteger(m_port, model, QStringLiteral("port"));
    form->addRow(tr("Port:"), m_port);

    m_host = new QLineEdit(this);
    m_host->setObjectName(QStringLiteral("host"));
    TvModelBinding::bindText(m_host, model, QStringLiteral("host"));
    m_hostLabel = new QLabel(tr("Target host:"), this);
    form->addRow(m_hostLabel, m_host);

    // The target port's range does not depend on the type, so it is fixed here.
    m_hostPort = new TvOptionalIntegerField(
        1, TvForwardingRuleCheck::highestPort, TvForwardingRuleCheck::hostPortName(), this);
    m_hostPort->setObjectName(QStringLiteral("hostport"));
    TvModelBinding::bindInteger(m_hostPort, model, QStringLiteral("hostport"));
    m_hostPortLabel = new QLabel(tr("Target port:"), this);
    form->addRow(m_hostPortLabel, m_hostPort);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("ruleFieldInvalidMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setStyleSheet(QStringLiteral("color: #d93025;"));
    form->addRow(m_message);
    for (TvOptionalIntegerField *field : {m_port, m_hostPort})
        connect(field, &QLineEdit::textChanged, this, &TvForwardingEditorView::showMessage);

    followType();
    connect(model, &BraskForwardingModel::typeChanged, this, &TvForwardingEditorView::followType);
    connect(model, &BraskForwardingModel::bind_addressChanged, this, &TvForwardingEditorView::showBindAddress);
    setMinimumWidth(280);
}

QStringList TvForwardingEditorView::bindAddressChoices(qint64 type)
{
    // A remote rule's address is the server's: "*" asks it to listen on all its addresses.
    if (type == BraskForwardingModel::Remote)
        return {QString(), QStringLiteral("localhost"), QStringLiteral("*")};
    QStringList choices{QString(), QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1"),
        QStringLiteral("*"), QStringLiteral("0.0.0.0"), QStringLiteral("::")};
    for (const TvNetworkInterface &interface : TvNetworkInterface::allAvailableInterfaces())
        if (!choices.contains(interface.name))
            choices << interface.name;
    return choices;
}

void TvForwardingEditorView::followType()
{
    const qint64 type = m_rule->type();
    // A dynamic rule has no target, so its host and target port rows are hidden.
    const bool hasTarget = type != BraskForwardingModel::Dynamic;
    for (QWidget *widget : {static_cast<QWidget *>(m_hostLabel), static_cast<QWidget *>(m_host),
             static_cast<QWidget *>(m_hostPortLabel), static_cast<QWidget *>(m_hostPort)})
        widget->setVisible(hasTarget);
    // Clearing and refilling the list also replaces the shown text, so showBindAddress puts the
    // rule's address back.
    m_bindAddress->clear();
    m_bindAddress->addItems(bindAddressChoices(type));
    showBindAddress();
    // 0 is a listening port only for the server's side; text refused before may be right for the new type.
    m_port->setLowest(TvForwardingRuleCheck::lowestPort(type));
    // Text the old limit refused never reached the rule. If the field now holds a value that
    // differs from the rule's port, it is written. Example: a 0 typed while it was refused is
    // stored after a switch to a type whose lowest port is 0.
    if (!m_port->isEmpty() && m_port->value() && m_rule->value(QStringLiteral("port")) != QVariant(*m_port->value()))
        m_rule->setPort(*m_port->value());
    showMessage();
    adjustSize();
    // Showing or hiding the target rows changes the editor's height, so an enclosing popup is
    // resized as well.
    if (QWidget *popover = window(); popover != this && popover->windowFlags().testFlag(Qt::Popup))
        popover->adjustSize();
}

void TvForwardingEditorView::showBindAddress()
{
    const QString address = m_rule->bind_address();
    // The text is compared first. Typing raises bind_addressChanged, and this check keeps the
    // person's own text from being rewritten under them.
    if (m_bindAddress->currentText() != address)
        m_bindAddress->setEditText(address);
}

void TvForwardingEditorView::showMessage()
{
    QString message = m_port->invalidMessage();
    // The target port is checked only when its row is shown, that is, for a rule that is not
    // dynamic. The listening port's message comes first.
    if (message.isEmpty() && m_rule->type() != BraskForwardingModel::Dynamic)
        message = m_hostPort->invalidMessage();
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}
