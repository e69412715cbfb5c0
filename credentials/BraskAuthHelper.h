#pragma once

#include "credentials/BraskKeychain.h"

#include <QString>
#include <QStringList>

#include <optional>

class BraskPrivateKeyModel;

// One keychain credential record: the saved password of a server login (kind 0), the saved passphrase of a
// private key (kind 1) or the saved answers to a server's keyboard-interactive prompts (kind 2). The record
// holds only the coordinates of its item; the secret stays in the keychain and is read anew on every
// request. Make one for each operation and use it on one thread; engine threads may use them.
//
//  kind | item              | coordinates                                        | label
//  0    | internet password | server, user, port (low 16 bits), protocol ssh    | "server:port (user)"
//  1    | generic password  | service "com.tarvick.ssh.identity", key id         | "keyName (keyID)"
//  2    | internet password | server, "[user](com.tarvick.ssh.interactive)", ... | "server:port
//  [user](com.tarvick.ssh.interactive)"
class BraskAuthHelper
{
public:
    enum AuthMethod : qint64 { Password = 0, PrivateKeyPassphrase = 1, InteractiveAnswers = 2 };

    static inline const QString IdentityService = QStringLiteral("com.tarvick.ssh.identity");
    // Where versions before the service rename kept key passphrases; moved on first read.
    static inline const QString ObsoleteIdentityService = QStringLiteral("dir.iziduriviriro.rur.aduvaro-zud");
    static inline const QString InteractiveService = QStringLiteral("com.tarvick.ssh.interactive");

    static inline const QString PasswordDescription = QStringLiteral("SSH password");
    static inline const QString PassphraseDescription = QStringLiteral("SSH identity passhrase");
    static inline const QString InteractiveDescription = QStringLiteral("SSH interactive information");

    // A server-password record. A null server or user (QString()) means "not given" and gives no record;
    // an empty one is accepted.
    static std::optional<BraskAuthHelper> initWithServer(const QString &server, qint64 port, const QString &user);
    // With `interactive`, the record of the interactive answers of that login.
    static std::optional<BraskAuthHelper> initWithServer(
        const QString &server, qint64 port, const QString &user, bool interactive);
    // The passphrase record of a stored key; none without a key.
    static std::optional<BraskAuthHelper> initWithPrivateKey(const BraskPrivateKeyModel *privateKey);
    // The same from its parts; the path is only required to be given.
    static std::optional<BraskAuthHelper> initWithPrivateKeyPath(
        const QString &path, const QString &keyName, const QString &keyID);

    qint64 authMethod() const { return m_authMethod; }
    void setAuthMethod(qint64 authMethod) { m_authMethod = authMethod; }
    const QString &server() const { return m_server; }
    void setServer(const QString &server) { m_server = server; }
    qint64 port() const { return m_port; }
    void setPort(qint64 port) { m_port = port; }
    const QString &user() const { return m_user; }
    void setUser(const QString &user) { m_user = user; }
    const QString &keyName() const { return m_keyName; }
    void setKeyName(const QString &keyName) { m_keyName = keyName; }
    const QString &keyID() const { return m_keyID; }
    void setKeyID(const QString &keyID) { m_keyID = keyID; }

    // The stored secret; none when no item is found (see lastStatus for why).
    std::optional<QString> password() const;
    // Stores a non-empty text as the secret (an empty one changes nothing) and rewrites the item's label
    // and description. None when it was stored; otherwise why the keychain did not take it.
    TvStatus setPassword(const QString &password) const;
    // Removes every item of the record (for a passphrase, under the older service as well); true when none
    // is left, false when the keychain kept one (locked, or it refused the removal; lastStoreError says why).
    bool deleteItem() const;

    // The record's item. A passphrase still under the older service is moved to the current one first.
    std::optional<BraskKeychainItem> keychainItem() const;
    // Adds an item of the record's kind (passphrases always under the current service).
    std::optional<BraskKeychainItem> addKeychainItemWithPassword(const QString &password) const;

    // The saved answers to information request `index`; none when nothing usable is saved (no item, a
    // value that is not a JSON array, no element `index`, or one that is not a list of texts).
    std::optional<QStringList> answersAtIndex(quint64 index) const;
    // Saves the answers to request `index`, padding earlier requests with empty lists and keeping the
    // others; true when the keychain took the write (lastStoreError says why not).
    bool addAnswers(const QStringList &answers, quint64 index) const;
    // Why the last change of this record (setPassword, addAnswers, deleteItem) failed; none after one that
    // worked.
    TvStatus lastStoreError() const { return m_lastStoreError; }
    // Why the keychain refused the last change: its own reason, or a general refusal when it gave none.
    TvError storeRefusal() const { return m_lastStoreError.value_or(BraskKeychainError(BraskKeychainStatus::Failed)); }

    // How the last keychain call of this record ended: tells a locked keyring or a missing Secret Service
    // from an item that is not there.
    BraskKeychainStatus lastStatus() const { return m_lastStatus; }

    // The label and the description the record's item carries.
    QString label() const;
    QString itemDescription() const;
    // The account of the record's item (the user, the key id, or the interactive account).
    QString account() const;

private:
    BraskAuthHelper() = default;

    // Stores `secret` (already checked to be non-empty); none when it was written.
    TvStatus storeSecret(const QString &secret) const;
    // Records a failed change with the keychain's reason (the status's own text when it gave none).
    TvStatus storeFailed(BraskKeychainStatus status, const QString &reason) const;

    qint64 m_authMethod = Password;
    QString m_server;
    qint64 m_port = 0;
    QString m_user;
    QString m_keyName;
    QString m_keyID;
    mutable BraskKeychainStatus m_lastStatus = BraskKeychainStatus::NotFound;
    // Why the last add failed, in the keychain's words.
    mutable QString m_lastAddReason;
    mutable TvStatus m_lastStoreError;
};
