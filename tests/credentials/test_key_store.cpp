#include "credentials/BraskAuthHelper.h"
#include "credentials/BraskPrivateKeyContainer.h"
#include "platform/model/BraskModelArchiver.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "tests/Ordax/TestKeys.h"
#include "tests/credentials/KeyringLock.h"
#include "tests/credentials/PrivateSecretService.h"
#include "tests/support/CategoryLog.h"
#include "tests/support/QtWait.h"
#include "tests/support/TvScriptedAlertRunner.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString passphrase = QStringLiteral("store passphrase");

QString sha1Of(const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(TestKeys::readAll(path), QCryptographicHash::Sha1).toHex());
}

mode_t modeOf(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

QStringList filesIn(const QString &directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// Key files made once: plain and encrypted, for both readers.
class KeyStore : public WithPrivateKeyring
{
protected:
    static void SetUpTestSuite()
    {
        WithPrivateKeyring::SetUpTestSuite();
        keys = std::make_unique<QTemporaryDir>();
        const QString d = keys->path();
        for (int i = 0; i < 4; ++i) {
            const QString base = TestKeys::generate(d, QStringLiteral("base%1").arg(i), QStringLiteral("ecdsa"), 256);
            plain << TestKeys::convert(base, d + QStringLiteral("/plain%1").arg(i), QStringLiteral("PEM"), QString());
        }
        const QString ecBase = TestKeys::generate(d, QStringLiteral("ec"), QStringLiteral("ecdsa"), 384);
        encryptedPEM
            = TestKeys::convert(ecBase, d + QStringLiteral("/encrypted-pem"), QStringLiteral("PEM"), passphrase);
        const QString edBase = TestKeys::generate(d, QStringLiteral("ed"), QStringLiteral("ed25519"));
        encryptedOpenSSH = TestKeys::convert(
            edBase, d + QStringLiteral("/encrypted-openssh"), QStringLiteral("RFC4716"), passphrase);
        plainOpenSSH = TestKeys::generate(d, QStringLiteral("plain-openssh"), QStringLiteral("ed25519"));
    }
    static void TearDownTestSuite()
    {
        plain.clear();
        keys.reset();
    }

    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        store = std::make_unique<BraskPrivateKeyContainer>(work.filePath(QStringLiteral("data/Morvane/identities")),
            work.filePath(QStringLiteral("home/.ssh/identities")));
    }

    // A copy of `source` named `name` in a source directory of the test.
    QString sourceFile(const QString &source, const QString &name)
    {
        QDir().mkpath(work.filePath(QStringLiteral("src")));
        const QString target = work.filePath(QStringLiteral("src/") + name);
        QFile::remove(target);
        EXPECT_TRUE(QFile::copy(source, target));
        return target;
    }

    QString keyDir() const { return store->containerPath(); }

    static inline std::unique_ptr<QTemporaryDir> keys;
    static inline QStringList plain;
    static inline QString encryptedPEM;
    static inline QString encryptedOpenSSH;
    static inline QString plainOpenSSH;
    QTemporaryDir work;
    std::unique_ptr<BraskPrivateKeyContainer> store;
};

TEST_F(KeyStore, ImportNamesCopiesAfterTheImportedFile)
{
    QStringList ids;
    for (int i = 0; i < 3; ++i) {
        const TvResult<QString> id = store->importAtPath(sourceFile(plain[i], QStringLiteral("id_rsa")));
        ASSERT_TRUE(id.ok()) << id.error().description.toStdString();
        EXPECT_EQ(*id, sha1Of(plain[i]));
        ids << *id;
    }
    EXPECT_EQ(filesIn(keyDir()), QStringList({"id_rsa", "id_rsa (1)", "id_rsa (2)"}));
    // The index changes only on refresh.
    EXPECT_TRUE(store->privateKeys()->isEmpty());
    store->refreshCache();
    ASSERT_EQ(store->privateKeys()->size(), 3);
    const auto second = store->privateKeyWithId(ids[1]);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->key_name(), QStringLiteral("id_rsa (1)"));
    EXPECT_EQ(second->absolutePath(), keyDir() + QStringLiteral("/id_rsa (1)"));
    EXPECT_EQ(TestKeys::readAll(second->absolutePath()), TestKeys::readAll(plain[1]));
    EXPECT_FALSE(second->encrypted());
    EXPECT_FALSE(second->in_keychain());
    EXPECT_FALSE(store->privateKeyWithId(QString()));
    EXPECT_FALSE(store->privateKeyWithId(QStringLiteral("unknown")));
}

