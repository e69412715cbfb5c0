/*
 * Builds the shared part of the tunnel sheet: a window-modal dialog with two columns above Cancel
 * and OK/Create. The left column is an empty stack that the subclass fills; the right column holds
 * the connection options and a collapsible proxy section. Each control is bound to a key of the
 * sheet's own profile through TvModelBinding. Help buttons keep their text in a property that
 * showHelpPopover reads. The whole layout is built from the constructor, and commitEditing checks
 * every number field, the left column's first.
 */
#include "app/sheet/TvSSHSettingsPanelController.h"

#include "app/sheet/TvDisclosureOptionView.h"
#include "app/sheet/TvModelBinding.h"
#include "app/sheet/TvOptionalIntegerField.h"
#include "app/toolkit/TvFieldInvalidPopover.h"
#include "app/toolkit/TvPopover.h"
#include "app/toolkit/TvPopoverHelperViewController.h"
#include "session/BraskSessionController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {
// Serves as both the combo box's object name and the profile key it writes, so the two cannot
// drift apart.
const QString connectInterfaceKey = QStringLiteral("connect_interface");

// A field and its help button on one row.
QWidget *withHelp(QWidget *field, QAbstractButton *help)
{
    // The row starts under the field's parent and is moved again by the form's addRow; the layout
    // moves the field into the row. With a null help button the row holds only the field.
    auto *row = new QWidget(field->parentWidget());
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field, 1);
    if (help)
        layout->addWidget(help);
    return row;
}

// A check box named by, and bound to, a flag of the profile.
QCheckBox *flagBox(const QString &title, BraskModel *profile, const QString &key, QWidget *parent)
{
    auto *box = new QCheckBox(title, parent);
    box->setObjectName(key);
    TvModelBinding::bindFlag(box, profile, key);
    return box;
}

// The bounds come from the model's accepted range for the same key, so the field rejects exactly
// what the model would.
TvOptionalIntegerField *rangeField(const QString &key, const QString &what, QWidget *parent)
{
    const auto range = BraskSessionModel::acceptedRange(key);
    auto *field = new TvOptionalIntegerField(range->lowest, range->highest, what, parent);
    field->setObjectName(key);
    return field;
}
} // namespace

// windowDidLoad runs here, inside the base constructor, so the subclass's constructor only adds
// its part to basicStackView afterwards; no virtual call is made during construction.
TvSSHSettingsPanelController::TvSSHSettingsPanelController(
    Mode mode, std::shared_ptr<BraskSessionController> profile, QWidget *parent)
    : QDialog(parent), m_mode(mode), m_sessionController(std::move(profile))
{
    windowDidLoad();
}

// dynamic_pointer_cast yields null if the duplicate is not a BraskSessionController.
std::shared_ptr<BraskSessionController> TvSSHSettingsPanelController::duplicateOf(const BraskSessionController &tunnel)
{
    return std::dynamic_pointer_cast<BraskSessionController>(tunnel.duplicate());
}

TvSSHSettingsPanelController::~TvSSHSettingsPanelController() = default;

