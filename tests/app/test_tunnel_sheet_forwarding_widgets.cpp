// The forwarding list inside the tunnel sheet: its + and − buttons, OK's order (server fields, then the
// rules, then the keychain), and a sheet that edits only its own copy of a tunnel's rules.
#include "app/sheet/SettingsPanelController.h"
#include "app/sheet/TvForwardingEditorView.h"
#include "app/sheet/TvOptionalIntegerField.h"
#include "app/sheet/TvSSHForwardingTableCellView.h"
#include "app/sheet/TvSSHForwardingViewController.h"
#include "app/sheet/TvSSHServerViewController.h"
#include "credentials/BraskAuthHelper.h"
#include "forwarding/MorvaneController.h"
#include "tests/app/OpenAlert.h"
#include "tests/credentials/PrivateSecretService.h"
#include "tests/support/QtWait.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Reads the keychain record for `host` on port 22 as user alice, and treats an empty password like
// none. This lets a test compare against nullopt whether the record is missing or blank.
std::optional<QString> savedPassword(const QString &host)
{
    const std::optional<QString> saved = BraskAuthHelper::initWithServer(host, 22, QStringLiteral("alice"))->password();
    return saved && !saved->isEmpty() ? saved : std::nullopt;
}

// The counter lives for the whole test program, so each call names a new server (rules-1.example,
// rules-2.example, …). Keychain items saved by one test are never found by another.
QString uniqueHost()
{
    static int count = 0;
    return QStringLiteral("rules-%1.example").arg(++count);
}

// Builds a rule whose listening port is always set. An empty `host` or an absent `hostport` leaves
// that key unset instead of blank, so tests can build rules that are only partly filled in.
std::shared_ptr<BraskForwardingModel> localRule(qint64 port, const QString &host, std::optional<qint64> hostport)
{
    auto rule = std::make_shared<BraskForwardingModel>();
    rule->setPort(port);
    if (!host.isEmpty())
        rule->setHost(host);
    if (hostport)
        rule->setHostport(*hostport);
    return rule;
}

// Each test runs against the private keyring set up for the suite. The tunnel classes are
// registered once, before any sheet is built.
class TunnelSheetRules : public WithPrivateKeyring
{
protected:
    static void SetUpTestSuite()
    {
        WithPrivateKeyring::SetUpTestSuite();
        registerTunnelClasses();
    }

    // Popovers are closed first, then each open alert is answered with its first button. Only then
    // is the sheet destroyed, so the next test starts with nothing modal left open.
    void TearDown() override
    {
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        while (TvAlertDialog *alert = openAlert())
            alert->buttons()[0]->click();
        sheet.reset();
    }

    // Takes ownership of `made` and clears `ended`, so a code from the previous sheet cannot be
    // mistaken for this one's. It waits for the keychain lookup to finish because the sheet
    // handles a password typed before the answer arrives differently from one typed after.
    void open(SettingsPanelController *made)
    {
        sheet.reset(made);
        ended.reset();
        QObject::connect(sheet.get(), &TvSSHSettingsPanelController::sheetEnded, [this](int code) { ended = code; });
        sheet->show();
        ASSERT_TRUE(waitUntil([this] { return !sheet->sshServerViewController()->isReadingKeychain(); }));
    }