// A file name is a name, never a pattern: one holding "%1" gives the same series of copies.
TEST_F(KeyStore, ImportNamesTakeTheFileNameAsItIs)
{
    const QStringList names{QStringLiteral("k%1"), QStringLiteral("%2 (%1)"), QStringLiteral("k%L1%%")};
    for (int c = 0; c < names.size(); ++c) {
        const QString &name = names[c];
        SCOPED_TRACE(name.toStdString());
        BraskPrivateKeyContainer own(work.filePath(QStringLiteral("names%1/identities").arg(c)), work.filePath("none"));
        for (int i = 0; i < 3; ++i) {
            const TvResult<QString> id = own.importAtPath(sourceFile(plain[i], name));
            ASSERT_TRUE(id.ok()) << id.error().description.toStdString();
        }
        EXPECT_EQ(filesIn(own.containerPath()).join(" | ").toStdString(),
            QStringList({name, name + " (1)", name + " (2)"}).join(" | ").toStdString());
    }
}

TEST_F(KeyStore, DuplicateContents)
{
    ASSERT_TRUE(store->importAtPath(sourceFile(plain[0], QStringLiteral("first"))).ok());
    // Not yet in the index: stored again under a new name.
    ASSERT_TRUE(store->importAtPath(sourceFile(plain[0], QStringLiteral("first"))).ok());
    EXPECT_EQ(filesIn(keyDir()), QStringList({"first", "first (1)"}));
    store->refreshCache();
    // Two files with equal contents: one entry.
    EXPECT_EQ(store->privateKeys()->size(), 1);
    const QString stored = store->privateKeyWithId(sha1Of(plain[0]))->key_name();

    const TvResult<QString> again = store->importAtPath(sourceFile(plain[0], QStringLiteral("other name")));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().domain, QStringLiteral("Brask.PrivateKey.Importer"));
    EXPECT_EQ(again.error().code, -1);
    EXPECT_EQ(again.error().description, QStringLiteral("Failed to import private key"));
    EXPECT_EQ(again.error().recoverySuggestion,
        QStringLiteral("An identical private key “%1” has been found during importing.").arg(stored));
    EXPECT_EQ(filesIn(keyDir()), QStringList({"first", "first (1)"}));
}

TEST_F(KeyStore, ModesWhateverTheUmask)
{
    const mode_t previous = ::umask(0);
    BraskPrivateKeyContainer fresh(work.filePath(QStringLiteral("umask/a/b/identities")), work.filePath("none"));
    const TvResult<QString> id = fresh.importAtPath(sourceFile(plain[1], QStringLiteral("key")));
    ::umask(previous);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(modeOf(fresh.containerPath()), mode_t(0700));
    EXPECT_EQ(modeOf(fresh.containerPath() + QStringLiteral("/key")), mode_t(0600));
    EXPECT_TRUE(fresh.containerURL().isLocalFile());
    EXPECT_EQ(fresh.containerURL().toLocalFile(), fresh.containerPath());
}

TEST_F(KeyStore, RefreshSkipsJunkLinksDirectoriesAndDuplicates)
{
    ASSERT_TRUE(store->importAtPath(sourceFile(plain[0], QStringLiteral("good"))).ok());
    ASSERT_TRUE(writeWholeFile(keyDir() + QStringLiteral("/notes.txt"), "not a key\n"));
    ASSERT_TRUE(writeWholeFile(keyDir() + QStringLiteral("/.hidden"), "junk"));
    ASSERT_TRUE(QFile::copy(plain[0], keyDir() + QStringLiteral("/.hidden-copy")));
    ASSERT_TRUE(QFile::link(plain[1], keyDir() + QStringLiteral("/link-to-key")));
    ASSERT_TRUE(QDir(keyDir()).mkdir(QStringLiteral("subdirectory")));
    ASSERT_TRUE(QFile::copy(plain[2], keyDir() + QStringLiteral("/subdirectory/inner")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(keyDir() + QStringLiteral("/fifo")).constData(), 0600), 0);

    int announced = 0;
    QObject::connect(store.get(), &BraskPrivateKeyContainer::privateKeysChanged, [&] { ++announced; });
    store->refreshCache();
    EXPECT_EQ(announced, 1);
    const auto index = store->privateKeys();
    EXPECT_EQ(index->keys(), QStringList({sha1Of(plain[0])}));
    EXPECT_FALSE(index->contains(sha1Of(plain[1])));
    EXPECT_FALSE(index->contains(sha1Of(plain[2])));
}

