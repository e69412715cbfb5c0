/*
 * Edits and shows one tunnel: name and comment fields, the auto-connect box, status icon, title
 * and details, a list of enabled forwarding summaries, and the turn and log buttons. setTunnel
 * first writes any typed text into the previous tunnel, rewires ten of the new tunnel's notices to
 * the show methods, then fills every widget; with no tunnel the whole view is disabled. Name and
 * comment are written when editing finishes and only if the field was modified, and a change from
 * elsewhere does not overwrite a field still being typed in. The turn button emits turnOnTunnel or
 * turnOffTunnel from the flag updateTurnOnOffButton last set.
 */
#include "app/mainwindow/TunnelOverviewView.h"

#include "app/mainwindow/TunnelForwardingSummary.h"
#include "app/toolkit/MorvaneImages.h"
#include "forwarding/MorvaneController.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The translation context matches the pane's helper, so both files share one set of translations.
QString text(const char *source)
{
    return QCoreApplication::translate("Morvane", source);
}

// Sets both the label's fixed size and the size the status pixmap is asked for.
constexpr int statusIconSize = 16;
} // namespace

TunnelOverviewView::TunnelOverviewView(QWidget *parent)
    : QWidget(parent),
      m_nameField(new QLineEdit(this)),
      m_commentField(new QLineEdit(this)),
      m_autoConnectBox(new QCheckBox(text("Connect automatically at launch"), this)),
      m_statusImage(new QLabel(this)),
      m_statusTitle(new QLabel(this)),
      m_statusDetails(new QLabel(this)),
      m_forwardingList(new QListWidget(this)),
      m_turnOnOffButton(new QPushButton(text("Turn On"), this)),
      m_showLogButton(new QPushButton(text("Log"), this))
{
    setObjectName(QStringLiteral("tunnelOverviewView"));
    m_nameField->setObjectName(QStringLiteral("tunnelNameTextField"));
    m_commentField->setObjectName(QStringLiteral("tunnelCommentTextField"));
    m_autoConnectBox->setObjectName(QStringLiteral("tunnelAutoConnectCheckBox"));
    m_statusImage->setObjectName(QStringLiteral("tunnelStatusImage"));
    m_statusTitle->setObjectName(QStringLiteral("tunnelStatusTitleLabel"));
    m_statusDetails->setObjectName(QStringLiteral("tunnelStatusDetailsLabel"));
    m_forwardingList->setObjectName(QStringLiteral("enabledForwardingList"));
    m_turnOnOffButton->setObjectName(QStringLiteral("turnOnOffButton"));
    m_showLogButton->setObjectName(QStringLiteral("showLogButton"));

    QFont nameFont = m_nameField->font();
    // The name field uses a bold font 1.3 times its default size.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.3);
    nameFont.setBold(true);
    m_nameField->setFont(nameFont);
    m_nameField->setPlaceholderText(text("Name"));
    m_commentField->setPlaceholderText(text("Comment"));
    m_statusTitle->setTextFormat(Qt::PlainText);
    m_statusDetails->setTextFormat(Qt::PlainText);
    m_statusDetails->setWordWrap(true);
    QPalette dimmed = m_statusDetails->palette();
    // The details take the palette's placeholder colour, drawing them dimmer than the title.
    dimmed.setColor(QPalette::WindowText, dimmed.color(QPalette::PlaceholderText));
    m_statusDetails->setPalette(dimmed);
    m_statusImage->setFixedSize(statusIconSize, statusIconSize);

    QFont listFont = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_forwardingList->setFont(listFont);
    m_forwardingList->setFrameShape(QFrame::NoFrame);
    // Every line has the same height, so the list can size its items without measuring each one.
    m_forwardingList->setUniformItemSizes(true);
    // The list only shows summaries: nothing in it can be selected or take focus.
    m_forwardingList->setSelectionMode(QAbstractItemView::NoSelection);
    m_forwardingList->setFocusPolicy(Qt::NoFocus);
    // Starts one line high (19 points); showForwardings sets the height again once it has lines.
    m_forwardingList->setFixedHeight(forwardingListHeightForCount(1));
    m_forwardingList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);

    auto *status = new QHBoxLayout;
    status->addWidget(m_statusImage);
    status->addWidget(m_statusTitle, 1);
    // This label is only a heading and keeps no reference.
    auto *forwardingsTitle = new QLabel(text("Port Forwarding"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_turnOnOffButton);
    buttons->addStretch(1);
    buttons->addWidget(m_showLogButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_nameField);
    layout->addWidget(m_commentField);
    layout->addWidget(m_autoConnectBox);
    layout->addSpacing(8);
    layout->addLayout(status);
    layout->addWidget(m_statusDetails);
    layout->addSpacing(8);
    layout->addWidget(forwardingsTitle);
    layout->addWidget(m_forwardingList);
    layout->addSpacing(8);
    layout->addLayout(buttons);
    // The trailing stretch keeps the fields at the top when the view is taller than they need.
    layout->addStretch(1);

    // editingFinished fires on Return or when the field loses focus, so a name is written once per
    // edit rather than per keystroke.
    connect(m_nameField, &QLineEdit::editingFinished, this, &TunnelOverviewView::commitName);
    connect(m_commentField, &QLineEdit::editingFinished, this, &TunnelOverviewView::commitComment);
    // clicked fires only on the user's toggle, not on setChecked, so showing a tunnel's value
    // never writes it back.
    connect(m_autoConnectBox, &QCheckBox::clicked, this, [this](bool checked) {
        if (m_tunnel)
            m_tunnel->setAuto_connect(checked);
    });
    // The action follows the flag, not the button's text, which only updateTurnOnOffButton
    // changes.
    connect(m_turnOnOffButton, &QPushButton::clicked, this, [this] {
        if (m_turnButtonTurnsOn)
            Q_EMIT turnOnTunnel();
        else
            Q_EMIT turnOffTunnel();
    });
    // Passes the button along so the popover can be anchored at it.
    connect(m_showLogButton, &QPushButton::clicked, this, [this] { Q_EMIT showLog(m_showLogButton); });
    setTunnel(nullptr);
}

