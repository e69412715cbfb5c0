/*
 * Tests the preferences user interface: the private-keys pane, the preferences window controller,
 * the General and About panes, the support links and the delegate actions that open the window.
 * The code under test often shows an alert and then waits for the answer in a nested event loop.
 * The helpers at the top handle this by polling the top-level widgets for a visible TvAlertDialog
 * and answering it from a timer that fires inside that loop. PreferencesPanes makes its key files
 * once per suite in a shared temporary directory. Each test then gets a fresh store, pane and
 * window in its own scratch directory, and teardown closes any stray alert and clears stored
 * passphrases. PreferencesWindow builds a fresh defaults file, preferences object and store for
 * each test.
 */
#include "app/AppDelegate.h"
#include "app/preferences/AboutPreferencesViewController.h"
#include "app/preferences/BraskPrivateKeyTableModel.h"
#include "app/preferences/GeneralPreferencesViewController.h"
#include "app/preferences/PrivateKeysPreferencesViewController.h"
#include "app/preferences/TsPrivateKeysTableView.h"
#include "app/preferences/TvPreferencesWindowController.h"
#include "app/store/MorvanePreferences.h"
#include "app/toolkit/MorvaneSupportLinks.h"
#include "app/toolkit/TvQtFileChooser.h"
#include "credentials/BraskAuthHelper.h"
#include "credentials/BraskKeychain.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "platform/tvkit/TvKit.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "platform/tvkit/TvUserDefaults.h"
#include "platform/widgets/TvAlertDialog.h"
#include "platform/widgets/TvQtAlertRunner.h"
#include "session/BraskLoginItem.h"
#include "tests/Ordax/TestKeys.h"
#include "tests/credentials/KeyringDefaultAlias.h"
#include "tests/credentials/KeyringLock.h"
#include "tests/credentials/PrivateSecretService.h"
#include "tests/support/MemoryProxyPasswordStore.h"
#include "tests/support/Processes.h"
#include "tests/support/QtWait.h"
#include "tests/support/widgets/TvScriptedFileChooser.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The same text encrypts the "encrypted" key file in SetUpTestSuite, is typed into passphrase
// prompts and is stored in the keychain. Tests then compare the stored password against it.
const QString passphrase = QStringLiteral("pane passphrase");

// Hex SHA-1 of a file's bytes. Tests use it as the expected key id wherever ids are compared:
// selectedKeyIds, key_id(), rowOfKeyId, privateKeyDeleted and keychain accounts. Two files with
// the same bytes therefore share one id, whatever they are named.
QString sha1Of(const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(TestKeys::readAll(path), QCryptographicHash::Sha1).toHex());
}

// Regular files only, so subdirectories never count. Hidden and system files are included, so a
// stray dot-file in the key directory would fail a list comparison. Names are sorted, so an
// expected list must be written in name order, e.g. {"a", "b", "c"}.
QStringList filesIn(const QString &directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The alert on the screen now: the visible alert dialog.
TvAlertDialog *openAlert()
{
    // A closed dialog that has not been deleted yet is hidden, so it is skipped. If two alerts
    // were visible at once, this returns whichever one the top-level list yields first.
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<TvAlertDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    // Callers wait on this null result to know that an alert has closed.
    return nullptr;
}

// Returns nullptr if waitUntil gives up, because the predicate only stores a dialog on the poll
// that found one. Callers check the result before using it.
TvAlertDialog *waitForAlert()
{
    TvAlertDialog *dialog = nullptr;
    waitUntil([&] { return (dialog = openAlert()) != nullptr; });
    return dialog;
}

// Answers an alert that a call will show and wait for in its own loop: `act` runs on it once it is shown.
void whenAlertShows(std::function<void(TvAlertDialog *)> act)
{
    // Allocated on the heap because this function returns before the alert appears. The timer has
    // to outlive the caller's frame and keep firing inside the nested loop in which the alert is
    // later shown.
    auto *poll = new QTimer;
    poll->setInterval(5);
    // The timer is stopped before `act` runs. Clicking an alert button can spin events again, and
    // a second tick must not hand the same still-visible dialog to `act` a second time.
    QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act)] {
        if (TvAlertDialog *dialog = openAlert()) {
            poll->stop();
            // deleteLater rather than delete, because this runs inside the timer's own timeout
            // slot.
            poll->deleteLater();
            act(dialog);
        }
    });
    poll->start();
}

// Runs `action`, which shows alerts and waits for each in a loop of its own; `answer` gets each alert as it
// shows, in order, and answers it. What the alerts asked, in order.
std::vector<TvAlert> answerEachAlert(
    const std::function<void(TvAlertDialog *)> &answer, const std::function<void()> &action)
{
    // The timer lives on this stack frame and fires inside every nested loop that `action` enters.
    // Each tick that finds a visible alert records it and passes it to `answer`. `answer` must
    // close the alert within that tick, or the next tick records the same alert again.
    std::vector<TvAlert> asked;
    QTimer poll;
    poll.setInterval(5);
    // Capturing by reference is sound here only because `poll` is destroyed when this function
    // returns, before the referenced locals are.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (TvAlertDialog *dialog = openAlert()) {
            asked.push_back(dialog->alert());
            answer(dialog);
        }
    });
    poll.start();
    // `action` blocks until all of its alerts are answered. Once it returns, the vector holds
    // every alert in the order it was shown.
    action();
    return asked;
}

// The query gives only the account, with no service, so it counts items under every service kept
// for a key id. The search status is read into a local and then ignored.
std::vector<BraskKeychainItem> passphraseItems(const QString &keyId)
{
    BraskKeychainStatus status = BraskKeychainStatus::Success;
    return BraskKeychain::search(BraskKeychainItemClass::GenericPassword, {{"account", keyId}}, &status);
}

// Tests call this before storing a passphrase, so a row starts with exactly one item per key. They
// also call it at the end to remove items that teardown would not reach.
void forgetPassphrases(const QString &keyId)
{
    for (const BraskKeychainItem &item : passphraseItems(keyId))
        EXPECT_TRUE(item.remove());
}

// Key files made once: two plain ones and an encrypted one.
class PreferencesPanes : public WithPrivateKeyring
{
protected:
    // The base suite setup runs first. It then makes three ed25519 keys named plain0 to plain2 and
    // one 256-bit ecdsa key. That ecdsa key is converted to PEM under `passphrase`, and only the
    // converted copy is used as `encrypted`.
    static void SetUpTestSuite()
    {
        WithPrivateKeyring::SetUpTestSuite();
        // Static so that the files outlive each test. Tests never import these files directly:
        // sourceFile copies them first, so a rename or delete by the pane cannot touch the
        // originals.
        keys = std::make_unique<QTemporaryDir>();
        const QString d = keys->path();
        for (int i = 0; i < 3; ++i)
            plain << TestKeys::generate(d, QStringLiteral("plain%1").arg(i), QStringLiteral("ed25519"));
        const QString base = TestKeys::generate(d, QStringLiteral("base"), QStringLiteral("ecdsa"), 256);
        encrypted = TestKeys::convert(base, d + QStringLiteral("/encrypted"), QStringLiteral("PEM"), passphrase);
    }
    // Dropping the QTemporaryDir deletes the generated key files. `encrypted` keeps its path
    // string, which then names a file that no longer exists.
    static void TearDownTestSuite()
    {
        plain.clear();
        keys.reset();
    }

