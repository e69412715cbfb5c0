#pragma once

#include "platform/tvkit/TvNetworkInterface.h"

#include <QAbstractButton>
#include <QDialog>
#include <QList>

#include <memory>

class BraskSessionController;
class QComboBox;
class QFormLayout;
class QPushButton;
class QVBoxLayout;
class TvDisclosureOptionView;
class TvPopover;

// The base of the tunnel sheet: a window-modal dialog that edits its own copy of a tunnel's profile and
// ends with 1 (OK) or 0 (Cancel); the window that opened it reads the profile after 1. It lays out the
// connection options and the proxy options, offers the machine's network interfaces, shows the help
// popovers and drops the chosen private key when that key is deleted from the key store. The subclass
// places the server editor and the forwarding list and decides what OK and Cancel do.
class TvSSHSettingsPanelController : public QDialog
{
    Q_OBJECT

public:
    enum class Mode { Add, Edit, Duplicate };

    ~TvSSHSettingsPanelController() override;

    Mode mode() const { return m_mode; }
    bool inEditMode() const { return m_mode == Mode::Edit; }
    // The profile the sheet edits.
    const std::shared_ptr<BraskSessionController> &sessionController() const { return m_sessionController; }
    const QList<TvNetworkInterface> &interfaces() const { return m_interfaces; }

    QPushButton *okButton() const { return m_okButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    TvDisclosureOptionView *proxyViewController() const { return m_proxyView; }

    virtual void ok() = 0;
    virtual void cancel() = 0;

    // Shows the help text the button carries (its "helpText" property) in a popover beside it.
    TvPopover *showHelpPopover(QAbstractButton *sender);

    // A key was deleted from the key store: a profile that chose it now has none.
    void privateKeyDeleted(const QString &keyId);

    // Escape and the window's close button are Cancel.
    void reject() override;

Q_SIGNALS:
    // The sheet ended with 1 (OK) or 0 (Cancel).
    void sheetEnded(int returnCode);

protected:
    // `profile` is the sheet's own object: a new profile for Add, a tunnel's duplicate otherwise. Lays out
    // the window; the subclass's constructor adds its part.
    TvSSHSettingsPanelController(Mode mode, std::shared_ptr<BraskSessionController> profile, QWidget *parent);

    // A tunnel's duplicate (every value and each rule copied, a new uid), as the sheet's own profile.
    static std::shared_ptr<BraskSessionController> duplicateOf(const BraskSessionController &tunnel);

    // Where the server editor and the forwarding list go, top to bottom.
    QVBoxLayout *basicStackView() const { return m_basicStack; }

    // Every number field of the sheet holds an acceptable value; the first that does not is shown, focused
    // and its message given beside it.
    bool commitEditing();
    void endSheet(int returnCode);

private:
    void windowDidLoad();
    QWidget *makeOptionsView();
    QWidget *makeProxyView();
    QComboBox *makeInterfaceChoice(QWidget *parent);
    QAbstractButton *makeHelpButton(const QString &name, const QString &text, QWidget *parent);

    const Mode m_mode;
    std::shared_ptr<BraskSessionController> m_sessionController;
    QList<TvNetworkInterface> m_interfaces;
    QVBoxLayout *m_basicStack = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    TvDisclosureOptionView *m_proxyView = nullptr;
};
