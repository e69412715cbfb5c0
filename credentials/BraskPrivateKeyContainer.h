#pragma once

#include "credentials/BraskPrivateKeyModel.h"
#include "platform/tvkit/TvError.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QUrl>

#include <memory>
#include <mutex>

class TvAlertRunner;

// The user's private keys: files in one key directory (mode 0700, files 0600), each known by its key id,
// the SHA-1 of its contents. The store imports key files (refusing contents its index already holds),
// validates them with the key library, renames and deletes them, remembers and forgets their passphrases
// in the keychain, and copies keys of older versions out of their old directory.
//
// The index (privateKeys) changes only in refreshCache; the other operations leave it as it is and their
// callers refresh. Operations run on the main thread; privateKeys, privateKeyWithId and the models'
// key_name and absolutePath may be read from engine threads, which see the index before or after a refresh,
// never one being rebuilt.
class BraskPrivateKeyContainer : public QObject
{
    Q_OBJECT

public:
    using Index = QMap<QString, std::shared_ptr<BraskPrivateKeyModel>>;

    static inline const QString ImporterErrorDomain = QStringLiteral("Brask.PrivateKey.Importer");

    // A store over `containerPath` (created with mode 0700 when missing) that migrates keys from
    // `obsoletedContainerPath`.
    BraskPrivateKeyContainer(
        const QString &containerPath, const QString &obsoletedContainerPath, QObject *parent = nullptr);
    ~BraskPrivateKeyContainer() override;

    // The process's store: "identities" in the application's data directory, migrating from
    // ".ssh/identities" in the home directory. Made on first use.
    static BraskPrivateKeyContainer *sharedPrivateKeyContainer();

    QUrl containerURL() const { return QUrl::fromLocalFile(m_containerPath); }
    QUrl obsoletedContainerURL() const { return QUrl::fromLocalFile(m_obsoletedContainerPath + u'/'); }
    const QString &containerPath() const { return m_containerPath; }
    const QString &obsoletedContainerPath() const { return m_obsoletedContainerPath; }

    // The index: key id to key. Any thread.
    std::shared_ptr<const Index> privateKeys() const;
    // The key with this id; none for an empty or unknown id. Any thread.
    std::shared_ptr<BraskPrivateKeyModel> privateKeyWithId(const QString &keyId) const;

    // Copies a key file into the key directory ("name", then "name (1)", "name (2)"... when taken) and
    // answers its key id. Refused with the "Brask.PrivateKey.Importer" error -1 when the index already
    // holds the same contents, and with the reader's error when no reader accepts the file.
    TvResult<QString> importAtURL(const QUrl &url);
    TvResult<QString> importAtPath(const QString &path);

    // Reads the key (without prompting) and sets its `encrypted` and `in_keychain`. An encrypted key is
    // valid without its passphrase; an unencrypted one when a reader accepts it.
    TvStatus validatePrivateKey(BraskPrivateKeyModel &model) const;

    // Rebuilds the index from the key directory: regular files only (no symbolic links, no
    // subdirectories), one entry per contents. Announced by privateKeysChanged.
    void refreshCache();

    // Renames a key file. Refuses "", ".", "..", names with "/" and names already taken.
    TvStatus renamePrivateKey(const QString &oldName, const QString &newName);
    // Deletes the file of an indexed key, once it is sure the file still holds that key. A file that is
    // already gone counts as deleted.
    TvStatus deletePrivateKeyWithId(const QString &keyId);
    // What deleting a key came to. A key that is not in the index comes to nothing, without an error.
    struct Removal
    {
        // The file was deleted (or was gone already), and the deletion announced.
        bool fileDeleted = false;
        // Why the file could not be deleted; the key, its file and its passphrase all stay.
        TvStatus fileError;
        // With the file deleted: why the keychain still holds the key's passphrase.
        TvStatus passphraseError;
    };
    // What deleting a key from the Private Keys pane does: deletes its file and, once the file is gone,
    // forgets its passphrase; refreshes, then announces privateKeyDeleted(keyId) for a file that was
    // deleted, and only then.
    Removal removePrivateKeyWithId(const QString &keyId);

    // Forgets the key's passphrase; false when the key is not in the index or the keychain still holds a
    // passphrase for it (locked, or it refused the removal).
    bool removePassphraseFromKeychainForPrivateKeyId(const QString &keyId);
    // Asks for the key's passphrase (unless one is stored) on `window`, taking its turn in the question
    // queue, and stores it once it opened the key; a keychain that does not take it is told on `window`,
    // with its reason. An unencrypted key keeps no passphrase (one stored for it is removed; a keychain
    // that keeps it is logged). False when the key is unknown or reading failed other than by a cancelled
    // prompt (the error is shown on `window`).
    bool storePassphraseToKeychainForPrivateKeyId(const QString &keyId, TvAlertRunner &window);

    // Copies the keys of older versions into the key directory. The user's files are left in place. A key
    // that could not be copied is logged with the reason; answers whether none is left to copy (a key the
    // directory already holds counts as copied, a file no reader accepts as no key).
    bool migratePrivateKeyContainer();

    // The import panel's work once files were chosen: imports each in order, refreshes, and answers the
    // models of the imported keys and the errors met, in order.
    struct ImportOutcome
    {
        QList<std::shared_ptr<BraskPrivateKeyModel>> imported;
        QList<TvError> errors;
    };
    ImportOutcome importPrivateKeysAtURLs(const QList<QUrl> &urls);

Q_SIGNALS:
    // After every refresh, on the main thread.
    void privateKeysChanged();
    // A key's file was deleted through removePrivateKeyWithId (after the refresh that follows it): whoever
    // holds its id (an open tunnel sheet) drops it. On the main thread.
    void privateKeyDeleted(const QString &keyId);

private:
    // The regular, readable files of a directory (symbolic links and subdirectories left out).
    static QStringList keyFileNames(const QString &directory);

    const QString m_containerPath;
    const QString m_obsoletedContainerPath;
    mutable std::mutex m_indexMutex;
    std::shared_ptr<const Index> m_privateKeys;
};
