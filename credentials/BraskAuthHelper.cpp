/*
 * Maps one credential record (a server password, a key passphrase or the answers to interactive
 * prompts) onto a keychain item, and reads, writes or removes its secret. The init functions fill
 * in only the coordinates and the kind. account, label and itemDescription then derive the item's
 * identity and text from them for each kind. keychainItem is the one lookup that the read, store
 * and delete paths share, and it records m_lastStatus, which those paths inspect right after to
 * tell a missing item from a keychain that could not be reached. Interactive answers are kept as
 * one secret holding a JSON array of string lists.
 */
#include "credentials/BraskAuthHelper.h"

#include "credentials/BraskPrivateKeyModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {
// Only the low 16 bits of a port reach the keychain; labels show the whole value.
quint16 itemPort(qint64 port)
{
    // Wraps rather than clamps: port 70000 gives 70000 & 0xffff = 4464, and -1 gives 65535.
    return quint16(quint64(port) & 0xffffu);
}

std::optional<QJsonArray> storedArray(const std::optional<QString> &text)
{
    // An absent or empty secret counts as no array, so the answer functions start from nothing.
    if (!text || text->isEmpty())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    // Malformed JSON, or a top-level object or scalar, also gives none, which addAnswers then
    // replaces.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    return document.array();
}
} // namespace

std::optional<BraskAuthHelper> BraskAuthHelper::initWithServer(const QString &server, qint64 port, const QString &user)
{
    // Delegates with interactive false, so the record is of kind Password.
    return initWithServer(server, port, user, false);
}

std::optional<BraskAuthHelper> BraskAuthHelper::initWithServer(
    const QString &server, qint64 port, const QString &user, bool interactive)
{
    // Only null strings are refused here; an empty server or user still makes a record.
    if (server.isNull() || user.isNull())
        return std::nullopt;
    BraskAuthHelper helper;
    helper.m_server = server;
    helper.m_port = port;
    helper.m_user = user;
    helper.m_authMethod = interactive ? InteractiveAnswers : Password;
    return helper;
}

std::optional<BraskAuthHelper> BraskAuthHelper::initWithPrivateKey(const BraskPrivateKeyModel *privateKey)
{
    // A passphrase record leaves server, port and user empty; only the key name and id are kept.
    if (!privateKey)
        return std::nullopt;
    BraskAuthHelper helper;
    helper.m_keyName = privateKey->key_name();
    helper.m_keyID = privateKey->key_id();
    helper.m_authMethod = PrivateKeyPassphrase;
    return helper;
}

std::optional<BraskAuthHelper> BraskAuthHelper::initWithPrivateKeyPath(
    const QString &path, const QString &keyName, const QString &keyID)
{
    // The path is checked for being given but is not stored anywhere in the record.
    if (path.isNull() || keyName.isNull() || keyID.isNull())
        return std::nullopt;
    BraskAuthHelper helper;
    helper.m_keyName = keyName;
    helper.m_keyID = keyID;
    helper.m_authMethod = PrivateKeyPassphrase;
    return helper;
}

QString BraskAuthHelper::account() const
{
    switch (m_authMethod) {
    case InteractiveAnswers:
        // For user "bob" this gives "[bob](com.tarvick.ssh.interactive)", an account distinct from
        // the password item's plain "bob" under the same server and port.
        return QStringLiteral("[%1](%2)").arg(m_user, InteractiveService);
    case PrivateKeyPassphrase:
        return m_keyID;
    default:
        return m_user;
    }
}

QString BraskAuthHelper::label() const
{
    switch (m_authMethod) {
    case InteractiveAnswers:
        return QStringLiteral("%1:%2 [%3](%4)").arg(m_server, QString::number(m_port), m_user, InteractiveService);
    case PrivateKeyPassphrase:
        return QStringLiteral("%1 (%2)").arg(m_keyName, m_keyID);
    default:
        return QStringLiteral("%1:%2 (%3)").arg(m_server, QString::number(m_port), m_user);
    }
}

