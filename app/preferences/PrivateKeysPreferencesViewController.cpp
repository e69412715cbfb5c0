/*
 * Builds the Private Keys pane around a table of the key store's records and five buttons, and
 * routes each action to the store. Import runs the import panel and then selects the first
 * imported row. Delete and forget first ask for confirmation in a sheet, and delete reports
 * everything left undone in a single alert. The store's refresh rebuilds every record, so the
 * selection is saved as key ids just before the model resets and restored by id afterward. Button
 * states follow both the selection and the model's data changes.
 */
#include "app/preferences/PrivateKeysPreferencesViewController.h"

#include "app/preferences/BraskPrivateKeyImportPanel.h"
#include "app/preferences/BraskPrivateKeyTableModel.h"
#include "app/preferences/TsPrivateKeysTableView.h"
#include "app/toolkit/MorvaneImages.h"
#include "app/toolkit/TvFileChooser.h"
#include "app/toolkit/TvSheetAlertRunner.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "platform/tvkit/TvKit.h"
#include "platform/tvkit/TvQuestion.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString localized(const char *text)
{
    return QCoreApplication::translate("PrivateKeysPreferences", text);
}

// A key the person chose to delete, and what deleting it came to.
struct KeyDeletion
{
    // The id outlives the record: it is what the store removes by and what the keychain item is
    // labeled with.
    QString keyId;
    // The name is captured before removal, for the messages shown afterward.
    QString name;
    BraskPrivateKeyContainer::Removal removal;
};

// What deleting the chosen keys left undone, in one alert: for each key whose file or passphrase stayed, what
// stayed and the reason. None when everything went.
std::optional<TvAlert> undoneDeletions(const QList<KeyDeletion> &deletions)
{
    QList<std::pair<QString, TvError>> undone;
    for (const KeyDeletion &each : deletions) {
        // A file error takes precedence: when both failed, only the file failure is reported for
        // that key.
        if (each.removal.fileError) {
            undone.append(
                {localized("The private key “%1” could not be deleted.").arg(each.name), *each.removal.fileError});
        } else if (each.removal.passphraseError) {
            // The key has left the list, so the pane cannot try again: the person finds the item by the key's id.
            TvError why = *each.removal.passphraseError;
            // This suggestion replaces any the store's error carried, since retrying from the pane
            // is no longer possible.
            why.recoverySuggestion = localized("Remove it in your desktop's password manager, where its item is "
                                               "labeled with the key's id “%1”.")
                                         .arg(each.keyId);
            undone.append({localized("The private key “%1” was deleted, but its passphrase could not be removed "
                                     "from the keychain.")
                               .arg(each.name),
                why});
        }
    }
    // None lets the caller show no alert at all when every deletion completed.
    if (undone.isEmpty())
        return std::nullopt;
    if (undone.size() == 1)
        return TvAlert::withReason(undone.first().first, undone.first().second, localized("OK"));
    // With several failures, each one becomes a paragraph of message, description and optional
    // suggestion, joined by blank lines. For example, two failures give "2 private keys could not
    // be deleted completely." above two paragraphs. Passphrase-only failures are counted too.
    QStringList paragraphs;
    for (const auto &[message, why] : undone) {
        QStringList lines{message, why.description};
        if (!why.recoverySuggestion.isEmpty())
            lines << why.recoverySuggestion;
        paragraphs << lines.join(u'\n');
    }
    return TvAlert::withReason(localized("%1 private keys could not be deleted completely.").arg(undone.size()),
        TvError::make(QString(), 0, paragraphs.join(QStringLiteral("\n\n"))), localized("OK"));
}

QPushButton *button(const QString &title, const QString &objectName, QWidget *parent)
{
    auto *made = new QPushButton(title, parent);
    made->setObjectName(objectName);
    // Not auto-default, so pressing Return, for instance to end a name edit, cannot click one of
    // these buttons when the pane sits in a dialog.
    made->setAutoDefault(false);
    return made;
}
} // namespace

