#include "platform/widgets/TvQtAlertRunner.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// A dialog whose Escape and close button mean the alert's named cancel button, or nothing.
class AlertDialog : public QDialog
{
public:
    AlertDialog(const TvAlert &alert, QWidget *parent) : QDialog(parent), m_alert(alert)
    {
        setWindowModality(Qt::ApplicationModal);
        setWindowTitle(QString());
        auto *outer = new QHBoxLayout(this);

        auto *icon = new QLabel(this);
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
        QFont bold = message->font();
        bold.setBold(true);
        message->setFont(bold);
        column->addWidget(message);
        if (!alert.informativeText.isEmpty())
            column->addWidget(plainLabel(alert.informativeText));

        for (const auto &field : alert.fields) {
            auto *edit = new QLineEdit(this);
            edit->setPlaceholderText(field.placeholder);
            edit->setToolTip(field.toolTip);
            edit->setText(field.value);
            if (field.secure)
                edit->setEchoMode(QLineEdit::Password);
            column->addWidget(edit);
            m_fields.append(edit);
        }
        if (alert.showsSuppressionButton) {
            m_suppression = new QCheckBox(alert.suppressionButtonTitle, this);
            m_suppression->setChecked(alert.suppressionState);
            column->addWidget(m_suppression);
        }

        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        for (int i = 0; i < alert.buttons.size(); ++i) {
            auto *button = new QPushButton(alert.buttons[i], this);
            button->setAutoDefault(false);
            if (i == alert.defaultButton) {
                button->setDefault(true);
                button->setFocus();
            }
            connect(button, &QPushButton::clicked, this, [this, i] { done(m_alert.responseForButton(i)); });
            buttons->addWidget(button);
            m_buttons.append(button);
        }
        column->addLayout(buttons);
        if (!m_fields.isEmpty())
            m_fields.first()->setFocus();
    }

    TvAlertResult result(int code) const
    {
        TvAlertResult answer;
        answer.response = code;
        answer.suppressionState = m_suppression ? m_suppression->isChecked() : m_alert.suppressionState;
        for (auto *edit : m_fields)
            answer.fieldValues << edit->text();
        return answer;
    }

    QList<QPushButton *> buttons() const { return m_buttons; }
    QList<QLineEdit *> fields() const { return m_fields; }

    // Escape and the window's close button land here.
    void reject() override
    {
        if (m_alert.cancelResponse() != TvAlert::NoButtonReturn)
            done(m_alert.cancelResponse());
    }

private:
    QLabel *plainLabel(const QString &text)
    {
        auto *label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    }

    TvAlert m_alert;
    QList<QLineEdit *> m_fields;
    QList<QPushButton *> m_buttons;
    QCheckBox *m_suppression = nullptr;
};

} // namespace

TvAlertResult TvQtAlertRunner::runModal(const TvAlert &alert)
{
    AlertDialog dialog(alert, QApplication::activeWindow());
    m_current = &dialog;
    const int code = dialog.exec();
    m_current.clear();
    // exec() answers 0 when the dialog was ended from outside (cancelCurrent, or the application quits).
    if (code == 0)
        return TvAlertResult::cancelledAnswer(alert);
    return dialog.result(code);
}

void TvQtAlertRunner::cancelCurrent()
{
    if (m_current)
        m_current->done(0);
}
