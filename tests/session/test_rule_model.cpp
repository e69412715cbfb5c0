/*
 * Checks BraskRuleModel: a new rule's defaults, how setAddress normalises the address and
 * recomputes is_cidr, how isMatch treats names, subdomains, disabled rules and blocks, and what
 * duplicate and isIdentical keep or compare. The last test loads rules through the JSON adapter
 * and the archiver, where a stored is_cidr gives way to the one derived from the address.
 */
#include "platform/model/BraskModelArchiver.h"
#include "session/BraskJSONAdapter.h"
#include "session/BraskRuleModel.h"
#include "session/BraskSessionModelClasses.h"

#include <gtest/gtest.h>

// Exists only so isIdentical can be shown refusing a rule of another class; its meta-object comes
// from the .moc include at the end.
class TestRule : public BraskRuleModel
{
    Q_OBJECT
};

namespace {

class RuleModelTest : public testing::Test
{
protected:
    void SetUp() override { registerSessionModelClasses(); }

    // Subdomains and enabled default to true, as on a new rule, so callers only pass what differs.
    static std::shared_ptr<BraskRuleModel> rule(const QString &address, bool subdomains = true, bool enabled = true)
    {
        auto made = std::make_shared<BraskRuleModel>();
        made->setAddress(address);
        made->setSubdomains(subdomains);
        made->setEnabled(enabled);
        return made;
    }
};

TEST_F(RuleModelTest, ANewRule)
{
    BraskRuleModel made;
    // 36 characters is the hyphenated text form of a UUID, so a uid exists from construction.
    EXPECT_EQ(made.uid().size(), 36);
    EXPECT_TRUE(made.hasValue(QStringLiteral("address")));
    EXPECT_EQ(made.address(), QString());
    EXPECT_TRUE(made.enabled());
    EXPECT_TRUE(made.subdomains());
    EXPECT_FALSE(made.is_cidr());
    // Unlike address, server_uid has no value until set, though propertyKeys still lists it.
    EXPECT_FALSE(made.hasValue(QStringLiteral("server_uid")));
    EXPECT_EQ(made.propertyKeys(), (QStringList{"uid", "server_uid", "address", "enabled", "subdomains", "is_cidr"}));
}

struct AddressRow
{
    QString given;
    QString stored;
    bool cidr;
};

TEST_F(RuleModelTest, TheAddressIsNormalisedAndDecidesWhetherTheRuleIsABlock)
{
    const std::vector<AddressRow> rows = {
        {"10.0.0.0/8", "10.0.0.0/8", true},
        {"192.168.1.0/255.255.255.0", "192.168.1.0/255.255.255.0", true},
        {"fd00::/8", "fd00::/8", true},
        {"http://gateway.lan:8080/path?query#part", "gateway.lan", false},
        {"ssh://admin@[fd00::1]:22/", "fd00::1", false},
        {"gateway.lan", "gateway.lan", false},
        {"10", "10", false}, // a block is written with a "/"
        {"10.0.0.1", "10.0.0.1", false},
        {"10.0.0.0/33", "10.0.0.0/33", false},
        {"", "", false},
    };
    for (const AddressRow &row : rows) {
        // Each address is set over a block and over a name, so is_cidr must be recomputed both
        // ways, not only switched on.
        for (const bool before : {false, true}) {
            SCOPED_TRACE(row.given.toStdString() + (before ? " after a block" : " after a name"));
            BraskRuleModel made;
            made.setAddress(before ? QStringLiteral("172.16.0.0/12") : QStringLiteral("name.lan"));
            ASSERT_EQ(made.is_cidr(), before);
            made.setAddress(row.given);
            EXPECT_EQ(made.address(), row.stored);
            EXPECT_EQ(made.is_cidr(), row.cidr);
        }
    }
}

struct MatchRow
{
    const char *name;
    std::shared_ptr<BraskRuleModel> rule;
    QString candidate;
    bool match;
};

TEST_F(RuleModelTest, Matching)
{
    const auto withSubdomains = rule(QStringLiteral("gateway.lan"));
    const auto exactOnly = rule(QStringLiteral("gateway.lan"), false);
    const auto disabled = rule(QStringLiteral("gateway.lan"), true, false);
    const auto block = rule(QStringLiteral("10.0.0.0/8"));
    const auto block6 = rule(QStringLiteral("fd00::/8"));
    const auto empty = rule(QString());
    // Names match case-insensitively, exactly or, with subdomains on, as a suffix after a dot:
    // "badgateway.lan" lacks the dot, and in "gateway.lan.evil" the address does not end the name.
    // Blocks ignore the subdomain flag and match an address or block inside them of the same
    // family; "/7" is wider than "/8". An empty address matches only an empty candidate.
    const std::vector<MatchRow> rows = {
        {"same name other case", withSubdomains, "GATEWAY.LAN", true},
        {"subdomain", withSubdomains, "db.gateway.lan", true},
        {"deeper subdomain", withSubdomains, "a.b.Gateway.Lan", true},
        {"address twice", withSubdomains, "gateway.lan.gateway.lan", true},
        {"longer name", withSubdomains, "badgateway.lan", false},
        {"address as prefix", withSubdomains, "gateway.lan.evil", false},
        {"exact only: itself", exactOnly, "Gateway.lan", true},
        {"exact only: subdomain", exactOnly, "db.gateway.lan", false},
        {"disabled: itself", disabled, "gateway.lan", false},
        {"block: inner block", block, "10.1.0.0/16", true},
        {"block: itself", block, "10.0.0.0/8", true},
        {"block: one address", block, "10.200.3.4", true},
        {"block: outside", block, "11.0.0.0/16", false},
        {"block: wider block", block, "10.0.0.0/7", false},
        {"block: name", block, "db.lan", false},
        {"block: short form", block, "10", false},
        {"block: IPv6", block, "fd00::/16", false},
        {"block: no subdomain test", block, "x.10.0.0.0/8", false},
        {"IPv6 block: inside", block6, "fd12::1", true},
        {"IPv6 block: outside", block6, "fe80::1", false},
        {"empty address: any name", empty, "host.lan", false},
        {"empty address: empty", empty, "", true},
    };
    for (const MatchRow &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.rule->isMatch(row.candidate), row.match);
    }
}