QString BraskAuthHelper::itemDescription() const
{
    switch (m_authMethod) {
    case InteractiveAnswers:
        return InteractiveDescription;
    case PrivateKeyPassphrase:
        return PassphraseDescription;
    default:
        return PasswordDescription;
    }
}

std::optional<BraskKeychainItem> BraskAuthHelper::keychainItem() const
{
    BraskKeychainResult result;
    switch (m_authMethod) {
    case Password:
    case InteractiveAnswers:
        result = BraskKeychain::findInternetPassword(
            m_server, account(), QString(), itemPort(m_port), BraskKeychain::SSHProtocol);
        break;
    case PrivateKeyPassphrase: {
        result = BraskKeychain::findGenericPassword(ObsoleteIdentityService, m_keyID);
        // The older service is searched first, so a passphrase left there is found and moved
        // before the current service is consulted.
        if (result.item) {
            // Moved in place (secret, account, label and description stay). An item already under the
            // current service keeps the older one where it is: two items never share one key id.
            const BraskKeychainResult current = BraskKeychain::findGenericPassword(IdentityService, m_keyID);
            if (!current.item)
                result.item->setService(IdentityService);
            break;
        }
        // Only a clean NotFound falls through to the current service; any other failure of the
        // first lookup stays in result and reaches m_lastStatus.
        if (result.status == BraskKeychainStatus::NotFound)
            result = BraskKeychain::findGenericPassword(IdentityService, m_keyID);
        break;
    }
    default:
        // A kind set through setAuthMethod outside the three known ones looks nothing up.
        result = {};
        break;
    }
    // Every lookup overwrites m_lastStatus, which storeSecret, deleteItem, password and addAnswers
    // read right after calling this.
    m_lastStatus = result.status;
    return result.item;
}

std::optional<BraskKeychainItem> BraskAuthHelper::addKeychainItemWithPassword(const QString &password) const
{
    BraskKeychainResult result;
    switch (m_authMethod) {
    case Password:
    case InteractiveAnswers:
        result = BraskKeychain::addInternetPassword(m_server, account(), password, QString(), itemPort(m_port),
            BraskKeychain::SSHProtocol, label(), itemDescription());
        break;
    case PrivateKeyPassphrase:
        // New passphrases always go under IdentityService, never the older service.
        result = BraskKeychain::addGenericPassword(IdentityService, m_keyID, password, label(), itemDescription());
        break;
    default:
        break;
    }
    m_lastStatus = result.status;
    // Kept so that storeSecret can pass on the keychain's own wording when an add fails.
    m_lastAddReason = result.reason;
    return result.item;
}

std::optional<QString> BraskAuthHelper::password() const
{
    const std::optional<BraskKeychainItem> item = keychainItem();
    if (!item)
        return std::nullopt;
    std::optional<QString> secret = item->password();
    // An item found but unreadable reports Failed rather than NotFound, so addAnswers will not
    // overwrite it with a fresh array.
    if (!secret)
        m_lastStatus = BraskKeychainStatus::Failed;
    return secret;
}

TvStatus BraskAuthHelper::storeFailed(BraskKeychainStatus status, const QString &reason) const
{
    m_lastStoreError = BraskKeychainError(status, reason);
    return m_lastStoreError;
}

TvStatus BraskAuthHelper::storeSecret(const QString &secret) const
{
    std::optional<BraskKeychainItem> item = keychainItem();
    // A locked keyring or a missing Secret Service is no reason to add a second item.
    if (!item && m_lastStatus != BraskKeychainStatus::NotFound)
        return storeFailed(m_lastStatus, QString());
    if (item) {
        QString why;
        if (!item->setPassword(secret, &why)) {
            m_lastStatus = BraskKeychainStatus::Failed;
            return storeFailed(m_lastStatus, why);
        }
    } else {
        item = addKeychainItemWithPassword(secret);
        if (!item && m_lastStatus == BraskKeychainStatus::NotFound) {
            // Refused before it reached the keychain: an empty server or account names no item.
            return storeFailed(
                BraskKeychainStatus::Failed, QStringLiteral("There is no server or account to store it under"));
        }
        if (!item)
            return storeFailed(m_lastStatus, m_lastAddReason);
    }
    // Both paths end here, so an existing item's label and description are rewritten too, for
    // example after the key name changed.
    item->setDescription(itemDescription());
    item->setLabel(label());
    m_lastStatus = BraskKeychainStatus::Success;
    // Clearing the stored error is what makes lastStoreError none after a change that worked.
    m_lastStoreError.reset();
    return std::nullopt;
}