void TvSSHSettingsPanelController::windowDidLoad()
{
    setObjectName(QStringLiteral("tunnelSheet"));
    setWindowTitle(m_mode == Mode::Edit ? tr("Edit Tunnel") : tr("New Tunnel"));
    // Window modality blocks only the window that opened the sheet, not the rest of the
    // application.
    setWindowModality(Qt::WindowModal);

    // The list is read once per sheet; makeInterfaceChoice rebuilds its items from this copy, so
    // an interface that appears later is not offered until a new sheet opens.
    m_interfaces = TvNetworkInterface::allAvailableInterfaces();
    // A key id that no longer names a stored key is dropped as the sheet opens.
    if (!m_sessionController->privateKey())
        m_sessionController->setPrivate_key(QString());

    auto *basic = new QWidget(this);
    basic->setObjectName(QStringLiteral("basicStackView"));
    // Room for a host name and, below the server, the forwarding rules' columns.
    basic->setMinimumWidth(460);
    m_basicStack = new QVBoxLayout(basic);
    m_basicStack->setContentsMargins(8, 0, 8, 8);
    m_basicStack->setSpacing(16);

    auto *connection = new QWidget(this);
    connection->setObjectName(QStringLiteral("connectionStackView"));
    auto *connectionLayout = new QVBoxLayout(connection);
    connectionLayout->setContentsMargins(8, 0, 8, 8);
    connectionLayout->setSpacing(0);
    connectionLayout->addWidget(makeOptionsView());
    connectionLayout->addWidget(makeProxyView());
    connectionLayout->addStretch(1);

    auto *columns = new QHBoxLayout;
    // Stretch factors 3 and 2 give the left column three fifths of any extra width.
    columns->addWidget(basic, 3, Qt::AlignTop);
    columns->addWidget(connection, 2, Qt::AlignTop);

    m_cancelButton = new QPushButton(tr("Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Without auto-default, a focused Cancel does not become the default button, so Return still
    // triggers OK.
    m_cancelButton->setAutoDefault(false);
    m_okButton = new QPushButton(m_mode == Mode::Edit ? tr("OK") : tr("Create"), this);
    m_okButton->setObjectName(QStringLiteral("okButton"));
    m_okButton->setDefault(true);
    // The lambdas call the pure virtual ok() and cancel() at click time, when the subclass is
    // fully built and its overrides are in effect.
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    connect(m_okButton, &QPushButton::clicked, this, [this] { ok(); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_okButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(columns, 1);
    layout->addLayout(buttons);
}

QAbstractButton *TvSSHSettingsPanelController::makeHelpButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(QStringLiteral("?"));
    button->setToolTip(tr("Help"));
    // showHelpPopover reads this property back from the clicked button.
    button->setProperty("helpText", text);
    connect(button, &QAbstractButton::clicked, this, [this, button] { showHelpPopover(button); });
    return button;
}

QComboBox *TvSSHSettingsPanelController::makeInterfaceChoice(QWidget *parent)
{
    auto *choice = new QComboBox(parent);
    choice->setObjectName(connectInterfaceKey);
    BraskSessionController *profile = m_sessionController.get();
    // The list is rebuilt from scratch each time, so a leftover "not available" entry disappears
    // once the profile names another interface.
    auto show = [this, choice, profile] {
        choice->clear();
        choice->addItem(tr("Automatic"), QString());
        for (const TvNetworkInterface &interface : m_interfaces)
            choice->addItem(interface.displayName, interface.name);
        const QString chosen = profile->connect_interface();
        int index = choice->findData(chosen);
        // An interface that is not there now (unplugged, renamed) stays chosen until the user picks another.
        if (index < 0) {
            // For example, with Automatic and two interfaces present, a stored "en5" that is no
            // longer there is appended at index 3 and shown as chosen.
            choice->addItem(tr("%1 (not available)").arg(chosen), chosen);
            index = choice->count() - 1;
        }
        choice->setCurrentIndex(index);
    };
    show();
    // The combo box is the connection's context, so the link ends when the combo box is destroyed.
    connect(profile, &BraskSessionModel::connect_interfaceChanged, choice, show);
    // activated fires only on the user's picks, not on setCurrentIndex inside show, so rebuilding
    // the list never writes back to the profile. Automatic's empty data is written as an invalid
    // QVariant rather than an empty string.
    connect(choice, &QComboBox::activated, this, [this, choice](int index) {
        const QString name = choice->itemData(index).toString();
        TvModelBinding::setValue(
            m_sessionController.get(), connectInterfaceKey, name.isEmpty() ? QVariant() : QVariant(name));
    });
    return choice;
}

QWidget *TvSSHSettingsPanelController::makeOptionsView()
{
    auto *view = new QWidget(this);
    view->setObjectName(QStringLiteral("optionsView"));
    auto *form = new QFormLayout(view);
    BraskSessionController *profile = m_sessionController.get();

    auto *family = new QComboBox(view);
    family->setObjectName(QStringLiteral("address_familly"));
    // The item data 0, 1 and 2 are the values bindChoice exchanges with the profile's
    // address_familly key.
    family->addItem(tr("IPv4 only"), 0);
    family->addItem(tr("IPv6 only"), 1);
    family->addItem(tr("IPv4 or IPv6"), 2);
    TvModelBinding::bindChoice(family, profile, QStringLiteral("address_familly"), tr("IPv4 or IPv6"));
    form->addRow(tr("Address family:"),
        withHelp(family,
            makeHelpButton(QStringLiteral("addressFamilyHelpButton"),
                tr("Which addresses of the server to connect to: IPv4 only, IPv6 only, or either, whichever answers "
                   "first."),
                view)));

    form->addRow(tr("Network interface:"),
        withHelp(makeInterfaceChoice(view),
            makeHelpButton(QStringLiteral("interfaceHelpButton"),
                tr("The network interface the connection leaves through. Automatic lets the system choose."), view)));

    // A rangeField takes its limits from the model, unlike the attempts field below, whose limits
    // are set here.
    auto *timeout = rangeField(QStringLiteral("connection_timeout"), tr("The connection timeout"), view);
    TvModelBinding::bindInteger(timeout, profile, QStringLiteral("connection_timeout"));
    form->addRow(tr("Connection timeout (s):"),
        withHelp(timeout,
            makeHelpButton(QStringLiteral("timeoutHelpButton"),
                tr("Seconds to wait for the server to answer while connecting. 0 waits without a limit."), view)));

    // The budget of tries after the first; a count, so no sign and nothing past what a counter holds.
    auto *attempts
        = new TvOptionalIntegerField(0, std::numeric_limits<int>::max(), tr("The number of connection attempts"), view);
    attempts->setObjectName(QStringLiteral("connection_attempts"));
    TvModelBinding::bindInteger(attempts, profile, QStringLiteral("connection_attempts"));
    form->addRow(tr("Connection attempts:"),
        withHelp(attempts,
            makeHelpButton(QStringLiteral("attemptsHelpButton"),
                tr("How many times a lost or failed connection is tried again, 3 seconds apart, before the tunnel "
                   "turns off."),
                view)));

    auto *alive = rangeField(QStringLiteral("server_alive_count_max"), tr("The server alive count"), view);
    TvModelBinding::bindInteger(alive, profile, QStringLiteral("server_alive_count_max"));
    form->addRow(tr("Server alive count:"),
        withHelp(alive,
            makeHelpButton(QStringLiteral("aliveHelpButton"),
                tr("How many keep-alive messages may go unanswered before the connection counts as lost."), view)));

    // Compression has no help button, so the box goes into the form directly.
    auto *compression = flagBox(tr("Compression"), profile, QStringLiteral("compression"), view);
    form->addRow(QString(), compression);

    auto *checkHostIP = flagBox(tr("Check host IP address"), profile, QStringLiteral("check_host_ip"), view);
    form->addRow(QString(),
        withHelp(checkHostIP,
            makeHelpButton(QStringLiteral("checkHostIPHelpButton"),
                tr("Also compare the server's IP address with the one known for its host key, so a changed address "
                   "is noticed. Not done through a proxy."),
                view)));

    // A table drives the three identical free-text rows; only the key and the label differ between
    // them.
    const struct
    {
        const char *key;
        QString label;
    } lists[] = {
        {"ciphers", tr("Ciphers:")},
        {"hostkey_algorithms", tr("Host key algorithms:")},
        {"key_exchange_algorithms", tr("Key exchange algorithms:")},
    };
    for (const auto &list : lists) {
        auto *field = new QLineEdit(view);
        field->setObjectName(QString::fromLatin1(list.key));
        field->setPlaceholderText(tr("Default"));
        TvModelBinding::bindText(field, profile, QString::fromLatin1(list.key));
        // One help button serves the three lists; it stands beside the first.
        QAbstractButton *help = list.key == lists[0].key
            ? makeHelpButton(QStringLiteral("algorithmsHelpButton"),
                tr("Comma-separated algorithm names, most preferred first, for example "
                   "\"aes256-gcm@openssh.com,chacha20-poly1305@openssh.com\". Empty fields use the defaults."),
                view)
            : nullptr;
        form->addRow(list.label, withHelp(field, help));
    }
    return view;
}

QWidget *TvSSHSettingsPanelController::makeProxyView()
{
    // Made without a parent; the disclosure view built at the end of this method receives it.
    auto *disclosed = new QWidget;
    disclosed->setObjectName(QStringLiteral("proxyDisclosedView"));
    auto *form = new QFormLayout(disclosed);
    BraskSessionController *profile = m_sessionController.get();

    auto *useProxy = flagBox(tr("Connect through a proxy"), profile, QStringLiteral("proxy_command"), disclosed);
    form->addRow(QString(),
        withHelp(useProxy,
            makeHelpButton(QStringLiteral("proxyHelpButton"),
                tr("Reach the SSH server through a SOCKS5, SOCKS4, SOCKS4A or HTTPS (CONNECT) proxy. The proxy "
                   "password is kept in your keychain."),
                disclosed)));

    auto *type = new QComboBox(disclosed);
    type->setObjectName(QStringLiteral("proxy_command_type"));
    const QStringList types = BraskSessionModel::proxyCommandTypes();
    for (int index = 0; index < types.size(); ++index)
        type->addItem(types[index], qint64(index));
    TvModelBinding::bindChoice(type, profile, QStringLiteral("proxy_command_type"),
        BraskSessionModel::proxyCommandTypeName(profile->proxy_command_type()));
    form->addRow(tr("Type:"), type);

    auto *host = new QLineEdit(disclosed);
    host->setObjectName(QStringLiteral("proxy_command_host"));
    TvModelBinding::bindText(host, profile, QStringLiteral("proxy_command_host"));
    form->addRow(tr("Host:"), host);
    auto *port = rangeField(QStringLiteral("proxy_command_port"), tr("The proxy port"), disclosed);
    TvModelBinding::bindInteger(port, profile, QStringLiteral("proxy_command_port"));
    form->addRow(tr("Port:"), port);

    auto *login = flagBox(tr("The proxy requires a login"), profile, QStringLiteral("proxy_command_auth"), disclosed);
    form->addRow(QString(), login);
    auto *user = new QLineEdit(disclosed);
    user->setObjectName(QStringLiteral("proxy_command_username"));
    TvModelBinding::bindText(user, profile, QStringLiteral("proxy_command_username"));
    form->addRow(tr("User:"), user);
    auto *password = new QLineEdit(disclosed);
    password->setObjectName(QStringLiteral("proxy_command_password"));
    password->setEchoMode(QLineEdit::Password);
    TvModelBinding::bindText(password, profile, QStringLiteral("proxy_command_password"));
    form->addRow(tr("Password:"), password);

    // The proxy's fields are open to edit only while they are used.
    auto enable = [profile, type, host, port, login, user, password] {
        const bool used = profile->proxy_command();
        for (QWidget *field : {static_cast<QWidget *>(type), static_cast<QWidget *>(host), static_cast<QWidget *>(port),
                 static_cast<QWidget *>(login)})
            field->setEnabled(used);
        user->setEnabled(used && profile->proxy_command_auth());
        password->setEnabled(used && profile->proxy_command_auth());
    };
    enable();
    // Either flag can change the enabled states, so both re-run the same check; the disclosed view
    // is the context of both connections.
    connect(profile, &BraskSessionModel::proxy_commandChanged, disclosed, enable);
    connect(profile, &BraskSessionModel::proxy_command_authChanged, disclosed, enable);

    m_proxyView = new TvDisclosureOptionView(tr("Proxy"), disclosed, this);
    m_proxyView->setObjectName(QStringLiteral("proxyView"));
    // The section starts open only if the profile already uses a proxy; later changes to the flag
    // do not open or close it.
    m_proxyView->setDisclosed(profile->proxy_command());
    return m_proxyView;
}

TvPopover *TvSSHSettingsPanelController::showHelpPopover(QAbstractButton *sender)
{
    // A null sender shows nothing and returns null.
    if (!sender)
        return nullptr;
    return TvPopoverHelperViewController::showHelp(sender, sender->property("helpText").toString());
}

void TvSSHSettingsPanelController::privateKeyDeleted(const QString &keyId)
{
    // An empty id never clears the key, so a profile without a key is left as it is.
    if (!keyId.isEmpty() && keyId == m_sessionController->private_key())
        m_sessionController->setPrivate_key(QString());
}

bool TvSSHSettingsPanelController::commitEditing()
{
    // In the order the user reads them: the server and the rules, then the options.
    QList<TvOptionalIntegerField *> fields = findChildren<TvOptionalIntegerField *>();
    QWidget *basic = m_basicStack->parentWidget();
    // stable_partition moves the left column's fields first while keeping the order findChildren
    // gave inside each group. For example, if the server port and the connection timeout are both
    // invalid, the port is reported.
    std::stable_partition(fields.begin(), fields.end(), [basic](QWidget *field) { return basic->isAncestorOf(field); });
    for (TvOptionalIntegerField *field : fields) {
        if (field->isAcceptable())
            continue;
        // A field inside a collapsed proxy section would be hidden, so the section opens before
        // focus and the popover go to it.
        if (m_proxyView->disclosedView()->isAncestorOf(field))
            m_proxyView->setDisclosed(true);
        field->setFocus(Qt::OtherFocusReason);
        TvShowFieldInvalidPopover(field, field->invalidMessage());
        // Only the first unacceptable field is reported on each OK; the rest wait for the next
        // try.
        return false;
    }
    return true;
}

void TvSSHSettingsPanelController::endSheet(int returnCode)
{
    // Listeners receive the code before done() hides the dialog and sets its result.
    Q_EMIT sheetEnded(returnCode);
    done(returnCode);
}

void TvSSHSettingsPanelController::reject()
{
    // QDialog::reject is not called here, so the dialog closes only through whatever the
    // subclass's cancel() does.
    cancel();
}