TEST_F(KeyStore, ImportRefusesWhatNoReaderAccepts)
{
    const QString junk = work.filePath(QStringLiteral("junk"));
    ASSERT_TRUE(writeWholeFile(junk, "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n"));
    const TvResult<QString> id = store->importAtPath(junk);
    ASSERT_FALSE(id.ok());
    EXPECT_FALSE(id.error().description.isEmpty());
    EXPECT_TRUE(filesIn(keyDir()).isEmpty());

    const TvResult<QString> missing = store->importAtPath(work.filePath(QStringLiteral("missing")));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, ENOENT);
    const TvResult<QString> directory = store->importAtPath(work.path());
    ASSERT_FALSE(directory.ok());
    EXPECT_TRUE(filesIn(keyDir()).isEmpty());
}

TEST_F(KeyStore, EncryptedKeysAreImportedWithoutTheirPassphrase)
{
    for (const QString &source : {encryptedPEM, encryptedOpenSSH}) {
        const TvResult<QString> id = store->importAtPath(source);
        ASSERT_TRUE(id.ok()) << source.toStdString() << ": " << id.error().description.toStdString();
    }
    store->refreshCache();
    ASSERT_EQ(store->privateKeys()->size(), 2);
    for (const auto &model : *store->privateKeys()) {
        EXPECT_TRUE(model->encrypted()) << model->key_name().toStdString();
        EXPECT_FALSE(model->in_keychain());
    }
    // With a passphrase stored for its id, the next refresh says it is in the keychain.
    const auto pem = store->privateKeyWithId(sha1Of(encryptedPEM));
    ASSERT_TRUE(pem);
    BraskAuthHelper::initWithPrivateKey(pem.get())->setPassword(QStringLiteral("whatever is stored"));
    store->refreshCache();
    EXPECT_TRUE(store->privateKeyWithId(sha1Of(encryptedPEM))->in_keychain());
    EXPECT_FALSE(store->privateKeyWithId(sha1Of(encryptedOpenSSH))->in_keychain());
    EXPECT_TRUE(store->removePassphraseFromKeychainForPrivateKeyId(sha1Of(encryptedPEM)));
}

TEST_F(KeyStore, RenameRulings)
{
    ASSERT_TRUE(store->importAtPath(sourceFile(plain[0], QStringLiteral("one"))).ok());
    ASSERT_TRUE(store->importAtPath(sourceFile(plain[1], QStringLiteral("two"))).ok());
    store->refreshCache();
    for (const QString &refused : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
             QStringLiteral("../escape"), QStringLiteral("two")}) {
        const TvStatus error = store->renamePrivateKey(QStringLiteral("one"), refused);
        ASSERT_TRUE(error) << refused.toStdString();
        EXPECT_FALSE(error->description.isEmpty());
        EXPECT_EQ(filesIn(keyDir()), QStringList({"one", "two"})) << refused.toStdString();
    }
    EXPECT_EQ(TestKeys::readAll(keyDir() + QStringLiteral("/two")), TestKeys::readAll(plain[1]));
    EXPECT_FALSE(store->renamePrivateKey(QStringLiteral("one"), QStringLiteral("one")));
    EXPECT_TRUE(store->renamePrivateKey(QStringLiteral("../one"), QStringLiteral("x")));
    EXPECT_TRUE(store->renamePrivateKey(QStringLiteral("missing"), QStringLiteral("x")));

    EXPECT_FALSE(store->renamePrivateKey(QStringLiteral("one"), QStringLiteral("renamed key")));
    EXPECT_EQ(filesIn(keyDir()), QStringList({"renamed key", "two"}));
    // The index keeps the old name until the next refresh.
    EXPECT_EQ(store->privateKeyWithId(sha1Of(plain[0]))->key_name(), QStringLiteral("one"));
    store->refreshCache();
    EXPECT_EQ(store->privateKeyWithId(sha1Of(plain[0]))->key_name(), QStringLiteral("renamed key"));
}

