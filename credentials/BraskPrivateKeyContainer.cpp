#include "credentials/BraskPrivateKeyContainer.h"

#include "Ordax/OrdaxPrivateKeyParser.h"
#include "credentials/BraskAuthHelper.h"
#include "platform/tvkit/TvAlertRunner.h"
#include "platform/tvkit/TvQuestionQueue.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(keyStoreLog, "morvane.keys")

QString localized(const char *text)
{
    return QCoreApplication::translate("BraskPrivateKeyContainer", text);
}

QString sha1Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

// The key id of a file: the SHA-1 of its contents; empty when it cannot be read.
QString keyIdOfFile(const QString &path, bool followSymlinks)
{
    TvResult<QByteArray> bytes = OrdaxReadKeyFile(path, followSymlinks);
    if (!bytes)
        return QString();
    const QString id = sha1Hex(*bytes);
    OrdaxWipe(*bytes);
    return id;
}

// A name that stays a file inside the key directory.
bool isUsableKeyName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(QChar(0));
}

TvError unusableNameError(const QString &name)
{
    return TvError::make(QStringLiteral("POSIX"), EINVAL,
        QStringLiteral("“%1” cannot be used as the name of a private key.").arg(name),
        QStringLiteral("Choose a name without “/” that is not “.” or “..”."));
}

// Writes `bytes` to a new file at `path`, created exclusively with mode 0600 whatever the umask.
TvStatus writeNewKeyFile(const QString &path, const QByteArray &bytes, bool *exists)
{
    *exists = false;
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *exists = errno == EEXIST;
        return OrdaxPosixError(errno, path);
    }
    int error = 0;
    if (::fchmod(fd, 0600) != 0)
        error = errno;
    qsizetype done = 0;
    while (!error && done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            error = errno;
        else
            done += written;
    }
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error) {
        ::unlink(encoded.constData());
        return OrdaxPosixError(error, path);
    }
    return std::nullopt;
}
} // namespace

BraskPrivateKeyContainer::BraskPrivateKeyContainer(
    const QString &containerPath, const QString &obsoletedContainerPath, QObject *parent)
    : QObject(parent),
      m_containerPath(QDir::cleanPath(QDir(containerPath).absolutePath())),
      m_obsoletedContainerPath(QDir::cleanPath(QDir(obsoletedContainerPath).absolutePath())),
      m_privateKeys(std::make_shared<const Index>())
{
    registerPrivateKeyModelClasses();
    const QByteArray encoded = QFile::encodeName(m_containerPath);
    struct stat status;
    if (::lstat(encoded.constData(), &status) != 0) {
        // The directory itself is made with 0700 (and set to it, whatever the umask); a failure is left to
        // the operations that need it.
        QDir().mkpath(QFileInfo(m_containerPath).absolutePath());
        if (::mkdir(encoded.constData(), 0700) == 0)
            ::chmod(encoded.constData(), 0700);
    }
}

BraskPrivateKeyContainer::~BraskPrivateKeyContainer() = default;

BraskPrivateKeyContainer *BraskPrivateKeyContainer::sharedPrivateKeyContainer()
{
    static BraskPrivateKeyContainer instance(
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Morvane/identities"),
        QDir::homePath() + QStringLiteral("/.ssh/identities"));
    // Start-up makes it on the main thread; should an engine thread be first, the store still lives on the
    // main thread, where its operations and signals belong.
    static const bool onMainThread = [] {
        if (QCoreApplication::instance() && instance.thread() != QCoreApplication::instance()->thread())
            instance.moveToThread(QCoreApplication::instance()->thread());
        return true;
    }();
    Q_UNUSED(onMainThread);
    return &instance;
}

std::shared_ptr<const BraskPrivateKeyContainer::Index> BraskPrivateKeyContainer::privateKeys() const
{
    std::lock_guard lock(m_indexMutex);
    return m_privateKeys;
}

std::shared_ptr<BraskPrivateKeyModel> BraskPrivateKeyContainer::privateKeyWithId(const QString &keyId) const
{
    if (keyId.isEmpty())
        return nullptr;
    return privateKeys()->value(keyId);
}

