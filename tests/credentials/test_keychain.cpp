/*
 * Tests the keychain layer against a private Secret Service keyring that the `WithPrivateKeyring`
 * fixture provides. `BraskAuthHelper` records cover three kinds of secret: server passwords,
 * keyboard-interactive answers and private-key passphrases. They are read back both through the
 * record and through raw `BraskKeychain::search` results, and by the external `secret-tool`
 * client. Further cases cover the port width, empty text, rejected construction, moving
 * passphrases off the obsolete identity service, the JSON layout of interactive answers, calls
 * from plain threads and proxy-password records. Each test uses its own server name or key id and
 * deletes what it stored, so searches by those attributes see only that test's items.
 */
#include "credentials/BraskAuthHelper.h"
#include "credentials/BraskKeychain.h"
#include "credentials/BraskPrivateKeyModel.h"
#include "credentials/BraskProxyPasswordKeychain.h"
#include "tests/credentials/PrivateSecretService.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Every item of the keychain under one of the two schemas whose attributes include `match`.
std::vector<BraskKeychainItem> itemsWith(BraskKeychainItemClass itemClass, const QMap<QString, QString> &match)
{
    // Start from Failed so a search that never sets the status fails the check below instead of
    // passing by accident.
    BraskKeychainStatus status = BraskKeychainStatus::Failed;
    auto items = BraskKeychain::search(itemClass, match, &status);
    // NotFound is accepted because several callers expect an empty result; EXPECT is used rather
    // than ASSERT because gtest's ASSERT macros only work in functions returning void.
    EXPECT_TRUE(status == BraskKeychainStatus::Success || status == BraskKeychainStatus::NotFound);
    return items;
}