TEST_F(KeyStore, DeleteChecksTheFileStillHoldsTheKey)
{
    ASSERT_TRUE(store->importAtPath(sourceFile(plain[0], QStringLiteral("a"))).ok());
    ASSERT_TRUE(store->importAtPath(sourceFile(plain[1], QStringLiteral("b"))).ok());
    store->refreshCache();
    EXPECT_FALSE(store->deletePrivateKeyWithId(QStringLiteral("not in the index")));

    // "b" was replaced by other contents since the refresh: it is not deleted.
    ASSERT_TRUE(QFile::remove(keyDir() + QStringLiteral("/b")));
    ASSERT_TRUE(QFile::copy(plain[2], keyDir() + QStringLiteral("/b")));
    const TvStatus refused = store->deletePrivateKeyWithId(sha1Of(plain[1]));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->description.isEmpty());
    EXPECT_TRUE(QFile::exists(keyDir() + QStringLiteral("/b")));

    EXPECT_FALSE(store->deletePrivateKeyWithId(sha1Of(plain[0])));
    EXPECT_EQ(filesIn(keyDir()), QStringList({"b"}));
    // Gone from the disk, still in the index until the next refresh; deleting again finds the file gone,
    // which is what deleting asks for.
    EXPECT_TRUE(store->privateKeyWithId(sha1Of(plain[0])));
    EXPECT_FALSE(store->deletePrivateKeyWithId(sha1Of(plain[0])));
}

TEST_F(KeyStore, RememberAndForgetPassphrases)
{
    ASSERT_TRUE(store->importAtPath(plain[3]).ok());
    ASSERT_TRUE(store->importAtPath(encryptedPEM).ok());
    ASSERT_TRUE(store->importAtPath(encryptedOpenSSH).ok());
    store->refreshCache();
    const QString plainId = sha1Of(plain[3]);
    const QString pemId = sha1Of(encryptedPEM);
    const QString opensshId = sha1Of(encryptedOpenSSH);
    auto stored = [&](const QString &id) {
        return BraskAuthHelper::initWithPrivateKey(store->privateKeyWithId(id).get())->password();
    };

    struct Row
    {
        const char *label;
        QString id;
        std::optional<QString> storedBefore;
        std::vector<TvScriptedAlertRunner::Answer> answers;
        bool result;
        int prompts; // passphrase prompts shown
        bool errorAlert;
        bool encrypted;
        bool inKeychain;
        std::optional<QString> storedAfter;
    };
    using Runner = TvScriptedAlertRunner;
    const QString wrong = QStringLiteral("wrong passphrase");
    Row rows[] = {
        {"unencrypted, nothing stored", plainId, std::nullopt, {}, true, 0, false, false, false, std::nullopt},
        // A passphrase stored for a key that needs none is removed, not left behind with the flags cleared.
        {"unencrypted, a passphrase stored", plainId, QStringLiteral("stale"), {}, true, 0, false, false, false,
            std::nullopt},
        {"PEM, typed and OK", pemId, std::nullopt, {Runner::button(0, {passphrase})}, true, 1, false, true, true,
            passphrase},
        {"PEM, stored: not asked", pemId, passphrase, {}, true, 0, false, true, true, passphrase},
        {"PEM, Cancel", pemId, std::nullopt, {Runner::button(1)}, true, 1, false, true, false, std::nullopt},
        {"PEM, Escape", pemId, std::nullopt, {Runner::escapeKey()}, true, 1, false, true, false, std::nullopt},
        {"PEM, wrong", pemId, std::nullopt, {Runner::button(0, {wrong})}, false, 1, true, false, false, std::nullopt},
        {"PEM, blank then Cancel", pemId, std::nullopt, {Runner::button(0, {QString()}), Runner::button(1)}, true, 2,
            false, true, false, std::nullopt},
        {"OpenSSH, typed and OK", opensshId, std::nullopt, {Runner::button(0, {passphrase})}, true, 1, false, true,
            true, passphrase},
        {"OpenSSH, Cancel", opensshId, std::nullopt, {Runner::button(1)}, true, 1, false, true, false, std::nullopt},
        {"OpenSSH, wrong", opensshId, std::nullopt, {Runner::button(0, {wrong})}, false, 1, true, false, false,
            std::nullopt},
    };
    for (const auto &row : rows) {
        const auto model = store->privateKeyWithId(row.id);
        ASSERT_TRUE(model) << row.label;
        store->removePassphraseFromKeychainForPrivateKeyId(row.id);
        if (row.storedBefore)
            BraskAuthHelper::initWithPrivateKey(model.get())->setPassword(*row.storedBefore);
        model->setEncrypted(false);
        model->setIn_keychain(false);

        TvScriptedAlertRunner window;
        for (const auto &answer : row.answers)
            window.enqueue(answer);
        EXPECT_EQ(store->storePassphraseToKeychainForPrivateKeyId(row.id, window), row.result) << row.label;

        int prompts = 0;
        int errorAlerts = 0;
        for (const TvAlert &alert : window.asked()) {
            if (alert.messageText.startsWith(QStringLiteral("Enter the passphrase"))) {
                ++prompts;
                EXPECT_EQ(alert.messageText,
                    QStringLiteral("Enter the passphrase for private key “%1”").arg(model->key_name()));
                EXPECT_EQ(alert.informativeText,
                    QStringLiteral("The passphrase will be remembered to keychain, Morvane "
                                   "keeps your passphrase secure."));
                EXPECT_EQ(alert.buttons, QStringList({"OK", "Cancel"}));
                ASSERT_EQ(alert.fields.size(), 1u);
                EXPECT_TRUE(alert.fields[0].secure);
                EXPECT_EQ(alert.fields[0].placeholder, QStringLiteral("Leave blank for runtime prompt"));
            } else {
                ++errorAlerts;
            }
        }
        EXPECT_EQ(prompts, row.prompts) << row.label;
        EXPECT_EQ(errorAlerts, row.errorAlert ? 1 : 0) << row.label;
        if (!row.errorAlert) {
            EXPECT_EQ(model->encrypted(), row.encrypted) << row.label;
            EXPECT_EQ(model->in_keychain(), row.inKeychain) << row.label;
        }
        EXPECT_EQ(stored(row.id), row.storedAfter) << row.label;
    }

    // Forgetting: an unknown key is refused; a known one loses its record.
    EXPECT_FALSE(store->removePassphraseFromKeychainForPrivateKeyId(QStringLiteral("unknown")));
    EXPECT_TRUE(store->removePassphraseFromKeychainForPrivateKeyId(opensshId));
    EXPECT_EQ(stored(opensshId), std::nullopt);
    EXPECT_TRUE(store->removePassphraseFromKeychainForPrivateKeyId(opensshId));
    TvScriptedAlertRunner window;
    EXPECT_FALSE(store->storePassphraseToKeychainForPrivateKeyId(QStringLiteral("unknown"), window));
    EXPECT_TRUE(window.asked().isEmpty());
}

