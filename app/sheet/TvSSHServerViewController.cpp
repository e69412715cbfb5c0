/*
 * Builds the server half of the tunnel sheet: host, port and user fields bound to the profile, an
 * authentication area shown either as a one-method chooser or as per-method check boxes, a private
 * key chooser, and a password field the keychain can fill. Edits flow into the profile through
 * bindings and setters, and the profile's change signals come back to authMethodsDidChange and
 * serverDidChange, which redraw the controls and ask the keychain again.
 * m_passwordSecureTextField, m_authHelpButton and m_deleteInformationButton always point into
 * whichever view is shown, so every keychain step works on that one. m_filledPassword and
 * m_passwordTyped record whether the shown text came from the keychain or from the person, which
 * decides both filling and what savePassword writes or deletes.
 */
#include "app/sheet/TvSSHServerViewController.h"

#include "app/preferences/BraskPrivateKeyImportPanel.h"
#include "app/sheet/TvModelBinding.h"
#include "app/sheet/TvOptionalIntegerField.h"
#include "app/sheet/TvServerKeychainLookup.h"
#include "app/toolkit/TvQtFileChooser.h"
#include "app/toolkit/TvSheetAlertRunner.h"
#include "credentials/BraskAuthHelper.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "platform/tvkit/TvQuestion.h"
#include "session/BraskSessionController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// Background of a password field whose text equals the keychain's saved password for the named
// server; testIfFoundInKeychain switches between it and m_defaultColor on every check.
const QColor TvSSHServerViewController::autoFillColor = QColor::fromRgbF(252 / 255.0, 252 / 255.0, 178 / 255.0, 1.0);

namespace {
// A label of the editor's left column; all share the widest one's width, so the fields of the server, the
// authentication views and the key chooser line up.
QLabel *plainLabel(const QString &text, QWidget *parent)
{
    // The minimum width comes from the translated "Authentication:" text plus 8 pixels, not from
    // the label's own text, so a label whose text is longer still grows past it.
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QObject::tr("Authentication:")) + 8);
    return label;
}

// Any type other than Password and PublicKey, KeyboardInteractive included and any unknown value,
// yields the shared interactive method.
std::shared_ptr<BraskAuthMethodModel> sharedMethodOfType(qint64 type)
{
    switch (type) {
    case BraskAuthMethodModel::Password:
        return BraskAuthMethodModel::sharedPasswordAutheMethod();
    case BraskAuthMethodModel::PublicKey:
        return BraskAuthMethodModel::sharedPublickeyAutheMethod();
    default:
        return BraskAuthMethodModel::sharedInteractiveAutheMethod();
    }
}

// Read from the list itself: the profile's flags may not have caught up yet when its list announces a change.
bool allows(const BraskSessionModel &profile, qint64 type)
{
    // Matches on methodType only; an empty list allows nothing.
    const auto methods = profile.authMethods();
    return std::any_of(
        methods.begin(), methods.end(), [type](const auto &method) { return method->methodType() == type; });
}

// A prompt's informative text names the login as user, host and port; all three are the user's own
// texts, so they go in as arguments, never into the pattern.
QString loginText(const QString &pattern, const BraskSessionController &profile)
{
    // One arg call with three strings fills %1, %2 and %3 in a single pass, so a user name such as
    // "%2" is shown as typed instead of being replaced by the host.
    return pattern.arg(profile.ssh_user(), profile.ssh_host(), QString::number(profile.ssh_port()));
}

// The two questions that delete something saved: "Delete" or, as Escape, "Cancel".
TvQuestion deleteQuestion(const QString &message, const QString &informative)
{
    // Only the Delete button answers TvAnswer::Delete; both callers treat every other answer as a
    // refusal and change nothing.
    return TvQuestion(TvAlert::Style::Critical, message, informative)
        .button(QObject::tr("Delete"), TvAnswer::Delete)
        .cancelButton(QObject::tr("Cancel"));
}

// The keychain would not take a change the person asked for. Nothing the sheet can do makes it take it, so
// the person learns why and the sheet goes on with its other changes. The keychain keeps what it held:
// after a refused update or removal the password saved before stays and connecting uses it; only when
// nothing is saved does connecting ask for the password.
void reportRefusal(TvSheetAlertRunner &sheets, const QString &message, const TvError &why)
{
    // The alert has a single OK button; the sheet's state is not changed by it.
    sheets.runModal(TvAlert::withReason(message, why, QObject::tr("OK")));
}
} // namespace

