#include "app/sheet/SettingsPanelController.h"
#include "app/sheet/SettingsPanelPresenter.h"
#include "app/sheet/TvDisclosureOptionView.h"
#include "app/sheet/TvModelBinding.h"
#include "app/sheet/TvOptionalIntegerField.h"
#include "app/sheet/TvSSHServerViewController.h"
#include "app/toolkit/TvPopoverHelperViewController.h"
#include "credentials/BraskAuthHelper.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "credentials/BraskPrivateKeyModel.h"
#include "forwarding/MorvaneController.h"
#include "platform/widgets/TvAlertDialog.h"
#include "tests/Ordax/TestKeys.h"
#include "tests/app/OpenAlert.h"
#include "tests/credentials/KeyringDefaultAlias.h"
#include "tests/credentials/KeyringLock.h"
#include "tests/credentials/PrivateSecretService.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/TvScriptedFileChooser.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {

// What an alert asked, and the button the person pressed.
struct Asked
{
    QString message;
    QString informative;
    QStringList buttons;
};

// The four authentication help texts, word for word (the keychain named as on Linux).
const QString passwordHelp = QStringLiteral(
    "• Password\n\nAttempt to connect to SSH host with password authentication method.\n\nPasswords are remembered "
    "in Keychain to guarantee the security, you can access them through your desktop's password manager.\n\nIf you "
    "leave the password field blank, password stored in Keychain will be deleted, and a dialog will be brought up "
    "automatically prompts you to enter a password.");
const QString publicKeyHelp = QStringLiteral(
    "• Public-key\n\nAttempt to connect to SSH host with public-key authentication method.\n\nYou can import private "
    "key (aka identity) by select “Import...” button, or manage private keys in “Preferences” window.");
const QString interactiveHelp = QStringLiteral(
    "• Interactive\n\nAttempt to connect to SSH host with keyboard-interactive authentication method.\n\nA dialog "
    "will be brought up automatically prompts you enter information requested by server.\n\nYou can also choose to "
    "remember interactive information to keychain.");
const QString multiFactorHelp = QStringLiteral(
    "• Multi-factor\n\nOpenSSH (6.2 or later) has proper built-in support for multi-factor authentication.\n\n"
    "Morvane supports arbitrary permutations of password, keyboard-interactive and public-key authentication "
    "method combination.");

std::optional<QString> savedPassword(const QString &host, qint64 port, const QString &user)
{
    const auto record = BraskAuthHelper::initWithServer(host, port, user);
    const std::optional<QString> saved = record->password();
    return saved && !saved->isEmpty() ? saved : std::nullopt;
}

void savePasswordFor(const QString &host, qint64 port, const QString &user, const QString &password)
{
    BraskAuthHelper::initWithServer(host, port, user)->setPassword(password);
    ASSERT_EQ(savedPassword(host, port, user), password);
}

// Each test gets a server of its own, so no test sees another's keychain items.
QString uniqueHost()
{
    static int count = 0;
    return QStringLiteral("sheet-%1.example").arg(++count);
}

class TunnelSheet : public WithPrivateKeyring
{
protected:
    static void SetUpTestSuite()
    {
        WithPrivateKeyring::SetUpTestSuite();
        registerTunnelClasses();
        registerPrivateKeyModelClasses();
    }

    // A tunnel that could connect: a server and one complete rule.
    static std::shared_ptr<MorvaneController> tunnel(const QString &host, const QString &user = QStringLiteral("alice"))
    {
        auto profile = std::make_shared<MorvaneController>();
        profile->setSsh_host(host);
        profile->setSsh_user(user);
        auto rule = std::make_shared<BraskForwardingModel>();
        rule->setPort(8080);
        rule->setHost(QStringLiteral("db"));
        rule->setHostport(5432);
        profile->setForwardings({rule});
        return profile;
    }

    // Opens an edit sheet on `profile` and waits until its keychain answer is in.
    SettingsPanelController *openEditSheet(const MorvaneController &profile)
    {
        sheet.reset(SettingsPanelController::initInEditModeWithSessionController(profile, nullptr));
        follow();
        return sheet.get();
    }

    // Opens an edit sheet on a keyboard-interactive tunnel to `host` with answers saved for it; the saved
    // record, or none when the keychain did not take the answers.
    std::optional<BraskAuthHelper> openSheetWithSavedInteractiveAnswers(const QString &host)
    {
        auto record = BraskAuthHelper::initWithServer(host, 22, QStringLiteral("alice"), true);
        if (!record || !record->addAnswers({QStringLiteral("123456")}, 0))
            return std::nullopt;
        const auto profile = tunnel(host);
        profile->setAuthMethod(BraskAuthMethodModel::sharedInteractiveAutheMethod());
        openEditSheet(*profile);
        return record;
    }

    void follow()
    {
        showSheet();
        EXPECT_TRUE(waitUntil([this] { return !server()->isReadingKeychain(); }));
    }

    // Shows the sheet and records how it ends; its keychain lookup may still be pending.
    void showSheet()
    {
        ended.reset();
        QObject::connect(sheet.get(), &TvSSHSettingsPanelController::sheetEnded, [this](int code) { ended = code; });
        sheet->show();
    }