TEST_F(KeyStore, ForgettingRemovesEveryStoredPassphraseOfTheKey)
{
    // An older version's item under the older service beside the current one: forgetting removes both,
    // so the key is really out of the keychain and the next use asks again.
    ASSERT_TRUE(store->importAtPath(encryptedPEM).ok());
    store->refreshCache();
    const QString id = sha1Of(encryptedPEM);
    ASSERT_TRUE(BraskKeychain::addGenericPassword(
        BraskAuthHelper::IdentityService, id, passphrase, QStringLiteral("l"), QStringLiteral("d"))
                    .item);
    ASSERT_TRUE(BraskKeychain::addGenericPassword(BraskAuthHelper::ObsoleteIdentityService, id,
        QStringLiteral("older passphrase"), QStringLiteral("l"), QStringLiteral("d"))
                    .item);

    EXPECT_TRUE(store->removePassphraseFromKeychainForPrivateKeyId(id));
    BraskKeychainStatus status = BraskKeychainStatus::Success;
    EXPECT_TRUE(BraskKeychain::search(BraskKeychainItemClass::GenericPassword, {{"account", id}}, &status).empty());
    EXPECT_EQ(BraskAuthHelper::initWithPrivateKey(store->privateKeyWithId(id).get())->password(), std::nullopt);
    store->refreshCache();
    EXPECT_FALSE(store->privateKeyWithId(id)->in_keychain());

    // Remembering afterwards asks for the passphrase again.
    TvScriptedAlertRunner window;
    window.enqueue(TvScriptedAlertRunner::button(1));
    EXPECT_TRUE(store->storePassphraseToKeychainForPrivateKeyId(id, window));
    EXPECT_EQ(window.asked().size(), 1);
}