// The help texts are not passed through tr; authMethodsDidChange stores one of them as the
// "helpText" property of the help button shown.
QString TvSSHServerViewController::passwordHelpText()
{
    return QStringLiteral(
        "• Password\n\nAttempt to connect to SSH host with password authentication method.\n\nPasswords are "
        "remembered in Keychain to guarantee the security, you can access them through your desktop's password "
        "manager.\n\nIf you leave the password field blank, password stored in Keychain will be deleted, and a "
        "dialog will be brought up automatically prompts you to enter a password.");
}

QString TvSSHServerViewController::publicKeyHelpText()
{
    return QStringLiteral(
        "• Public-key\n\nAttempt to connect to SSH host with public-key authentication method.\n\nYou can import "
        "private key (aka identity) by select “Import...” button, or manage private keys in “Preferences” window.");
}

QString TvSSHServerViewController::interactiveHelpText()
{
    return QStringLiteral(
        "• Interactive\n\nAttempt to connect to SSH host with keyboard-interactive authentication method.\n\nA "
        "dialog will be brought up automatically prompts you enter information requested by server.\n\nYou can "
        "also choose to remember interactive information to keychain.");
}

QString TvSSHServerViewController::multiFactorHelpText()
{
    return QStringLiteral(
        "• Multi-factor\n\nOpenSSH (6.2 or later) has proper built-in support for multi-factor "
        "authentication.\n\nMorvane supports arbitrary permutations of password, keyboard-interactive and "
        "public-key authentication method combination.");
}