    TvSSHServerViewController *server() const { return sheet->sshServerViewController(); }
    template <class T> T *child(const char *name) const
    {
        T *found = sheet->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QLineEdit *passwordField() const { return server()->passwordSecureTextField(); }
    QColor passwordColour() const { return passwordField()->palette().color(QPalette::Base); }

    // Presses OK (by default its button; `press` another way); `answer` gets each alert the sheet asks
    // while OK runs (in order) and picks its button.
    std::vector<Asked> pressOK(
        const std::function<int(const Asked &)> &answer = {}, const std::function<void()> &press = {})
    {
        struct Watch
        {
            std::function<int(const Asked &)> answer;
            std::vector<Asked> asked;
            bool done = false;
        };
        auto watch = std::make_shared<Watch>();
        watch->answer = answer;
        // Polls for the prompt from inside its own modal loop, for as long as OK runs.
        std::shared_ptr<std::function<void()>> poll = std::make_shared<std::function<void()>>();
        *poll = [watch, weakPoll = std::weak_ptr(poll)] {
            if (watch->done)
                return;
            if (TvAlertDialog *dialog = openAlert()) {
                const TvAlert &alert = dialog->alert();
                watch->asked.push_back({alert.messageText, alert.informativeText, alert.buttons});
                const int button = watch->answer ? watch->answer(watch->asked.back()) : 0;
                dialog->buttons()[button]->click();
            }
            if (auto next = weakPoll.lock())
                QTimer::singleShot(5, [next] { (*next)(); });
        };
        QTimer::singleShot(0, [poll] { (*poll)(); });
        if (press)
            press();
        else
            child<QPushButton>("okButton")->click();
        watch->done = true;
        return watch->asked;
    }

    void typeInto(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        QTest::keyClicks(field, text);
    }
    void replaceText(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        if (!text.isEmpty())
            QTest::keyClicks(field, text);
    }
    void waitForKeychain()
    {
        ASSERT_TRUE(waitUntil([this] { return !server()->isReadingKeychain(); }));
    }

    std::unique_ptr<SettingsPanelController> sheet;
    std::optional<int> ended;
};

#ifndef QT_NO_DEBUG
// A field bound to a key the model lacks (a slip of the pen) stops a debug build where it is bound, instead
// of editing nothing; so does a control bound to a key of another kind, and a write the model refuses.
TEST(ModelBindingDeathTest, MisspeltOrMismatchedKeysStopTheProgram)
{
    EXPECT_DEATH(
        {
            BraskForwardingModel rule;
            QLineEdit field;
            TvModelBinding::bindText(&field, &rule, QStringLiteral("hots"));
        },
        "has no key \"hots\"");
    EXPECT_DEATH(
        {
            BraskForwardingModel rule;
            QCheckBox box;
            TvModelBinding::bindFlag(&box, &rule, QStringLiteral("host"));
        },
        "the key \"host\" of BraskForwardingModel holds a text, not a flag");
    EXPECT_DEATH(
        {
            BraskForwardingModel rule;
            TvModelBinding::setValue(&rule, QStringLiteral("port"), QStringLiteral("eighty"));
        },
        "refused the value of \"port\"");
    // The keys the bindings name are the model's own: binding and editing them goes through.
    BraskForwardingModel rule;
    QLineEdit field;
    TvModelBinding::bindText(&field, &rule, QStringLiteral("host"));
    field.setText(QStringLiteral("db"));
    Q_EMIT field.textEdited(field.text());
    EXPECT_EQ(rule.host(), QStringLiteral("db"));
}
#endif

TEST_F(TunnelSheet, SavedPasswordIsFilledColouredAndNeverFollowsToAnotherServer)
{
    const QString host = uniqueHost();
    savePasswordFor(host, 22, QStringLiteral("alice"), QStringLiteral("s3cret"));
    const auto profile = tunnel(host);
    openEditSheet(*profile);

    EXPECT_EQ(passwordField()->text(), QStringLiteral("s3cret"));
    EXPECT_EQ(passwordColour(), TvSSHServerViewController::autoFillColor);
    // One more character is not the saved password; taking it back is.
    QTest::keyClick(passwordField(), Qt::Key_End);
    QTest::keyClick(passwordField(), 'x');
    EXPECT_EQ(passwordColour(), server()->defaultColor());
    QTest::keyClick(passwordField(), Qt::Key_Backspace);
    EXPECT_EQ(passwordColour(), TvSSHServerViewController::autoFillColor);

    // Another host, with nothing saved: the other server's password is gone from the field at once.
    QLineEdit *hostField = child<QLineEdit>("sshHostTextField");
    hostField->setFocus();
    QTest::keyClick(hostField, Qt::Key_End);
    QTest::keyClicks(hostField, QStringLiteral("z"));
    EXPECT_TRUE(passwordField()->text().isEmpty());
    waitForKeychain();
    EXPECT_TRUE(passwordField()->text().isEmpty());
    EXPECT_EQ(passwordColour(), server()->defaultColor());

    // Back to the first host: filled again.
    QTest::keyClick(hostField, Qt::Key_Backspace);
    waitForKeychain();
    EXPECT_EQ(passwordField()->text(), QStringLiteral("s3cret"));

    // To the other host again, then OK: nothing is asked and nothing is stored for the new host.
    QTest::keyClicks(hostField, QStringLiteral("z"));
    waitForKeychain();
    EXPECT_TRUE(pressOK().empty());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(sheet->sessionController()->ssh_host(), host + QStringLiteral("z"));
    EXPECT_EQ(savedPassword(host + QStringLiteral("z"), 22, QStringLiteral("alice")), std::nullopt);
    EXPECT_EQ(savedPassword(host, 22, QStringLiteral("alice")), QStringLiteral("s3cret"));
}

TEST_F(TunnelSheet, TypedPasswordForAServerWithoutOneIsStoredWithoutAsking)
{
    const QString host = uniqueHost();
    const auto profile = tunnel(host);
    openEditSheet(*profile);
    EXPECT_TRUE(passwordField()->text().isEmpty());
    typeInto(passwordField(), QStringLiteral("typed"));
    EXPECT_EQ(passwordColour(), server()->defaultColor());
    EXPECT_TRUE(pressOK().empty());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(savedPassword(host, 22, QStringLiteral("alice")), QStringLiteral("typed"));
}

TEST_F(TunnelSheet, ChangedPasswordAsksToUpdateAndEachAnswerDoesItsPart)
{
    const struct
    {
        const char *label;
        int button;
        std::optional<int> ended;
        const char *kept;
    } rows[] = {
        {"Update", 0, 1, "new"},
        {"Cancel", 1, std::nullopt, "old"},
        {"Not Update", 2, 1, "old"},
    };
    for (const auto &row : rows) {
        const QString host = uniqueHost();
        savePasswordFor(host, 2222, QStringLiteral("bob"), QStringLiteral("old"));
        const auto profile = tunnel(host, QStringLiteral("bob"));
        profile->setSsh_port(2222);
        openEditSheet(*profile);
        ASSERT_EQ(passwordField()->text(), QStringLiteral("old")) << row.label;
        replaceText(passwordField(), QStringLiteral("new"));

        const auto asked = pressOK([&](const Asked &) { return row.button; });
        ASSERT_EQ(asked.size(), 1u) << row.label;
        EXPECT_EQ(asked[0].message, QStringLiteral("Update saved password"));
        EXPECT_EQ(asked[0].informative,
            QStringLiteral("Would you like to update the password saved in your keychain for “bob” on host “%1:2222”?")
                .arg(host));
        EXPECT_EQ(asked[0].buttons, (QStringList{"Update", "Cancel", "Not Update"}));
        EXPECT_EQ(ended, row.ended) << row.label;
        EXPECT_EQ(savedPassword(host, 2222, QStringLiteral("bob")), QString::fromLatin1(row.kept)) << row.label;
        // A declined prompt keeps what was typed.
        EXPECT_EQ(passwordField()->text(), QStringLiteral("new")) << row.label;
    }
}

TEST_F(TunnelSheet, BlankPasswordWithOneSavedAsksToDelete)
{
    for (const int button : {1, 0}) {
        const QString host = uniqueHost();
        savePasswordFor(host, 22, QStringLiteral("alice"), QStringLiteral("old"));
        const auto profile = tunnel(host);
        openEditSheet(*profile);
        replaceText(passwordField(), QString());
        const auto asked = pressOK([&](const Asked &) { return button; });
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].message, QStringLiteral("Delete saved password"));
        EXPECT_EQ(asked[0].informative,
            QStringLiteral("Warning! Since you leave the password field blank, password for “alice” on host “%1:22” "
                           "will be permanently removed from your keychain.")
                .arg(host));
        EXPECT_EQ(asked[0].buttons, (QStringList{"Delete", "Cancel"}));
        if (button == 0) {
            EXPECT_EQ(ended, 1);
            EXPECT_EQ(savedPassword(host, 22, QStringLiteral("alice")), std::nullopt);
        } else {
            EXPECT_EQ(ended, std::nullopt);
            EXPECT_EQ(savedPassword(host, 22, QStringLiteral("alice")), QStringLiteral("old"));
        }
    }
}