TvResult<QString> BraskPrivateKeyContainer::importAtPath(const QString &path)
{
    return importAtURL(QUrl::fromLocalFile(path));
}

TvResult<QString> BraskPrivateKeyContainer::importAtURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return OrdaxPosixError(EINVAL, url.toString());
    const QFileInfo source(url.toLocalFile());
    const QString name = source.fileName();
    TvResult<QByteArray> bytes = OrdaxReadKeyFile(source.absoluteFilePath());
    if (!bytes)
        return bytes.error();
    const QString id = sha1Hex(*bytes);

    if (const auto existing = privateKeyWithId(id)) {
        OrdaxWipe(*bytes);
        return TvError::make(ImporterErrorDomain, -1, QStringLiteral("Failed to import private key"),
            QStringLiteral("An identical private key “%1” has been found during importing.").arg(existing->key_name()));
    }

    // "name", then "name (1)", "name (2)"...: each candidate is made from the imported file's own name, and
    // a file is never overwritten.
    QString storedName;
    for (int n = 0;; ++n) {
        const QString candidate = n == 0 ? name : QStringLiteral("%1 (%2)").arg(name, QString::number(n));
        bool exists = false;
        const TvStatus written = writeNewKeyFile(QDir(m_containerPath).filePath(candidate), *bytes, &exists);
        if (!written) {
            storedName = candidate;
            break;
        }
        if (!exists || n >= 100000) {
            OrdaxWipe(*bytes);
            return *written;
        }
    }
    OrdaxWipe(*bytes);

    BraskPrivateKeyModel model(m_containerPath);
    model.setKey_name(storedName);
    model.setKey_id(id);
    if (const TvStatus invalid = validatePrivateKey(model)) {
        QFile::remove(model.absolutePath());
        return *invalid;
    }
    return id;
}

TvStatus BraskPrivateKeyContainer::validatePrivateKey(BraskPrivateKeyModel &model) const
{
    if (model.key_id().isEmpty())
        return OrdaxPrivateKeyReadError();
    model.setEncrypted(false);
    model.setIn_keychain(false);
    bool encrypted = false;
    bool inKeychain = false;
    // Only learns whether the file is encrypted and whether the keychain holds its passphrase: no prompt.
    const OrdaxPassphraseHandler handler = [&]() -> std::optional<QString> {
        encrypted = true;
        const auto record = BraskAuthHelper::initWithPrivateKey(&model);
        std::optional<QString> stored = record ? record->password() : std::nullopt;
        if (stored && !stored->isEmpty())
            inKeychain = true;
        return stored;
    };
    auto parser = OrdaxPrivateKeyParserFactory::parserFromFilePath(model.absolutePath(), handler);
    model.setEncrypted(encrypted);
    model.setIn_keychain(inKeychain);
    if (encrypted || parser.ok())
        return std::nullopt;
    return parser.error();
}

QStringList BraskPrivateKeyContainer::keyFileNames(const QString &directory)
{
    const QDir dir(directory);
    return dir.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::Readable, QDir::Name);
}

void BraskPrivateKeyContainer::refreshCache()
{
    auto index = std::make_shared<Index>();
    for (const QString &name : keyFileNames(m_containerPath)) {
        const QString id = keyIdOfFile(QDir(m_containerPath).filePath(name), false);
        if (id.isEmpty())
            continue;
        auto model = std::make_shared<BraskPrivateKeyModel>(m_containerPath);
        model->setKey_name(name);
        model->setKey_id(id);
        if (!validatePrivateKey(*model))
            index->insert(id, model);
    }
    {
        std::lock_guard lock(m_indexMutex);
        m_privateKeys = std::move(index);
    }
    Q_EMIT privateKeysChanged();
}