TEST_F(KeyStore, RemovingAKeyForgetsItsPassphraseAndAnnouncesItsId)
{
    ASSERT_TRUE(store->importAtPath(sourceFile(plain[0], QStringLiteral("kept"))).ok());
    ASSERT_TRUE(store->importAtPath(sourceFile(encryptedPEM, QStringLiteral("removed"))).ok());
    store->refreshCache();
    const QString id = sha1Of(encryptedPEM);
    BraskAuthHelper::initWithPrivateKey(store->privateKeyWithId(id).get())->setPassword(passphrase);

    QStringList announced;
    bool refreshedBeforeAnnouncement = false;
    QObject::connect(store.get(), &BraskPrivateKeyContainer::privateKeyDeleted, [&](const QString &keyId) {
        announced << keyId;
        refreshedBeforeAnnouncement = !store->privateKeyWithId(keyId);
    });
    const BraskPrivateKeyContainer::Removal removal = store->removePrivateKeyWithId(id);
    EXPECT_TRUE(removal.fileDeleted);
    EXPECT_FALSE(removal.fileError);
    EXPECT_FALSE(removal.passphraseError);
    EXPECT_EQ(announced, QStringList({id}));
    EXPECT_TRUE(refreshedBeforeAnnouncement);
    EXPECT_EQ(filesIn(keyDir()), QStringList({"kept"}));
    BraskKeychainStatus status = BraskKeychainStatus::Success;
    EXPECT_TRUE(BraskKeychain::search(BraskKeychainItemClass::GenericPassword, {{"account", id}}, &status).empty());
}

// A passphrase stored for a key that opens without one is removed when the key is remembered; one the
// keychain keeps (locked) is logged with the key's name and the keychain's reason, and nothing is asked.
TEST_F(KeyStore, LeftoverPassphraseTheKeychainKeepsIsLogged)
{
    ASSERT_TRUE(store->importAtPath(sourceFile(plain[3], QStringLiteral("open key"))).ok());
    store->refreshCache();
    const QString id = sha1Of(plain[3]);
    const auto record = BraskAuthHelper::initWithPrivateKey(store->privateKeyWithId(id).get());
    ASSERT_FALSE(record->setPassword(QStringLiteral("stale")));

    ASSERT_TRUE(KeyringLock::lockDefaultKeyring());
    TvScriptedAlertRunner window;
    QStringList keyStoreLog;
    bool remembered = false;
    {
        const CategoryLog log("morvane.keys");
        remembered = store->storePassphraseToKeychainForPrivateKeyId(id, window);
        keyStoreLog = log.lines();
    }
    ASSERT_TRUE(KeyringLock::unlockDefaultKeyring());

    EXPECT_TRUE(remembered);
    EXPECT_TRUE(window.asked().isEmpty());
    EXPECT_FALSE(store->privateKeyWithId(id)->in_keychain());
    EXPECT_EQ(keyStoreLog,
        QStringList{QStringLiteral("The passphrase kept for private key “open key”, which needs none, could not be "
                                   "removed from the keychain: The keychain is locked.")});
    EXPECT_EQ(record->password(), QStringLiteral("stale"));

    // Unlocked, the next time removes it.
    EXPECT_TRUE(store->storePassphraseToKeychainForPrivateKeyId(id, window));
    EXPECT_EQ(record->password(), std::nullopt);
}