TEST_F(TunnelSheet, ReturnBeforeTheKeychainAnswersLeavesTheSavedPasswordAlone)
{
    const QString host = uniqueHost();
    savePasswordFor(host, 22, QStringLiteral("alice"), QStringLiteral("s3cret"));
    const auto profile = tunnel(host);
    // Opened and confirmed at once: nothing runs the event loop in between, so the keychain's answer cannot
    // have arrived and the field is still blank.
    sheet.reset(SettingsPanelController::initInEditModeWithSessionController(*profile, nullptr));
    ended.reset();
    QObject::connect(sheet.get(), &TvSSHSettingsPanelController::sheetEnded, [this](int code) { ended = code; });
    sheet->show();
    ASSERT_TRUE(server()->isReadingKeychain());
    ASSERT_TRUE(passwordField()->text().isEmpty());
    // Return presses OK; a question would get its first button, as a second Return gives it.
    const auto asked
        = pressOK([](const Asked &) { return 0; }, [this] { QTest::keyClick(sheet.get(), Qt::Key_Return); });
    EXPECT_TRUE(asked.empty()) << (asked.empty() ? "" : asked[0].message.toStdString());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(savedPassword(host, 22, QStringLiteral("alice")), QStringLiteral("s3cret"));

    // Once the answer is in, the same blank field (cleared by the person) does ask.
    openEditSheet(*profile);
    ASSERT_EQ(passwordField()->text(), QStringLiteral("s3cret"));
    replaceText(passwordField(), QString());
    const auto second = pressOK([](const Asked &) { return 1; });
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].message, QStringLiteral("Delete saved password"));
    EXPECT_EQ(savedPassword(host, 22, QStringLiteral("alice")), QStringLiteral("s3cret"));
}

// Nothing the keychain holds is overwritten or deleted over a keychain that cannot be read; the person is told
// that what they typed or cleared was not kept.
TEST_F(TunnelSheet, LockedKeychainIsNeverWrittenNorDeletedAtOK)
{
    const QString host = uniqueHost();
    savePasswordFor(host, 22, QStringLiteral("alice"), QStringLiteral("s3cret"));
    const struct
    {
        const char *label;
        const char *typed;
        const char *told; // none: nothing to tell
    } rows[] = {{"cleared", "", "The password could not be removed from the keychain."},
        {"changed", "other", "The password could not be saved to the keychain."}, {"left as filled", nullptr, nullptr}};
    for (const auto &row : rows) {
        const auto profile = tunnel(host);
        openEditSheet(*profile);
        ASSERT_EQ(passwordField()->text(), QStringLiteral("s3cret")) << row.label;
        if (row.typed)
            replaceText(passwordField(), QString::fromLatin1(row.typed));
        ASSERT_TRUE(KeyringLock::lockDefaultKeyring()) << row.label;
        const auto asked = pressOK([](const Asked &) { return 0; });
        ASSERT_TRUE(KeyringLock::unlockDefaultKeyring()) << row.label;
        if (row.told) {
            ASSERT_EQ(asked.size(), 1u) << row.label;
            EXPECT_EQ(asked[0].message, QString::fromLatin1(row.told)) << row.label;
            EXPECT_EQ(asked[0].informative.toStdString(),
                "The keychain is locked.\n\nUnlock it in your desktop's password manager and try again.")
                << row.label;
        } else {
            EXPECT_TRUE(asked.empty()) << row.label;
        }
        EXPECT_EQ(ended, 1) << row.label;
        EXPECT_EQ(savedPassword(host, 22, QStringLiteral("alice")), QStringLiteral("s3cret")) << row.label;
    }
}

// What the keychain refuses at OK is told in an alert on the sheet, with the keychain's reason; OK then goes
// on with the sheet's other changes, since nothing on the sheet could make the keychain take it. A keyring
// without a default collection cannot store a first password; one locked while the question waits refuses
// the update or the delete the person chose.
TEST_F(TunnelSheet, KeychainRefusalAtOKIsToldWithItsReasonAndTheOtherChangesAreKept)
{
    enum class Refusal { NoDefaultCollection, LockedWhileAsking };
    const QString locked
        = QStringLiteral("The keychain is locked.\n\nUnlock it in your desktop's password manager and try again.");
    const QString notSaved = QStringLiteral("The password could not be saved to the keychain.");
    const struct
    {
        const char *label;
        const char *saved; // none: nothing saved
        const char *typed;
        Refusal refusal;
        QStringList asked; // the messages, in order
        QString reason;
    } rows[] = {
        {"first password", nullptr, "typed", Refusal::NoDefaultCollection, {notSaved},
            QStringLiteral("The keychain has no default collection to add an item to")},
        {"update", "old", "new", Refusal::LockedWhileAsking, {QStringLiteral("Update saved password"), notSaved},
            locked},
        {"delete", "old", "", Refusal::LockedWhileAsking,
            {QStringLiteral("Delete saved password"),
                QStringLiteral("The password could not be removed from the keychain.")},
            locked},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        const QString host = uniqueHost();
        const std::optional<QString> saved
            = row.saved ? std::optional<QString>(QString::fromLatin1(row.saved)) : std::nullopt;
        if (saved)
            savePasswordFor(host, 22, QStringLiteral("alice"), *saved);
        openEditSheet(*tunnel(host));
        ASSERT_EQ(passwordField()->text(), saved.value_or(QString()));
        replaceText(passwordField(), QString::fromLatin1(row.typed));
        QCheckBox *compression = child<QCheckBox>("compression");
        const bool compressed = !compression->isChecked();
        compression->click();
        ASSERT_EQ(sheet->sessionController()->compression(), compressed);

        std::optional<KeyringDefaultAlias::Removed> noDefault;
        if (row.refusal == Refusal::NoDefaultCollection) {
            noDefault.emplace();
            ASSERT_TRUE(noDefault->done());
        }
        bool lockedNow = false;
        const auto asked = pressOK([&](const Asked &) {
            if (row.refusal == Refusal::LockedWhileAsking && !lockedNow)
                lockedNow = KeyringLock::lockDefaultKeyring();
            return 0;
        });
        if (lockedNow) {
            ASSERT_TRUE(KeyringLock::unlockDefaultKeyring());
        }
        noDefault.reset();

        QStringList messages;
        for (const Asked &each : asked)
            messages << each.message;
        EXPECT_EQ(
            messages.join(QStringLiteral(" | ")).toStdString(), row.asked.join(QStringLiteral(" | ")).toStdString());
        if (!asked.empty()) {
            EXPECT_EQ(asked.back().informative.toStdString(), row.reason.toStdString());
            EXPECT_EQ(asked.back().buttons, QStringList{QStringLiteral("OK")});
        }
        // The sheet hands its profile back with the other change; the keychain holds what it held.
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(sheet->sessionController()->compression(), compressed);
        EXPECT_EQ(savedPassword(host, 22, QStringLiteral("alice")), saved);
    }
}