    // `work` is a member, so every test gets a new scratch directory. The window takes ownership
    // of the pane through setCentralWidget and is shown, because assertions on visibility and on
    // window-modal sheets need a visible parent.
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        store = std::make_unique<BraskPrivateKeyContainer>(
            work.filePath(QStringLiteral("identities")), work.filePath(QStringLiteral("old")));
        chooser = std::make_shared<TvScriptedFileChooser>();
        // The pane is given a raw pointer to the store, so the store must outlive the pane. Member
        // order ensures this: `window`, which deletes the pane, is declared after `store` and is
        // therefore destroyed first.
        pane = new PrivateKeysPreferencesViewController(store.get(), chooser);
        window.setCentralWidget(pane);
        window.show();
    }

    void TearDown() override
    {
        // An alert left open by a failed assertion is closed here. Otherwise openAlert in the next
        // test could find it.
        if (TvAlertDialog *left = openAlert())
            left->done(0);
        // Only keys still in the store have their keychain items deleted here. Keys deleted during
        // a test need their own clean-up through forgetPassphrases. The key files themselves go
        // away with `work`.
        for (const auto &model : *store->privateKeys())
            BraskAuthHelper::initWithPrivateKey(model.get())->deleteItem();
    }

    // A copy of `source` named `name`, to be picked in the panel.
    QUrl sourceFile(const QString &source, const QString &name)
    {
        // QFile::copy does not overwrite an existing file, so the target is removed first. This
        // lets a test reuse a name such as "replaced" across rows.
        QDir().mkpath(work.filePath(QStringLiteral("src")));
        const QString target = work.filePath(QStringLiteral("src/") + name);
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(source, target));
        return QUrl::fromLocalFile(target);
    }

    // Keys stored directly, listed by the pane's next appearance.
    void storeKeys(const QList<std::pair<QString, QString>> &sourcesAndNames)
    {
        // An ASSERT inside this void helper returns only from the helper. That is why table-driven
        // callers wrap it in ASSERT_NO_FATAL_FAILURE. The failing key's name is streamed into the
        // message.
        for (const auto &[source, name] : sourcesAndNames)
            ASSERT_TRUE(store->importAtURL(sourceFile(source, name)).ok()) << name.toStdString();
        pane->viewWillAppear();
    }

    // Only these keys stored, the pane's list following.
    void storeOnly(const QList<std::pair<QString, QString>> &sourcesAndNames)
    {
        // The files are removed behind the store's back, and refreshCache then makes the store's
        // records match the emptied directory before the new imports. This gives each table row
        // the same starting set of keys.
        for (const QString &name : filesIn(keyDir()))
            ASSERT_TRUE(QFile::remove(keyDir() + u'/' + name));
        store->refreshCache();
        storeKeys(sourcesAndNames);
    }

    // Read row by row from the model, so comparing against a fixed list also checks the sort
    // order.
    QStringList listedNames() const
    {
        QStringList names;
        for (int row = 0; row < pane->keysArrayController()->rowCount(); ++row)
            names << pane->keysArrayController()->record(row)->key_name();
        return names;
    }

    // Rows are selected one at a time in the order given. Later tests rely on this order, for
    // example the delete question that lists “c”, “a” in that order. A name that is not listed
    // fails the assertion and stops the helper.
    void selectNames(const QStringList &names)
    {
        auto *selection = pane->keysTableView()->selectionModel();
        selection->clearSelection();
        for (const QString &name : names) {
            const int row = int(listedNames().indexOf(name));
            ASSERT_GE(row, 0) << name.toStdString();
            selection->select(
                pane->keysArrayController()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    // Looked up by object name. A missing button yields nullptr, and the caller's click would then
    // crash rather than fail cleanly.
    QPushButton *button(const char *name) const { return pane->findChild<QPushButton *>(QLatin1String(name)); }

    // Deletes the keys `names` with the pane's − and answers Delete; with `lockWhileAsking` the keyring is
    // locked while the question waits, and unlocked again once `ran` tells that the deletion ran. Answers
    // whether it did.
    bool deleteAnsweringDelete(const QStringList &names, bool lockWhileAsking, const std::function<bool()> &ran)
    {
        // The keyring is locked only after the question has appeared and before it is answered.
        // This way the deletion meets the locked keychain only when it runs, not when the question
        // was asked. Returns false without answering if no question appeared or locking failed.
        selectNames(names);
        button("deleteButton")->click();
        TvAlertDialog *question = waitForAlert();
        if (!question || (lockWhileAsking && !KeyringLock::lockDefaultKeyring()))
            return false;
        // The first button is "Delete", as DeleteOneAndTwoWithTheirTexts checks.
        question->buttons()[0]->click();
        // `ran` is polled until it holds or waitUntil gives up. The keyring is unlocked either
        // way, so a failed row does not leave it locked for the next one.
        const bool done = waitUntil(ran);
        if (lockWhileAsking)
            EXPECT_TRUE(KeyringLock::unlockDefaultKeyring());
        return done;
    }

    QString keyDir() const { return store->containerPath(); }

    // Shared by every test in the suite. They are set in SetUpTestSuite and cleared in
    // TearDownTestSuite.
    static inline std::unique_ptr<QTemporaryDir> keys;
    static inline QStringList plain;
    static inline QString encrypted;
    // Destroyed in reverse order: pane pointer, window (with the pane), chooser, store, work. The
    // scratch directory therefore goes last, after everything that uses paths inside it.
    QTemporaryDir work;
    std::unique_ptr<BraskPrivateKeyContainer> store;
    std::shared_ptr<TvScriptedFileChooser> chooser;
    QMainWindow window;
    PrivateKeysPreferencesViewController *pane = nullptr;
};

TEST_F(PreferencesPanes, ImportOfTwoKeysListsBothWithTheirFlagsAndSelectsTheFirst)
{
    // "a-first" is stored and selected before the import, so the test can show that the import
    // replaces the selection.
    storeKeys({{plain[2], QStringLiteral("a-first")}});
    selectNames({QStringLiteral("a-first")});

    // The chooser returns id_plain first and id_enc second. The list sorts by name, though, so
    // id_enc is the first imported row shown, and it alone ends up selected.
    chooser->enqueue(
        {sourceFile(plain[0], QStringLiteral("id_plain")), sourceFile(encrypted, QStringLiteral("id_enc"))});
    button("importButton")->click();
    // Exactly the first imported row gets selected.
    ASSERT_TRUE(waitUntil([&] { return pane->selectedKeyIds() == QStringList({sha1Of(encrypted)}); }));

    // Exactly one chooser request was made. Its fields check the open-panel title, prompt and
    // message, multiple selection, hidden files and the ~/.ssh start directory. The last check
    // confirms the pane's window is the parent.
    ASSERT_EQ(chooser->asked().size(), 1);
    const TvFileChooserRequest &request = chooser->asked()[0].request;
    EXPECT_EQ(request.kind, TvFileChooserRequest::Kind::Open);
    EXPECT_EQ(request.title, QStringLiteral("Import Private Key files"));
    EXPECT_EQ(request.prompt, QStringLiteral("Import"));
    EXPECT_EQ(request.message, QStringLiteral("Please choose private key (aka identity) files:"));
    EXPECT_TRUE(request.allowsMultipleSelection);
    EXPECT_TRUE(request.showsHiddenFiles);
    EXPECT_EQ(request.directory, TvKitGetUserRealHomePath() + QStringLiteral("/.ssh"));
    EXPECT_EQ(chooser->asked()[0].window, &window);

    // Sorted by name; the flags show in their columns.
    EXPECT_EQ(listedNames(), QStringList({"a-first", "id_enc", "id_plain"}));
    BraskPrivateKeyTableModel *model = pane->keysArrayController();
    // Pairs what the table shows with what the record says, for row 1 (id_enc) and row 2
    // (id_plain). Their values must be (true, true) and (false, false).
    const auto flagsOf = [&](int row) {
        return std::pair{
            model->index(row, BraskPrivateKeyTableModel::EncryptedColumn).data(Qt::DecorationRole).isValid(),
            model->record(row)->encrypted()};
    };
    EXPECT_EQ(flagsOf(1), std::pair(true, true));
    EXPECT_EQ(flagsOf(2), std::pair(false, false));
    // A key that was just imported has no passphrase remembered, even when it is encrypted.
    EXPECT_FALSE(model->record(1)->in_keychain());
    EXPECT_FALSE(model->index(1, BraskPrivateKeyTableModel::KeychainColumn).data(Qt::DecorationRole).isValid());
    // The key directory keeps the names of the chosen copies, not the names the generator gave the
    // files.
    EXPECT_EQ(filesIn(keyDir()), QStringList({"a-first", "id_enc", "id_plain"}));

    // A cancelled panel leaves the selection as it was; a duplicate is refused with the store's error,
    // shown as a sheet on the window after the list was updated.
    chooser->enqueueCancel();
    // This second request is answered with a cancel. Events are processed after it so that any
    // late selection change would show before the selection is compared.
    button("importButton")->click();
    ASSERT_TRUE(waitUntil([&] { return chooser->asked().size() == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(pane->selectedKeyIds(), QStringList({sha1Of(encrypted)}));

    // "again" has the same bytes as id_plain, so it has the same SHA-1 id. The refusal names the
    // key already stored, “id_plain”, and the directory still holds 3 files.
    chooser->enqueue({sourceFile(plain[0], QStringLiteral("again"))});
    button("importButton")->click();
    TvAlertDialog *refused = waitForAlert();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->alert().messageText, QStringLiteral("Failed to import private key"));
    EXPECT_EQ(refused->alert().informativeText,
        QStringLiteral("An identical private key “id_plain” has been found during importing."));
    // The error is a window-modal sheet on the pane's window, not a free-standing dialog.
    EXPECT_EQ(refused->parentWidget(), &window);
    EXPECT_EQ(refused->windowModality(), Qt::WindowModal);
    refused->buttons()[0]->click();
    EXPECT_EQ(filesIn(keyDir()).size(), 3);
}

// Uses the real Qt file chooser instead of the scripted one, in a second window that owns this
// second pane over the same store.
TEST_F(PreferencesPanes, ImportPanelShowsItsPromptAndMessage)
{
    // The panel a person sees: Qt's own dialog, which can show the message, with the prompt on its accept button.
    auto *qtPane = new PrivateKeysPreferencesViewController(store.get(), std::make_shared<TvQtFileChooser>());
    QMainWindow own;
    own.setCentralWidget(qtPane);
    own.show();
    qtPane->findChild<QPushButton *>(QStringLiteral("importButton"))->click();
    QFileDialog *panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The file dialog is found as a child of `own`. If more than one is visible, the last one
        // found wins.
        for (auto *candidate : own.findChildren<QFileDialog *>())
            if (candidate->isVisible())
                panel = candidate;
        return panel != nullptr;
    }));
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Import Private Key files"));
    EXPECT_EQ(panel->labelText(QFileDialog::Accept), QStringLiteral("Import"));
    const QString message = QStringLiteral("Please choose private key (aka identity) files:");
    QStringList acceptTitles;
    // Every visible accept-role button is collected with its '&' mnemonic removed. Exactly one may
    // exist, labelled with the prompt.
    for (auto *box : panel->findChildren<QDialogButtonBox *>())
        for (QAbstractButton *candidate : box->buttons())
            if (box->buttonRole(candidate) == QDialogButtonBox::AcceptRole && candidate->isVisible())
                acceptTitles << candidate->text().remove(QLatin1Char('&'));
    EXPECT_EQ(acceptTitles, QStringList{QStringLiteral("Import")});
    QList<QLabel *> shown;
    for (auto *label : panel->findChildren<QLabel *>())
        if (label->isVisible() && label->text() == message)
            shown << label;
    ASSERT_EQ(shown.size(), 1);
    // The message label must use plain text, so the message is never read as rich text.
    EXPECT_EQ(shown[0]->textFormat(), Qt::PlainText);
    // Rejecting the panel must import nothing, so the key directory stays empty.
    panel->reject();
    QCoreApplication::processEvents();
    EXPECT_TRUE(filesIn(keyDir()).isEmpty());
}

TEST_F(PreferencesPanes, SelectionFollowsTheKeyIdAcrossRefreshes)
{
    // "c" is plain[1]; it is selected and its record kept for comparison.
    storeKeys({{plain[0], QStringLiteral("b")}, {plain[1], QStringLiteral("c")}});
    selectNames({QStringLiteral("c")});
    const auto before = pane->selectedRecords();
    ASSERT_EQ(before.size(), 1);
    // A new key sorts in front of the selected one; the refresh makes new records.
    ASSERT_TRUE(store->importAtURL(sourceFile(plain[2], QStringLiteral("a"))).ok());
    store->refreshCache();
    ASSERT_EQ(listedNames(), QStringList({"a", "b", "c"}));
    const auto after = pane->selectedRecords();
    ASSERT_EQ(after.size(), 1);
    // The refresh built a new record object, so the pointer differs while the id stays plain[1]'s.
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(after[0]->key_id(), sha1Of(plain[1]));
    EXPECT_TRUE(button("deleteButton")->isEnabled());
}

TEST_F(PreferencesPanes, RenameInPlace)
{
    storeKeys({{plain[0], QStringLiteral("one")}, {plain[1], QStringLiteral("two")}});
    TsPrivateKeysTableView *table = pane->keysTableView();
    const QString oneId = sha1Of(plain[0]);

    // Opens the name cell of "one" (wherever it sorts) and ends the edit with Return.
    const auto renameTo = [&](const QString &text) -> QLineEdit * {
        // The row is looked up by id on each call, because a successful rename can change where
        // "one" sorts.
        const int row = pane->keysArrayController()->rowOfKeyId(oneId);
        const QModelIndex index = pane->keysArrayController()->index(row, BraskPrivateKeyTableModel::NameColumn);
        table->setCurrentIndex(index);
        table->edit(index);
        // The open editor: one closed before may still wait for its deletion.
        QLineEdit *editor = nullptr;
        for (QLineEdit *candidate : table->viewport()->findChildren<QLineEdit *>())
            if (candidate->isVisible())
                editor = candidate;
        if (!editor)
            return nullptr;
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        return editor;
    };

    struct Row
    {
        const char *label;
        QString text;
        bool refused;
    };
    // The rows run in order and depend on each other. "own name" renames the key to the name that
    // "valid" just gave it, and that must pass without an alert.
    const Row rows[] = {
        {"existing name", QStringLiteral("two"), true},
        {"path separator", QStringLiteral("sub/one"), true},
        {"dot", QStringLiteral("."), true},
        {"dot dot", QStringLiteral(".."), true},
        {"valid", QStringLiteral("renamed one"), false},
        {"own name", QStringLiteral("renamed one"), false},
    };
    for (const Row &row : rows) {
        // The current name is read on each pass because it changes after "valid". Both "one" and
        // "renamed one" sort before "two", so {nameBefore, "two"} is in name order either way.
        const QString nameBefore
            = pane->keysArrayController()->record(pane->keysArrayController()->rowOfKeyId(oneId))->key_name();
        // A QPointer, so the test can tell whether closing the alert also deleted the editor.
        QPointer<QLineEdit> editor = renameTo(row.text);
        ASSERT_TRUE(editor) << row.label;
        if (row.refused) {
            TvAlertDialog *alert = waitForAlert();
            ASSERT_NE(alert, nullptr) << row.label;
            EXPECT_FALSE(alert->alert().messageText.isEmpty()) << row.label;
            EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
            alert->buttons()[0]->click();
            // After the alert has gone, events are processed so that any deferred close or commit
            // of the editor has run before its state is checked.
            ASSERT_TRUE(waitUntil([] { return openAlert() == nullptr; }));
            QCoreApplication::processEvents();
            // The cell stays in editing with the refused text; no file moved.
            EXPECT_TRUE(editor) << row.label;
            EXPECT_TRUE(table->isEditing()) << row.label;
            if (editor)
                EXPECT_EQ(editor->text(), row.text) << row.label;
            EXPECT_EQ(filesIn(keyDir()), QStringList({nameBefore, "two"})) << row.label;
            // Escape cancels the edit, so the refused text is never applied.
            QTest::keyClick(editor, Qt::Key_Escape);
            EXPECT_FALSE(table->isEditing()) << row.label;
        } else {
            // Processing events lets any deferred work from the committed edit finish before the
            // checks.
            QCoreApplication::processEvents();
            EXPECT_EQ(openAlert(), nullptr) << row.label;
            EXPECT_FALSE(table->isEditing()) << row.label;
            EXPECT_TRUE(filesIn(keyDir()).contains(row.text)) << row.label;
            // The record follows the file at once, so its path names the moved file.
            const auto record = store->privateKeyWithId(oneId);
            EXPECT_EQ(record->key_name(), row.text) << row.label;
            EXPECT_TRUE(QFile::exists(record->absolutePath())) << row.label;
        }
    }
    EXPECT_EQ(filesIn(keyDir()), QStringList({"renamed one", "two"}));
}

TEST_F(PreferencesPanes, DeleteOneAndTwoWithTheirTexts)
{
    storeKeys({{plain[0], QStringLiteral("a")}, {plain[1], QStringLiteral("b")}, {encrypted, QStringLiteral("c")}});
    // Only "c", the encrypted key, gets a stored passphrase. Deleting it later must remove that
    // passphrase as well.
    BraskAuthHelper::initWithPrivateKey(store->privateKeyWithId(sha1Of(encrypted)).get())->setPassword(passphrase);
    QStringList announced;
    // The store is the connection's context object, so the connection ends with the store.
    QObject::connect(store.get(), &BraskPrivateKeyContainer::privateKeyDeleted, store.get(),
        [&](const QString &keyId) { announced << keyId; });

    // One key: its name, "Delete"; Cancel changes nothing.
    selectNames({QStringLiteral("b")});
    // With one key selected, the message names it and the confirm button is plain "Delete".
    button("deleteButton")->click();
    TvAlertDialog *alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alert().messageText, QStringLiteral("Are you sure you want to delete private key “b”?"));
    EXPECT_EQ(alert->alert().informativeText,
        QStringLiteral("Warning! Both private key file and passphrase remembered in keychain will be permanently "
                       "deleted."));
    EXPECT_EQ(alert->alert().buttons, QStringList({"Delete", "Cancel"}));
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    // Escape on the question acts as Cancel: no file goes and nothing is announced.
    QTest::keyClick(alert, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([] { return openAlert() == nullptr; }));
    EXPECT_EQ(filesIn(keyDir()), QStringList({"a", "b", "c"}));
    EXPECT_TRUE(announced.isEmpty());

    // Two keys, in selection order: the list, "Delete (2)"; confirmed, both files and the passphrase go
    // and each id is announced once, in that order.
    selectNames({QStringLiteral("c"), QStringLiteral("a")});
    // Selected in the order c, a. The question lists them in that order, the button shows the
    // count, and the announcements arrive in the same order.
    button("deleteButton")->click();
    alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alert().messageText, QStringLiteral("Are you sure you want to delete private keys “c”, “a”?"));
    EXPECT_EQ(alert->alert().informativeText,
        QStringLiteral("Warning! Both private key files and passphrases remembered in keychain will be permanently "
                       "deleted."));
    EXPECT_EQ(alert->alert().buttons, QStringList({"Delete (2)", "Cancel"}));
    alert->buttons()[0]->click();
    ASSERT_TRUE(waitUntil([&] { return announced.size() == 2; }));
    EXPECT_EQ(announced, QStringList({sha1Of(encrypted), sha1Of(plain[0])}));
    EXPECT_EQ(filesIn(keyDir()), QStringList({"b"}));
    EXPECT_EQ(listedNames(), QStringList({"b"}));
    EXPECT_TRUE(passphraseItems(sha1Of(encrypted)).empty());
    // The deleted rows took the selection with them, so delete is disabled again.
    EXPECT_FALSE(button("deleteButton")->isEnabled());
}

