#pragma once

#include <QWidget>

#include <memory>

class BraskForwardingModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class TvOptionalIntegerField;

// The content of the rule editor popover: one rule's type, enabled flag, listening address and port, and
// (except for a dynamic rule) its target host and port. What is typed goes into the rule at once; a port
// out of range stays in its field, marked, with its message below, and never reaches the rule.
class TvForwardingEditorView : public QWidget
{
    Q_OBJECT

public:
    explicit TvForwardingEditorView(std::shared_ptr<BraskForwardingModel> rule, QWidget *parent = nullptr);

    const std::shared_ptr<BraskForwardingModel> &rule() const { return m_rule; }
    QComboBox *typeChoice() const { return m_type; }
    QComboBox *bindAddressChoice() const { return m_bindAddress; }
    TvOptionalIntegerField *portField() const { return m_port; }
    QLineEdit *hostField() const { return m_host; }
    TvOptionalIntegerField *hostPortField() const { return m_hostPort; }

    // The listening addresses offered for a rule of `type`; the first (empty) is the default, loopback.
    static QStringList bindAddressChoices(qint64 type);

private:
    void followType();
    void showBindAddress();
    void showMessage();

    std::shared_ptr<BraskForwardingModel> m_rule;
    QComboBox *m_type;
    QCheckBox *m_enabled;
    QComboBox *m_bindAddress;
    TvOptionalIntegerField *m_port;
    QLabel *m_hostLabel;
    QLineEdit *m_host;
    QLabel *m_hostPortLabel;
    TvOptionalIntegerField *m_hostPort;
    QLabel *m_message;
};