TvStatus BraskAuthHelper::setPassword(const QString &password) const
{
    // An empty password reports success without touching the keychain, leaving any existing item
    // as it was.
    if (password.isEmpty())
        return std::nullopt;
    return storeSecret(password);
}

bool BraskAuthHelper::deleteItem() const
{
    // Every item the record's lookup can reach goes, not only the first: a passphrase kept under both the
    // older and the current service would otherwise survive its deletion and still be used.
    QStringList removed;
    // The lookup repeats until nothing is found. For a passphrase held under both services, the
    // first pass removes the older item and the next pass removes the current one.
    while (const std::optional<BraskKeychainItem> item = keychainItem()) {
        QString why;
        // Meeting a removed path again means the removal did not take; failing here keeps the loop
        // from spinning forever.
        if (removed.contains(item->path())) {
            why = QStringLiteral("The keychain still holds the item after removing it");
        } else if (item->remove(&why)) {
            removed << item->path();
            continue;
        }
        m_lastStatus = BraskKeychainStatus::Failed;
        storeFailed(m_lastStatus, why);
        return false;
    }
    // Without a Secret Service nothing was ever stored; a locked keyring may still hold the secret.
    if (m_lastStatus != BraskKeychainStatus::NotFound && m_lastStatus != BraskKeychainStatus::Unavailable) {
        storeFailed(m_lastStatus, QString());
        return false;
    }
    m_lastStoreError.reset();
    return true;
}

std::optional<QStringList> BraskAuthHelper::answersAtIndex(quint64 index) const
{
    const std::optional<QJsonArray> requests = storedArray(password());
    // An index past the end, e.g. index 3 of a two-element array, gives none.
    if (!requests || quint64(requests->size()) <= index)
        return std::nullopt;
    const QJsonValue element = requests->at(qsizetype(index));
    if (!element.isArray())
        return std::nullopt;
    QStringList answers;
    for (const QJsonValue &answer : element.toArray()) {
        // One non-string answer voids the whole list rather than returning a partial one.
        if (!answer.isString())
            return std::nullopt;
        answers << answer.toString();
    }
    return answers;
}

bool BraskAuthHelper::addAnswers(const QStringList &answers, quint64 index) const
{
    // Anything stored that is not a JSON array is replaced.
    QJsonArray requests = storedArray(password()).value_or(QJsonArray());
    // password() has just set m_lastStatus; NotFound means nothing was saved yet, so starting from
    // an empty array loses nothing.
    if (m_lastStatus != BraskKeychainStatus::Success && m_lastStatus != BraskKeychainStatus::NotFound) {
        // What is stored could not be read, so writing would lose the answers to the other requests.
        storeFailed(m_lastStatus, QString());
        return false;
    }
    // With stored [["a"]] and index 3, the array is padded to [["a"],[],[]] and the new list is
    // then appended as element 3.
    while (quint64(requests.size()) < index)
        requests.append(QJsonArray());
    const QJsonArray element = QJsonArray::fromStringList(answers);
    // Equal size means the list goes at the end; a smaller index overwrites the element already
    // there.
    if (quint64(requests.size()) == index)
        requests.append(element);
    else
        requests.replace(qsizetype(index), element);
    const QString text = QString::fromUtf8(QJsonDocument(requests).toJson(QJsonDocument::Compact));
    // storeSecret gives none on success, so the negation turns that into true.
    return !storeSecret(text);
}
