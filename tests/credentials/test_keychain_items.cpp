/*
 * Exercises the keychain item classes against the private keyring that WithPrivateKeyring sets up.
 * Items are added, fetched by identity or by reference, edited through pending setters, then
 * committed, reset and deleted. At each stage the tests check which values the getters show.
 * Internet items are matched on server, protocol, port, path and account, and port 0 widens the
 * match. Result dictionaries become the subclass named by their class entry, or no item at all.
 */
#include "credentials/TvKeychainItem.h"
#include "tests/credentials/PrivateSecretService.h"

#include <gtest/gtest.h>

namespace {

using namespace TvKeychain;

class KeychainItems : public WithPrivateKeyring
{ };

TEST_F(KeychainItems, GenericItemPendingAndFetchedValues)
{
    // Adding answers the stored item, which already reports that it exists and has no pending
    // changes.
    const auto added = RkGenericKeychainItem::addGenericKeychainItemWithService(
        QStringLiteral("svc.items"), QStringLiteral("acc"), QStringLiteral("first secret"));
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->isExist());
    EXPECT_FALSE(added->hasUncommittedChanges());
    EXPECT_EQ(added->secClass(), kSecClassGenericPassword);
    EXPECT_EQ(added->secService(), QStringLiteral("svc.items"));
    EXPECT_EQ(added->secAccount(), QStringLiteral("acc"));
    // The item reference is a path beginning with a slash, and the persistent reference is that
    // same path as UTF-8 bytes.
    EXPECT_TRUE(added->secItemRef().startsWith(u'/'));
    EXPECT_EQ(added->secPersistentRef(), added->secItemRef().toUtf8());
    EXPECT_TRUE(added->secCreationDate().isValid());
    EXPECT_FALSE(added->secIsInvisible());
    EXPECT_EQ(added->password(), QStringLiteral("first secret"));

    // The same identity is not added twice.
    EXPECT_FALSE(RkGenericKeychainItem::addGenericKeychainItemWithService(
        QStringLiteral("svc.items"), QStringLiteral("acc"), QStringLiteral("other")));

    const auto item
        = RkGenericKeychainItem::genericKeychainItemWithService(QStringLiteral("svc.items"), QStringLiteral("acc"));
    ASSERT_TRUE(item);
    // The lookup by service and account finds the item just added, identified by the same
    // reference.
    EXPECT_EQ(item->secItemRef(), added->secItemRef());

    // Pending values win until commit; afterwards the fetched (old) values show until fetched again.
    item->setSecLabel(QStringLiteral("new label"));
    item->setSecIsInvisible(true);
    item->setSecGeneric(QStringLiteral("generic data"));
    item->setPassword(QStringLiteral("second secret"));
    EXPECT_TRUE(item->hasUncommittedChanges());
    EXPECT_EQ(item->secLabel(), QStringLiteral("new label"));
    EXPECT_TRUE(item->secIsInvisible());
    // The secret is always read from the keychain, never from the pending changes.
    EXPECT_EQ(item->password(), QStringLiteral("first secret"));
    // commit answers an empty optional on success and clears the pending changes. The getters then
    // fall back to the values fetched before the edits: an empty label and a visible item.
    EXPECT_EQ(item->commit(), std::nullopt);
    EXPECT_FALSE(item->hasUncommittedChanges());
    EXPECT_EQ(item->secLabel(), QString());
    EXPECT_FALSE(item->secIsInvisible());
    EXPECT_EQ(item->password(), QStringLiteral("second secret"));

    // A fresh lookup by reference picks up the committed label, visibility and generic data, and
    // comes back typed as a generic item.
    const auto again = TvKeychainItem::keychainItemWithSecItemRef(item->secItemRef());
    const auto generic = std::dynamic_pointer_cast<RkGenericKeychainItem>(again);
    ASSERT_TRUE(generic);
    EXPECT_EQ(generic->secLabel(), QStringLiteral("new label"));
    EXPECT_TRUE(generic->secIsInvisible());
    EXPECT_EQ(generic->secGeneric(), QStringLiteral("generic data"));
    // A lookup by the persistent reference yields a generic item as well.
    EXPECT_TRUE(std::dynamic_pointer_cast<RkGenericKeychainItem>(
        TvKeychainItem::keychainItemWithSecPersistentRef(item->secPersistentRef())));

    // reset drops pending changes; commit without changes does nothing.
    generic->setSecComment(QStringLiteral("dropped"));
    // reset discards the pending comment, so the commit below has nothing to send and answers no
    // error.
    generic->reset();
    EXPECT_FALSE(generic->hasUncommittedChanges());
    EXPECT_EQ(generic->commit(), std::nullopt);