// Deleting saved interactive answers over a keychain that will not let them go tells why, with the keychain's
// reason: locked while the question waits, the deletion is refused; locked since the sheet read it, the
// click cannot even read them, nothing is asked, and the button stays for after the person unlocked the
// keychain. The answers stay.
TEST_F(TunnelSheet, RefusedDeletionOfInteractiveAnswersIsToldWithItsReason)
{
    const QString notRemoved = QStringLiteral("The interactive information could not be removed from the keychain.");
    const struct
    {
        const char *label;
        bool lockedBeforeTheClick;
        QStringList asked;
    } rows[] = {
        {"locked while asking", false, {QStringLiteral("Delete saved interactive information"), notRemoved}},
        {"locked before the click", true, {notRemoved}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        const QString host = uniqueHost();
        const auto record = openSheetWithSavedInteractiveAnswers(host);
        ASSERT_TRUE(record);
        QPushButton *button = server()->deleteInformationButton();
        ASSERT_TRUE(button->isEnabled());

        bool lockedNow = row.lockedBeforeTheClick && KeyringLock::lockDefaultKeyring();
        ASSERT_EQ(lockedNow, row.lockedBeforeTheClick);
        const auto asked = pressOK(
            [&](const Asked &) {
                if (!lockedNow)
                    lockedNow = KeyringLock::lockDefaultKeyring();
                return 0;
            },
            [button] { button->click(); });
        ASSERT_TRUE(lockedNow);
        ASSERT_TRUE(KeyringLock::unlockDefaultKeyring());
        QStringList messages;
        for (const Asked &each : asked)
            messages << each.message;
        EXPECT_EQ(messages, row.asked);
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked.back().informative.toStdString(),
            "The keychain is locked.\n\nUnlock it in your desktop's password manager and try again.");
        EXPECT_EQ(asked.back().buttons, QStringList{QStringLiteral("OK")});
        EXPECT_EQ(ended, std::nullopt);
        if (row.lockedBeforeTheClick) {
            EXPECT_TRUE(button->isEnabled());
        }
        EXPECT_EQ(record->answersAtIndex(0), QStringList{QStringLiteral("123456")});
        waitForKeychain();
        child<QPushButton>("cancelButton")->click();
    }
}