int TunnelOverviewView::forwardingListHeightForCount(qsizetype count)
{
    // Three forwardings give 57 points; twelve are capped at eight, giving 152 points, and the
    // rest scroll.
    return forwardingLineHeight * int(std::min<qsizetype>(count, forwardingMaximumLines));
}

void TunnelOverviewView::setTunnel(const std::shared_ptr<MorvaneController> &tunnel)
{
    // Showing the same tunnel again keeps the fields and any text being typed.
    if (tunnel == m_tunnel)
        return;
    // What was typed belongs to the tunnel it was typed for.
    commitEditing();
    for (const QMetaObject::Connection &connection : std::as_const(m_tunnelConnections))
        disconnect(connection);
    m_tunnelConnections.clear();
    m_tunnel = tunnel;
    // Disabling the view also disables every child widget while no tunnel is shown.
    setEnabled(bool(m_tunnel));
    if (m_tunnel) {
        MorvaneController *shown = m_tunnel.get();
        m_tunnelConnections
            << connect(shown, &BraskSessionModel::nameChanged, this, &TunnelOverviewView::showName)
            << connect(shown, &BraskSessionModel::commentChanged, this, &TunnelOverviewView::showComment)
            << connect(shown, &BraskSessionModel::auto_connectChanged, this,
                   [this] { m_autoConnectBox->setChecked(m_tunnel->auto_connect()); })
            << connect(shown, &MorvaneController::statusImageChanged, this, &TunnelOverviewView::showStatus)
            << connect(shown, &MorvaneController::statusTitleChanged, this, &TunnelOverviewView::showStatus)
            << connect(shown, &MorvaneController::statusDetailsChanged, this, &TunnelOverviewView::showStatus)
            << connect(shown, &MorvaneController::enabledForwardingsChanged, this, &TunnelOverviewView::showForwardings)
            << connect(
                   shown, &BraskSessionController::statusCodeChanged, this, &TunnelOverviewView::updateTurnOnOffButton)
            << connect(
                   shown, &BraskSessionController::canTurnOnChanged, this, &TunnelOverviewView::updateTurnOnOffButton)
            << connect(
                   shown, &BraskSessionController::canTurnOffChanged, this, &TunnelOverviewView::updateTurnOnOffButton);
    }
    // setText also clears the field's modified flag, so the new tunnel starts with nothing
    // pending.
    m_nameField->setText(m_tunnel ? m_tunnel->name() : QString());
    m_commentField->setText(m_tunnel ? m_tunnel->comment() : QString());
    m_autoConnectBox->setChecked(m_tunnel && m_tunnel->auto_connect());
    showStatus();
    showForwardings();
    updateTurnOnOffButton();
}