PrivateKeysPreferencesViewController::PrivateKeysPreferencesViewController(BraskPrivateKeyContainer *store,
    std::shared_ptr<TvFileChooser> fileChooser, MorvaneSupportLinks links, QWidget *parent)
    : TvPreferencePane(parent), m_store(store), m_fileChooser(std::move(fileChooser)), m_links(std::move(links))
{
    setObjectName(identifier());

    // The model reloads itself from the store's change signal; the view never reads the store for
    // rows.
    m_model = new BraskPrivateKeyTableModel(store, this);
    m_table = new TsPrivateKeysTableView(this);
    m_table->setObjectName(QStringLiteral("keysTableView"));
    // The view receives the store so that editing a name cell renames the key file through it.
    m_table->setPrivateKeyContainer(store);
    m_table->setModel(m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Only a double-click or the platform edit key starts a rename; a single click just selects.
    m_table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->setSectionResizeMode(BraskPrivateKeyTableModel::NameColumn, QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionResizeMode(
        BraskPrivateKeyTableModel::EncryptedColumn, QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(
        BraskPrivateKeyTableModel::KeychainColumn, QHeaderView::ResizeToContents);
    m_table->setMinimumSize(520, 220);

    m_import = button(QStringLiteral("+"), QStringLiteral("importButton"), this);
    m_import->setToolTip(localized("Import Private Key…"));
    m_delete = button(QStringLiteral("−"), QStringLiteral("deleteButton"), this);
    m_delete->setToolTip(localized("Delete"));
    for (QPushButton *small : {m_import, m_delete})
        small->setFixedWidth(small->sizeHint().height() + 8);
    m_remember = button(localized("Remember Passphrase…"), QStringLiteral("rememberButton"), this);
    m_forget = button(localized("Forget Passphrase"), QStringLiteral("forgetButton"), this);
    m_help = button(QStringLiteral("?"), QStringLiteral("helpButton"), this);
    m_help->setToolTip(localized("Help"));
    m_help->setFixedWidth(m_help->sizeHint().height());
    // Disabled when no valid help page is configured, so openHelpURL is only reached with a valid
    // address.
    m_help->setEnabled(m_links.preferencesHelpPage().isValid());

    connect(m_import, &QPushButton::clicked, this, &PrivateKeysPreferencesViewController::importPrivateKey);
    connect(m_delete, &QPushButton::clicked, this, &PrivateKeysPreferencesViewController::deletePrivateKeys);
    connect(m_remember, &QPushButton::clicked, this, &PrivateKeysPreferencesViewController::rememberToKeychain);
    connect(m_forget, &QPushButton::clicked, this, &PrivateKeysPreferencesViewController::forgetFromKeychain);
    connect(m_help, &QPushButton::clicked, this, &PrivateKeysPreferencesViewController::openHelpURL);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(m_import);
    buttons->addWidget(m_delete);
    buttons->addSpacing(12);
    buttons->addWidget(m_remember);
    buttons->addWidget(m_forget);
    buttons->addStretch();
    buttons->addWidget(m_help);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 12);
    layout->addWidget(m_table);
    layout->addLayout(buttons);

    // Each refresh makes new records: the selection goes by key id.
    connect(
        m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_selectionDuringReset = selectedKeyIds(); });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        // exchange empties the saved list, so a later reset cannot restore a stale selection.
        selectKeyIds(std::exchange(m_selectionDuringReset, {}));
        updateButtons();
    });
    // Needed for the forget button: a record's in_keychain change decides whether forget applies
    // even though the selection stays the same.
    connect(m_model, &QAbstractItemModel::dataChanged, this, &PrivateKeysPreferencesViewController::updateButtons);
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        &PrivateKeysPreferencesViewController::updateButtons);
    // Nothing is selected yet, so delete, remember and forget start disabled.
    updateButtons();
}

PrivateKeysPreferencesViewController::~PrivateKeysPreferencesViewController() = default;

QIcon PrivateKeysPreferencesViewController::toolbarItemImage() const
{
    return MorvaneImageNamed(MorvaneImage::PreferencesPrivateKeys);
}

QString PrivateKeysPreferencesViewController::toolbarItemLabel() const
{
    return localized("Private Keys");
}

void PrivateKeysPreferencesViewController::viewWillAppear()
{
    // Refreshing on every showing keeps the list in step with the store. The model then reloads
    // through the store's privateKeysChanged.
    if (m_store)
        m_store->refreshCache();
}