TvStatus BraskPrivateKeyContainer::renamePrivateKey(const QString &oldName, const QString &newName)
{
    if (!isUsableKeyName(oldName))
        return unusableNameError(oldName);
    if (!isUsableKeyName(newName))
        return unusableNameError(newName);
    if (oldName == newName)
        return std::nullopt;
    const QString oldPath = QDir(m_containerPath).filePath(oldName);
    const QString newPath = QDir(m_containerPath).filePath(newName);
    const QByteArray from = QFile::encodeName(oldPath);
    const QByteArray to = QFile::encodeName(newPath);
    // Never replaces a file that already has the new name.
    int result = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without RENAME_NOREPLACE: a hard link refuses an existing name as well.
        result = ::link(from.constData(), to.constData());
        if (result == 0)
            ::unlink(from.constData());
    }
    if (result != 0) {
        if (errno == EEXIST)
            return TvError::make(QStringLiteral("POSIX"), EEXIST,
                QStringLiteral("A private key named “%1” already exists.").arg(newName),
                QStringLiteral("Choose another name."));
        return OrdaxPosixError(errno, oldPath);
    }
    return std::nullopt;
}

TvStatus BraskPrivateKeyContainer::deletePrivateKeyWithId(const QString &keyId)
{
    const auto model = privateKeyWithId(keyId);
    if (!model)
        return std::nullopt;
    const QString path = model->absolutePath();
    TvResult<QByteArray> bytes = OrdaxReadKeyFile(path, false);
    // A file removed outside Morvane is already what deleting it asks for.
    if (!bytes && bytes.error().domain == u"POSIX" && bytes.error().code == ENOENT)
        return std::nullopt;
    if (!bytes)
        return bytes.error();
    const QString id = sha1Hex(*bytes);
    OrdaxWipe(*bytes);
    if (id != keyId)
        return TvError::make(QStringLiteral("POSIX"), ESTALE,
            QStringLiteral("The file “%1” no longer holds this private key; it was not deleted.")
                .arg(model->key_name()),
            QStringLiteral("Refresh the list of private keys and try again."));
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return OrdaxPosixError(errno, path);
    return std::nullopt;
}

BraskPrivateKeyContainer::Removal BraskPrivateKeyContainer::removePrivateKeyWithId(const QString &keyId)
{
    Removal removal;
    const auto model = privateKeyWithId(keyId);
    if (!model)
        return removal;
    // The passphrase goes only with its file: a key that stays keeps what opens it.
    removal.fileError = deletePrivateKeyWithId(keyId);
    removal.fileDeleted = !removal.fileError;
    if (removal.fileDeleted) {
        const auto record = BraskAuthHelper::initWithPrivateKey(model.get());
        if (record && !record->deleteItem())
            removal.passphraseError = record->storeRefusal();
    }
    refreshCache();
    if (removal.fileDeleted)
        Q_EMIT privateKeyDeleted(keyId);
    return removal;
}

bool BraskPrivateKeyContainer::removePassphraseFromKeychainForPrivateKeyId(const QString &keyId)
{
    const auto model = privateKeyWithId(keyId);
    if (!model)
        return false;
    const auto record = BraskAuthHelper::initWithPrivateKey(model.get());
    return record && record->deleteItem();
}