// A passphrase goes only with its key's file, and only a file that went is announced. What stayed is told in
// one alert, naming the key, with the reason: a file that no longer holds the key (replaced since the list
// was read) keeps the key and its passphrase; a keychain locked while the question waited keeps the
// passphrase of a key whose file went.
TEST_F(PreferencesPanes, DeletionTellsWhichFileOrPassphraseStayedAndWhy)
{
    // Short name to key id. "replaced" keeps plain[1]'s id in the store's cache even after its
    // file is swapped for plain[2]'s bytes.
    const QMap<QString, QString> ids{{QStringLiteral("enc"), sha1Of(encrypted)},
        {QStringLiteral("replaced"), sha1Of(plain[1])}, {QStringLiteral("ok"), sha1Of(plain[0])}};
    const QString passphraseKept = QStringLiteral(
        "The private key “enc” was deleted, but its passphrase could not be removed from the keychain.");
    const QString lockedReason = QStringLiteral(
        "The keychain is locked.\n\nRemove it in your desktop's password manager, where its item is labeled with "
        "the key's id “%1”.")
                                     .arg(ids[QStringLiteral("enc")]);
    const QString fileKept = QStringLiteral("The private key “replaced” could not be deleted.");
    const QString replacedReason = QStringLiteral(
        "The file “replaced” no longer holds this private key; it was not deleted.\n\nRefresh the list of private "
        "keys and try again.");
    // Joins a message and its reason into one paragraph by collapsing the reason's blank line.
    // Example: "…“replaced” could not be deleted." + "\n" + "The file … not deleted.\nRefresh the
    // list …".
    const auto asParagraph = [](const QString &message, const QString &reason) -> QString {
        return message + u'\n' + QString(reason).replace(QStringLiteral("\n\n"), QStringLiteral("\n"));
    };
    // Each row lists the keys to delete, whether to lock during the question, the expected alert
    // texts, the files left, the ids announced and the keys whose passphrases must remain.
    const struct
    {
        const char *label;
        QStringList chosen;
        bool lockWhileAsking;
        QString message;
        QString informative;
        QStringList left;
        QStringList announced;
        QStringList passphrasesKept;
    } rows[] = {
        {"locked while asking", {"enc"}, true, passphraseKept, lockedReason, {"ok", "replaced"}, {"enc"},
            {"enc", "replaced"}},
        {"file replaced", {"replaced", "ok"}, false, fileKept, replacedReason, {"enc", "replaced"}, {"ok"},
            {"enc", "replaced"}},
        {"two at once", {"replaced", "enc"}, true, QStringLiteral("2 private keys could not be deleted completely."),
            asParagraph(fileKept, replacedReason) + QStringLiteral("\n\n") + asParagraph(passphraseKept, lockedReason),
            {"ok", "replaced"}, {"enc"}, {"enc", "replaced"}},
    };
    QStringList announced;
    QObject::connect(store.get(), &BraskPrivateKeyContainer::privateKeyDeleted, store.get(),
        [&](const QString &keyId) { announced << keyId; });
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        // Three keys; "enc" and "replaced" with a passphrase; "replaced" changes its contents once listed.
        ASSERT_NO_FATAL_FAILURE(storeOnly({{encrypted, QStringLiteral("enc")}, {plain[1], QStringLiteral("replaced")},
            {plain[0], QStringLiteral("ok")}}));
        // Each row starts with exactly one stored passphrase for "enc" and for "replaced". Any
        // item from the previous row is removed first.
        for (const QString &name : {QStringLiteral("enc"), QStringLiteral("replaced")}) {
            forgetPassphrases(ids[name]);
            ASSERT_FALSE(
                BraskAuthHelper::initWithPrivateKey(store->privateKeyWithId(ids[name]).get())->setPassword(passphrase));
        }
        // The file is removed before copying because QFile::copy does not overwrite. The new
        // contents are plain[2]'s, so the file no longer matches the id the list still holds.
        ASSERT_TRUE(QFile::remove(keyDir() + QStringLiteral("/replaced")));
        ASSERT_TRUE(QFile::copy(plain[2], keyDir() + QStringLiteral("/replaced")));
        announced.clear();

        TvAlertDialog *told = nullptr;
        // An alert appearing is the sign that the deletion has run and reported what stayed, and
        // `told` keeps that alert.
        ASSERT_TRUE(
            deleteAnsweringDelete(row.chosen, row.lockWhileAsking, [&] { return (told = openAlert()) != nullptr; }));
        EXPECT_EQ(told->alert().messageText.toStdString(), row.message.toStdString());
        EXPECT_EQ(told->alert().informativeText.toStdString(), row.informative.toStdString());
        EXPECT_EQ(told->alert().buttons, QStringList{QStringLiteral("OK")});
        EXPECT_EQ(told->parentWidget(), &window);
        told->buttons()[0]->click();
        ASSERT_TRUE(waitUntil([] { return openAlert() == nullptr; }));

        // The disk and the table must agree. A file that kept its key stays listed.
        EXPECT_EQ(filesIn(keyDir()), row.left);
        EXPECT_EQ(listedNames(), row.left);
        QStringList announcedIds;
        for (const QString &name : row.announced)
            announcedIds << ids[name];
        EXPECT_EQ(announced, announcedIds);
        // For every key, whether chosen or not, a passphrase must be present exactly when the row
        // expects it to stay.
        for (const QString &name : ids.keys())
            EXPECT_EQ(!passphraseItems(ids[name]).empty(), row.passphrasesKept.contains(name)) << name.toStdString();
    }
    // Keys that were deleted are no longer in the store, so teardown would not reach their
    // leftover passphrases. They are removed here by id.
    for (const QString &id : ids)
        forgetPassphrases(id);
}