// The keychain's answer may come after the person started typing, or be taken up again when the methods
// change: it never replaces what they typed (or cleared), so OK asks before the saved password changes, and a
// field it never filled is not read as "delete".
TEST_F(TunnelSheet, KeychainAnswerNeverReplacesWhatThePersonTyped)
{
    // Opens the sheet and types while its lookup is pending: nothing runs the event loop from opening to
    // typing, so the answer, delivered on the main thread, cannot have arrived. Then lets it arrive.
    const auto typeWhilePending = [this](const QString &host, const std::function<void(QLineEdit *)> &type) {
        sheet.reset(SettingsPanelController::initInEditModeWithSessionController(*tunnel(host), nullptr));
        showSheet();
        ASSERT_TRUE(server()->isReadingKeychain());
        type(passwordField());
        ASSERT_TRUE(server()->isReadingKeychain());
        waitForKeychain();
    };
    // Types (or clears) once the answer is in, then goes to the multi-factor view, which shows the field anew.
    const auto typeThenChangeMethods = [this](const QString &host, const QString &typed) {
        openEditSheet(*tunnel(host));
        replaceText(passwordField(), typed);
        child<QPushButton>("goToMultiFactorButton")->click();
        ASSERT_FALSE(server()->isReadingKeychain());
    };
    const QString update = QStringLiteral("Update saved password");
    const QString remove = QStringLiteral("Delete saved password");
    const struct
    {
        const char *label;
        const char *typed;
        // Opens a sheet for the server `host` names and types `typed` on the way; the answer is in at its end.
        std::function<void(const QString &host, const QString &typed)> edit;
        QString asked; // the question at OK, none when empty; its first button is pressed
        const char *kept; // what is saved after OK, "" for nothing
    } rows[] = {
        {"typed while the lookup is pending", "new",
            [&](const QString &host, const QString &typed) {
                typeWhilePending(host, [&](QLineEdit *field) { typeInto(field, typed); });
            },
            update, "new"},
        {"typed and taken back while the lookup is pending", "",
            [&](const QString &host, const QString &) {
                typeWhilePending(host, [&](QLineEdit *field) {
                    typeInto(field, QStringLiteral("x"));
                    QTest::keyClick(field, Qt::Key_Backspace);
                });
            },
            QString(), "old"},
        {"typed, then the server with the saved one named", "new",
            [this](const QString &host, const QString &typed) {
                openEditSheet(*tunnel(host + QStringLiteral(".other")));
                ASSERT_TRUE(passwordField()->text().isEmpty());
                typeInto(passwordField(), typed);
                replaceText(child<QLineEdit>("sshHostTextField"), host);
                waitForKeychain();
            },
            update, "new"},
        {"typed, then the methods changed", "new", typeThenChangeMethods, update, "new"},
        {"cleared, then the methods changed", "", typeThenChangeMethods, remove, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        const QString host = uniqueHost();
        const QString typed = QString::fromLatin1(row.typed);
        savePasswordFor(host, 22, QStringLiteral("alice"), QStringLiteral("old"));
        row.edit(host, typed);
        if (testing::Test::HasFatalFailure())
            return;
        EXPECT_EQ(passwordField()->text().toStdString(), typed.toStdString());
        EXPECT_EQ(passwordColour().name().toStdString(), server()->defaultColor().name().toStdString());

        const auto asked = pressOK([](const Asked &) { return 0; });
        QStringList messages;
        for (const Asked &each : asked)
            messages << each.message;
        EXPECT_EQ(messages.join(QStringLiteral(" | ")).toStdString(), row.asked.toStdString());
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(savedPassword(host, 22, QStringLiteral("alice")).value_or(QString()).toStdString(), row.kept);
    }
}

TEST_F(TunnelSheet, HiddenPasswordFieldNeverTouchesTheKeychain)
{
    const QString host = uniqueHost();
    savePasswordFor(host, 22, QStringLiteral("alice"), QStringLiteral("old"));
    const auto profile = tunnel(host);
    profile->setAuthMethod(BraskAuthMethodModel::sharedPublickeyAutheMethod());
    openEditSheet(*profile);
    ASSERT_TRUE(passwordField()->isHidden());
    // Emptied or changed, a hidden field neither deletes nor updates anything.
    passwordField()->clear();
    EXPECT_TRUE(pressOK().empty());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(savedPassword(host, 22, QStringLiteral("alice")), QStringLiteral("old"));

    const QString other = uniqueHost();
    openEditSheet(*tunnel(other));
    child<QComboBox>("authMethodChoice")->setCurrentIndex(1);
    Q_EMIT child<QComboBox>("authMethodChoice")->activated(1);
    ASSERT_TRUE(passwordField()->isHidden());
    passwordField()->setText(QStringLiteral("typed"));
    EXPECT_TRUE(pressOK().empty());
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(savedPassword(other, 22, QStringLiteral("alice")), std::nullopt);
}

TEST_F(TunnelSheet, RequiredFieldsAreCheckedInOrderAndTheFirstEmptyOneIsFocused)
{
    const struct
    {
        const char *host;
        const char *port;
        const char *user;
        const char *focused;
        bool hostFlag, portFlag, loginFlag;
    } rows[] = {
        {"", "", "", "sshHostTextField", true, false, false},
        {"h", "", "", "sshPortTextField", false, true, false},
        {"h", "22", "", "userNameTextField", false, false, true},
        {"", "22", "u", "sshHostTextField", true, false, false},
    };
    for (const auto &row : rows) {
        sheet.reset(SettingsPanelController::initInAddMode(nullptr));
        follow();
        replaceText(child<QLineEdit>("sshHostTextField"), QString::fromLatin1(row.host));
        replaceText(child<QLineEdit>("sshPortTextField"), QString::fromLatin1(row.port));
        replaceText(child<QLineEdit>("userNameTextField"), QString::fromLatin1(row.user));
        typeInto(passwordField(), QStringLiteral("typed"));
        EXPECT_TRUE(pressOK().empty()) << row.focused;
        EXPECT_EQ(ended, std::nullopt) << row.focused;
        EXPECT_EQ(server()->sshHostRequiredAlert(), row.hostFlag) << row.focused;
        EXPECT_EQ(server()->sshPortRequiredAlert(), row.portFlag) << row.focused;
        EXPECT_EQ(server()->sshLoginRequiredAlert(), row.loginFlag) << row.focused;
        EXPECT_EQ(child<QLabel>("sshHostRequiredIndicator")->isHidden(), !row.hostFlag);
        EXPECT_EQ(child<QLabel>("sshPortRequiredIndicator")->isHidden(), !row.portFlag);
        EXPECT_EQ(child<QLabel>("sshLoginRequiredIndicator")->isHidden(), !row.loginFlag);
        EXPECT_EQ(sheet->focusWidget(), child<QWidget>(row.focused)) << row.focused;
        // Any text change clears the flags.
        QTest::keyClicks(passwordField(), QStringLiteral("x"));
        EXPECT_FALSE(
            server()->sshHostRequiredAlert() || server()->sshPortRequiredAlert() || server()->sshLoginRequiredAlert());
    }
    // Nothing was stored for any of them.
    EXPECT_EQ(savedPassword(QStringLiteral("h"), 22, QStringLiteral("u")), std::nullopt);
}

TEST_F(TunnelSheet, PortsOutOfRangeAreRefusedWithTheirMessage)
{
    const struct
    {
        const char *field;
        const char *key;
        const char *typed;
        const char *message;
    } rows[] = {
        {"sshPortTextField", "ssh_port", "0", "The port must be a number from 1 to 65535."},
        {"sshPortTextField", "ssh_port", "65536", "The port must be a number from 1 to 65535."},
        {"proxy_command_port", "proxy_command_port", "70000", "The proxy port must be a number from 1 to 65535."},
        {"connection_timeout", "connection_timeout", "99999999999",
            "The connection timeout must be a number from 0 to 2147483647."},
    };
    for (const auto &row : rows) {
        const QString host = uniqueHost();
        const auto profile = tunnel(host);
        profile->setProxy_command(true);
        profile->setProxy_command_port(1080);
        openEditSheet(*profile);
        typeInto(passwordField(), QStringLiteral("typed"));
        auto *field = child<TvOptionalIntegerField>(row.field);
        replaceText(field, QString::fromLatin1(row.typed));
        EXPECT_FALSE(field->isAcceptable()) << row.typed;
        EXPECT_TRUE(pressOK().empty()) << row.typed;
        EXPECT_EQ(ended, std::nullopt) << row.typed;
        auto *message = QApplication::activePopupWidget()
            ? QApplication::activePopupWidget()->findChild<QLabel *>(QStringLiteral("fieldInvalidTitle"))
            : nullptr;
        ASSERT_NE(message, nullptr) << row.typed;
        EXPECT_EQ(message->text(), QString::fromLatin1(row.message));
        QApplication::activePopupWidget()->close();
        // The profile never holds a number out of range (only the last acceptable one typed); nothing reached
        // the keychain.
        if (const QVariant held = sheet->sessionController()->value(QString::fromLatin1(row.key)); held.isValid()) {
            EXPECT_GE(held.toLongLong(), field->lowest()) << row.typed;
            EXPECT_LE(held.toLongLong(), field->highest()) << row.typed;
        }
        EXPECT_EQ(savedPassword(host, 22, QStringLiteral("alice")), std::nullopt);
    }
}

TEST_F(TunnelSheet, EmptyFieldsLeaveValuesUnset)
{
    const auto profile = tunnel(uniqueHost());
    profile->setProxy_command(true);
    profile->setCiphers(QStringLiteral("aes256-ctr"));
    openEditSheet(*profile);
    const auto &edited = sheet->sessionController();

    replaceText(child<QLineEdit>("ciphers"), QString());
    EXPECT_FALSE(edited->hasValue(QStringLiteral("ciphers")));
    typeInto(child<QLineEdit>("proxy_command_host"), QStringLiteral("proxy"));
    EXPECT_EQ(edited->proxy_command_host(), QStringLiteral("proxy"));
    replaceText(child<QLineEdit>("proxy_command_host"), QString());
    EXPECT_FALSE(edited->hasValue(QStringLiteral("proxy_command_host")));
    replaceText(child<QLineEdit>("connection_timeout"), QString());
    EXPECT_FALSE(edited->hasValue(QStringLiteral("connection_timeout")));
    replaceText(child<QLineEdit>("connection_timeout"), QStringLiteral("30"));
    EXPECT_EQ(edited->connection_timeout(), 30);
    // The tunnel itself is untouched while the sheet is open.
    EXPECT_EQ(profile->ciphers(), QStringLiteral("aes256-ctr"));
    EXPECT_EQ(profile->connection_timeout(), 15);
}

TEST_F(TunnelSheet, SingleAndMultiFactorViewsFollowTheMethods)
{
    const auto profile = tunnel(uniqueHost());
    openEditSheet(*profile);
    const auto &edited = sheet->sessionController();
    auto *single = child<QWidget>("singleFactorView");
    auto *multi = child<QWidget>("multiFactorView");
    auto methodNames = [&] {
        QStringList names;
        for (const auto &method : edited->authMethods())
            names << method->method_name();
        return names;
    };
    auto helpText = [&] { return server()->authHelpButton()->property("helpText").toString(); };

    EXPECT_FALSE(single->isHidden());
    EXPECT_TRUE(multi->isHidden());
    EXPECT_EQ(helpText(), passwordHelp);

    child<QPushButton>("goToMultiFactorButton")->click();
    EXPECT_EQ(methodNames(), (QStringList{"keyboard-interactive", "publickey", "password"}));
    EXPECT_TRUE(single->isHidden());
    EXPECT_FALSE(multi->isHidden());
    EXPECT_EQ(server()->passwordSecureTextField(), child<QLineEdit>("multiPasswordSecureTextField"));
    EXPECT_EQ(helpText(), multiFactorHelp);

    // Down to two methods: still multi-factor; down to one: the single view with that method.
    EXPECT_TRUE(child<QCheckBox>("interactiveAllowedBox")->isChecked());
    child<QCheckBox>("interactiveAllowedBox")->click();
    EXPECT_EQ(methodNames(), (QStringList{"publickey", "password"}));
    EXPECT_FALSE(multi->isHidden());
    child<QCheckBox>("passwordAllowedBox")->click();
    EXPECT_EQ(methodNames(), QStringList{"publickey"});
    EXPECT_FALSE(single->isHidden());
    EXPECT_TRUE(multi->isHidden());
    EXPECT_EQ(helpText(), publicKeyHelp);
    EXPECT_TRUE(passwordField()->isHidden());
    EXPECT_FALSE(child<QWidget>("privateKeyRow")->isHidden());

    // Back from the multi-factor list keeps its first method; from an empty list it is interactive.
    child<QPushButton>("goToMultiFactorButton")->click();
    child<QPushButton>("backToSingleFactorButton")->click();
    EXPECT_EQ(methodNames(), QStringList{"keyboard-interactive"});
    EXPECT_EQ(helpText(), interactiveHelp);
    child<QPushButton>("goToMultiFactorButton")->click();
    // (The boxes pass through one method on the way down; the list itself can be emptied.)
    edited->setAuth_methods({});
    EXPECT_TRUE(methodNames().isEmpty());
    // No method: the views stay as they were.
    EXPECT_FALSE(multi->isHidden());
    child<QPushButton>("backToSingleFactorButton")->click();
    EXPECT_EQ(methodNames(), QStringList{"keyboard-interactive"});
    EXPECT_FALSE(single->isHidden());
    EXPECT_FALSE(server()->deleteInformationButton()->isHidden());
    EXPECT_TRUE(passwordField()->isHidden());
}

TEST_F(TunnelSheet, SavedInteractiveAnswersAreDeletedAtOnceAfterAsking)
{
    const QString host = uniqueHost();
    const auto record = openSheetWithSavedInteractiveAnswers(host);
    ASSERT_TRUE(record);
    QPushButton *button = server()->deleteInformationButton();
    EXPECT_TRUE(button->isEnabled());

    std::vector<Asked> asked;
    for (const int pressed : {1, 0}) {
        QTimer::singleShot(0, [&] {
            TvAlertDialog *dialog = openAlert();
            ASSERT_NE(dialog, nullptr);
            asked.push_back({dialog->alert().messageText, dialog->alert().informativeText, dialog->alert().buttons});
            dialog->buttons()[pressed]->click();
        });
        button->click();
        waitForKeychain();
        const std::optional<QString> left = record->password();
        EXPECT_EQ(left.has_value() && !left->isEmpty(), pressed == 1);
        EXPECT_EQ(button->isEnabled(), pressed == 1);
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].message, QStringLiteral("Delete saved interactive information"));
    EXPECT_EQ(asked[0].informative,
        QStringLiteral("Warning! Interactive information for “alice” on host “%1:22” will be permanently removed from "
                       "your keychain.")
            .arg(host));
    // The sheet is still open: deleting does not wait for OK, and Cancel would not bring it back.
    EXPECT_EQ(ended, std::nullopt);
    child<QPushButton>("cancelButton")->click();
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(record->password().has_value() && !record->password()->isEmpty());
}