// What another client of the Secret Service (secret-tool) sees of the items with `attribute` = `value`.
QString secretToolListing(const QString &attribute, const QString &value)
{
    // `search --all` makes secret-tool list every matching item with its label, schema and
    // attributes, not just the first secret.
    const ProcessResult result = runProcess(
        QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"), attribute, value});
    // The process's stderr is attached to the failure message so a missing or failing secret-tool
    // is visible.
    EXPECT_TRUE(result.ok()) << result.err.toStdString();
    // The returned text is the raw stdout listing; callers only search it for substrings.
    return QString::fromUtf8(result.out);
}

// Empty subclass that gives the tests below their own suite name over the private-keyring fixture.
class Keychain : public WithPrivateKeyring
{ };

TEST_F(Keychain, ThreeKindsWithExactLabels)
{
    // One expected keychain item: the record that writes it, the schema class and attribute map
    // that find it, and the exact label and description attribute it must carry.
    struct Row
    {
        std::optional<BraskAuthHelper> record;
        BraskKeychainItemClass itemClass;
        QMap<QString, QString> coordinates;
        const char *label;
        const char *description;
    };
    // The identity record is built from this key model, so the label is expected to combine its
    // key name and key id.
    BraskPrivateKeyModel key;
    key.setKey_name(QStringLiteral("id_rsa"));
    key.setKey_id(QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
    // The first two rows differ only in the interactive flag, which is expected to wrap the
    // account as `[alice](com.tarvick.ssh.interactive)` and change label and description, so the
    // same server and user yield two separate items.
    Row rows[] = {
        {BraskAuthHelper::initWithServer(QStringLiteral("gate"), 22, QStringLiteral("alice")),
            BraskKeychainItemClass::InternetPassword,
            {{"server", "gate"}, {"account", "alice"}, {"port", "22"}, {"protocol", "ssh"}, {"path", ""},
                {"authentication_type", "default"}},
            "gate:22 (alice)", "SSH password"},
        {BraskAuthHelper::initWithServer(QStringLiteral("gate"), 22, QStringLiteral("alice"), true),
            BraskKeychainItemClass::InternetPassword,
            {{"server", "gate"}, {"account", "[alice](com.tarvick.ssh.interactive)"}, {"port", "22"},
                {"protocol", "ssh"}, {"path", ""}, {"authentication_type", "default"}},
            "gate:22 [alice](com.tarvick.ssh.interactive)", "SSH interactive information"},
        {BraskAuthHelper::initWithPrivateKey(&key), BraskKeychainItemClass::GenericPassword,
            {{"service", "com.tarvick.ssh.identity"}, {"account", "0123456789abcdef0123456789abcdef01234567"}},
            "id_rsa (0123456789abcdef0123456789abcdef01234567)", "SSH identity passhrase"},
    };
    // Counter that makes each row's secret distinct, so a row reading another row's item would
    // fail.
    int n = 0;
    for (const auto &row : rows) {
        // An empty optional means construction was rejected; nothing else in the row can be tested
        // then.
        ASSERT_TRUE(row.record);
        EXPECT_EQ(row.record->password(), std::nullopt) << row.label;
        // Before anything is stored, the read is expected to report NotFound rather than Failed.
        EXPECT_EQ(row.record->lastStatus(), BraskKeychainStatus::NotFound);
        // The non-ASCII character checks that the secret survives the round trip through the
        // keyring as UTF-8.
        const QString secret = QStringLiteral("secret %1 ü").arg(++n);
        row.record->setPassword(secret);
        EXPECT_EQ(row.record->lastStatus(), BraskKeychainStatus::Success);
        EXPECT_EQ(row.record->password(), secret) << row.label;

        // A raw search by the row's attributes must find exactly one item, which proves the record
        // wrote all listed attributes, including the empty `path`.
        const auto items = itemsWith(row.itemClass, row.coordinates);
        ASSERT_EQ(items.size(), 1u) << row.label;
        EXPECT_EQ(items[0].label(), QString::fromUtf8(row.label));
        EXPECT_EQ(items[0].attribute(QStringLiteral("description")), QString::fromUtf8(row.description));
        EXPECT_EQ(items[0].password(), secret);

        // Storing again replaces the secret of the same item.
        row.record->setPassword(secret + u'!');
        // Still one item after the second write: the item is updated in place rather than
        // duplicated.
        EXPECT_EQ(itemsWith(row.itemClass, row.coordinates).size(), 1u);
        EXPECT_EQ(row.record->password(), secret + u'!');
    }

    // Another client of the Secret Service sees the labels and attributes.
    const QString listing = secretToolListing(QStringLiteral("server"), QStringLiteral("gate"));
    EXPECT_TRUE(listing.contains(QStringLiteral("label = gate:22 (alice)"))) << listing.toStdString();
    EXPECT_TRUE(listing.contains(QStringLiteral("label = gate:22 [alice](com.tarvick.ssh.interactive)")));
    // The schema name is what other Secret Service clients match on, so it is checked as the
    // external tool reports it.
    EXPECT_TRUE(listing.contains(QStringLiteral("schema = com.tarvick.ssh.InternetPassword")));

    for (const auto &row : rows) {
        // Each row deletes its own item; the items of the rows not yet deleted must stay findable.
        EXPECT_TRUE(row.record->deleteItem());
        EXPECT_EQ(row.record->password(), std::nullopt);
        EXPECT_TRUE(itemsWith(row.itemClass, row.coordinates).empty());
        // Deleting what is not there is no failure either.
        EXPECT_TRUE(row.record->deleteItem());
    }
}

TEST_F(Keychain, PortIsStoredInSixteenBits)
{
    // 65558 does not fit in 16 bits: 65558 − 65536 = 22, so the stored port attribute is expected
    // to read 22.
    auto record = BraskAuthHelper::initWithServer(QStringLiteral("wide"), 65558, QStringLiteral("bob"));
    ASSERT_TRUE(record);
    record->setPassword(QStringLiteral("pw"));
    const auto items = itemsWith(BraskKeychainItemClass::InternetPassword, {{"server", "wide"}});
    ASSERT_EQ(items.size(), 1u);
    // Only the stored attribute is truncated; the label below keeps the full number the record was
    // given.
    EXPECT_EQ(items[0].attribute(QStringLiteral("port")), QStringLiteral("22"));
    EXPECT_EQ(items[0].label(), QStringLiteral("wide:65558 (bob)"));
    // The same record on port 22 is the same item.
    EXPECT_EQ(BraskAuthHelper::initWithServer(QStringLiteral("wide"), 22, QStringLiteral("bob"))->password(),
        QStringLiteral("pw"));
    // Cleanup; deleting through either record is expected to remove the same single item.
    record->deleteItem();
}

TEST_F(Keychain, EmptyTextChangesNothing)
{
    // A null QString passed to setPassword is expected to be ignored rather than create an item or
    // clear one.
    auto record = BraskAuthHelper::initWithServer(QStringLiteral("quiet"), 22, QStringLiteral("carol"));
    record->setPassword(QString());
    EXPECT_TRUE(itemsWith(BraskKeychainItemClass::InternetPassword, {{"server", "quiet"}}).empty());
    record->setPassword(QStringLiteral("kept"));
    // Clearing with empty text must not delete the stored secret; `deleteItem` is the way to
    // remove it.
    record->setPassword(QString());
    EXPECT_EQ(record->password(), QStringLiteral("kept"));
    record->deleteItem();
}

TEST_F(Keychain, Construction)
{
    // Construction returns an empty optional for a null user on a non-interactive record, an empty
    // server even when interactive, a null key model and an empty key path.
    EXPECT_FALSE(BraskAuthHelper::initWithServer(QStringLiteral("host"), 22, QString()));
    EXPECT_FALSE(BraskAuthHelper::initWithServer(QString(), 22, QStringLiteral("user"), true));
    EXPECT_FALSE(BraskAuthHelper::initWithPrivateKey(nullptr));
    EXPECT_FALSE(BraskAuthHelper::initWithPrivateKeyPath(QString(), QStringLiteral("k"), QStringLiteral("id")));

    // An interactive record accepts an empty user and still yields an account of the form
    // `[user](…)` with nothing between the brackets.
    const auto interactive = BraskAuthHelper::initWithServer(QStringLiteral("host"), 2222, QStringLiteral(""), true);
    ASSERT_TRUE(interactive);
    // The auth method codes expected here are 0 for password, 1 for private key and 2 for
    // interactive.
    EXPECT_EQ(interactive->authMethod(), 2);
    EXPECT_EQ(interactive->account(), QStringLiteral("[](com.tarvick.ssh.interactive)"));

    const auto password = BraskAuthHelper::initWithServer(QStringLiteral("host"), 22, QStringLiteral("u"));
    EXPECT_EQ(password->authMethod(), 0);
    const auto byPath = BraskAuthHelper::initWithPrivateKeyPath(
        QStringLiteral("/somewhere"), QStringLiteral("key"), QStringLiteral("abc"));
    ASSERT_TRUE(byPath);
    EXPECT_EQ(byPath->authMethod(), 1);
    EXPECT_EQ(byPath->label(), QStringLiteral("key (abc)"));

    // A record with an empty user finds nothing and stores nothing.
    const auto noUser = BraskAuthHelper::initWithServer(QStringLiteral("host"), 22, QStringLiteral(""));
    noUser->setPassword(QStringLiteral("x"));
    EXPECT_EQ(noUser->password(), std::nullopt);
}

TEST_F(Keychain, PassphraseServiceMigration)
{
    const QString keyId = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    // Plants an item directly under the obsolete identity service, as an older store would have
    // left it.
    const auto older = BraskKeychain::addGenericPassword(BraskAuthHelper::ObsoleteIdentityService, keyId,
        QStringLiteral("old secret"), QStringLiteral("old label"), QStringLiteral("old description"));
    ASSERT_TRUE(older.item);

    auto record = BraskAuthHelper::initWithPrivateKeyPath(QStringLiteral("/k"), QStringLiteral("k"), keyId);
    // The read finds the passphrase although no item exists under the current service.
    EXPECT_EQ(record->password(), QStringLiteral("old secret"));

    // Exactly one item is left, under the current service, with its secret, label and description.
    const auto items = itemsWith(BraskKeychainItemClass::GenericPassword, {{"account", keyId}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].attribute(QStringLiteral("service")), QStringLiteral("com.tarvick.ssh.identity"));
    EXPECT_EQ(items[0].label(), QStringLiteral("old label"));
    EXPECT_EQ(items[0].attribute(QStringLiteral("description")), QStringLiteral("old description"));
    EXPECT_EQ(items[0].password(), QStringLiteral("old secret"));
    // The next read finds it there.
    EXPECT_EQ(record->password(), QStringLiteral("old secret"));
    EXPECT_EQ(itemsWith(BraskKeychainItemClass::GenericPassword, {{"account", keyId}}).size(), 1u);
    record->deleteItem();
    EXPECT_TRUE(itemsWith(BraskKeychainItemClass::GenericPassword, {{"account", keyId}}).empty());
}

TEST_F(Keychain, OlderPassphraseWinsWhileBothExist)
{
    const QString keyId = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    // Both services hold an item for the same key id, with different secrets, to check which one a
    // read returns.
    ASSERT_TRUE(BraskKeychain::addGenericPassword(
        BraskAuthHelper::IdentityService, keyId, QStringLiteral("new"), QStringLiteral("l"), QStringLiteral("d"))
                    .item);
    ASSERT_TRUE(BraskKeychain::addGenericPassword(BraskAuthHelper::ObsoleteIdentityService, keyId,
        QStringLiteral("old"), QStringLiteral("l"), QStringLiteral("d"))
                    .item);
    auto record = BraskAuthHelper::initWithPrivateKeyPath(QStringLiteral("/k"), QStringLiteral("k"), keyId);
    // The obsolete service's secret wins over the current one.
    EXPECT_EQ(record->password(), QStringLiteral("old"));
    // Never two items with the current service for one key.
    EXPECT_EQ(itemsWith(BraskKeychainItemClass::GenericPassword,
                  {{"service", "com.tarvick.ssh.identity"}, {"account", keyId}})
                  .size(),
        1u);
    // Deleting the record removes both: the current one never outlives a deleted older one.
    EXPECT_TRUE(record->deleteItem());
    EXPECT_EQ(record->password(), std::nullopt);
    EXPECT_TRUE(itemsWith(BraskKeychainItemClass::GenericPassword, {{"account", keyId}}).empty());
}

TEST_F(Keychain, NewPassphraseGoesUnderTheCurrentService)
{
    // A key name with a space checks that the label is the name followed by the id in parentheses,
    // unchanged.
    auto record = BraskAuthHelper::initWithPrivateKeyPath(
        QStringLiteral("/k"), QStringLiteral("my key"), QStringLiteral("cccccccccccccccccccccccccccccccccccccccc"));
    record->setPassword(QStringLiteral("pass"));
    const auto items = itemsWith(BraskKeychainItemClass::GenericPassword,
        {{"service", "com.tarvick.ssh.identity"}, {"account", "cccccccccccccccccccccccccccccccccccccccc"}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label(), QStringLiteral("my key (cccccccccccccccccccccccccccccccccccccccc)"));
    record->deleteItem();
}

TEST_F(Keychain, InteractiveAnswers)
{
    auto record = BraskAuthHelper::initWithServer(QStringLiteral("kbd"), 22, QStringLiteral("dave"), true);
    // No item exists yet, so every index reads as nothing.
    EXPECT_EQ(record->answersAtIndex(0), std::nullopt);

    // Request 2 first: two empty lists pad requests 0 and 1.
    EXPECT_TRUE(record->addAnswers({QStringLiteral("a"), QStringLiteral("b")}, 2));
    // The stored secret is the answers serialised as a compact JSON array of arrays of strings.
    EXPECT_EQ(record->password(), QStringLiteral("[[],[],[\"a\",\"b\"]]"));
    EXPECT_EQ(record->answersAtIndex(0), QStringList());
    EXPECT_EQ(record->answersAtIndex(1), QStringList());
    EXPECT_EQ(record->answersAtIndex(2), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    // Past the end of the array reads as nothing, not as an empty list.
    EXPECT_EQ(record->answersAtIndex(3), std::nullopt);

    // Request 0 again: only element 0 changes.
    EXPECT_TRUE(record->addAnswers({QStringLiteral("x\"y")}, 0));
    EXPECT_EQ(record->password(), QStringLiteral("[[\"x\\\"y\"],[],[\"a\",\"b\"]]"));
    EXPECT_EQ(record->answersAtIndex(0), QStringList({QStringLiteral("x\"y")}));
    // Index 3 equals the current length, so it appends without padding.
    EXPECT_TRUE(record->addAnswers({QStringLiteral("c")}, 3));
    EXPECT_EQ(record->password(), QStringLiteral("[[\"x\\\"y\"],[],[\"a\",\"b\"],[\"c\"]]"));

    // Values that are no list of lists of texts read as nothing and are replaced by the next save.
    struct Row
    {
        // A raw secret written straight through setPassword, bypassing addAnswers.
        const char *stored;
        quint64 index;
    };
    // Each of these fails one rule: an element that is not a string, an element that is not a
    // list, an object, text that is not JSON, and a null element.
    const Row unusable[]
        = {{"[[\"a\",1]]", 0}, {"[\"a\"]", 0}, {"{\"0\":[\"a\"]}", 0}, {"not json", 0}, {"[[null]]", 0}};
    for (const auto &row : unusable) {
        record->setPassword(QString::fromUtf8(row.stored));
        EXPECT_EQ(record->answersAtIndex(row.index), std::nullopt) << row.stored;
    }
    // An array keeps its other elements, whatever they hold.
    EXPECT_TRUE(record->addAnswers({QStringLiteral("z")}, 1));
    EXPECT_EQ(record->password(), QStringLiteral("[[null],[\"z\"]]"));
    // Values that are not an array at all are discarded whole and rebuilt, padding index 0 with an
    // empty list.
    for (const char *replaced : {"not json", "{\"0\":[\"a\"]}"}) {
        record->setPassword(QString::fromUtf8(replaced));
        EXPECT_TRUE(record->addAnswers({QStringLiteral("z")}, 1));
        EXPECT_EQ(record->password(), QStringLiteral("[[],[\"z\"]]")) << replaced;
    }
    const auto items = itemsWith(BraskKeychainItemClass::InternetPassword, {{"server", "kbd"}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label(), QStringLiteral("kbd:22 [dave](com.tarvick.ssh.interactive)"));
    record->deleteItem();
}

// Engine threads read and write records: the calls need no event loop on any thread.
TEST_F(Keychain, WorkerThreads)
{
    // The main thread writes the first value, which the worker thread must see.
    auto mainRecord = BraskAuthHelper::initWithServer(QStringLiteral("threads"), 22, QStringLiteral("erin"));
    mainRecord->setPassword(QStringLiteral("from main"));

    std::optional<QString> seen;
    BraskKeychainStatus status = BraskKeychainStatus::Failed;
    // A plain std::thread with no Qt event loop builds its own records; the captured locals are
    // read only after join, which orders the worker's writes before those reads.
    std::thread reader([&] {
        const auto record = BraskAuthHelper::initWithServer(QStringLiteral("threads"), 22, QStringLiteral("erin"));
        seen = record->password();
        status = record->lastStatus();
        record->setPassword(QStringLiteral("from worker"));
        // The worker also creates the interactive item for this server, which is removed in the
        // cleanup at the end.
        BraskAuthHelper::initWithServer(QStringLiteral("threads"), 22, QStringLiteral("erin"), true)
            ->addAnswers({QStringLiteral("w")}, 0);
    });
    reader.join();
    EXPECT_EQ(seen, QStringLiteral("from main"));
    EXPECT_EQ(status, BraskKeychainStatus::Success);
    // The main thread's record reads the worker's write, so no per-thread caching of the secret is
    // expected.
    EXPECT_EQ(mainRecord->password(), QStringLiteral("from worker"));

    // Several threads at once.
    std::vector<std::thread> workers;
    // Sized before the threads start so the vector never reallocates and each thread writes only
    // its own slot.
    std::vector<std::optional<QString>> answers(4);
    for (size_t i = 0; i < answers.size(); ++i)
        workers.emplace_back([&answers, i] {
            answers[i]
                = BraskAuthHelper::initWithServer(QStringLiteral("threads"), 22, QStringLiteral("erin"))->password();
        });
    for (auto &worker : workers)
        worker.join();
    for (const auto &answer : answers)
        EXPECT_EQ(answer, QStringLiteral("from worker"));
    mainRecord->deleteItem();
    // The worker created a separate interactive item, so it is deleted through an interactive
    // record of its own.
    BraskAuthHelper::initWithServer(QStringLiteral("threads"), 22, QStringLiteral("erin"), true)->deleteItem();
}

TEST_F(Keychain, ProxyPasswordRecord)
{
    const QString uid = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    BraskKeychainStatus status = BraskKeychainStatus::Failed;
    // A lookup with no stored item is expected to return nothing and report NotFound through the
    // optional status pointer.
    EXPECT_EQ(BraskProxyPasswordKeychain::proxyPassword(uid, &status), std::nullopt);
    EXPECT_EQ(status, BraskKeychainStatus::NotFound);

    // Every set and remove call below is expected to return std::nullopt, including removing a
    // record that is absent.
    EXPECT_EQ(BraskProxyPasswordKeychain::setProxyPassword(uid, QStringLiteral("proxy secret")), std::nullopt);
    EXPECT_EQ(BraskProxyPasswordKeychain::proxyPassword(uid), QStringLiteral("proxy secret"));
    EXPECT_EQ(BraskProxyPasswordKeychain::setProxyPassword(uid, QStringLiteral("changed")), std::nullopt);
    // Overwriting must leave one item under the proxy service, keyed by the uid as its account.
    const auto items
        = itemsWith(BraskKeychainItemClass::GenericPassword, {{"service", "com.tarvick.ssh.proxy"}, {"account", uid}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].password(), QStringLiteral("changed"));
    EXPECT_EQ(items[0].label(), QStringLiteral("SSH proxy password (6F9619FF-8B86-D011-B42D-00C04FC964FF)"));

    // Another tunnel's record is its own.
    EXPECT_EQ(BraskProxyPasswordKeychain::proxyPassword(QStringLiteral("other")), std::nullopt);

    // An empty password removes the record, as does removal; removing nothing is no error.
    EXPECT_EQ(BraskProxyPasswordKeychain::setProxyPassword(uid, QString()), std::nullopt);
    EXPECT_EQ(BraskProxyPasswordKeychain::proxyPassword(uid), std::nullopt);
    EXPECT_EQ(BraskProxyPasswordKeychain::setProxyPassword(uid, QStringLiteral("again")), std::nullopt);
    EXPECT_EQ(BraskProxyPasswordKeychain::removeProxyPassword(uid), std::nullopt);
    EXPECT_EQ(BraskProxyPasswordKeychain::proxyPassword(uid), std::nullopt);
    // A second removal with nothing stored still returns std::nullopt.
    EXPECT_EQ(BraskProxyPasswordKeychain::removeProxyPassword(uid), std::nullopt);
}

} // namespace