// A key whose file was removed outside Morvane while the pane still lists it is deleted as any other: its
// passphrase goes with it and the deletion is announced, with nothing said when all went, and a keychain
// that keeps the passphrase told as for any key.
TEST_F(PreferencesPanes, AKeyWhoseFileIsAlreadyGoneIsDeletedWithItsPassphrase)
{
    // The key's id is the encrypted file's SHA-1, and the deletion must announce that id.
    const QString id = sha1Of(encrypted);
    const struct
    {
        const char *label;
        bool lockWhileAsking;
        QString told;
    } rows[] = {
        {"keychain open", false, {}},
        {"locked while asking", true,
            QStringLiteral(
                "The private key “gone” was deleted, but its passphrase could not be removed from the keychain.")},
    };
    QStringList announced;
    QObject::connect(store.get(), &BraskPrivateKeyContainer::privateKeyDeleted, store.get(),
        [&](const QString &keyId) { announced << keyId; });
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh pair of keys for each row. The passphrase is reset before the file of "gone" is
        // removed behind the pane's back.
        ASSERT_NO_FATAL_FAILURE(storeOnly({{encrypted, QStringLiteral("gone")}, {plain[0], QStringLiteral("stays")}}));
        forgetPassphrases(id);
        ASSERT_FALSE(BraskAuthHelper::initWithPrivateKey(store->privateKeyWithId(id).get())->setPassword(passphrase));
        ASSERT_TRUE(QFile::remove(keyDir() + QStringLiteral("/gone")));
        // The list was not refreshed, so it still shows "gone" even though its file is missing.
        ASSERT_EQ(listedNames(), QStringList({"gone", "stays"}));
        announced.clear();

        // The deletion runs, and what it has to tell is shown, within the answer's own turn.
        ASSERT_TRUE(deleteAnsweringDelete({QStringLiteral("gone")}, row.lockWhileAsking,
            [&] { return !announced.isEmpty() || openAlert() != nullptr; }));
        // Read straight after the deletion returns. Without a locked keychain, no alert may be
        // showing.
        TvAlertDialog *told = openAlert();
        EXPECT_EQ(announced, QStringList{id});
        EXPECT_EQ(listedNames(), QStringList{"stays"});
        EXPECT_EQ(filesIn(keyDir()), QStringList{"stays"});
        // The passphrase goes unless the keyring was locked during the question.
        EXPECT_EQ(passphraseItems(id).empty(), !row.lockWhileAsking);
        if (row.told.isEmpty()) {
            // The streamed message is evaluated only when the expectation fails, and then `told`
            // is non-null.
            EXPECT_EQ(told, nullptr) << told->alert().messageText.toStdString();
        } else {
            ASSERT_NE(told, nullptr);
            EXPECT_EQ(told->alert().messageText.toStdString(), row.told.toStdString());
            told->buttons()[0]->click();
            ASSERT_TRUE(waitUntil([] { return openAlert() == nullptr; }));
        }
        // Clears the passphrase that the locked row leaves behind.
        forgetPassphrases(id);
    }
}