    // After deletion, neither the service and account search nor the reference lookup finds the
    // item.
    generic->deleteItem();
    EXPECT_FALSE(
        RkGenericKeychainItem::genericKeychainItemWithService(QStringLiteral("svc.items"), QStringLiteral("acc")));
    EXPECT_FALSE(TvKeychainItem::keychainItemWithSecItemRef(item->secItemRef()));
    // A commit on a removed item reports the keychain's refusal.
    item->setSecLabel(QStringLiteral("gone"));
    // The commit answers an error, yet the pending label is still cleared.
    EXPECT_TRUE(item->commit());
    EXPECT_FALSE(item->hasUncommittedChanges());
}

TEST_F(KeychainItems, InternetItemsAndPortZero)
{
    // An empty path is passed here and a null one below. Either way, secPath compares equal to an
    // empty QString.
    const auto on22 = RkInternetKeychainItem::addInternetKeychainItemWithServer(QStringLiteral("items.example"),
        QStringLiteral("ssh"), 22, QStringLiteral(""), QStringLiteral("ann"), QStringLiteral("pw22"));
    ASSERT_TRUE(on22);
    EXPECT_EQ(on22->secClass(), kSecClassInternetPassword);
    EXPECT_EQ(on22->secPort(), 22u);
    EXPECT_EQ(on22->secProtocol(), QStringLiteral("ssh"));
    EXPECT_EQ(on22->secPath(), QString());
    const auto on2222 = RkInternetKeychainItem::addInternetKeychainItemWithServer(QStringLiteral("items.example"),
        QStringLiteral("ssh"), 2222, QString(), QStringLiteral("ann"), QStringLiteral("pw2222"));
    ASSERT_TRUE(on2222);

    // The two items differ only in port, so the exact port 2222 selects the second one and its
    // password.
    const auto exact = RkInternetKeychainItem::internetKeychainItemWithServer(
        QStringLiteral("items.example"), QStringLiteral("ssh"), 2222, QString(), QStringLiteral("ann"));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->password(), QStringLiteral("pw2222"));
    // Port 0 is left out of the query: any port matches.
    const auto anyPort = RkInternetKeychainItem::internetKeychainItemWithServer(
        QStringLiteral("items.example"), QStringLiteral("ssh"), 0, QString(), QStringLiteral("ann"));
    ASSERT_TRUE(anyPort);
    // Either stored item may come back; the test does not depend on which one.
    EXPECT_TRUE(anyPort->secPort() == 22u || anyPort->secPort() == 2222u);
    // A port with no stored item matches nothing.
    EXPECT_FALSE(RkInternetKeychainItem::internetKeychainItemWithServer(
        QStringLiteral("items.example"), QStringLiteral("ssh"), 2223, QString(), QStringLiteral("ann")));

    on22->deleteItem();
    on2222->deleteItem();
    // Once both items are deleted, even this broad query finds nothing for the server.
    EXPECT_FALSE(RkInternetKeychainItem::internetKeychainItemWithServer(
        QStringLiteral("items.example"), QString(), 0, QString(), QString()));
}

TEST_F(KeychainItems, ResultDictionaryClasses)
{
    // Only the two password classes map to item subclasses. Other class values, and a dictionary
    // without a class, yield no item.
    EXPECT_FALSE(TvKeychainItem::keychainItemFromResultDictionary({{kSecClass, QStringLiteral("cert")}}));
    EXPECT_FALSE(TvKeychainItem::keychainItemFromResultDictionary({{kSecClass, QStringLiteral("keys")}}));
    EXPECT_FALSE(TvKeychainItem::keychainItemFromResultDictionary({}));
    EXPECT_TRUE(std::dynamic_pointer_cast<RkGenericKeychainItem>(
        TvKeychainItem::keychainItemFromResultDictionary({{kSecClass, kSecClassGenericPassword}})));
    EXPECT_TRUE(std::dynamic_pointer_cast<RkInternetKeychainItem>(
        TvKeychainItem::keychainItemFromResultDictionary({{kSecClass, kSecClassInternetPassword}})));
    // An item made from nothing exists nowhere.
    RkGenericKeychainItem empty{QVariantMap()};
    EXPECT_FALSE(empty.isExist());
    // With no stored item there is no secret to read, so passwordData answers nothing.
    EXPECT_EQ(empty.passwordData(), std::nullopt);

    // A query that matches nothing answers an error in the Brask.Keychain domain, not an empty
    // success.
    const auto missing = TvKeychainItem::fetchResultWithQueryDictionary(
        {{kSecClass, kSecClassGenericPassword}, {kSecAttrService, QStringLiteral("no such service")}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().domain, QStringLiteral("Brask.Keychain"));
}

} // namespace
