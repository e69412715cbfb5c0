#pragma once

#include "platform/tvkit/TvAlert.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The dialog that shows a widget-free alert: icon, message, informative text, the accessory fields, the
// suppression check box and the buttons. A button ends it with its own answer (1000 + its index), never
// with a dialog code; Escape and the window's close button end it with the alert's named cancel button
// and do nothing when there is none. Every text is plain. The caller chooses the modality.
class TvAlertDialog : public QDialog
{
    Q_OBJECT

public:
    TvAlertDialog(const TvAlert &alert, QWidget *parent);

    const TvAlert &alert() const { return m_alert; }

    // The answer for the button code the dialog ended with, with the state of the fields and check box.
    TvAlertResult resultFor(int code) const;

    QList<QPushButton *> buttons() const { return m_buttons; }
    QList<QLineEdit *> fields() const { return m_fields; }
    QCheckBox *suppressionButton() const { return m_suppression; }

    void reject() override;

private:
    QLabel *plainLabel(const QString &text);

    TvAlert m_alert;
    QList<QLineEdit *> m_fields;
    QList<QPushButton *> m_buttons;
    QCheckBox *m_suppression = nullptr;
};