// A passphrase that opened its key but that the keychain would not take is told on the pane's window, with
// the keychain's reason, and the key is not marked as remembered: a keyring without a default collection
// cannot add it, and one locked while the prompt waits refuses it.
TEST_F(PreferencesPanes, PassphraseTheKeychainDidNotTakeIsToldWithItsReason)
{
    // The two ways the keychain turns the passphrase down. Each is set up only after the key has
    // been selected.
    enum class Refusal { NoDefaultCollection, LockedWhileAsking };
    const struct
    {
        const char *label;
        Refusal refusal;
        QString reason;
    } rows[] = {
        {"no default collection", Refusal::NoDefaultCollection,
            QStringLiteral("The keychain has no default collection to add an item to")},
        {"locked while asking", Refusal::LockedWhileAsking,
            QStringLiteral("The keychain is locked.\n\nUnlock it in your desktop's password manager and try again.")},
    };
    storeKeys({{encrypted, QStringLiteral("locked key")}});
    const QString id = sha1Of(encrypted);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.label);
        forgetPassphrases(id);
        selectNames({QStringLiteral("locked key")});
        // While `noDefault` holds a value, the keyring has no default collection. Resetting it at
        // 637 restores the default before the checks and the next row.
        std::optional<KeyringDefaultAlias::Removed> noDefault;
        if (row.refusal == Refusal::NoDefaultCollection) {
            noDefault.emplace();
            ASSERT_TRUE(noDefault->done());
        }
        bool lockedNow = false;
        // The prompt is told apart from the failure alert by its text field. Only the prompt gets
        // the passphrase, and the first button of each alert is clicked.
        const std::vector<TvAlert> asked = answerEachAlert(
            [&](TvAlertDialog *dialog) {
                if (!dialog->fields().empty()) {
                    // The lock is taken while the prompt is showing and before it is answered. The
                    // passphrase still opens the key, but the keychain refuses to save it.
                    // `lockedNow` keeps this to a single lock.
                    if (row.refusal == Refusal::LockedWhileAsking && !lockedNow)
                        lockedNow = KeyringLock::lockDefaultKeyring();
                    dialog->fields()[0]->setText(passphrase);
                }
                dialog->buttons()[0]->click();
            },
            [&] { button("rememberButton")->click(); });
        // Unlocked only if this row locked it, so the next row and the remaining tests see an
        // unlocked keyring.
        if (lockedNow) {
            ASSERT_TRUE(KeyringLock::unlockDefaultKeyring());
        }
        noDefault.reset();

        // Exactly two alerts in order: the prompt, then the failure with the keychain's reason and
        // one OK button.
        ASSERT_EQ(asked.size(), 2u);
        EXPECT_EQ(asked[0].messageText, QStringLiteral("Enter the passphrase for private key “locked key”"));
        EXPECT_EQ(asked[1].messageText.toStdString(),
            "The passphrase for private key “locked key” could not be saved to the keychain.");
        EXPECT_EQ(asked[1].informativeText.toStdString(), row.reason.toStdString());
        EXPECT_EQ(asked[1].buttons, QStringList{QStringLiteral("OK")});
        EXPECT_TRUE(store->privateKeyWithId(id)->encrypted());
        // The key is not marked remembered, forget stays disabled and no item exists, even though
        // the passphrase was correct.
        EXPECT_FALSE(store->privateKeyWithId(id)->in_keychain());
        EXPECT_FALSE(button("forgetButton")->isEnabled());
        EXPECT_TRUE(passphraseItems(id).empty());
    }
}