void PrivateKeysPreferencesViewController::commitEditing()
{
    // Hands a pending name edit to the view, which renames the key file through the store before
    // the edit is taken.
    m_table->commitEditing();
}

QList<std::shared_ptr<BraskPrivateKeyModel>> PrivateKeysPreferencesViewController::selectedRecords() const
{
    QList<std::shared_ptr<BraskPrivateKeyModel>> records;
    // With SelectRows, selectedRows reports each selected row once. Rows without a record are
    // skipped.
    for (const QModelIndex &index : m_table->selectionModel()->selectedRows())
        if (auto record = m_model->record(index.row()))
            records << record;
    return records;
}

QStringList PrivateKeysPreferencesViewController::selectedKeyIds() const
{
    QStringList ids;
    for (const auto &record : selectedRecords())
        ids << record->key_id();
    return ids;
}

void PrivateKeysPreferencesViewController::selectKeyIds(const QStringList &keyIds)
{
    QItemSelectionModel *selection = m_table->selectionModel();
    // Cleared first, so the restored ids replace the selection instead of adding to it.
    selection->clearSelection();
    bool first = true;
    for (const QString &id : keyIds) {
        const int row = m_model->rowOfKeyId(id);
        // Ids of keys no longer listed, such as deleted ones, are skipped.
        if (row < 0)
            continue;
        const QModelIndex index = m_model->index(row, BraskPrivateKeyTableModel::NameColumn);
        // The first id found becomes the current index without changing the selection, so keyboard
        // navigation continues from it.
        if (first)
            selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        // Selecting the name cell with Rows selects the whole row.
        selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        first = false;
    }
}

void PrivateKeysPreferencesViewController::updateButtons()
{
    const auto records = selectedRecords();
    m_delete->setEnabled(!records.isEmpty());
    m_remember->setEnabled(records.size() == 1);
    // Remember applies to any single key; forget applies only when that key's passphrase is in the
    // keychain.
    m_forget->setEnabled(records.size() == 1 && records.first()->in_keychain());
}

void PrivateKeysPreferencesViewController::importPrivateKey()
{
    // Without a store or a file chooser, the button does nothing.
    if (!m_store || !m_fileChooser)
        return;
    // The panel's completion can arrive after the pane is gone; the QPointer lets the deferred
    // block below detect that.
    QPointer<PrivateKeysPreferencesViewController> self(this);
    BraskPrivateKeyImportPanel::importPrivateKeyWithSheetModalForWindow(window(), m_store, *m_fileChooser,
        [self](int response, const QList<std::shared_ptr<BraskPrivateKeyModel>> &imported) {
            // A cancelled panel or an empty import leaves the selection untouched.
            if (response != BraskPrivateKeyImportPanel::OKResponse || imported.isEmpty())
                return;
            QStringList ids;
            for (const auto &record : imported)
                ids << record->key_id();
            // After the store's own completion work.
            TvKitDispatchAsyncOnMainQueue([self, ids] {
                if (!self)
                    return;
                // The first of the imported keys in the list, else the first row; exactly that row.
                int row = -1;
                for (const QString &id : ids) {
                    const int found = self->m_model->rowOfKeyId(id);
                    // Picks the smallest row among the imported ids. For example, imported keys
                    // listed at rows 4 and 2 give row 2.
                    if (found >= 0 && (row < 0 || found < row))
                        row = found;
                }
                // If no imported id is listed, the first row is used instead.
                if (row < 0 || row >= self->m_model->rowCount())
                    row = 0;
                // An empty table has no row to select.
                if (self->m_model->rowCount() == 0)
                    return;
                // selectRow replaces the selection with that one row, and scrollTo brings it into
                // view.
                self->m_table->selectRow(row);
                self->m_table->scrollTo(self->m_model->index(row, 0));
            });
        });
}