TEST_F(TunnelSheet, ModesWorkOnACopyAndNameTheirButton)
{
    sheet.reset(SettingsPanelController::initInAddMode(nullptr));
    follow();
    const auto &added = sheet->sessionController();
    EXPECT_EQ(added->ssh_port(), 22);
    EXPECT_EQ(added->authMethods().size(), 1);
    EXPECT_EQ(added->authMethod()->method_name(), QStringLiteral("password"));
    ASSERT_EQ(added->forwardingRules().size(), 1);
    EXPECT_EQ(added->forwardingRules()[0]->type(), 0);
    EXPECT_TRUE(added->forwardingRules()[0]->enabled());
    EXPECT_FALSE(added->forwardingRules()[0]->hasValue(QStringLiteral("port")));
    EXPECT_EQ(child<QPushButton>("okButton")->text(), QStringLiteral("Create"));
    EXPECT_FALSE(sheet->inEditMode());

    const auto profile = tunnel(uniqueHost());
    auto rule = std::make_shared<BraskForwardingModel>();
    rule->setPort(8080);
    profile->setForwardings({rule});
    sheet.reset(SettingsPanelController::initInDuplicateModeWithSessionController(*profile, nullptr));
    follow();
    EXPECT_EQ(child<QPushButton>("okButton")->text(), QStringLiteral("Create"));
    // A profile that has rules gets no extra one.
    EXPECT_EQ(sheet->sessionController()->forwardingRules().size(), 1);

    openEditSheet(*profile);
    EXPECT_TRUE(sheet->inEditMode());
    EXPECT_EQ(child<QPushButton>("okButton")->text(), QStringLiteral("OK"));
    const auto &edited = sheet->sessionController();
    EXPECT_NE(edited->uid(), profile->uid());
    EXPECT_NE(edited->forwardingRules()[0].get(), rule.get());
    replaceText(child<QLineEdit>("userNameTextField"), QStringLiteral("carol"));
    edited->forwardingRules()[0]->setPort(9090);
    // Escape is Cancel: the tunnel, its rules and its uid are as they were.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(profile->ssh_user(), QStringLiteral("alice"));
    EXPECT_EQ(rule->port(), 8080);
}