    TvSSHForwardingViewController *rules() const { return sheet->forwardingViewController(); }
    // Searches all descendants of the sheet by object name. A missing widget is recorded as a
    // non-fatal failure naming it, and null is returned.
    template <class T> T *child(const char *name) const
    {
        T *found = sheet->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Selecting everything first makes the typed text replace what the field holds instead of
    // being appended to it.
    void type(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    // Processing events after closing lets the closed popups actually go away before the test goes
    // on.
    void closePopovers()
    {
        while (QWidget *popup = QApplication::activePopupWidget())
            popup->close();
        QCoreApplication::processEvents();
    }
    // The message of the invalid-field notice now open; empty when none is.
    QString invalidNotice() const
    {
        QWidget *popup = QApplication::activePopupWidget();
        // The notice is found only while it is the active popup, through its label named
        // fieldInvalidTitle.
        auto *title = popup ? popup->findChild<QLabel *>(QStringLiteral("fieldInvalidTitle")) : nullptr;
        return title ? title->text() : QString();
    }

    // Owns the sheet under test; reset per open and in TearDown.
    std::unique_ptr<SettingsPanelController> sheet;
    // Stays nullopt until sheetEnded fires; then holds its code, 1 after OK and 0 after Cancel in
    // these tests.
    std::optional<int> ended;
};

TEST_F(TunnelSheetRules, OkChecksTheServerThenTheRulesThenTheKeychain)
{
    const QString host = uniqueHost();
    open(SettingsPanelController::initInAddMode(nullptr));
    // The new tunnel's one rule is empty; the server fields too.
    type(child<QLineEdit>("singlePasswordSecureTextField"), QStringLiteral("typed"));
    child<QPushButton>("okButton")->click();
    // The missing host is flagged while no rule popover opens, which shows the server fields are
    // checked before the rules.
    EXPECT_TRUE(sheet->sshServerViewController()->sshHostRequiredAlert());
    EXPECT_EQ(rules()->fieldInvalidPopover(), nullptr);
    EXPECT_EQ(ended, std::nullopt);

    // Server complete: now the rule is pointed at, and the keychain is still untouched.
    type(child<QLineEdit>("sshHostTextField"), host);
    type(child<QLineEdit>("userNameTextField"), QStringLiteral("alice"));
    type(child<QLineEdit>("singlePasswordSecureTextField"), QStringLiteral("typed"));
    child<QPushButton>("okButton")->click();
    // With the server fields complete, the empty rule is checked next. Its missing listening port
    // is reported beside the first cell.
    EXPECT_EQ(invalidNotice(), "The listening port is required.");
    EXPECT_EQ(rules()->fieldInvalidPopover()->anchor(), rules()->cellAt(0)->portInvalidIndicatorBox());
    EXPECT_EQ(openAlert(), nullptr);
    EXPECT_EQ(ended, std::nullopt);
    // Nothing reaches the keychain while a rule is still invalid, even though a password was
    // typed.
    EXPECT_EQ(savedPassword(host), std::nullopt);
    closePopovers();

    // The rule filled in through its editor, step by step, each OK pointing at what is still missing.
    rules()->doubleClickedPortForwarding();
    auto *editor = qobject_cast<TvForwardingEditorView *>(rules()->portForwardingPopover()->contentWidget());
    ASSERT_NE(editor, nullptr);
    type(editor->portField(), QStringLiteral("8080"));
    type(editor->hostField(), QStringLiteral("db"));
    closePopovers();
    child<QPushButton>("okButton")->click();
    // Port 8080 and host db are now filled in, so the next missing piece reported is the target
    // port.
    EXPECT_EQ(invalidNotice(), "The target port is required.");
    EXPECT_EQ(ended, std::nullopt);
    closePopovers();
    rules()->doubleClickedPortForwarding();
    editor = qobject_cast<TvForwardingEditorView *>(rules()->portForwardingPopover()->contentWidget());
    type(editor->hostPortField(), QStringLiteral("5432"));
    closePopovers();

    child<QPushButton>("okButton")->click();
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(savedPassword(host), QStringLiteral("typed"));
    const auto handedBack = sheet->sessionController()->forwardingRules();
    ASSERT_EQ(handedBack.size(), 1);
    // The handed-back rule reads as its type letter, a tab, then "port → host:hostport". Here that
    // is 8080 → db:5432.
    EXPECT_EQ(handedBack[0]->cmdString(), QStringLiteral("L\t8080 → db:5432"));
}

TEST_F(TunnelSheetRules, NoEnabledRuleKeepsTheSheetOpenWithItsAlert)
{
    const QString host = uniqueHost();
    auto tunnel = std::make_shared<MorvaneController>();
    tunnel->setSsh_host(host);
    tunnel->setSsh_user(QStringLiteral("alice"));
    auto off = localRule(8080, QStringLiteral("db"), 5432);
    off->setEnabled(false);
    tunnel->setForwardings({off});
    // The tunnel's only rule is switched off, so no rule is enabled.
    open(SettingsPanelController::initInEditModeWithSessionController(*tunnel, nullptr));
    type(child<QLineEdit>("singlePasswordSecureTextField"), QStringLiteral("typed"));
    child<QPushButton>("okButton")->click();
    ASSERT_TRUE(waitUntil([] { return openAlert() != nullptr; }));
    EXPECT_EQ(openAlert()->alert().messageText, "No configured port forwarding");
    // On top of the sheet, as its sheet.
    EXPECT_EQ(openAlert()->parentWidget(), sheet.get());
    openAlert()->buttons()[0]->click();
    EXPECT_EQ(ended, std::nullopt);
    // The keychain stays untouched, so the check for an enabled rule runs before anything is
    // stored.
    EXPECT_EQ(savedPassword(host), std::nullopt);
}

TEST_F(TunnelSheetRules, PlusAndMinusButtonsAddAndRemoveRules)
{
    open(SettingsPanelController::initInAddMode(nullptr));
    const auto &profile = sheet->sessionController();
    ASSERT_EQ(profile->forwardingRules().size(), 1);
    // The new rule is inserted after the selected row. Selecting row 0 therefore puts it at row 1,
    // where it is selected and its editor opens.
    rules()->forwardingTableView()->selectRow(0);
    child<QToolButton>("addForwardingButton")->click();
    EXPECT_EQ(profile->forwardingRules().size(), 2);
    EXPECT_EQ(rules()->selectedRow(), 1);
    EXPECT_NE(rules()->portForwardingPopover(), nullptr);
    closePopovers();
    child<QToolButton>("removeForwardingButton")->click();
    EXPECT_EQ(profile->forwardingRules().size(), 1);
    // With one rule left, minus is refused with an alert instead of leaving the tunnel with no
    // rules.
    child<QToolButton>("removeForwardingButton")->click();
    ASSERT_TRUE(waitUntil([] { return openAlert() != nullptr; }));
    EXPECT_EQ(openAlert()->alert().messageText, "Could not remove port forwarding");
    EXPECT_EQ(openAlert()->parentWidget(), sheet.get());
    openAlert()->buttons()[0]->click();
    EXPECT_EQ(profile->forwardingRules().size(), 1);
}

TEST_F(TunnelSheetRules, EditingRulesChangesOnlyTheSheetsCopy)
{
    auto tunnel = std::make_shared<MorvaneController>();
    tunnel->setSsh_host(uniqueHost());
    tunnel->setSsh_user(QStringLiteral("alice"));
    const auto first = localRule(8080, QStringLiteral("db"), 5432);
    const auto second = localRule(8081, QStringLiteral("web"), 80);
    tunnel->setForwardings({first, second});
    // A snapshot of the tunnel taken before either pass, against which both Cancel and OK are
    // compared.
    const QVariantMap before = tunnel->dictionaryValue();

    // Each pass opens a fresh sheet on the same tunnel: first closed with Cancel, then with OK.
    for (const char *button : {"cancelButton", "okButton"}) {
        open(SettingsPanelController::initInEditModeWithSessionController(*tunnel, nullptr));
        // Edit the first rule in its popover, add one, duplicate the second, remove the first.
        rules()->forwardingTableView()->selectRow(0);
        rules()->doubleClickedPortForwarding();
        auto *editor = qobject_cast<TvForwardingEditorView *>(rules()->portForwardingPopover()->contentWidget());
        ASSERT_NE(editor, nullptr);
        type(editor->portField(), QStringLiteral("9090"));
        type(editor->hostField(), QStringLiteral("elsewhere"));
        closePopovers();
        // The new rule stays a switched-off draft, which OK lets pass.
        rules()->addForwardingAfter();
        editor = qobject_cast<TvForwardingEditorView *>(rules()->portForwardingPopover()->contentWidget());
        ASSERT_NE(editor, nullptr);
        editor->findChild<QCheckBox *>(QStringLiteral("enabled"))->click();
        closePopovers();
        // After the add, the rows are [edited first, new draft, second], so index 2 is the second
        // rule. Duplicating makes four rules, and deleting row 0 leaves the 3 checked below.
        rules()->duplicateForwarding(sheet->sessionController()->forwardingRules()[2]);
        rules()->forwardingTableView()->selectRow(0);
        rules()->deleteForwarding();
        EXPECT_EQ(sheet->sessionController()->forwardingRules().size(), 3);
        if (QByteArray(button) == "okButton")
            type(child<QLineEdit>("singlePasswordSecureTextField"), QStringLiteral("typed"));
        child<QPushButton>(button)->click();
        // OK ends with 1, Cancel with 0.
        EXPECT_EQ(ended, QByteArray(button) == "okButton" ? 1 : 0) << button;

        // The tunnel is as it was, its rule objects too: what OK hands back is the sheet's own profile.
        EXPECT_EQ(tunnel->dictionaryValue(), before) << button;
        ASSERT_EQ(tunnel->forwardingRules().size(), 2);
        EXPECT_EQ(tunnel->forwardingRules()[0], first);
        EXPECT_EQ(first->port(), 8080);
        EXPECT_EQ(first->host(), "db");
        // None of the sheet's rules are the tunnel's own objects, so its edits could not have
        // reached them.
        for (const auto &rule : sheet->sessionController()->forwardingRules()) {
            EXPECT_NE(rule, first);
            EXPECT_NE(rule, second);
        }
    }
}

} // namespace