void PrivateKeysPreferencesViewController::deletePrivateKeys()
{
    const auto records = selectedRecords();
    if (records.isEmpty() || !m_store)
        return;
    // Ids and names are copied now, because a refresh can replace the records while the sheet is
    // open.
    QList<std::pair<QString, QString>> idsAndNames;
    QStringList quotedNames;
    for (const auto &record : records) {
        idsAndNames.append({record->key_id(), record->key_name()});
        // Names are wrapped in curly quotes and later joined with commas, e.g. “a”, “b”.
        quotedNames << QStringLiteral("“%1”").arg(record->key_name());
    }
    const bool one = records.size() == 1;
    TvQuestion question(TvAlert::Style::Warning,
        one ? localized("Are you sure you want to delete private key “%1”?").arg(records.first()->key_name())
            : localized("Are you sure you want to delete private keys %1?").arg(quotedNames.join(QStringLiteral(", "))),
        one ? localized("Warning! Both private key file and passphrase remembered in keychain will be permanently "
                        "deleted.")
            : localized("Warning! Both private key files and passphrases remembered in keychain will be permanently "
                        "deleted."));
    // For several keys the button shows the count, e.g. "Delete (2)".
    question.button(one ? localized("Delete") : localized("Delete (%1)").arg(records.size()), TvAnswer::Delete)
        .cancelButton(localized("Cancel"));

    QPointer<PrivateKeysPreferencesViewController> self(this);
    TvSheetAlertRunner(window()).beginSheet(
        question.alert(), [self, idsAndNames, question](const TvAlertResult &answer) {
            // The pane or the store may be gone by the time the sheet closes. Any answer other
            // than Delete does nothing.
            if (!self || !self->m_store || question.answerOf(answer) != TvAnswer::Delete)
                return;
            // Every key is tried; what stayed is told once, for all of them.
            QList<KeyDeletion> deletions;
            for (const auto &[id, name] : idsAndNames)
                deletions.append({id, name, self->m_store->removePrivateKeyWithId(id)});
            if (const std::optional<TvAlert> undone = undoneDeletions(deletions))
                TvSheetAlertRunner(self->window()).beginSheet(*undone, {});
        });
}

void PrivateKeysPreferencesViewController::rememberToKeychain()
{
    const auto records = selectedRecords();
    if (records.isEmpty() || !m_store)
        return;
    // The store asks for the passphrase on this window and shows its own errors.
    TvSheetAlertRunner sheets(window());
    // Only the first selected key is used; the button is enabled only when exactly one key is
    // selected.
    m_store->storePassphraseToKeychainForPrivateKeyId(records.first()->key_id(), sheets);
}

void PrivateKeysPreferencesViewController::forgetFromKeychain()
{
    const auto records = selectedRecords();
    if (records.isEmpty() || !m_store)
        return;
    // Only the id is kept for the answer, because the record may be replaced before the person
    // answers.
    const QString id = records.first()->key_id();
    TvQuestion question(TvAlert::Style::Warning,
        localized("Are you sure you want to forget passphrase for private key “%1” from keychain?")
            .arg(records.first()->key_name()),
        localized("Warning! Passphrases remembered in keychain will be permanently deleted."));
    question.button(localized("Forget"), TvAnswer::Forget).cancelButton(localized("Cancel"));

    QPointer<PrivateKeysPreferencesViewController> self(this);
    TvSheetAlertRunner(window()).beginSheet(question.alert(), [self, id, question](const TvAlertResult &answer) {
        if (!self || !self->m_store || question.answerOf(answer) != TvAnswer::Forget)
            return;
        // On failure the key's in-keychain flag is left as it was, so the row and the forget
        // button are unchanged.
        if (!self->m_store->removePassphraseFromKeychainForPrivateKeyId(id)) {
            TvAlert failed;
            failed.messageText = localized("The passphrase could not be removed from the keychain.");
            failed.informativeText = localized("Unlock the keychain in your desktop's password manager and try again.");
            failed.buttons = {localized("OK")};
            // Index 0 makes OK also the cancel answer, so Escape closes the alert.
            failed.cancelButton = 0;
            TvSheetAlertRunner(self->window()).beginSheet(failed, {});
            return;
        }
        // The key file and its encrypted flag stay as they are.
        if (const auto record = self->m_store->privateKeyWithId(id))
            record->setIn_keychain(false);
    });
}

void PrivateKeysPreferencesViewController::openHelpURL()
{
    MorvaneSupportLinks::open(m_links.preferencesHelpPage());
}