TEST_F(TunnelSheet, DeletedKeyIsDroppedOnlyWhenItIsTheChosenOne)
{
    const auto profile = tunnel(uniqueHost());
    profile->setPrivate_key(QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
    openEditSheet(*profile);
    // The id names no stored key: the sheet opens with no key chosen.
    EXPECT_FALSE(sheet->sessionController()->hasValue(QStringLiteral("private_key")));
    EXPECT_EQ(child<QComboBox>("privateKeyChoice")->currentIndex(), 0);

    sheet->sessionController()->setPrivate_key(QStringLiteral("chosen"));
    sheet->privateKeyDeleted(QStringLiteral("other"));
    sheet->privateKeyDeleted(QString());
    EXPECT_EQ(sheet->sessionController()->private_key(), QStringLiteral("chosen"));
    sheet->privateKeyDeleted(QStringLiteral("chosen"));
    EXPECT_FALSE(sheet->sessionController()->hasValue(QStringLiteral("private_key")));
}

TEST_F(TunnelSheet, ImportButtonBesideTheKeyChooserImportsThroughThePanelAndChoosesTheKey)
{
    QTemporaryDir keys;
    ASSERT_TRUE(keys.isValid());
    const QString keyFile = TestKeys::generate(keys.path(), QStringLiteral("id_sheet"), QStringLiteral("ed25519"));
    const QString keyId
        = QString::fromLatin1(QCryptographicHash::hash(TestKeys::readAll(keyFile), QCryptographicHash::Sha1).toHex());
    const auto profile = tunnel(uniqueHost());
    profile->setAuthMethod(BraskAuthMethodModel::sharedPublickeyAutheMethod());
    openEditSheet(*profile);

    auto *choice = child<QComboBox>("privateKeyChoice");
    auto *import = child<QPushButton>("importPrivateKeyButton");
    ASSERT_NE(import, nullptr);
    EXPECT_EQ(import->text(), QStringLiteral("Import..."));
    EXPECT_TRUE(import->isVisible());
    EXPECT_EQ(import->parentWidget(), choice->parentWidget());
    EXPECT_EQ(choice->findData(keyId), -1);

    // The key store's own panel, on the sheet, with its prompt and message.
    import->click();
    QFileDialog *panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto *candidate : sheet->findChildren<QFileDialog *>())
            if (candidate->isVisible())
                panel = candidate;
        return panel != nullptr;
    }));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Import Private Key files"));
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Import"));
    panel->selectFile(keyFile);
    static_cast<QDialog *>(panel)->accept(); // what the Import button does

    ASSERT_TRUE(waitUntil([&] { return sheet->sessionController()->private_key() == keyId; }));
    EXPECT_EQ(choice->currentData().toString(), keyId);
    EXPECT_EQ(choice->currentText(), QStringLiteral("id_sheet"));
    // The tunnel itself is untouched until OK.
    EXPECT_FALSE(profile->hasValue(QStringLiteral("private_key")));
    EXPECT_TRUE(pressOK().empty());
    EXPECT_EQ(ended, 1);
}

