/*
 * Builds a dialog from an alert: a style icon, then a column with the bold message, the
 * informative text, one line edit per field, an optional suppression check box and a row of
 * buttons. Each button ends the dialog with the alert's response code for that button. resultFor()
 * turns that code into an answer that also carries the field texts and the check box state. Every
 * label is set as plain text.
 */
#include "platform/widgets/TvAlertDialog.h"

#include "platform/widgets/TvToolTip.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TvAlertDialog::TvAlertDialog(const TvAlert &alert, QWidget *parent) : QDialog(parent), m_alert(alert)
{
    setObjectName(QStringLiteral("alert"));
    setWindowTitle(QString());
    auto *outer = new QHBoxLayout(this);

    auto *icon = new QLabel(this);
    // The warning icon is the default and is kept for every style other than Informational and
    // Critical.
    QStyle::StandardPixmap pixmap = QStyle::SP_MessageBoxWarning;
    if (alert.style == TvAlert::Style::Informational)
        pixmap = QStyle::SP_MessageBoxInformation;
    else if (alert.style == TvAlert::Style::Critical)
        pixmap = QStyle::SP_MessageBoxCritical;
    icon->setPixmap(style()->standardIcon(pixmap).pixmap(48, 48));
    icon->setAlignment(Qt::AlignTop);
    outer->addWidget(icon);

    auto *column = new QVBoxLayout;
    outer->addLayout(column);
    auto *message = plainLabel(alert.messageText);
    message->setObjectName(QStringLiteral("messageText"));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    column->addWidget(message);
    if (!alert.informativeText.isEmpty())
        column->addWidget(plainLabel(alert.informativeText));

    for (const auto &field : alert.fields) {
        auto *edit = new QLineEdit(this);
        edit->setPlaceholderText(field.placeholder);
        // Prompts come from servers: their text is shown as it is, never as markup.
        edit->setToolTip(TvToolTipFromPlainText(field.toolTip));
        edit->setText(field.value);
        if (field.secure)
            edit->setEchoMode(QLineEdit::Password);
        column->addWidget(edit);
        m_fields.append(edit);
    }
    if (alert.showsSuppressionButton) {
        m_suppression = new QCheckBox(alert.suppressionButtonTitle, this);
        m_suppression->setObjectName(QStringLiteral("suppressionButton"));
        m_suppression->setChecked(alert.suppressionState);
        column->addWidget(m_suppression);
    }

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    for (int i = 0; i < alert.buttons.size(); ++i) {
        auto *button = new QPushButton(alert.buttons[i], this);
        button->setObjectName(QStringLiteral("button%1").arg(i));
        // Auto-default is off so that Enter triggers only the alert's default button, not
        // whichever button has focus.
        button->setAutoDefault(false);
        if (i == alert.defaultButton) {
            button->setDefault(true);
            button->setFocus();
        }
        // The dialog ends with the alert's own response code rather than Accepted or Rejected;
        // exec() returns that code, and resultFor() takes it.
        connect(button, &QPushButton::clicked, this, [this, i] { done(m_alert.responseForButton(i)); });
        buttons->addWidget(button);
        m_buttons.append(button);
    }
    column->addLayout(buttons);
    // Focus moves from the default button to the first field, so typing goes into the field.
    if (!m_fields.isEmpty())
        m_fields.first()->setFocus();
}

TvAlertResult TvAlertDialog::resultFor(int code) const
{
    TvAlertResult answer;
    answer.response = code;
    // With no check box, the alert's own suppression state comes back unchanged.
    answer.suppressionState = m_suppression ? m_suppression->isChecked() : m_alert.suppressionState;
    // Field values come back in the order of alert.fields, because m_fields was filled in that
    // order.
    for (auto *edit : m_fields)
        answer.fieldValues << edit->text();
    return answer;
}

void TvAlertDialog::reject()
{
    // When the alert has no cancel button, Escape and the close button leave the dialog open, so
    // only a button or a call to done() from outside can end it.
    if (m_alert.cancelResponse() != TvAlert::NoButtonReturn)
        done(m_alert.cancelResponse());
}

QLabel *TvAlertDialog::plainLabel(const QString &text)
{
    auto *label = new QLabel(this);
    // Plain text, so message text from servers or files is never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    // Selectable, so the person can copy a message such as a file path.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}
