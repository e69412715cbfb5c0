#pragma once

#include <QWidget>

#include <memory>

class MorvaneController;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The detail of one selected tunnel: its name, comment and auto-connect switch, edited in place and written
// into the tunnel itself; its status; its enabled forwardings; the turn on/off button and the log button.
// It follows the tunnel's changes while it shows it.
class TunnelOverviewView : public QWidget
{
    Q_OBJECT

public:
    // Forwarding lines are 19 points high; at most 8 show, the rest scroll.
    static constexpr int forwardingLineHeight = 19;
    static constexpr int forwardingMaximumLines = 8;

    explicit TunnelOverviewView(QWidget *parent = nullptr);

    std::shared_ptr<MorvaneController> tunnel() const { return m_tunnel; }
    // Shows `tunnel` (or nothing). A name or comment being typed is first written into the tunnel shown
    // until now.
    void setTunnel(const std::shared_ptr<MorvaneController> &tunnel);
    // Writes a name or comment still being typed into the tunnel shown, as finishing the edit would.
    void commitEditing();

    QLineEdit *tunnelNameTextField() const { return m_nameField; }
    QLineEdit *tunnelCommentTextField() const { return m_commentField; }
    QCheckBox *autoConnectCheckBox() const { return m_autoConnectBox; }
    QPushButton *turnOnOffButton() const { return m_turnOnOffButton; }
    QPushButton *showLogButton() const { return m_showLogButton; }
    QListWidget *forwardingList() const { return m_forwardingList; }
    // Whether the turn button turns the tunnel on (else off).
    bool turnButtonTurnsOn() const { return m_turnButtonTurnsOn; }

    // The list's height for `count` enabled forwardings.
    static int forwardingListHeightForCount(qsizetype count);

Q_SIGNALS:
    void turnOnTunnel();
    void turnOffTunnel();
    // The log button was pressed.
    void showLog(QWidget *sender);

private:
    void commitName();
    void commitComment();
    void showName();
    void showComment();
    void showStatus();
    void showForwardings();
    void updateTurnOnOffButton();

    std::shared_ptr<MorvaneController> m_tunnel;
    QList<QMetaObject::Connection> m_tunnelConnections;
    QLineEdit *m_nameField;
    QLineEdit *m_commentField;
    QCheckBox *m_autoConnectBox;
    QLabel *m_statusImage;
    QLabel *m_statusTitle;
    QLabel *m_statusDetails;
    QListWidget *m_forwardingList;
    QPushButton *m_turnOnOffButton;
    QPushButton *m_showLogButton;
    bool m_turnButtonTurnsOn = true;
};
