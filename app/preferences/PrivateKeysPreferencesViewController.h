#pragma once

#include "app/preferences/TvPreferencePane.h"
#include "app/toolkit/MorvaneSupportLinks.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "credentials/BraskPrivateKeyModel.h"

#include <QPointer>
#include <QStringList>

#include <memory>

class BraskPrivateKeyTableModel;
class QPushButton;
class TsPrivateKeysTableView;
class TvFileChooser;

// The Private Keys pane: the key store's keys, sorted by name, with their encrypted and in-keychain
// flags. Imports keys through the open panel, deletes them (file and remembered passphrase, after a
// confirmation), renames a key's file in its table cell, and remembers or forgets a key's passphrase.
// The pane holds no key data of its own: every action goes to the key store, and the selection is kept
// by key id across the store's refreshes (each makes new records).
class PrivateKeysPreferencesViewController : public TvPreferencePane
{
    Q_OBJECT

public:
    PrivateKeysPreferencesViewController(BraskPrivateKeyContainer *store, std::shared_ptr<TvFileChooser> fileChooser,
        MorvaneSupportLinks links = MorvaneSupportLinks::fromBuild(), QWidget *parent = nullptr);
    ~PrivateKeysPreferencesViewController() override;

    BraskPrivateKeyContainer *privateKeyContainer() const { return m_store; }
    BraskPrivateKeyTableModel *keysArrayController() const { return m_model; }
    TsPrivateKeysTableView *keysTableView() const { return m_table; }

    QString identifier() const override { return QStringLiteral("PrivateKeysPreferences"); }
    QIcon toolbarItemImage() const override;
    QString toolbarItemLabel() const override;
    // The list is current every time the pane is shown.
    void viewWillAppear() override;
    void commitEditing() override;

    // The selected records, in selection order.
    QList<std::shared_ptr<BraskPrivateKeyModel>> selectedRecords() const;
    // The key ids of the selection, in selection order.
    QStringList selectedKeyIds() const;

    void importPrivateKey();
    void deletePrivateKeys();
    void rememberToKeychain();
    void forgetFromKeychain();
    void openHelpURL();

private:
    void selectKeyIds(const QStringList &keyIds);
    void updateButtons();

    QPointer<BraskPrivateKeyContainer> m_store;
    std::shared_ptr<TvFileChooser> m_fileChooser;
    MorvaneSupportLinks m_links;
    BraskPrivateKeyTableModel *m_model = nullptr;
    TsPrivateKeysTableView *m_table = nullptr;
    QPushButton *m_import = nullptr;
    QPushButton *m_delete = nullptr;
    QPushButton *m_remember = nullptr;
    QPushButton *m_forget = nullptr;
    QPushButton *m_help = nullptr;
    // The selection while the rows are rebuilt.
    QStringList m_selectionDuringReset;
};
