/*
 * Provides the concrete tunnel sheet. The factories choose the mode and the profile object the
 * sheet will edit: a fresh one for Add, duplicateOf(tunnel) for Edit and Duplicate, or the
 * caller's own object for initWithProfile. The constructor stacks the server editor and the
 * forwarding list, both working on that one profile. The + and − buttons forward to the forwarding
 * list. ok() runs its checks in order and ends the sheet with 1 only when every check passes.
 */
#include "app/sheet/SettingsPanelController.h"

#include "app/sheet/TvSSHForwardingViewController.h"
#include "app/sheet/TvSSHServerViewController.h"
#include "forwarding/BraskPortForwarding.h"
#include "session/BraskSessionController.h"

#include <QToolButton>
#include <QVBoxLayout>

SettingsPanelController *SettingsPanelController::initInAddMode(QWidget *parent)
{
    // Add mode edits a default-constructed session controller that only the sheet holds.
    return new SettingsPanelController(Mode::Add, std::make_shared<BraskSessionController>(), parent);
}

SettingsPanelController *SettingsPanelController::initInEditModeWithSessionController(
    const BraskSessionController &tunnel, QWidget *parent)
{
    return new SettingsPanelController(Mode::Edit, duplicateOf(tunnel), parent);
}

SettingsPanelController *SettingsPanelController::initInDuplicateModeWithSessionController(
    const BraskSessionController &tunnel, QWidget *parent)
{
    return new SettingsPanelController(Mode::Duplicate, duplicateOf(tunnel), parent);
}

SettingsPanelController *SettingsPanelController::initWithProfile(
    Mode mode, std::shared_ptr<BraskSessionController> profile, QWidget *parent)
{
    // Unlike the other factories, this one does not duplicate the profile, so the sheet's edits
    // land on the caller's object.
    return new SettingsPanelController(mode, std::move(profile), parent);
}

SettingsPanelController::SettingsPanelController(
    Mode mode, std::shared_ptr<BraskSessionController> profile, QWidget *parent)
    : TvSSHSettingsPanelController(mode, std::move(profile), parent)
{
    // A tunnel without a rule never connects; the sheet starts it with one to fill in.
    if (sessionController()->forwardings().isEmpty())
        sessionController()->setForwardings({std::make_shared<BraskPortForwarding>()});

    // Both editors work on the same sessionController(), and the order of the addWidget calls sets
    // their order from top to bottom.
    m_sshServerViewController = new TvSSHServerViewController(sessionController(), this);
    connect(m_sshServerViewController, &TvSSHServerViewController::helpRequested, this,
        &SettingsPanelController::showHelpPopover);
    basicStackView()->addWidget(m_sshServerViewController);

    m_forwardingViewController = new TvSSHForwardingViewController(sessionController(), this);
    connect(
        m_forwardingViewController->addButton(), &QToolButton::clicked, this, &SettingsPanelController::addForwarding);
    connect(m_forwardingViewController->removeButton(), &QToolButton::clicked, this,
        &SettingsPanelController::removeForwarding);
    basicStackView()->addWidget(m_forwardingViewController);
    // The trailing stretch takes the spare height, which keeps both editors packed at the top.
    basicStackView()->addStretch(1);
}

void SettingsPanelController::setFileChooser(std::shared_ptr<TvFileChooser> fileChooser)
{
    m_sshServerViewController->setFileChooser(std::move(fileChooser));
}

void SettingsPanelController::addForwarding()
{
    m_forwardingViewController->addForwardingAfter();
}

void SettingsPanelController::removeForwarding()
{
    m_forwardingViewController->deleteForwarding();
}

void SettingsPanelController::ok()
{
    // The order is fixed: the fields' own values, the server fields, the rules, then the keychain, which is
    // touched only once everything else passed.
    if (!commitEditing())
        return;
    if (!m_sshServerViewController->validateAllFields())
        return;
    if (!m_forwardingViewController->validateAllFields())
        return;
    if (!m_sshServerViewController->savePassword())
        return;
    // The presenter treats return code 1 as accepted.
    endSheet(1);
}

void SettingsPanelController::cancel()
{
    endSheet(0);
}