TEST_F(TunnelSheet, FirstOfTheImportedKeysIsChosenAndTheWindowsPanelAsksOnTheSheet)
{
    QTemporaryDir keys;
    ASSERT_TRUE(keys.isValid());
    const QString first = TestKeys::generate(keys.path(), QStringLiteral("id_b_first"), QStringLiteral("ed25519"));
    const QString second = TestKeys::generate(keys.path(), QStringLiteral("id_a_second"), QStringLiteral("ed25519"));
    const QString firstId
        = QString::fromLatin1(QCryptographicHash::hash(TestKeys::readAll(first), QCryptographicHash::Sha1).toHex());
    QMainWindow window;
    window.show();
    auto chooser = std::make_shared<TvScriptedFileChooser>();
    SettingsPanelPresenter presenter(nullptr, chooser);
    const auto profile = tunnel(uniqueHost());
    profile->setAuthMethod(BraskAuthMethodModel::sharedPublickeyAutheMethod());
    presenter.beginSheet(&window, TunnelSheetPresenter::Mode::Edit, profile, [](const auto &) {});
    auto *shown = window.findChild<SettingsPanelController *>();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !shown->sshServerViewController()->isReadingKeychain(); }));
    auto *import = shown->findChild<QPushButton *>(QStringLiteral("importPrivateKeyButton"));
    ASSERT_NE(import, nullptr);

    // A cancelled panel chooses nothing.
    chooser->enqueueCancel();
    import->click();
    ASSERT_TRUE(waitUntil([&] { return chooser->asked().size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(profile->hasValue(QStringLiteral("private_key")));
    EXPECT_EQ(chooser->asked()[0].window, shown);
    EXPECT_EQ(chooser->asked()[0].request.prompt, QStringLiteral("Import"));
    EXPECT_EQ(chooser->asked()[0].request.message, QStringLiteral("Please choose private key (aka identity) files:"));

    // Two keys: the first one picked is chosen, though the other comes first by name.
    chooser->enqueue({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    import->click();
    ASSERT_TRUE(waitUntil([&] { return profile->private_key() == firstId; }));
    auto *choice = shown->findChild<QComboBox *>(QStringLiteral("privateKeyChoice"));
    EXPECT_EQ(choice->currentText(), QStringLiteral("id_b_first"));
    EXPECT_GE(choice->findText(QStringLiteral("id_a_second")), 0);
    shown->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
}

TEST_F(TunnelSheet, ProxyDisclosureAndHelpPopovers)
{
    const auto profile = tunnel(uniqueHost());
    openEditSheet(*profile);
    TvDisclosureOptionView *proxy = sheet->proxyViewController();
    EXPECT_FALSE(proxy->isDisclosed());
    EXPECT_TRUE(proxy->disclosedView()->isHidden());
    proxy->disclosureButton()->click();
    EXPECT_FALSE(proxy->disclosedView()->isHidden());
    // The proxy's fields open only once a proxy is used, the login ones only with a login.
    EXPECT_FALSE(child<QWidget>("proxy_command_host")->isEnabled());
    child<QCheckBox>("proxy_command")->click();
    EXPECT_TRUE(sheet->sessionController()->proxy_command());
    EXPECT_TRUE(child<QWidget>("proxy_command_host")->isEnabled());
    EXPECT_FALSE(child<QWidget>("proxy_command_password")->isEnabled());
    child<QCheckBox>("proxy_command_auth")->click();
    typeInto(child<QLineEdit>("proxy_command_password"), QStringLiteral("pw"));
    EXPECT_EQ(sheet->sessionController()->proxy_command_password(), QStringLiteral("pw"));
    auto *type = child<QComboBox>("proxy_command_type");
    type->setCurrentIndex(3);
    Q_EMIT type->activated(3);
    EXPECT_EQ(sheet->sessionController()->proxy_command_type(), 3);

    // A help button shows its own text, plain.
    auto *help = child<QToolButton>("timeoutHelpButton");
    help->click();
    auto *shown = QApplication::activePopupWidget();
    ASSERT_NE(shown, nullptr);
    auto *text = shown->findChild<TvPopoverHelperViewController *>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->helpText(), help->property("helpText").toString());
    shown->close();
    server()->authHelpButton()->click();
    shown = QApplication::activePopupWidget();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->findChild<TvPopoverHelperViewController *>()->helpText(), passwordHelp);
    shown->close();
}

TEST_F(TunnelSheet, PresenterOpensTheSheetOnTheWindowAndAnswersOnce)
{
    QMainWindow window;
    window.show();
    SettingsPanelPresenter presenter;
    const struct
    {
        const char *label;
        TunnelSheetPresenter::Mode mode;
        const char *button;
        bool handedBack;
        const char *okTitle;
    } rows[] = {
        {"add, OK", TunnelSheetPresenter::Mode::Add, "okButton", true, "Create"},
        {"edit, Cancel", TunnelSheetPresenter::Mode::Edit, "cancelButton", false, "OK"},
        {"duplicate, OK", TunnelSheetPresenter::Mode::Duplicate, "okButton", true, "Create"},
    };
    for (const auto &row : rows) {
        const auto profile = tunnel(uniqueHost());
        int answers = 0;
        std::shared_ptr<BraskSessionController> edited;
        presenter.beginSheet(&window, row.mode, profile, [&](const std::shared_ptr<BraskSessionController> &result) {
            ++answers;
            edited = result;
        });
        // Nothing is answered from inside beginSheet.
        EXPECT_EQ(answers, 0) << row.label;
        auto *shown = window.findChild<SettingsPanelController *>();
        ASSERT_NE(shown, nullptr) << row.label;
        EXPECT_TRUE(shown->isVisible());
        EXPECT_EQ(shown->windowModality(), Qt::WindowModal);
        // The sheet edits the very profile it was given.
        EXPECT_EQ(shown->sessionController(), profile);
        EXPECT_EQ(shown->okButton()->text(), QString::fromLatin1(row.okTitle));
        ASSERT_TRUE(waitUntil([&] { return !shown->sshServerViewController()->isReadingKeychain(); }));
        shown->findChild<QPushButton *>(QString::fromLatin1(row.button))->click();
        ASSERT_TRUE(waitUntil([&] { return window.findChild<SettingsPanelController *>() == nullptr; })) << row.label;
        EXPECT_EQ(answers, 1) << row.label;
        EXPECT_EQ(edited, row.handedBack ? profile : nullptr) << row.label;
    }

    // A sheet whose window goes away under it answers as cancelled.
    auto parent = std::make_unique<QMainWindow>();
    parent->show();
    int answers = 0;
    presenter.beginSheet(parent.get(), TunnelSheetPresenter::Mode::Add, std::make_shared<BraskSessionController>(),
        [&](const std::shared_ptr<BraskSessionController> &result) {
            ++answers;
            EXPECT_EQ(result, nullptr);
        });
    parent.reset();
    EXPECT_EQ(answers, 1);
}

TEST_F(TunnelSheet, KeyDeletedFromTheKeyStoreReachesTheOpenSheet)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    BraskPrivateKeyContainer keyStore(
        work.filePath(QStringLiteral("identities")), work.filePath(QStringLiteral("old")));
    QMainWindow window;
    window.show();
    SettingsPanelPresenter presenter(&keyStore);
    auto profile = std::make_shared<MorvaneController>();
    profile->setSsh_host(uniqueHost());
    presenter.beginSheet(&window, TunnelSheetPresenter::Mode::Add, profile, [](const auto &) {});
    auto *shown = window.findChild<SettingsPanelController *>();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !shown->sshServerViewController()->isReadingKeychain(); }));
    const TvResult<QString> chosen = keyStore.importAtPath(
        TestKeys::generate(work.path(), QStringLiteral("id_chosen"), QStringLiteral("ed25519")));
    ASSERT_TRUE(chosen.ok());
    keyStore.refreshCache();
    profile->setPrivate_key(*chosen);

    // Only a deletion that happened reaches the sheet: not one of a key the store does not hold.
    EXPECT_FALSE(keyStore.removePrivateKeyWithId(QStringLiteral("another")).fileDeleted);
    EXPECT_EQ(profile->private_key(), *chosen);
    EXPECT_TRUE(keyStore.removePrivateKeyWithId(*chosen).fileDeleted);
    EXPECT_FALSE(profile->hasValue(QStringLiteral("private_key")));
    shown->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
}

} // namespace
