#pragma once

#include "app/sheet/TvSSHSettingsPanelController.h"

class TvFileChooser;
class TvSSHForwardingViewController;
class TvSSHServerViewController;

// The tunnel sheet the main window opens: the server editor above the forwarding list, the connection
// options beside them, and OK, which checks the server fields, then the rules, then settles the saved
// password, before the sheet ends with 1. Cancel ends it with 0 at once and changes nothing.
class SettingsPanelController : public TvSSHSettingsPanelController
{
    Q_OBJECT

public:
    // A sheet for a new tunnel with the profile defaults; OK reads "Create".
    static SettingsPanelController *initInAddMode(QWidget *parent);
    // A sheet on a copy of `tunnel`; the window that opened it writes the result into `tunnel` itself.
    static SettingsPanelController *initInEditModeWithSessionController(
        const BraskSessionController &tunnel, QWidget *parent);
    // A sheet on a copy of `tunnel` that makes a new tunnel; OK reads "Create".
    static SettingsPanelController *initInDuplicateModeWithSessionController(
        const BraskSessionController &tunnel, QWidget *parent);

    // A sheet on a profile that already is the sheet's own object (see TunnelSheetPresenter).
    static SettingsPanelController *initWithProfile(
        Mode mode, std::shared_ptr<BraskSessionController> profile, QWidget *parent);

    TvSSHServerViewController *sshServerViewController() const { return m_sshServerViewController; }
    TvSSHForwardingViewController *forwardingViewController() const { return m_forwardingViewController; }

    // How the server editor's key import asks for key files; Qt's file dialog unless replaced.
    void setFileChooser(std::shared_ptr<TvFileChooser> fileChooser);

    // The forwarding list's + and − buttons.
    void addForwarding();
    void removeForwarding();

    void ok() override;
    void cancel() override;

private:
    SettingsPanelController(Mode mode, std::shared_ptr<BraskSessionController> profile, QWidget *parent);

    TvSSHServerViewController *m_sshServerViewController;
    TvSSHForwardingViewController *m_forwardingViewController;
};