TEST_F(PreferencesPanes, RememberAndForgetLeaveNoSecretBehind)
{
    storeKeys({{encrypted, QStringLiteral("locked key")}, {plain[0], QStringLiteral("open key")}});
    const QString id = sha1Of(encrypted);
    selectNames({QStringLiteral("locked key")});
    EXPECT_TRUE(button("rememberButton")->isEnabled());
    EXPECT_FALSE(button("forgetButton")->isEnabled());

    // Remember: the passphrase prompt is a sheet on the pane's window; the typed passphrase opens the key
    // and is stored.
    QString promptText;
    // The prompt is answered from inside the nested loop that the remember click runs. When the
    // click returns, `promptText` is already set. An ASSERT in this lambda returns only from the
    // lambda.
    whenAlertShows([&](TvAlertDialog *prompt) {
        promptText = prompt->alert().messageText;
        EXPECT_EQ(prompt->parentWidget(), &window);
        ASSERT_EQ(prompt->fields().size(), 1);
        prompt->fields()[0]->setText(passphrase);
        prompt->buttons()[0]->click();
    });
    button("rememberButton")->click();
    EXPECT_EQ(promptText, QStringLiteral("Enter the passphrase for private key “locked key”"));
    auto record = store->privateKeyWithId(id);
    EXPECT_TRUE(record->encrypted());
    EXPECT_TRUE(record->in_keychain());
    // The stored password reads back as exactly the typed passphrase.
    EXPECT_EQ(BraskAuthHelper::initWithPrivateKey(record.get())->password(), passphrase);
    const int row = pane->keysArrayController()->rowOfKeyId(id);
    EXPECT_TRUE(pane->keysArrayController()
                    ->index(row, BraskPrivateKeyTableModel::KeychainColumn)
                    .data(Qt::DecorationRole)
                    .isValid());
    EXPECT_TRUE(button("forgetButton")->isEnabled());

    // A second item under the older service, as an older version left it.
    ASSERT_TRUE(BraskKeychain::addGenericPassword(
        BraskAuthHelper::ObsoleteIdentityService, id, QStringLiteral("older"), QStringLiteral("l"), QStringLiteral("d"))
                    .item);

    // Forget: confirmed, no passphrase of the key is left; the file and its encrypted flag stay.
    button("forgetButton")->click();
    // The confirm button is "Forget", and clicking it removes every stored passphrase while
    // keeping the file and its encrypted flag.
    TvAlertDialog *alert = waitForAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->alert().messageText,
        QStringLiteral("Are you sure you want to forget passphrase for private key “locked key” from keychain?"));
    EXPECT_EQ(alert->alert().informativeText,
        QStringLiteral("Warning! Passphrases remembered in keychain will be permanently deleted."));
    EXPECT_EQ(alert->alert().buttons, QStringList({"Forget", "Cancel"}));
    alert->buttons()[0]->click();
    ASSERT_TRUE(waitUntil([&] { return !store->privateKeyWithId(id)->in_keychain(); }));
    EXPECT_TRUE(passphraseItems(id).empty());
    EXPECT_TRUE(store->privateKeyWithId(id)->encrypted());
    EXPECT_TRUE(QFile::exists(keyDir() + QStringLiteral("/locked key")));
    EXPECT_FALSE(button("forgetButton")->isEnabled());
    // The next refresh agrees: nothing is stored.
    pane->viewWillAppear();
    // The pane re-reads on appearance and must still report nothing stored.
    EXPECT_FALSE(store->privateKeyWithId(id)->in_keychain());

    // Remembering the unencrypted key stores nothing, and removes a passphrase stored for it.
    const QString openId = sha1Of(plain[0]);
    // A passphrase that should not be there is stored for the unencrypted key.
    BraskAuthHelper::initWithPrivateKey(store->privateKeyWithId(openId).get())->setPassword(QStringLiteral("stale"));
    selectNames({QStringLiteral("open key")});
    button("rememberButton")->click();
    // An unencrypted key is remembered without any prompt, and the stale item is removed.
    EXPECT_EQ(openAlert(), nullptr);
    EXPECT_TRUE(passphraseItems(openId).empty());
    EXPECT_FALSE(store->privateKeyWithId(openId)->in_keychain());
}

TEST_F(PreferencesPanes, ActionsNeedASelection)
{
    // Two keys are stored, so both the empty and the two-key selection can be checked.
    storeKeys({{plain[0], QStringLiteral("a")}, {plain[1], QStringLiteral("b")}});
    pane->keysTableView()->clearSelection();
    EXPECT_TRUE(button("importButton")->isEnabled());
    // Without a selection only import is enabled. With two keys selected, delete turns on while
    // remember stays off.
    EXPECT_FALSE(button("deleteButton")->isEnabled());
    EXPECT_FALSE(button("rememberButton")->isEnabled());
    EXPECT_FALSE(button("forgetButton")->isEnabled());
    selectNames({QStringLiteral("a"), QStringLiteral("b")});
    EXPECT_TRUE(button("deleteButton")->isEnabled());
    EXPECT_FALSE(button("rememberButton")->isEnabled());
}

// ---------------------------------------------------------------- the window and the other panes