void TunnelOverviewView::commitEditing()
{
    // Each commit checks its own field's modified flag, so only fields that were edited are
    // written.
    commitName();
    commitComment();
}

void TunnelOverviewView::commitName()
{
    if (!m_tunnel || !m_nameField->isModified())
        return;
    // The flag is cleared before setName, so the showName that a name notice triggers can refresh
    // the field.
    m_nameField->setModified(false);
    m_tunnel->setName(m_nameField->text());
    // An emptied name reads back as the tunnel's generated one.
    showName();
}

void TunnelOverviewView::commitComment()
{
    if (!m_tunnel || !m_commentField->isModified())
        return;
    // Cleared before the write for the same reason as the name.
    m_commentField->setModified(false);
    m_tunnel->setComment(m_commentField->text());
}

void TunnelOverviewView::showName()
{
    // Typing in progress wins over a change from elsewhere until it is committed.
    if (m_tunnel && !m_nameField->isModified() && m_nameField->text() != m_tunnel->name())
        m_nameField->setText(m_tunnel->name());
}

void TunnelOverviewView::showComment()
{
    // Same rule as for the name: text being typed is not replaced.
    if (m_tunnel && !m_commentField->isModified() && m_commentField->text() != m_tunnel->comment())
        m_commentField->setText(m_tunnel->comment());
}

void TunnelOverviewView::showStatus()
{
    // Without a tunnel all three status widgets are emptied.
    if (!m_tunnel) {
        m_statusImage->clear();
        m_statusTitle->clear();
        m_statusDetails->clear();
        return;
    }
    // The icon is rendered at 16 × 16, the label's fixed size.
    m_statusImage->setPixmap(
        MorvaneImageForStatus(m_tunnel->statusImage()).pixmap(QSize(statusIconSize, statusIconSize)));
    m_statusTitle->setText(m_tunnel->statusTitle());
    m_statusDetails->setText(m_tunnel->statusDetails());
}

void TunnelOverviewView::showForwardings()
{
    const QStringList lines = m_tunnel ? enabledForwardingSummaries(*m_tunnel) : QStringList();
    // Rebuilds the list from scratch at each change of the enabled forwardings.
    m_forwardingList->clear();
    for (const QString &line : lines) {
        auto *item = new QListWidgetItem(line, m_forwardingList);
        // A width of 0 leaves the width to the view; only the 19-point height is fixed.
        item->setSizeHint(QSize(0, forwardingLineHeight));
    }
    // Without enabled forwardings the list keeps its height.
    if (!lines.isEmpty())
        m_forwardingList->setFixedHeight(forwardingListHeightForCount(lines.size()));
}

void TunnelOverviewView::updateTurnOnOffButton()
{
    // Without a tunnel the button keeps its state; the view is disabled anyway.
    if (!m_tunnel)
        return;
    // Turning on is checked first, so a tunnel that allows both gets a Turn On button.
    if (m_tunnel->canTurnOn()) {
        m_turnButtonTurnsOn = true;
        m_turnOnOffButton->setText(text("Turn On"));
        m_turnOnOffButton->setEnabled(true);
    } else if (m_tunnel->canTurnOff()) {
        m_turnButtonTurnsOn = false;
        m_turnOnOffButton->setText(text("Turn Off"));
        m_turnOnOffButton->setEnabled(true);
    } else {
        // Disconnecting: neither applies until it is done; title and action stay.
        m_turnOnOffButton->setEnabled(false);
    }
}
