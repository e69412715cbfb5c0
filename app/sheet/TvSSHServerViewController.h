#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <memory>
#include <optional>

class BraskSessionController;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TvFileChooser;
class TvOptionalIntegerField;
class TvServerKeychainLookup;

// The upper half of the tunnel sheet: the server's host and port, the login user, the authentication
// methods with the password, and the private key. It checks that host, port and user are filled in,
// shows the single- or the multi-factor view by the number of methods, fills the password field from the
// keychain unless the person typed in it (pale yellow while it holds the saved password), and at OK stores,
// updates or deletes the saved password, asking before anything saved changes and telling the person when
// the keychain refuses. Main thread only.
class TvSSHServerViewController : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool sshHostRequiredAlert READ sshHostRequiredAlert NOTIFY requiredAlertsChanged)
    Q_PROPERTY(bool sshPortRequiredAlert READ sshPortRequiredAlert NOTIFY requiredAlertsChanged)
    Q_PROPERTY(bool sshLoginRequiredAlert READ sshLoginRequiredAlert NOTIFY requiredAlertsChanged)

public:
    static const QColor autoFillColor;

    TvSSHServerViewController(std::shared_ptr<BraskSessionController> sessionController, QWidget *parent = nullptr);
    ~TvSSHServerViewController() override;

    const std::shared_ptr<BraskSessionController> &sessionController() const { return m_sessionController; }

    bool sshHostRequiredAlert() const { return m_sshHostRequiredAlert; }
    bool sshPortRequiredAlert() const { return m_sshPortRequiredAlert; }
    bool sshLoginRequiredAlert() const { return m_sshLoginRequiredAlert; }

    // Host, port and user filled in, in this order; the first empty one is flagged and focused.
    bool validateAllFields();
    // The keychain step of OK; false keeps the sheet open.
    bool savePassword();

    void goToMultiFactorAuth();
    void backToSingleFactorAuth();
    void deleteInteractiveInformation();
    // The key store's import panel, on this editor's window; the first key imported becomes the chosen one.
    void importPrivateKey();

    // How the import panel asks for key files; Qt's file dialog unless replaced.
    void setFileChooser(std::shared_ptr<TvFileChooser> fileChooser);

    // The controls of the view shown now.
    QAbstractButton *authHelpButton() const { return m_authHelpButton; }
    QLineEdit *passwordSecureTextField() const { return m_passwordSecureTextField; }
    QPushButton *deleteInformationButton() const { return m_deleteInformationButton; }
    // The background of the password fields when nothing saved is shown in them.
    QColor defaultColor() const { return m_defaultColor; }

    // Whether the keychain answer for the profile's server is still being read.
    bool isReadingKeychain() const;

    static QString passwordHelpText();
    static QString publicKeyHelpText();
    static QString interactiveHelpText();
    static QString multiFactorHelpText();

Q_SIGNALS:
    void requiredAlertsChanged();
    // A help button was pressed; the sheet shows its text.
    void helpRequested(QAbstractButton *button);

private:
    QWidget *makeServerFields();
    QWidget *makeSingleFactorView();
    QWidget *makeMultiFactorView();
    QWidget *makeKeyChooser();
    QAbstractButton *makeHelpButton(const QString &name);
    QLabel *makeRequiredIndicator(const QString &name);
    QLineEdit *makePasswordField(const QString &name);
    QPushButton *makeDeleteButton(const QString &name);

    void authMethodsDidChange();
    void showSingleMethodControls();
    void showMultiFactorControls();
    void reloadPrivateKeys();
    void serverDidChange();
    void passwordDidChange();
    void setRequiredAlerts(bool host, bool port, bool login);
    void testIfFoundInKeychain(bool fill);
    void requestKeychainAnswer();
    // The keychain answer for the profile's current server, when it has arrived.
    std::optional<QString> savedPasswordShown() const;

    std::shared_ptr<BraskSessionController> m_sessionController;
    TvServerKeychainLookup *m_keychain;
    QColor m_defaultColor;

    bool m_sshHostRequiredAlert = false;
    bool m_sshPortRequiredAlert = false;
    bool m_sshLoginRequiredAlert = false;

    QLineEdit *m_sshHostTextField = nullptr;
    TvOptionalIntegerField *m_sshPortTextField = nullptr;
    QLineEdit *m_userNameTextField = nullptr;
    QLabel *m_hostIndicator = nullptr;
    QLabel *m_portIndicator = nullptr;
    QLabel *m_loginIndicator = nullptr;

    QWidget *m_singleFactorView = nullptr;
    QWidget *m_multiFactorView = nullptr;
    QComboBox *m_singleMethodChoice = nullptr;
    QAbstractButton *m_singleAuthHelpButton = nullptr;
    QLineEdit *m_singlePasswordSecureTextField = nullptr;
    QPushButton *m_singleDeleteInformationButton = nullptr;
    QCheckBox *m_interactiveBox = nullptr;
    QCheckBox *m_publicKeyBox = nullptr;
    QCheckBox *m_passwordBox = nullptr;
    QAbstractButton *m_multiAuthHelpButton = nullptr;
    QLineEdit *m_multiPasswordSecureTextField = nullptr;
    QPushButton *m_multiDeleteInformationButton = nullptr;
    QWidget *m_keyRow = nullptr;
    QComboBox *m_privateKeyChoice = nullptr;
    QPushButton *m_importPrivateKeyButton = nullptr;
    std::shared_ptr<TvFileChooser> m_fileChooser;

    // The controls of the view shown now; all are children of this editor.
    QAbstractButton *m_authHelpButton = nullptr;
    QLineEdit *m_passwordSecureTextField = nullptr;
    QPushButton *m_deleteInformationButton = nullptr;

    // The saved password this editor put into the password field, while the field still shows it: such a
    // text belongs to the server it was read for and is taken out when the fields name another one.
    std::optional<QString> m_filledPassword;
    // The password field holds what the person typed (or cleared) rather than what the keychain filled in:
    // no keychain answer fills it then.
    bool m_passwordTyped = false;
};