class PreferencesWindow : public testing::Test
{
protected:
    // The defaults file lives in the scratch directory. Preferences read and write it together
    // with an in-memory proxy password store. The login item is pointed at a configuration
    // directory inside `work` and a fixed program path.
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        defaults = std::make_unique<TvUserDefaults>(work.filePath(QStringLiteral("settings.conf")));
        preferences = std::make_unique<MorvanePreferences>(defaults.get(), &proxyPasswords);
        preferences->setLoginItem(
            BraskLoginItem(work.filePath(QStringLiteral("config")), QStringLiteral("/usr/bin/morvane")));
        store = std::make_unique<BraskPrivateKeyContainer>(
            work.filePath(QStringLiteral("identities")), work.filePath(QStringLiteral("old")));
    }

    std::unique_ptr<TvPreferencesWindowController> makeWindow()
    {
        // Four slots, with nullptr at index 2 giving the toolbar a space that has no pane. Every
        // window made here shares `defaults`, so a second window reads what the first one saved.
        return std::make_unique<TvPreferencesWindowController>(
            QList<TvPreferencePane *>{new GeneralPreferencesViewController(*preferences, true),
                new PrivateKeysPreferencesViewController(store.get(), std::make_shared<TvScriptedFileChooser>()),
                nullptr, new AboutPreferencesViewController(MorvaneSupportLinks{})},
            *defaults);
    }

    // A General pane over the store, shown in `window`.
    GeneralPreferencesViewController *showGeneralPane(QMainWindow &window)
    {
        // The window takes ownership of the pane. The second argument is true, and
        // GeneralPaneWritesThroughTheStoreAndFollowsIt checks that this hides the tray note.
        auto *general = new GeneralPreferencesViewController(*preferences, true);
        window.setCentralWidget(general);
        window.show();
        return general;
    }

    QTemporaryDir work;
    std::unique_ptr<TvUserDefaults> defaults;
    // Declared before `preferences`, which points to it and to `defaults`, so both outlive the
    // preferences object.
    MemoryProxyPasswordStore proxyPasswords;
    std::unique_ptr<MorvanePreferences> preferences;
    std::unique_ptr<BraskPrivateKeyContainer> store;
};

TEST_F(PreferencesWindow, PanesByIndexWithTheirToolbarItems)
{
    auto controller = makeWindow();
    QMainWindow *window = controller->window();
    // The first time: General.
    EXPECT_EQ(controller->selectedIndex(), 0);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("General"));

    const QStringList labels{"General", "Private Keys", QString(), "About"};
    const QStringList identifiers{"GeneralPreferences", "PrivateKeysPreferences", QString(), "AboutPreferences"};
    // An empty label marks the space slot, which has neither a toolbar item nor a pane. Every
    // other slot must have a labelled item with an icon and a pane with the matching identifier.
    for (int i = 0; i < 4; ++i) {
        QAction *item = controller->toolbarItem(i);
        if (labels[i].isEmpty()) {
            EXPECT_EQ(item, nullptr);
            EXPECT_EQ(controller->panes()[i], nullptr);
            continue;
        }
        ASSERT_NE(item, nullptr) << i;
        EXPECT_EQ(item->text(), labels[i]);
        EXPECT_FALSE(item->icon().isNull()) << i;
        EXPECT_EQ(controller->panes()[i]->identifier(), identifiers[i]);
    }

    controller->showWindow();
    controller->selectControllerAtIndex(3);
    EXPECT_EQ(controller->selectedViewController()->identifier(), QStringLiteral("AboutPreferences"));
    EXPECT_TRUE(controller->selectedViewController()->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("About"));
    EXPECT_TRUE(controller->toolbarItem(3)->isChecked());
    // The space is no pane.
    controller->selectControllerAtIndex(2);
    EXPECT_EQ(controller->selectedIndex(), 3);

    // A toolbar click shows its pane; the Private Keys pane re-reads the key directory when it appears.
    QDir().mkpath(store->containerPath());
    // The key file is put straight into the container directory, with no import. Only showing the
    // pane makes the store and table list it.
    ASSERT_TRUE(QFile::copy(TestKeys::generate(work.path(), QStringLiteral("k"), QStringLiteral("ed25519")),
        store->containerPath() + QStringLiteral("/k")));
    controller->toolbarItem(1)->trigger();
    EXPECT_EQ(controller->selectedIndex(), 1);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Private Keys"));
    EXPECT_EQ(store->privateKeys()->size(), 1);
    // Index 1 holds the PrivateKeysPreferencesViewController built in makeWindow.
    auto *keys = static_cast<PrivateKeysPreferencesViewController *>(controller->selectedViewController());
    EXPECT_EQ(keys->keysArrayController()->rowCount(), 1);

    // No zoom, and no resizing: the window has the size of its pane.
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
}

TEST_F(PreferencesWindow, RemembersItsPositionAndLastPane)
{
    QPoint left;
    {
        // The braces end the first controller's life before the second controller is made.
        auto controller = makeWindow();
        controller->showWindow();
        controller->selectControllerAtIndex(1);
        controller->window()->move(137, 91);
        // Moving is asynchronous under a window manager, so the test waits for the position and
        // saves the one that was actually reached.
        ASSERT_TRUE(waitUntil([&] { return controller->window()->pos() == QPoint(137, 91); }));
        left = controller->window()->pos();
        controller->window()->close();
    }
    // The selected pane is saved by identifier, not by index.
    EXPECT_EQ(defaults->value(TvPreferencesWindowController::SelectedPaneKey).toString(),
        QStringLiteral("PrivateKeysPreferences"));
    auto again = makeWindow();
    // The saved pane is selected at construction, before the window is shown. The position is
    // applied when it is shown.
    EXPECT_EQ(again->selectedIndex(), 1);
    again->showWindow();
    EXPECT_EQ(again->window()->pos(), left);
}

TEST_F(PreferencesWindow, GeneralPaneWritesThroughTheStoreAndFollowsIt)
{
    QMainWindow window;
    GeneralPreferencesViewController *general = showGeneralPane(window);
    auto *autoLaunch = general->findChild<QCheckBox *>(QStringLiteral("autoLaunchCheckBox"));
    ASSERT_NE(autoLaunch, nullptr);
    // A separate login item over the same paths reads back what the checkbox wrote.
    const BraskLoginItem item(work.filePath(QStringLiteral("config")), QStringLiteral("/usr/bin/morvane"));

    EXPECT_FALSE(autoLaunch->isChecked());
    autoLaunch->click();
    EXPECT_TRUE(preferences->autoLaunch());
    EXPECT_TRUE(item.isEnabled());
    autoLaunch->click();
    EXPECT_FALSE(preferences->autoLaunch());
    EXPECT_FALSE(item.isEnabled());

    // A change made elsewhere shows.
    preferences->setAutoLaunch(true);
    // The checkbox follows changes made through the preferences object directly, not only its own
    // clicks.
    EXPECT_TRUE(autoLaunch->isChecked());
    preferences->setAutoLaunch(false);
    EXPECT_FALSE(autoLaunch->isChecked());

    // The icon mode: item i is mode i, written through the store and following it.
    auto *iconMode = general->findChild<QComboBox *>(QStringLiteral("iconModeComboBox"));
    // Each keystroke moves the box one step: 0→1→2→1→0. Each step writes the preferences and the
    // defaults key and sends one change notice, 4 in all.
    ASSERT_NE(iconMode, nullptr);
    int notices = 0;
    QObject::connect(preferences.get(), &MorvanePreferences::iconModeChanged, [&] { ++notices; });
    EXPECT_EQ(iconMode->count(), 3);
    EXPECT_EQ(iconMode->currentIndex(), 0);
    const std::pair<Qt::Key, int> choices[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1}, {Qt::Key_Up, 0}};
    for (const auto &[key, mode] : choices) {
        QTest::keyClick(iconMode, key);
        EXPECT_EQ(iconMode->currentIndex(), mode);
        EXPECT_EQ(preferences->iconMode(), mode);
        EXPECT_EQ(defaults->value(MorvanePreferences::IconModeKey).toLongLong(), mode);
    }
    EXPECT_EQ(notices, 4);
    // Setting modes 2 and then 1 through the preferences object selects the matching box item.
    for (qint64 mode : {2, 1}) {
        preferences->setIconMode(mode);
        EXPECT_EQ(iconMode->currentIndex(), mode);
    }
    // A mode outside 0-2 shows no choice and is not rewritten.
    preferences->setIconMode(3);
    // Mode 3 has no box item, so nothing is selected, and the stored 3 is not changed to a valid
    // mode.
    EXPECT_EQ(iconMode->currentIndex(), -1);
    EXPECT_EQ(preferences->iconMode(), 3);

    // The tray note shows only without a tray.
    EXPECT_FALSE(general->findChild<QLabel *>(QStringLiteral("trayUnavailableLabel"))->isVisible());
    // A pane built with false shows its tray note as plain text.
    auto *withoutTray = new GeneralPreferencesViewController(*preferences, false);
    QMainWindow other;
    other.setCentralWidget(withoutTray);
    other.show();
    QLabel *note = withoutTray->findChild<QLabel *>(QStringLiteral("trayUnavailableLabel"));
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->textFormat(), Qt::PlainText);
}