// Builds the server fields, both authentication views and the key chooser before anything reads
// them, because authMethodsDidChange and the keychain checks below use those widgets.
TvSSHServerViewController::TvSSHServerViewController(
    std::shared_ptr<BraskSessionController> sessionController, QWidget *parent)
    : QWidget(parent),
      m_sessionController(std::move(sessionController)),
      m_keychain(new TvServerKeychainLookup(this)),
      m_fileChooser(std::make_shared<TvQtFileChooser>())
{
    setObjectName(QStringLiteral("sshServerView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(makeServerFields());

    // Only one of the two views is in sight at a time; the number of methods decides which.
    auto *authStack = new QWidget(this);
    authStack->setObjectName(QStringLiteral("authStackView"));
    auto *stackLayout = new QVBoxLayout(authStack);
    stackLayout->setContentsMargins(0, 0, 8, 0);
    stackLayout->setSpacing(16);
    stackLayout->addWidget(makeSingleFactorView());
    stackLayout->addWidget(makeMultiFactorView());
    layout->addWidget(authStack);
    layout->addWidget(makeKeyChooser());

    // Taken before any tint is applied, and restored whenever a field stops showing the saved
    // password; both password fields come from makePasswordField, so one default serves both.
    m_defaultColor = m_singlePasswordSecureTextField->palette().color(QPalette::Base);

    BraskSessionController *profile = m_sessionController.get();
    // A change of the method list swaps or redraws the authentication views; a change of host,
    // port or user asks the keychain again, since a saved password belongs to all three together.
    connect(profile, &BraskSessionModel::auth_methodsChanged, this, &TvSSHServerViewController::authMethodsDidChange);
    for (auto signal :
        {&BraskSessionModel::ssh_hostChanged, &BraskSessionModel::ssh_portChanged, &BraskSessionModel::ssh_userChanged})
        connect(profile, signal, this, &TvSSHServerViewController::serverDidChange);
    // Only an arriving keychain answer and a method switch pass true and may fill the field;
    // typing and a new request only re-tint it.
    connect(m_keychain, &TvServerKeychainLookup::answered, this, [this] { testIfFoundInKeychain(true); });

    // Picks the view, password field and help text from the profile's methods before the keychain
    // is asked, so the check that follows the request has a field to work on.
    authMethodsDidChange();
    requestKeychainAnswer();
}

TvSSHServerViewController::~TvSSHServerViewController() = default;

QWidget *TvSSHServerViewController::makeServerFields()
{
    auto *fields = new QWidget(this);
    auto *grid = new QGridLayout(fields);
    grid->setContentsMargins(0, 0, 0, 0);
    BraskSessionController *profile = m_sessionController.get();

    m_sshHostTextField = new QLineEdit(fields);
    m_sshHostTextField->setObjectName(QStringLiteral("sshHostTextField"));
    m_sshHostTextField->setPlaceholderText(tr("Host name or address"));
    TvModelBinding::bindText(m_sshHostTextField, profile, QStringLiteral("ssh_host"));
    // The port field's limits come from the model's accepted range for ssh_port, so the field and
    // the profile agree on what a port may be.
    const auto port = BraskSessionModel::acceptedRange(QStringLiteral("ssh_port"));
    m_sshPortTextField = new TvOptionalIntegerField(port->lowest, port->highest, tr("The port"), fields);
    m_sshPortTextField->setObjectName(QStringLiteral("sshPortTextField"));
    m_sshPortTextField->setMaximumWidth(70);
    // Each binding writes the field into the profile property of the same name; the profile's
    // change signal then reaches serverDidChange.
    TvModelBinding::bindInteger(m_sshPortTextField, profile, QStringLiteral("ssh_port"));
    m_userNameTextField = new QLineEdit(fields);
    m_userNameTextField->setObjectName(QStringLiteral("userNameTextField"));
    TvModelBinding::bindText(m_userNameTextField, profile, QStringLiteral("ssh_user"));

    m_hostIndicator = makeRequiredIndicator(QStringLiteral("sshHostRequiredIndicator"));
    m_portIndicator = makeRequiredIndicator(QStringLiteral("sshPortRequiredIndicator"));
    m_loginIndicator = makeRequiredIndicator(QStringLiteral("sshLoginRequiredIndicator"));

    grid->addWidget(plainLabel(tr("Host:"), fields), 0, 0);
    grid->addWidget(m_sshHostTextField, 0, 1);
    grid->addWidget(m_hostIndicator, 0, 2);
    auto *portLabel = new QLabel(tr("Port:"), fields);
    grid->addWidget(portLabel, 0, 3);
    grid->addWidget(m_sshPortTextField, 0, 4);
    grid->addWidget(m_portIndicator, 0, 5);
    grid->addWidget(plainLabel(tr("User:"), fields), 1, 0);
    grid->addWidget(m_userNameTextField, 1, 1);
    grid->addWidget(m_loginIndicator, 1, 2);
    grid->setColumnStretch(1, 1);

    // Any text change clears the flags of the last validation.
    for (QLineEdit *field : {static_cast<QLineEdit *>(m_sshHostTextField), static_cast<QLineEdit *>(m_sshPortTextField),
             m_userNameTextField})
        connect(field, &QLineEdit::textEdited, this, [this] { setRequiredAlerts(false, false, false); });
    return fields;
}

QLabel *TvSSHServerViewController::makeRequiredIndicator(const QString &name)
{
    auto *indicator = new QLabel(this);
    indicator->setObjectName(name);
    // The warning icon is drawn at 16 by 16 pixels.
    indicator->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    indicator->setToolTip(tr("Required"));
    // Keeps its room while hidden, so the fields do not move when it shows.
    QSizePolicy policy = indicator->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    indicator->setSizePolicy(policy);
    indicator->hide();
    return indicator;
}

QAbstractButton *TvSSHServerViewController::makeHelpButton(const QString &name)
{
    auto *button = new QToolButton(this);
    button->setObjectName(name);
    button->setText(QStringLiteral("?"));
    button->setToolTip(tr("Help"));
    // Emits the pressed button itself, which carries the "helpText" property set in
    // authMethodsDidChange.
    connect(button, &QAbstractButton::clicked, this, [this, button] { Q_EMIT helpRequested(button); });
    return button;
}

QLineEdit *TvSSHServerViewController::makePasswordField(const QString &name)
{
    auto *field = new QLineEdit(this);
    field->setObjectName(name);
    field->setEchoMode(QLineEdit::Password);
    field->setAutoFillBackground(true);
    // textEdited is not emitted by setText, so the keychain filling the field in
    // testIfFoundInKeychain never marks the password as typed.
    connect(field, &QLineEdit::textEdited, this, &TvSSHServerViewController::passwordDidChange);
    return field;
}

QPushButton *TvSSHServerViewController::makeDeleteButton(const QString &name)
{
    // Both views get a button with this title and slot; showSingleMethodControls and
    // showMultiFactorControls decide when each is visible.
    auto *button = new QPushButton(tr("Delete Saved Interactive Information"), this);
    button->setObjectName(name);
    connect(button, &QPushButton::clicked, this, &TvSSHServerViewController::deleteInteractiveInformation);
    return button;
}

QWidget *TvSSHServerViewController::makeSingleFactorView()
{
    m_singleFactorView = new QWidget(this);
    m_singleFactorView->setObjectName(QStringLiteral("singleFactorView"));
    auto *grid = new QGridLayout(m_singleFactorView);
    grid->setContentsMargins(0, 0, 0, 0);

    m_singleMethodChoice = new QComboBox(m_singleFactorView);
    m_singleMethodChoice->setObjectName(QStringLiteral("authMethodChoice"));
    // Each item carries its method type as data, which showSingleMethodControls looks up to select
    // the profile's method.
    for (qint64 type :
        {BraskAuthMethodModel::Password, BraskAuthMethodModel::PublicKey, BraskAuthMethodModel::KeyboardInteractive})
        m_singleMethodChoice->addItem(sharedMethodOfType(type)->localizedMethodName(), type);
    // activated fires only when the person picks an item, so setCurrentIndex in
    // showSingleMethodControls does not write the method back into the profile.
    connect(m_singleMethodChoice, &QComboBox::activated, this, [this](int index) {
        m_sessionController->setAuthMethod(sharedMethodOfType(m_singleMethodChoice->itemData(index).toLongLong()));
    });
    auto *multiButton = new QPushButton(tr("Multi-factor…"), m_singleFactorView);
    multiButton->setObjectName(QStringLiteral("goToMultiFactorButton"));
    // Replaces the profile's list with every candidate method; the list's change signal then
    // brings up the multi-factor view when that list holds two or more.
    connect(multiButton, &QPushButton::clicked, this, &TvSSHServerViewController::goToMultiFactorAuth);
    m_singleAuthHelpButton = makeHelpButton(QStringLiteral("singleAuthHelpButton"));
    m_singlePasswordSecureTextField = makePasswordField(QStringLiteral("singlePasswordSecureTextField"));
    m_singleDeleteInformationButton = makeDeleteButton(QStringLiteral("singleDeleteInformationButton"));

    auto *methodRow = new QHBoxLayout;
    methodRow->addWidget(m_singleMethodChoice, 1);
    methodRow->addWidget(multiButton);
    methodRow->addWidget(m_singleAuthHelpButton);
    grid->addWidget(plainLabel(tr("Authentication:"), m_singleFactorView), 0, 0);
    grid->addLayout(methodRow, 0, 1);
    auto *passwordLabel = plainLabel(tr("Password:"), m_singleFactorView);
    passwordLabel->setObjectName(QStringLiteral("singlePasswordLabel"));
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(m_singlePasswordSecureTextField, 1, 1);
    grid->addWidget(m_singleDeleteInformationButton, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    return m_singleFactorView;
}

QWidget *TvSSHServerViewController::makeMultiFactorView()
{
    m_multiFactorView = new QWidget(this);
    m_multiFactorView->setObjectName(QStringLiteral("multiFactorView"));
    auto *grid = new QGridLayout(m_multiFactorView);
    grid->setContentsMargins(0, 0, 0, 0);

    // Each box calls its own profile setter through the member pointer; clicked is not emitted by
    // setChecked, so redrawing the boxes in showMultiFactorControls never writes back.
    auto methodBox = [this](qint64 type, const QString &name, void (BraskSessionModel::*set)(bool)) {
        auto *box = new QCheckBox(sharedMethodOfType(type)->localizedMethodName(), m_multiFactorView);
        box->setObjectName(name);
        connect(
            box, &QCheckBox::clicked, this, [this, set](bool checked) { (m_sessionController.get()->*set)(checked); });
        return box;
    };
    m_interactiveBox = methodBox(BraskAuthMethodModel::KeyboardInteractive, QStringLiteral("interactiveAllowedBox"),
        &BraskSessionModel::setInteractiveAllowed);
    m_publicKeyBox = methodBox(BraskAuthMethodModel::PublicKey, QStringLiteral("publicKeyAllowedBox"),
        &BraskSessionModel::setPublicKeyAllowed);
    m_passwordBox = methodBox(
        BraskAuthMethodModel::Password, QStringLiteral("passwordAllowedBox"), &BraskSessionModel::setPasswordAllowed);
    auto *singleButton = new QPushButton(tr("Single Factor"), m_multiFactorView);
    singleButton->setObjectName(QStringLiteral("backToSingleFactorButton"));
    connect(singleButton, &QPushButton::clicked, this, &TvSSHServerViewController::backToSingleFactorAuth);
    m_multiAuthHelpButton = makeHelpButton(QStringLiteral("multiAuthHelpButton"));
    m_multiPasswordSecureTextField = makePasswordField(QStringLiteral("multiPasswordSecureTextField"));
    m_multiDeleteInformationButton = makeDeleteButton(QStringLiteral("multiDeleteInformationButton"));

    auto *methodRow = new QHBoxLayout;
    methodRow->addWidget(m_interactiveBox);
    methodRow->addWidget(m_publicKeyBox);
    methodRow->addWidget(m_passwordBox);
    methodRow->addStretch(1);
    methodRow->addWidget(singleButton);
    methodRow->addWidget(m_multiAuthHelpButton);
    grid->addWidget(plainLabel(tr("Authentication:"), m_multiFactorView), 0, 0);
    grid->addLayout(methodRow, 0, 1);
    auto *passwordLabel = plainLabel(tr("Password:"), m_multiFactorView);
    passwordLabel->setObjectName(QStringLiteral("multiPasswordLabel"));
    grid->addWidget(passwordLabel, 1, 0);
    grid->addWidget(m_multiPasswordSecureTextField, 1, 1);
    grid->addWidget(m_multiDeleteInformationButton, 2, 1, Qt::AlignLeft);
    grid->setColumnStretch(1, 1);
    // Starts hidden; authMethodsDidChange shows it only when the profile holds two or more
    // methods.
    m_multiFactorView->hide();
    return m_multiFactorView;
}

QWidget *TvSSHServerViewController::makeKeyChooser()
{
    m_keyRow = new QWidget(this);
    m_keyRow->setObjectName(QStringLiteral("privateKeyRow"));
    auto *row = new QHBoxLayout(m_keyRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_privateKeyChoice = new QComboBox(m_keyRow);
    m_privateKeyChoice->setObjectName(QStringLiteral("privateKeyChoice"));
    m_importPrivateKeyButton = new QPushButton(QStringLiteral("Import..."), m_keyRow);
    m_importPrivateKeyButton->setObjectName(QStringLiteral("importPrivateKeyButton"));
    connect(m_importPrivateKeyButton, &QPushButton::clicked, this, &TvSSHServerViewController::importPrivateKey);
    row->addWidget(plainLabel(tr("Private Key:"), m_keyRow));
    row->addWidget(m_privateKeyChoice, 1);
    row->addWidget(m_importPrivateKeyButton);
    // The "None" item's empty data becomes a null QString, so choosing it clears the profile's key
    // instead of storing an empty id.
    connect(m_privateKeyChoice, &QComboBox::activated, this, [this](int index) {
        const QString keyId = m_privateKeyChoice->itemData(index).toString();
        m_sessionController->setPrivate_key(keyId.isEmpty() ? QString() : keyId);
    });
    // Either the profile's chosen key or the shared container's key list changing rebuilds the
    // whole list.
    connect(m_sessionController.get(), &BraskSessionModel::private_keyChanged, this,
        &TvSSHServerViewController::reloadPrivateKeys);
    connect(BraskPrivateKeyContainer::sharedPrivateKeyContainer(), &BraskPrivateKeyContainer::privateKeysChanged, this,
        &TvSSHServerViewController::reloadPrivateKeys);
    reloadPrivateKeys();
    return m_keyRow;
}

void TvSSHServerViewController::setFileChooser(std::shared_ptr<TvFileChooser> fileChooser)
{
    // A null chooser is ignored and the one already held stays.
    if (fileChooser)
        m_fileChooser = std::move(fileChooser);
}

void TvSSHServerViewController::importPrivateKey()
{
    // The import callback may run after this view is gone, so it reaches the view only through a
    // guarded pointer and does nothing once that is null.
    QPointer<TvSSHServerViewController> self(this);
    BraskPrivateKeyImportPanel::importPrivateKeyWithSheetModalForWindow(window(),
        BraskPrivateKeyContainer::sharedPrivateKeyContainer(), *m_fileChooser,
        [self](int response, const QList<std::shared_ptr<BraskPrivateKeyModel>> &imported) {
            // Only an OK with at least one key imported changes the profile; of several imported
            // keys the first is chosen, and the profile's change signal then reselects the list
            // through reloadPrivateKeys.
            if (!self || response != BraskPrivateKeyImportPanel::OKResponse || imported.isEmpty())
                return;
            self->m_sessionController->setPrivate_key(imported.first()->key_id());
        });
}

void TvSSHServerViewController::reloadPrivateKeys()
{
    QList<std::shared_ptr<BraskPrivateKeyModel>> keys;
    // With no key index in the container the list holds only "None".
    if (const auto index = BraskPrivateKeyContainer::sharedPrivateKeyContainer()->privateKeys())
        keys = index->values();
    // Keys are sorted by name in the locale's order.
    std::sort(keys.begin(), keys.end(),
        [](const auto &a, const auto &b) { return a->key_name().localeAwareCompare(b->key_name()) < 0; });
    // Clearing and adding items does not emit activated, so rebuilding the list never writes the
    // profile's key.
    m_privateKeyChoice->clear();
    m_privateKeyChoice->addItem(tr("None"), QString());
    for (const auto &key : keys)
        m_privateKeyChoice->addItem(key->key_name(), key->key_id());
    // A key id the container no longer holds is not found (-1), and the choice falls back to
    // "None" at index 0 while the profile keeps its id; for example a removed key shows as "None".
    const int chosen = m_privateKeyChoice->findData(m_sessionController->private_key());
    m_privateKeyChoice->setCurrentIndex(std::max(chosen, 0));
}

void TvSSHServerViewController::authMethodsDidChange()
{
    const BraskSessionController &profile = *m_sessionController;
    const auto methods = profile.authMethods();
    // Remembers the field shown so far, so its text can move to the field about to be shown.
    QLineEdit *before = m_passwordSecureTextField;
    // Two or more methods show the multi-factor view, exactly one shows the single one; with none,
    // the views, field pointers and help text stay as they were.
    if (methods.size() >= 2) {
        m_authHelpButton = m_multiAuthHelpButton;
        m_passwordSecureTextField = m_multiPasswordSecureTextField;
        m_deleteInformationButton = m_multiDeleteInformationButton;
        m_singleFactorView->hide();
        m_multiFactorView->show();
        m_authHelpButton->setProperty("helpText", multiFactorHelpText());
    } else if (methods.size() == 1) {
        m_authHelpButton = m_singleAuthHelpButton;
        m_passwordSecureTextField = m_singlePasswordSecureTextField;
        m_deleteInformationButton = m_singleDeleteInformationButton;
        m_multiFactorView->hide();
        m_singleFactorView->show();
        // Method types outside these three leave the help button's previous text in place.
        switch (methods.first()->methodType()) {
        case BraskAuthMethodModel::Password:
            m_authHelpButton->setProperty("helpText", passwordHelpText());
            break;
        case BraskAuthMethodModel::PublicKey:
            m_authHelpButton->setProperty("helpText", publicKeyHelpText());
            break;
        case BraskAuthMethodModel::KeyboardInteractive:
            m_authHelpButton->setProperty("helpText", interactiveHelpText());
            break;
        default:
            break;
        }
    }
    // A password typed before the switch goes along to the view now shown.
    if (before && m_passwordSecureTextField && before != m_passwordSecureTextField)
        m_passwordSecureTextField->setText(before->text());
    showSingleMethodControls();
    showMultiFactorControls();
    // The key row is visible only while public-key authentication is in the profile's list.
    m_keyRow->setVisible(allows(profile, BraskAuthMethodModel::PublicKey));
    // Passing true lets a keychain answer already in hand fill the newly shown field, unless the
    // person has typed a password.
    testIfFoundInKeychain(true);
}

void TvSSHServerViewController::showSingleMethodControls()
{
    // With no method the type is -1, which no item carries, so the chooser keeps its current item;
    // the password field shows only for Password and the delete button only for
    // KeyboardInteractive.
    const auto method = m_sessionController->authMethod();
    const qint64 type = method ? method->methodType() : -1;
    const int index = m_singleMethodChoice->findData(type);
    if (index >= 0)
        m_singleMethodChoice->setCurrentIndex(index);
    const bool password = type == BraskAuthMethodModel::Password;
    m_singlePasswordSecureTextField->setHidden(!password);
    // The label is found by the object name given in makeSingleFactorView.
    m_singleFactorView->findChild<QLabel *>(QStringLiteral("singlePasswordLabel"))->setHidden(!password);
    m_singleDeleteInformationButton->setHidden(type != BraskAuthMethodModel::KeyboardInteractive);
}

void TvSSHServerViewController::showMultiFactorControls()
{
    // Reads the list through allows, not the profile's flags, for the reason given at allows.
    const BraskSessionController &profile = *m_sessionController;
    const bool interactive = allows(profile, BraskAuthMethodModel::KeyboardInteractive);
    const bool password = allows(profile, BraskAuthMethodModel::Password);
    m_interactiveBox->setChecked(interactive);
    m_publicKeyBox->setChecked(allows(profile, BraskAuthMethodModel::PublicKey));
    m_passwordBox->setChecked(password);
    m_multiPasswordSecureTextField->setHidden(!password);
    m_multiFactorView->findChild<QLabel *>(QStringLiteral("multiPasswordLabel"))->setHidden(!password);
    m_multiDeleteInformationButton->setHidden(!interactive);
}

void TvSSHServerViewController::goToMultiFactorAuth()
{
    // The list's change signal then switches the views; nothing here touches the widgets.
    m_sessionController->setAuth_methods(BraskModel::toModelList(BraskSessionModel::authMethodCandidates()));
}

void TvSSHServerViewController::backToSingleFactorAuth()
{
    // Keeps the profile's current method when it has one and otherwise falls back to
    // keyboard-interactive.
    const auto first = m_sessionController->authMethod();
    m_sessionController->setAuthMethod(first ? first : BraskAuthMethodModel::sharedInteractiveAutheMethod());
}

void TvSSHServerViewController::setRequiredAlerts(bool host, bool port, bool login)
{
    // Unchanged flags emit nothing, so requiredAlertsChanged fires only on an actual change.
    if (host == m_sshHostRequiredAlert && port == m_sshPortRequiredAlert && login == m_sshLoginRequiredAlert)
        return;
    m_sshHostRequiredAlert = host;
    m_sshPortRequiredAlert = port;
    m_sshLoginRequiredAlert = login;
    m_hostIndicator->setVisible(host);
    m_portIndicator->setVisible(port);
    m_loginIndicator->setVisible(login);
    Q_EMIT requiredAlertsChanged();
}

// Checks the fields' texts, not the profile, in the order host, port, user, and flags only the
// first empty one; for example host "a", port empty and user empty flag and focus the port alone.
bool TvSSHServerViewController::validateAllFields()
{
    if (m_sshHostTextField->text().isEmpty()) {
        setRequiredAlerts(true, false, false);
        m_sshHostTextField->setFocus(Qt::OtherFocusReason);
        return false;
    }
    if (m_sshPortTextField->text().isEmpty()) {
        setRequiredAlerts(false, true, false);
        m_sshPortTextField->setFocus(Qt::OtherFocusReason);
        return false;
    }
    if (m_userNameTextField->text().isEmpty()) {
        setRequiredAlerts(false, false, true);
        m_userNameTextField->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}

void TvSSHServerViewController::serverDidChange()
{
    // A password read for one server never stays to be stored for, or sent to, another: it goes at once,
    // and comes back only if the server now named has it saved too.
    if (m_filledPassword) {
        for (QLineEdit *field : {m_singlePasswordSecureTextField, m_multiPasswordSecureTextField})
            if (field->text() == *m_filledPassword)
                field->clear();
        m_filledPassword.reset();
    }
    // A password the person typed stays for the server named now; a blank field holds nothing of theirs
    // for it (a saved password cleared was the other server's), so the new server's answer may fill it.
    if (m_passwordSecureTextField && m_passwordSecureTextField->text().isEmpty())
        m_passwordTyped = false;
    // Asks again for the server named now; the field is only re-tinted at once and is filled when
    // the new answer arrives.
    requestKeychainAnswer();
}

void TvSSHServerViewController::passwordDidChange()
{
    // Typing clears the validation flags and marks the password as typed; passing false re-tints
    // without filling, so the tint stays only while the text still equals the saved password.
    setRequiredAlerts(false, false, false);
    m_passwordTyped = true;
    testIfFoundInKeychain(false);
}

void TvSSHServerViewController::requestKeychainAnswer()
{
    const BraskSessionController &profile = *m_sessionController;
    // The request is keyed by host, port and user; its answer arrives later through the answered
    // signal.
    m_keychain->request(profile.ssh_host(), profile.ssh_port(), profile.ssh_user());
    testIfFoundInKeychain(false);
}

bool TvSSHServerViewController::isReadingKeychain() const
{
    return m_keychain->isPending();
}

std::optional<QString> TvSSHServerViewController::savedPasswordShown() const
{
    // An answer counts only when no request is pending and it was given for the host, port and
    // user named now; an answer left over from the previous server gives nothing.
    const auto &answer = m_keychain->answer();
    const BraskSessionController &profile = *m_sessionController;
    if (m_keychain->isPending() || !answer
        || !answer->isFor(profile.ssh_host(), profile.ssh_port(), profile.ssh_user()))
        return std::nullopt;
    return answer->savedPassword();
}

void TvSSHServerViewController::testIfFoundInKeychain(bool fill)
{
    QLineEdit *field = m_passwordSecureTextField;
    if (!field)
        return;
    const std::optional<QString> saved = savedPasswordShown();
    // The keychain's answer may come after the person started typing, or be asked for again later: it never
    // replaces what they typed.
    if (saved && fill && !m_passwordTyped) {
        field->setText(*saved);
        m_filledPassword = saved;
    }
    QPalette shown = field->palette();
    // For example, with "abc" saved, a field reading "abc" gets autoFillColor and one reading
    // "abcd" gets the default.
    shown.setColor(QPalette::Base, saved && field->text() == *saved ? autoFillColor : m_defaultColor);
    field->setPalette(shown);
    field->update();

    const auto &answer = m_keychain->answer();
    // The delete button is usable only once an answer is in and it reports saved interactive
    // answers.
    m_deleteInformationButton->setEnabled(!m_keychain->isPending() && answer && answer->hasInteractiveAnswers);
}

bool TvSSHServerViewController::savePassword()
{
    QLineEdit *field = m_passwordSecureTextField;
    // Returning true lets the caller go on; a missing or hidden field means password
    // authentication is not in use and there is nothing to store.
    if (!field || field->isHidden())
        return true;
    // A blank field asks to delete only when it once showed this server's saved password and the person
    // cleared it. Before the keychain's answer for the server named now is in (OK right after the sheet
    // opened, or right after the server changed), or when the answer came while the person was typing, the
    // field is blank only because nothing was filled in.
    if (field->text().isEmpty() && (!m_filledPassword || !savedPasswordShown()))
        return true;
    // Without a password record for this profile nothing can be stored, and the caller goes on.
    const auto record = m_sessionController->passwordAuthHelper();
    if (!record)
        return true;
    // The record is read now, at saving time, rather than relying on the answer the sheet showed
    // earlier.
    const std::optional<QString> saved = record->password();
    const BraskKeychainStatus status = record->lastStatus();
    const QString typed = field->text();
    TvSheetAlertRunner sheets(window());
    const QString notSaved = tr("The password could not be saved to the keychain.");
    const QString notRemoved = tr("The password could not be removed from the keychain.");
    // A keychain that cannot be read says nothing about what is saved: nothing is written or deleted. What the
    // person typed or cleared is then not kept, and they are told why.
    if (status != BraskKeychainStatus::Success && status != BraskKeychainStatus::NotFound) {
        // A refusal is reported only when the person typed something; in either case the caller
        // goes on.
        if (m_passwordTyped)
            reportRefusal(sheets, typed.isEmpty() ? notRemoved : notSaved, BraskKeychainError(status));
        return true;
    }
    // With nothing saved the typed password is stored without asking.
    if (!saved || saved->isEmpty()) {
        if (const TvStatus refused = record->setPassword(typed))
            reportRefusal(sheets, notSaved, *refused);
        return true;
    }
    // An unchanged password needs no keychain write.
    if (typed == *saved)
        return true;
    const BraskSessionController &profile = *m_sessionController;
    // A new non-empty password over a saved one asks first: Update writes it, Not Update leaves
    // the keychain as it is, and Cancel returns false.
    if (!typed.isEmpty()) {
        TvQuestion update(TvAlert::Style::Warning, QStringLiteral("Update saved password"),
            loginText(QStringLiteral("Would you like to update the password saved in your keychain for “%1” on host "
                                     "“%2:%3”?"),
                profile));
        update.button(tr("Update"), TvAnswer::Update).cancelButton(tr("Cancel"));
        update.button(tr("Not Update"), TvAnswer::NotUpdate);
        // The default case covers Cancel, Escape and any other answer, and returns false so the
        // caller knows the person backed out.
        switch (update.answerOf(sheets.runModal(update.alert()))) {
        case TvAnswer::Update:
            if (const TvStatus refused = record->setPassword(typed))
                reportRefusal(sheets, notSaved, *refused);
            return true;
        case TvAnswer::NotUpdate:
            return true;
        default:
            return false;
        }
    }
    // Only a blank field over a saved password reaches this point, and removal needs the person's
    // confirmation.
    const TvQuestion remove = deleteQuestion(tr("Delete saved password"),
        loginText(QStringLiteral("Warning! Since you leave the password field blank, password for “%1” on host "
                                 "“%2:%3” will be permanently removed from your keychain."),
            profile));
    if (remove.answerOf(sheets.runModal(remove.alert())) != TvAnswer::Delete)
        return false;
    // deleteItem answers false on failure, and storeRefusal then gives the reason shown.
    if (!record->deleteItem())
        reportRefusal(sheets, notRemoved, record->storeRefusal());
    return true;
}

void TvSSHServerViewController::deleteInteractiveInformation()
{
    // Without an interactive record there is nothing to delete.
    const auto record = m_sessionController->interactiveAuthHelper();
    if (!record)
        return;
    const std::optional<QString> saved = record->password();
    const BraskKeychainStatus status = record->lastStatus();
    TvSheetAlertRunner sheets(window());
    const QString notRemoved = tr("The interactive information could not be removed from the keychain.");
    // A keychain that cannot be read at the click (locked since the sheet read it) removes nothing either: the
    // person learns why, and the button stays for after they unlocked it.
    if (status != BraskKeychainStatus::Success && status != BraskKeychainStatus::NotFound) {
        reportRefusal(sheets, notRemoved, BraskKeychainError(status));
        return;
    }
    // With nothing saved no question is asked.
    if (!saved || saved->isEmpty())
        return;
    const TvQuestion remove = deleteQuestion(tr("Delete saved interactive information"),
        loginText(QStringLiteral("Warning! Interactive information for “%1” on host “%2:%3” will be permanently "
                                 "removed from your keychain."),
            *m_sessionController));
    if (remove.answerOf(sheets.runModal(remove.alert())) != TvAnswer::Delete)
        return;
    if (!record->deleteItem())
        reportRefusal(sheets, notRemoved, record->storeRefusal());
    // Asks the keychain again after the removal attempt, so the button's enabled state follows
    // what the keychain now holds.
    requestKeychainAnswer();
}