TEST_F(KeyStore, PassphrasePromptTakesItsTurnInTheQuestionQueue)
{
    // A tunnel's question is open when the user asks to store a passphrase (from inside its loop): the
    // prompt on the window takes the open question off the screen instead of opening on top of it.
    ASSERT_TRUE(store->importAtPath(encryptedPEM).ok());
    store->refreshCache();
    const QString pemId = sha1Of(encryptedPEM);
    store->removePassphraseFromKeychainForPrivateKeyId(pemId);

    auto queueRunner = std::make_shared<TvScriptedAlertRunner>();
    TvQuestionQueue::shared().setRunner(queueRunner);
    TvScriptedAlertRunner window;
    bool stored = false;
    bool questionOnScreenDuringPrompt = true;
    queueRunner->enqueue(TvScriptedAlertRunner::holdOpen(
        [&] { stored = store->storePassphraseToKeychainForPrivateKeyId(pemId, window); }));
    queueRunner->enqueue(TvScriptedAlertRunner::button(1)); // the tunnel's question, shown again
    window.enqueue(TvScriptedAlertRunner::holdOpen([&] {
        questionOnScreenDuringPrompt = queueRunner->isShowing();
        window.cancelCurrent();
    }));
    int owner = 0;
    std::atomic<int> answer{0};
    std::thread tunnel([&] {
        TvAlert alert;
        alert.messageText = QStringLiteral("tunnel");
        alert.buttons = {QStringLiteral("No"), QStringLiteral("Yes")};
        alert.cancelButton = 0;
        answer = TvQuestionQueue::shared().ask(&owner, alert).response;
    });
    const bool answered = waitUntil([&] { return answer.load() != 0; });
    tunnel.join();
    TvQuestionQueue::shared().setRunner(nullptr);
    ASSERT_TRUE(answered);
    EXPECT_TRUE(stored); // a cancelled prompt stores nothing and is no failure
    EXPECT_EQ(window.asked().size(), 1);
    EXPECT_FALSE(questionOnScreenDuringPrompt);
    EXPECT_EQ(queueRunner->asked().size(), 2);
    EXPECT_EQ(answer.load(), 1001);
    EXPECT_FALSE(store->privateKeyWithId(pemId)->in_keychain());
}

TEST_F(KeyStore, MigrationCopiesAndLeavesTheUserFilesInPlace)
{
    const QString old = store->obsoletedContainerPath();
    ASSERT_TRUE(QDir().mkpath(old));
    ASSERT_TRUE(QFile::copy(plain[0], old + QStringLiteral("/id_old")));
    ASSERT_TRUE(QFile::copy(plain[1], old + QStringLiteral("/already stored")));
    ASSERT_TRUE(QFile::copy(plain[2], old + QStringLiteral("/again")));
    ASSERT_TRUE(QFile::copy(plain[2], old + QStringLiteral("/again twice")));
    ASSERT_TRUE(writeWholeFile(old + QStringLiteral("/readme"), "not a key"));
    ASSERT_TRUE(QFile::link(plain[3], old + QStringLiteral("/link")));
    ASSERT_TRUE(store->importAtPath(sourceFile(plain[1], QStringLiteral("stored"))).ok());
    const QStringList before = filesIn(old);

    // Duplicates count as copied, and a file no reader accepts is no key.
    EXPECT_TRUE(store->migratePrivateKeyContainer());
    EXPECT_EQ(filesIn(old), before);
    EXPECT_EQ(filesIn(keyDir()), QStringList({"again", "id_old", "stored"}));
    store->refreshCache();
    EXPECT_EQ(store->privateKeys()->size(), 3);
    EXPECT_FALSE(store->privateKeyWithId(sha1Of(plain[3])));

    // Running it again copies nothing.
    store->migratePrivateKeyContainer();
    EXPECT_EQ(filesIn(keyDir()), QStringList({"again", "id_old", "stored"}));
}

TEST_F(KeyStore, AKeyThatCouldNotBeCopiedIsLoggedAndTriedAgainAtTheNextStart)
{
    const QString old = store->obsoletedContainerPath();
    ASSERT_TRUE(QDir().mkpath(old));
    ASSERT_TRUE(QFile::copy(plain[0], old + QStringLiteral("/id_old")));
    ASSERT_TRUE(QFile::copy(plain[1], old + QStringLiteral("/id_second")));
    // A file where the key directory belongs: nothing can be copied into it (file modes do not stop root).
    const QString keys = work.filePath(QStringLiteral("blocked/identities"));
    ASSERT_TRUE(QDir().mkpath(work.filePath(QStringLiteral("blocked"))));
    ASSERT_TRUE(writeWholeFile(keys, "not a directory"));
    QStringList logged;
    {
        const CategoryLog log("morvane.keys");
        BraskPrivateKeyContainer blocked(keys, old);
        EXPECT_FALSE(blocked.migratePrivateKeyContainer());
        logged = log.lines();
    }
    ASSERT_EQ(logged.size(), 2) << logged.join(u'\n').toStdString();
    for (const QString &name : {QStringLiteral("id_old"), QStringLiteral("id_second")}) {
        EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(), [&](const QString &line) {
            return line.contains(old + u'/' + name) && line.contains(QStringLiteral("Not a directory"))
                && line.contains(QStringLiteral("tried again"));
        })) << name.toStdString();
    }

    // The next start, with a key directory that can be written: both are copied, and nothing is left.
    ASSERT_TRUE(QFile::remove(keys));
    BraskPrivateKeyContainer next(keys, old);
    EXPECT_TRUE(next.migratePrivateKeyContainer());
    EXPECT_EQ(filesIn(keys), QStringList({"id_old", "id_second"}));
    EXPECT_EQ(filesIn(old), QStringList({"id_old", "id_second"}));
}