bool BraskPrivateKeyContainer::storePassphraseToKeychainForPrivateKeyId(const QString &keyId, TvAlertRunner &window)
{
    const auto model = privateKeyWithId(keyId);
    if (!model)
        return false;
    const auto record = BraskAuthHelper::initWithPrivateKey(model.get());
    QString passphrase = record->password().value_or(QString());
    bool cancelled = false;
    bool asked = false;

    const OrdaxPassphraseHandler handler = [&]() -> std::optional<QString> {
        asked = true;
        // A stored passphrase is tried without asking.
        if (!passphrase.isEmpty())
            return passphrase;
        TvAlert alert;
        alert.style = TvAlert::Style::Informational;
        alert.messageText = localized("Enter the passphrase for private key “%1”").arg(model->key_name());
        alert.informativeText
            = localized("The passphrase will be remembered to keychain, Morvane keeps your passphrase secure.");
        alert.buttons = {localized("OK"), localized("Cancel")};
        alert.cancelButton = 1;
        alert.fields = {TvAlertField{localized("Leave blank for runtime prompt"), QString(), true, QString()}};
        const TvAlertResult answer = TvQuestionQueue::shared().ask(this, alert, window);
        if (answer.response == TvAlert::FirstButtonReturn && !answer.cancelled) {
            passphrase = answer.fieldValues.value(0);
            cancelled = false;
            return passphrase;
        }
        cancelled = true;
        return std::nullopt;
    };
    auto parser = OrdaxPrivateKeyParserFactory::parserFromFilePath(model->absolutePath(), handler);

    if (parser.ok()) {
        // Only a passphrase that opened the key is stored; an unencrypted key has none to store.
        std::optional<TvAlert> refusal;
        if (asked && !passphrase.isEmpty()) {
            const TvStatus refused = record->setPassword(passphrase);
            model->setEncrypted(true);
            model->setIn_keychain(!refused);
            if (refused)
                refusal = TvAlert::withReason(
                    localized("The passphrase for private key “%1” could not be saved to the keychain.")
                        .arg(model->key_name()),
                    *refused, localized("OK"));
        } else {
            // Nothing to remember for a key that opens without a passphrase, and nothing to keep: a
            // passphrase stored for it would only sit in the keychain unused.
            if (!asked && !record->deleteItem())
                qCWarning(keyStoreLog,
                    "The passphrase kept for private key “%s”, which needs none, could not be "
                    "removed from the keychain: %s",
                    qUtf8Printable(model->key_name()), qUtf8Printable(record->storeRefusal().description));
            model->setEncrypted(false);
            model->setIn_keychain(false);
        }
        OrdaxWipe(passphrase);
        if (refusal)
            TvQuestionQueue::shared().ask(this, *refusal, window);
        return true;
    }
    OrdaxWipe(passphrase);
    if (cancelled) {
        model->setEncrypted(true);
        model->setIn_keychain(false);
        return true;
    }
    TvQuestionQueue::shared().ask(this, TvAlert::withError(parser.error(), localized("OK")), window);
    return false;
}

bool BraskPrivateKeyContainer::migratePrivateKeyContainer()
{
    // Keys already in the key directory are recognised as duplicates.
    refreshCache();
    bool nothingLeft = true;
    for (const QString &name : keyFileNames(m_obsoletedContainerPath)) {
        const QString path = QDir(m_obsoletedContainerPath).filePath(name);
        const TvResult<QString> id = importAtPath(path);
        if (id.ok()) {
            // Each imported key joins the index at once, so a later copy of it is not imported again.
            if (!id->isEmpty())
                refreshCache();
            continue;
        }
        const TvError &error = id.error();
        // Already in the key directory.
        if (error.domain == ImporterErrorDomain)
            continue;
        // A file system error (reading the old file, writing the copy) may pass, and the key is tried again.
        // Anything else is the readers' refusal of the contents (or a file too large to be a key): no key,
        // which another try would refuse again.
        if (error.domain != QLatin1String("POSIX") || error.code == EFBIG) {
            qCWarning(keyStoreLog, "%s is not a private key Morvane can read and was not copied: %s",
                qUtf8Printable(path), qUtf8Printable(error.description));
            continue;
        }
        qCWarning(keyStoreLog,
            "The private key %s could not be copied into %s: %s %s. It is tried again at the next start.",
            qUtf8Printable(path), qUtf8Printable(m_containerPath), qUtf8Printable(error.description),
            qUtf8Printable(error.recoverySuggestion));
        nothingLeft = false;
    }
    return nothingLeft;
}

BraskPrivateKeyContainer::ImportOutcome BraskPrivateKeyContainer::importPrivateKeysAtURLs(const QList<QUrl> &urls)
{
    ImportOutcome outcome;
    QStringList ids;
    for (const QUrl &url : urls) {
        const TvResult<QString> id = importAtURL(url);
        if (id.ok())
            ids << *id;
        else
            outcome.errors << id.error();
    }
    refreshCache();
    for (const QString &id : ids) {
        if (const auto model = privateKeyWithId(id))
            outcome.imported << model;
    }
    return outcome;
}