TEST_F(PreferencesWindow, GeneralPaneBoxShowsWhatTheAutostartEntryIs)
{
    // A file in place of the configuration directory: the entry cannot be written.
    ASSERT_TRUE(writeWholeFile(work.filePath(QStringLiteral("blocked")), "not a folder"));
    // A plain file sits where the configuration directory should be, so writing the autostart
    // entry fails.
    preferences->setLoginItem(
        BraskLoginItem(work.filePath(QStringLiteral("blocked")), QStringLiteral("/usr/bin/morvane")));
    // The shared question queue is given a real Qt alert runner so that the failure appears as a
    // dialog. It is reset to nullptr afterwards because the queue is shared across tests.
    TvQuestionQueue::shared().setRunner(std::make_shared<TvQtAlertRunner>());
    QMainWindow window;
    auto *autoLaunch = showGeneralPane(window)->findChild<QCheckBox *>(QStringLiteral("autoLaunchCheckBox"));
    ASSERT_NE(autoLaunch, nullptr);

    QString told;
    // The alert is answered inside the nested loop of the checkbox click, through the button named
    // "button0".
    whenAlertShows([&](TvAlertDialog *alert) {
        told = alert->alert().informativeText;
        alert->findChild<QPushButton *>(QStringLiteral("button0"))->click();
    });
    autoLaunch->click();
    TvQuestionQueue::shared().setRunner(nullptr);
    EXPECT_EQ(told, QStringLiteral("Couldn't add Morvane Helper to launch at login item list."));
    // The box goes back, and opens unticked the next time.
    EXPECT_FALSE(autoLaunch->isChecked());
    // After the failure, the box is unticked, the preference is off, and the "auto_launch" default
    // is false. A new pane also opens unticked.
    EXPECT_FALSE(preferences->autoLaunch());
    EXPECT_FALSE(defaults->value(QStringLiteral("auto_launch")).toBool());
    GeneralPreferencesViewController again(*preferences, true);
    EXPECT_FALSE(again.findChild<QCheckBox *>(QStringLiteral("autoLaunchCheckBox"))->isChecked());
}

TEST(SupportLinks, BuiltFromTheBuildSettingsOrDisabled)
{
    // A default-constructed set gives invalid links, and opening one fails.
    const MorvaneSupportLinks none;
    EXPECT_FALSE(none.preferencesHelpPage().isValid());
    EXPECT_FALSE(none.feedbackMail().isValid());
    EXPECT_FALSE(none.storePage().isValid());
    EXPECT_FALSE(MorvaneSupportLinks::open(none.storePage()));

    // The four values are a support site, a mail address, a mail body and a store page. The help
    // page is a path appended to the site.
    const MorvaneSupportLinks set{QStringLiteral("https://support.example/"), QStringLiteral("help@support.example"),
        QStringLiteral("Hello & welcome,"), QStringLiteral("https://store.example/morvane")};
    EXPECT_EQ(
        set.preferencesHelpPage(), QUrl(QStringLiteral("https://support.example/knowledge_base/topics/preferences-1")));
    // The subject is fixed and the body comes from the third value, both percent-encoded: "Hello &
    // welcome," becomes "Hello%20%26%20welcome%2C".
    EXPECT_EQ(set.feedbackMail().toString(QUrl::FullyEncoded),
        QStringLiteral("mailto:help@support.example?subject=Morvane%20Support&body=Hello%20%26%20welcome%2C"));
    EXPECT_EQ(set.storePage(), QUrl(QStringLiteral("https://store.example/morvane")));
    // Only web addresses count as a site.
    EXPECT_FALSE(MorvaneSupportLinks{QStringLiteral("file:///etc")}.preferencesHelpPage().isValid());

    // The feedback and rate buttons are enabled only when their links are valid.
    AboutPreferencesViewController unset{MorvaneSupportLinks{}};
    EXPECT_FALSE(unset.feedbackButton()->isEnabled());
    EXPECT_FALSE(unset.rateUsButton()->isEnabled());
    AboutPreferencesViewController configured{set};
    EXPECT_TRUE(configured.feedbackButton()->isEnabled());
    EXPECT_TRUE(configured.rateUsButton()->isEnabled());
    EXPECT_EQ(configured.titleTextField()->text(), QStringLiteral("Morvane"));
    EXPECT_TRUE(configured.versionTextField()->text().contains(QCoreApplication::applicationVersion()));
}

// ---------------------------------------------------------------- the delegate's actions

TEST(PreferencesActions, AboutAndImportOpenTheirPanes)
{
    // The delegate is given the scripted chooser, so the import it starts asks no real panel.
    AppDelegate delegate;
    auto chooser = std::make_shared<TvScriptedFileChooser>();
    delegate.setFileChooser(chooser);

    // Opening About selects index 3 on the delegate's preferences window.
    delegate.openAboutWindow();
    TvPreferencesWindowController *controller = delegate.preferencesWindowController();
    EXPECT_EQ(controller->selectedIndex(), 3);
    ASSERT_TRUE(waitUntil([&] { return controller->window()->isVisible(); }));

    chooser->enqueueCancel();
    // Import switches to index 1 and asks the chooser with the preferences window as parent. The
    // queued cancel means nothing is imported.
    delegate.importPrivateKey();
    EXPECT_EQ(controller->selectedIndex(), 1);
    ASSERT_TRUE(waitUntil([&] { return chooser->asked().size() == 1; }));
    EXPECT_EQ(chooser->asked()[0].window, controller->window());

    // Closing drops the controller; the next opening makes a new one.
    controller->window()->close();
    ASSERT_TRUE(waitUntil([&] { return !delegate.hasPreferencesWindowController(); }));
    delegate.openPreferencesWindow();
    EXPECT_TRUE(delegate.preferencesWindowController()->window()->isVisible());
}

} // namespace