TEST_F(KeyStore, ImportOfChosenFiles)
{
    const QString junk = work.filePath(QStringLiteral("junk"));
    ASSERT_TRUE(writeWholeFile(junk, "junk"));
    const auto outcome = store->importPrivateKeysAtURLs({QUrl::fromLocalFile(sourceFile(plain[0], "k0")),
        QUrl::fromLocalFile(junk), QUrl::fromLocalFile(sourceFile(plain[1], "k1"))});
    ASSERT_EQ(outcome.imported.size(), 2);
    EXPECT_EQ(outcome.imported[0]->key_name(), QStringLiteral("k0"));
    EXPECT_EQ(outcome.imported[1]->key_name(), QStringLiteral("k1"));
    ASSERT_EQ(outcome.errors.size(), 1);

    const auto again = store->importPrivateKeysAtURLs({QUrl::fromLocalFile(sourceFile(plain[0], "k0"))});
    EXPECT_TRUE(again.imported.isEmpty());
    ASSERT_EQ(again.errors.size(), 1);
    EXPECT_EQ(again.errors[0].code, -1);
}

// A reader on an engine thread sees an index whole, before or after a refresh.
TEST_F(KeyStore, ReadersSeeWholeIndexes)
{
    std::set<qsizetype> published{0};
    std::mutex publishedMutex;
    std::atomic<bool> done{false};
    std::vector<qsizetype> seen;
    std::thread reader([&] {
        while (!done) {
            const auto index = store->privateKeys();
            qsizetype valid = 0;
            for (const auto &model : *index)
                valid += model && !model->key_name().isEmpty() && model->key_id().size() == 40;
            EXPECT_EQ(valid, index->size());
            seen.push_back(index->size());
        }
    });
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(store->importAtPath(sourceFile(plain[i], QStringLiteral("k%1").arg(i))).ok());
        {
            std::lock_guard lock(publishedMutex);
            published.insert(i + 1);
        }
        store->refreshCache();
    }
    done = true;
    reader.join();
    for (qsizetype size : seen)
        EXPECT_TRUE(published.count(size)) << size;
}

TEST(PrivateKeyModel, KeysAliasAndCopy)
{
    registerPrivateKeyModelClasses();
    BraskPrivateKeyModel model;
    EXPECT_EQ(model.propertyKeys(), QStringList({"key_id", "key_name", "encrypted", "in_keychain"}));
    EXPECT_FALSE(model.hasValue(QStringLiteral("key_id")));
    model.setKey_id(QStringLiteral("abc"));
    model.setKey_name(QStringLiteral("id_ed25519"));
    model.setEncrypted(true);
    EXPECT_FALSE(model.setValue(QStringLiteral("not_a_key"), 1));

    const auto copy = model.copyAs<BraskPrivateKeyModel>();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->isEqual(model));

    // Archives that name the alias decode to the model.
    QJsonObject archived = BraskModelArchiver::archivedObject(model);
    archived.insert(BraskModelArchiver::ClassKey, QStringLiteral("TsSSHPrivateKey"));
    QStringList problems;
    const auto decoded = std::dynamic_pointer_cast<BraskPrivateKeyModel>(
        BraskModelArchiver::unarchiveObject(archived, &BraskPrivateKeyModel::staticMetaObject, &problems));
    ASSERT_TRUE(decoded) << problems.join(u';').toStdString();
    EXPECT_TRUE(decoded->isEqual(model));
    EXPECT_TRUE(decoded->encrypted());

    // A name is a file name inside the key directory.
    BraskPrivateKeyModel inDirectory(QStringLiteral("/keys"));
    inDirectory.setKey_name(QStringLiteral("id"));
    EXPECT_EQ(inDirectory.absolutePath(), QStringLiteral("/keys/id"));
    inDirectory.setKey_name(QStringLiteral("../id"));
    EXPECT_EQ(inDirectory.absolutePath(), QString());
}

} // namespace