TEST_F(RuleModelTest, DuplicateAndIdentity)
{
    auto original = rule(QStringLiteral("10.0.0.0/8"), false);
    original->setServer_uid(QStringLiteral("TUNNEL"));
    // A new uid, but address, server_uid, subdomains and the derived block flag are copied.
    const auto duplicated = original->duplicate();
    ASSERT_TRUE(duplicated);
    EXPECT_NE(duplicated->uid(), original->uid());
    EXPECT_EQ(duplicated->address(), original->address());
    EXPECT_EQ(duplicated->server_uid(), QStringLiteral("TUNNEL"));
    EXPECT_FALSE(duplicated->subdomains());
    EXPECT_TRUE(duplicated->is_cidr());
    EXPECT_TRUE(duplicated->isIdentical(original.get()));

    const auto otherOwner = original->duplicate();
    otherOwner->setServer_uid(QStringLiteral("OTHER"));
    otherOwner->setEnabled(false);
    EXPECT_TRUE(otherOwner->isIdentical(original.get())); // only the address counts
    // isMatch ignores case, yet isIdentical compares the address text exactly.
    EXPECT_FALSE(rule(QStringLiteral("Gateway.lan"))->isIdentical(rule(QStringLiteral("gateway.lan")).get()));
    TestRule subclass;
    subclass.setAddress(original->address());
    EXPECT_FALSE(original->isIdentical(&subclass));
    EXPECT_TRUE(original->isIdentical(original.get()));
}

TEST_F(RuleModelTest, StoredAndImportedRulesDeriveTheBlockFlagFromTheAddress)
{
    // The import derives is_cidr true from the block address despite the stored false, replaces
    // the uid "U" with a fresh one and keeps enabled false.
    const TvResult<std::shared_ptr<BraskRuleModel>> imported = BraskJSONAdapter::modelOfClass<BraskRuleModel>(
        QJsonObject{{"address", "10.0.0.0/8"}, {"enabled", false}, {"uid", "U"}, {"is_cidr", false}});
    ASSERT_TRUE(imported);
    EXPECT_TRUE((*imported)->is_cidr());
    EXPECT_FALSE((*imported)->enabled());
    EXPECT_NE((*imported)->uid(), QStringLiteral("U"));

    // Unarchiving keeps the stored uid, turns is_cidr true into false for a plain name, and
    // honours subdomains false, so only the exact name matches.
    const BraskUnarchivedModels stored = BraskModelArchiver::unarchiveModels(
        R"([{"$class":"BraskRuleModel","uid":"R1","address":"gateway.lan","is_cidr":true,"subdomains":false}])");
    ASSERT_EQ(stored.models.size(), 1);
    auto decoded = std::dynamic_pointer_cast<BraskRuleModel>(stored.models.first());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->uid(), QStringLiteral("R1"));
    EXPECT_FALSE(decoded->is_cidr());
    EXPECT_TRUE(decoded->isMatch(QStringLiteral("gateway.lan")));
    EXPECT_FALSE(decoded->isMatch(QStringLiteral("db.gateway.lan")));
}

} // namespace

#include "test_rule_model.moc"
