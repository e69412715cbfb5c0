/*
 * Exercises the session profile model directly: its defaults, the name fallback, conversion of
 * legacy stored keys, the identity test, copying, the auth method list and its three allow flags,
 * archiving, and keeping the proxy password in a separate store. TestTunnel, a profile subclass,
 * shows whether copies and archive round trips keep the runtime class. The fixture registers it,
 * together with the alias TsTestTunnel, before each test so archives naming either can be decoded.
 * Helpers build forwarding rules, list method names in order, render the flags as a three-letter
 * code, and build a profile with a value in nearly every current key.
 */
#include "platform/model/BraskModelArchiver.h"
#include "platform/model/BraskModelRegistry.h"
#include "session/BraskSessionModel.h"
#include "session/BraskSessionModelClasses.h"
#include "tests/support/MemoryProxyPasswordStore.h"

#include <QMap>

#include <gtest/gtest.h>

// A class derived from the profile, as the tunnel classes are.
class TestTunnel : public BraskSessionModel
{
    Q_OBJECT
};

namespace {

// Keys of older stored data. After reading, none of them may remain on a profile unless a row
// expects it.
const QStringList LegacyKeys = {"session_id", "proxy_id", "forward_port", "privatekey_path", "tunnel_id", "tunnel_name",
    "session_name", "enable_compression", "gateway_ports", "connect_timeout", "auth_method"};

class SessionModelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        registerSessionModelClasses();
        // Registered so archives can recreate the subclass. The alias lets an archive whose $class
        // is TsTestTunnel decode into it.
        BraskModelRegistry::registerClass<TestTunnel>();
        BraskModelRegistry::registerAlias(QStringLiteral("TsTestTunnel"), QStringLiteral("TestTunnel"));
    }

    // A null host and a hostport of 0 are left unset rather than stored, so callers can build
    // rules without a destination, as a dynamic rule has none.
    static std::shared_ptr<BraskForwardingModel> rule(qint64 type, qint64 port, const QString &host, qint64 hostport)
    {
        auto made = std::make_shared<BraskForwardingModel>();
        made->setType(type);
        made->setPort(port);
        if (!host.isNull())
            made->setHost(host);
        if (hostport)
            made->setHostport(hostport);
        return made;
    }

    static QStringList methodNames(const BraskSessionModel &profile)
    {
        QStringList names;
        for (const auto &method : profile.authMethods())
            names << method->method_name();
        return names;
    }

    static QString flags(const BraskSessionModel &profile)
    {
        return QStringLiteral("%1%2%3").arg(profile.isInteractiveAllowed() ? "I" : "-",
            profile.isPublicKeyAllowed() ? "K" : "-", profile.isPasswordAllowed() ? "P" : "-");
    }

    // A profile with a value in every current key but uid and the proxy password.
    static std::shared_ptr<BraskSessionModel> fullProfile()
    {
        auto profile = std::make_shared<BraskSessionModel>();
        profile->setName(QStringLiteral("db tunnel"));
        profile->setSsh_host(QStringLiteral("gateway.example"));
        profile->setSsh_user(QStringLiteral("admin"));
        profile->setSsh_port(2222);
        profile->setAuth_methods(
            {BraskAuthMethodModel::sharedPublickeyAutheMethod(), BraskAuthMethodModel::sharedPasswordAutheMethod()});
        profile->setPrivate_key(QStringLiteral("0123abcd"));
        profile->setAuto_connect(true);
        profile->setComment(QStringLiteral("note"));
        profile->setProxy_command(true);
        profile->setProxy_command_type(3);
        profile->setProxy_command_host(QStringLiteral("proxy.lan"));
        profile->setProxy_command_port(1080);
        profile->setProxy_command_auth(true);
        profile->setProxy_command_username(QStringLiteral("pu"));
        profile->setConnect_interface(QStringLiteral("eth0"));
        profile->setCiphers(QStringLiteral("aes256-ctr"));
        profile->setHostkey_algorithms(QStringLiteral("ssh-ed25519"));
        profile->setKey_exchange_algorithms(QStringLiteral("curve25519-sha256"));
        // A local rule to db:5432, and a dynamic rule with neither host nor hostport.
        profile->setForwardings({rule(0, 8080, "db", 5432), rule(2, 1080, QString(), 0)});
        return profile;
    }
};

using MemoryPasswordStore = MemoryProxyPasswordStore;

TEST_F(SessionModelTest, ANewProfileHoldsTheDefaults)
{
    BraskSessionModel profile;
    // 39 distinct keys. The JSON key map holds all of them but uid.
    EXPECT_EQ(profile.propertyKeys().size(), 39);
    EXPECT_EQ(profile.propertyKeys().removeDuplicates(), 0);

    // Only these keys have defaults. The integers must be qint64, so the metatype is compared as
    // well as the value. Every other key that is not skipped must hold no value at all.
    const QMap<QString, QVariant> expected = {
        {"ssh_port", QVariant::fromValue(qint64(22))},
        {"check_host_ip", true},
        {"compression", false},
        {"strict_hostkey_checking", true},
        {"address_familly", QVariant::fromValue(qint64(2))},
        {"connection_attempts", QVariant::fromValue(qint64(999))},
        {"connection_timeout", QVariant::fromValue(qint64(15))},
        {"server_alive_count_max", QVariant::fromValue(qint64(3))},
    };
    for (const QString &key : profile.propertyKeys()) {
        SCOPED_TRACE(key.toStdString());
        // These four hold values of their own and are checked one by one below.
        if (key == QLatin1String("uid") || key == QLatin1String("name") || key == QLatin1String("forwardings")
            || key == QLatin1String("auth_methods"))
            continue;
        const QVariant value = profile.value(key);
        if (expected.contains(key)) {
            EXPECT_EQ(value, expected.value(key));
            EXPECT_EQ(value.metaType(), expected.value(key).metaType());
        } else {
            EXPECT_FALSE(value.isValid());
        }
    }
    // The uid is 36 upper-case characters, and two new profiles get different ones.
    EXPECT_EQ(profile.uid().size(), 36);
    EXPECT_EQ(profile.uid(), profile.uid().toUpper());
    EXPECT_NE(profile.uid(), BraskSessionModel().uid());
    // forwardings exists as an empty list rather than being absent.
    EXPECT_TRUE(profile.hasValue(QStringLiteral("forwardings")));
    EXPECT_TRUE(profile.forwardings().isEmpty());
    ASSERT_EQ(profile.auth_methods().size(), 1);
    EXPECT_EQ(profile.authMethods().first(), BraskAuthMethodModel::sharedPasswordAutheMethod());
    EXPECT_EQ(flags(profile), QStringLiteral("--P"));
    EXPECT_EQ(profile.modelVersion(), 150300);
}

TEST_F(SessionModelTest, AnEmptyNameFallsBackToUserHostAndPortOnce)
{
    BraskSessionModel profile;
    profile.setSsh_user(QStringLiteral("admin"));
    profile.setSsh_host(QStringLiteral("gateway"));
    profile.setSsh_port(2222);
    // While the name is empty it is built from user, host and port. Once read, as here, it is
    // kept, so the later port and host edits leave it as is, and the dictionary stores the same
    // text.
    EXPECT_EQ(profile.name(), QStringLiteral("admin@gateway:2222"));
    profile.setSsh_port(22);
    profile.setSsh_host(QStringLiteral("other"));
    EXPECT_EQ(profile.name(), QStringLiteral("admin@gateway:2222"));
    EXPECT_EQ(profile.dictionaryValue().value(QStringLiteral("name")).toString(), QStringLiteral("admin@gateway:2222"));

    BraskSessionModel named;
    named.setName(QStringLiteral("mine"));
    EXPECT_EQ(named.name(), QStringLiteral("mine"));
    // Setting an empty name brings the fallback back, built from the current empty user and host
    // and the default port: "@:22".
    named.setName(QStringLiteral(""));
    EXPECT_EQ(named.name(), QStringLiteral("@:22"));
}

// A stored dictionary and what must hold after reading it. Keys not listed are not checked, except
// the legacy ones.
struct LegacyRow
{
    const char *name;
    QVariantMap stored;
    QVariantMap expected; // key -> value afterwards; an invalid QVariant means absent
};

TEST_F(SessionModelTest, LegacyKeysAreConvertedInOrder)
{
    const QVariant absent;
    auto twoRules = [] { return QVariant::fromValue(BraskModelList{rule(0, 1, "a", 2), rule(1, 3, "b", 4)}); };
    // For the id, tunnel_id wins over proxy_id, which wins over session_id, which wins over uid.
    // For the name, tunnel_name wins over session_name, which wins over name. enable_compression
    // overrides compression, connect_timeout becomes a qint64 connection_timeout, and forward_port
    // and privatekey_path are dropped with nothing replacing them.
    const std::vector<LegacyRow> rows = {
        {"session_name", {{"session_name", "x"}}, {{"name", "x"}}},
        {"session_id", {{"session_id", "A"}}, {{"uid", "A"}}},
        {"proxy_id", {{"proxy_id", "P"}}, {{"uid", "P"}}},
        {"forward_port dropped", {{"forward_port", 9}}, {}},
        {"privatekey_path dropped", {{"privatekey_path", "/k"}}, {}},
        {"enable_compression", {{"enable_compression", true}, {"compression", false}}, {{"compression", true}}},
        {"tunnel_id", {{"tunnel_id", "T"}}, {{"uid", "T"}}},
        {"tunnel_name", {{"tunnel_name", "y"}}, {{"name", "y"}}},
        {"connect_timeout", {{"connect_timeout", 30}}, {{"connection_timeout", QVariant::fromValue(qint64(30))}}},
        {"tunnel_id over proxy_id over session_id over uid",
            {{"uid", "U"}, {"session_id", "A"}, {"proxy_id", "P"}, {"tunnel_id", "B"}}, {{"uid", "B"}}},
        {"proxy_id over session_id", {{"uid", "U"}, {"session_id", "A"}, {"proxy_id", "P"}}, {{"uid", "P"}}},
        {"session_id over uid", {{"uid", "U"}, {"session_id", "A"}}, {{"uid", "A"}}},
        {"tunnel_name over session_name and name", {{"name", "n"}, {"session_name", "x"}, {"tunnel_name", "y"}},
            {{"name", "y"}}},
        {"session_name over name", {{"name", "n"}, {"session_name", "x"}}, {{"name", "x"}}},
        {"automatic interface cleared", {{"connect_interface", "com.tarvick.network_interface.automatic"}},
            {{"connect_interface", absent}}},
        {"other interface kept", {{"connect_interface", "eth1"}}, {{"connect_interface", "eth1"}}},
        {"unknown key ignored", {{"colour", "red"}, {"ssh_host", "h"}}, {{"ssh_host", "h"}}},
        {"gateway_ports off stays", {{"gateway_ports", false}, {"forwardings", twoRules()}},
            {{"gateway_ports", false}}},
    };
    for (const LegacyRow &row : rows) {
        SCOPED_TRACE(row.name);
        TvStatus error;
        // Every row, including those with unknown keys, must read without an error being set.
        auto profile = BraskSessionModel::initWithDictionary(row.stored, &error);
        ASSERT_TRUE(profile);
        EXPECT_FALSE(error);
        for (auto it = row.expected.constBegin(); it != row.expected.constEnd(); ++it) {
            SCOPED_TRACE(it.key().toStdString());
            const QVariant value = profile->value(it.key());
            EXPECT_EQ(value.isValid(), it.value().isValid());
            if (it.value().isValid())
                EXPECT_EQ(value, it.value());
        }
        // The legacy keys must be gone unless a row names one, as the gateway_ports false row
        // does.
        for (const QString &legacy : LegacyKeys) {
            if (!row.expected.contains(legacy))
                EXPECT_FALSE(profile->hasValue(legacy)) << legacy.toStdString();
        }
    }
}

TEST_F(SessionModelTest, GatewayPortsOnOpensEveryRuleToAllInterfaces)
{
    auto first = rule(0, 1, "a", 2);
    auto second = rule(1, 3, "b", 4);
    second->setBind_address(QStringLiteral("127.0.0.1"));
    auto profile = BraskSessionModel::initWithDictionary(
        {{"gateway_ports", true}, {"forwardings", QVariant::fromValue(BraskModelList{first, second})}});
    ASSERT_TRUE(profile);
    const auto rules = profile->forwardingRules();
    ASSERT_EQ(rules.size(), 2);
    EXPECT_EQ(rules[0]->bind_address(), QStringLiteral("*"));
    EXPECT_EQ(rules[1]->bind_address(), QStringLiteral("*"));
    EXPECT_FALSE(profile->hasValue(QStringLiteral("gateway_ports")));
}

struct AuthMethodLegacyRow
{
    const char *name;
    qint64 legacy;
    std::optional<QStringList> before; // none: the default list
    QStringList after;
};

TEST_F(SessionModelTest, TheLegacySingleMethodReplacesShortListsOnly)
{
    // The legacy number replaces a list of at most one entry (default, empty or single), while a
    // list of two entries stays. 0 maps to password, 1 to publickey, and 2, or any higher number
    // such as 7, to keyboard-interactive.
    const std::vector<AuthMethodLegacyRow> rows = {
        {"default list", 1, std::nullopt, {"publickey"}},
        {"empty list", 1, QStringList{}, {"publickey"}},
        {"one entry", 1, QStringList{"keyboard-interactive"}, {"publickey"}},
        {"two entries stay", 1, QStringList{"password", "keyboard-interactive"}, {"password", "keyboard-interactive"}},
        {"0 is password", 0, QStringList{}, {"password"}},
        {"2 is interactive", 2, QStringList{}, {"keyboard-interactive"}},
        {"7 is interactive", 7, QStringList{}, {"keyboard-interactive"}},
    };
    for (const AuthMethodLegacyRow &row : rows) {
        SCOPED_TRACE(row.name);
        QVariantMap stored{{"auth_method", row.legacy}};
        if (row.before) {
            BraskModelList methods;
            for (const QString &name : *row.before)
                methods.append(BraskAuthMethodModel::methodWithName(name));
            stored.insert(QStringLiteral("auth_methods"), QVariant::fromValue(methods));
        }
        auto profile = BraskSessionModel::initWithDictionary(stored);
        ASSERT_TRUE(profile);
        EXPECT_EQ(methodNames(*profile), row.after);
        EXPECT_FALSE(profile->hasValue(QStringLiteral("auth_method")));
    }
}

TEST_F(SessionModelTest, TheIdentityTest)
{
    auto base = fullProfile();
    // Giving the base a proxy password lets the rows show that the password takes no part in
    // identity.
    base->setProxy_command_password(QStringLiteral("secret"));

    struct Row
    {
        const char *name;
        std::function<std::shared_ptr<BraskSessionModel>()> other;
        bool identical;
    };
    // Identity ignores the uid and the proxy password. It needs the same class, the same values in
    // every other key, equal rules, and methods in the same order. Distinct method objects with
    // equal names still match. An explicit gateway_ports false against an absent one differs, as
    // does a comment present on one side only.
    const std::vector<Row> rows = {
        {"itself", [&] { return base; }, true},
        {"duplicate (new uid)", [&] { return base->duplicate(); }, true},
        {"another class with equal values",
            [&] {
                auto tunnel = std::make_shared<TestTunnel>();
                tunnel->mergeValuesForKeysFromModel(*base);
                return std::static_pointer_cast<BraskSessionModel>(tunnel);
            },
            false},
        {"other password",
            [&] {
                auto other = base->duplicate();
                other->setProxy_command_password(QStringLiteral("different"));
                return other;
            },
            true},
        {"no password",
            [&] {
                auto other = base->duplicate();
                // An invalid QVariant removes the value rather than storing an empty one.
                other->setValue(QStringLiteral("proxy_command_password"), QVariant());
                return other;
            },
            true},
        {"comment on one side only",
            [&] {
                auto other = base->duplicate();
                other->setComment(QString());
                return other;
            },
            false},
        {"other port",
            [&] {
                auto other = base->duplicate();
                other->setSsh_port(22);
                return other;
            },
            false},
        {"a rule differs",
            [&] {
                auto other = base->duplicate();
                other->forwardingRules().first()->setHostport(5433);
                return other;
            },
            false},
        {"methods in another order",
            [&] {
                auto other = base->duplicate();
                other->setAuth_methods({BraskAuthMethodModel::sharedPasswordAutheMethod(),
                    BraskAuthMethodModel::sharedPublickeyAutheMethod()});
                return other;
            },
            false},
        {"equal methods that are other objects",
            [&] {
                auto other = base->duplicate();
                other->setAuth_methods({BraskAuthMethodModel::methodWithName("publickey"),
                    BraskAuthMethodModel::methodWithName("password")});
                return other;
            },
            true},
        {"explicit gateway_ports off on one side",
            [&] {
                auto other = base->duplicate();
                other->setValue(QStringLiteral("gateway_ports"), false);
                return other;
            },
            false},
    };
    // Each row is checked in both directions, so the relation must be symmetric.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto other = row.other();
        EXPECT_EQ(base->isIdentical(other.get()), row.identical);
        EXPECT_EQ(other->isIdentical(base.get()), row.identical);
    }

    // Two defaults with different uids are identical, while a null pointer is not.
    BraskSessionModel noComment, alsoNoComment;
    alsoNoComment.setUid(noComment.uid() + QStringLiteral("x"));
    EXPECT_TRUE(noComment.isIdentical(&alsoNoComment));
    EXPECT_FALSE(noComment.isIdentical(nullptr));
}

TEST_F(SessionModelTest, CopyKeepsClassAndUidCopiesRulesAndSharesMethods)
{
    auto tunnel = std::make_shared<TestTunnel>();
    tunnel->mergeValuesForKeysFromModel(*fullProfile());
    tunnel->setProxy_command_password(QStringLiteral("pw"));

    // copyAs keeps the runtime class, the uid and the proxy password, so the copy is equal and not
    // only identical.
    const auto copied = tunnel->copyAs<BraskSessionModel>();
    ASSERT_TRUE(copied);
    EXPECT_STREQ(copied->metaObject()->className(), "TestTunnel");
    EXPECT_EQ(copied->uid(), tunnel->uid());
    EXPECT_TRUE(copied->isEqual(*tunnel));
    EXPECT_EQ(copied->proxy_command_password(), QStringLiteral("pw"));
    const auto rules = copied->forwardingRules();
    const auto originalRules = tunnel->forwardingRules();
    ASSERT_EQ(rules.size(), 2);
    // The rules are new objects with equal values, so editing a copy's rule leaves the original
    // alone. The methods compare as pointers and so are the same shared objects.
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(rules[i], originalRules[i]);
        EXPECT_TRUE(rules[i]->isEqual(*originalRules[i]));
    }
    EXPECT_EQ(copied->authMethods(), tunnel->authMethods());
    EXPECT_EQ(flags(*copied), QStringLiteral("-KP"));

    // duplicate keeps the class but makes a new uid, which is why it is identical yet not equal.
    const auto duplicated = tunnel->duplicate();
    ASSERT_TRUE(duplicated);
    EXPECT_STREQ(duplicated->metaObject()->className(), "TestTunnel");
    EXPECT_NE(duplicated->uid(), tunnel->uid());
    EXPECT_EQ(duplicated->uid().size(), 36);
    EXPECT_TRUE(duplicated->isIdentical(tunnel.get()));
    EXPECT_FALSE(duplicated->isEqual(*tunnel)); // uid takes part in equality
}

// A starting method list, an edit, and the list and flag code expected afterwards.
struct FlagRow
{
    const char *name;
    QStringList before;
    std::function<void(BraskSessionModel &)> change;
    QStringList after;
    const char *flags;
};

TEST_F(SessionModelTest, MethodFlagsFollowTheListAndEditIt)
{
    // The flags are derived from the list. Turning a method on appends it at the end if it is
    // missing, and turning one off removes every copy. setAuthMethod replaces the whole list with
    // one method, or empties it when given null. Null entries passed to setAuth_methods are
    // dropped.
    const std::vector<FlagRow> rows = {
        {"no method", {"password"}, [](auto &p) { p.setAuthMethod(nullptr); }, {}, "---"},
        {"one method", {"password"},
            [](auto &p) { p.setAuthMethod(BraskAuthMethodModel::sharedPublickeyAutheMethod()); }, {"publickey"}, "-K-"},
        {"password off", {"password", "publickey"}, [](auto &p) { p.setPasswordAllowed(false); }, {"publickey"}, "-K-"},
        {"interactive on appends", {"publickey"}, [](auto &p) { p.setInteractiveAllowed(true); },
            {"publickey", "keyboard-interactive"}, "IK-"},
        {"on again adds nothing", {"publickey", "password"}, [](auto &p) { p.setPublicKeyAllowed(true); },
            {"publickey", "password"}, "-KP"},
        {"off removes every copy", {"password", "publickey", "password"}, [](auto &p) { p.setPasswordAllowed(false); },
            {"publickey"}, "-K-"},
        {"off when absent", {"publickey"}, [](auto &p) { p.setInteractiveAllowed(false); }, {"publickey"}, "-K-"},
        {"null element dropped", {},
            [](auto &p) {
                p.setAuth_methods({nullptr, BraskAuthMethodModel::sharedPasswordAutheMethod()});
            },
            {"password"}, "--P"},
    };
    for (const FlagRow &row : rows) {
        SCOPED_TRACE(row.name);
        BraskSessionModel profile;
        BraskModelList before;
        for (const QString &name : row.before)
            before.append(BraskAuthMethodModel::methodWithName(name));
        profile.setAuth_methods(before);
        row.change(profile);
        EXPECT_EQ(methodNames(profile), row.after);
        EXPECT_EQ(flags(profile), QString::fromLatin1(row.flags));
        // authMethod is the list's first entry, or none when the list is empty.
        EXPECT_EQ(profile.authMethod() ? profile.authMethod()->method_name() : QString(), row.after.value(0));
    }
}

TEST_F(SessionModelTest, MethodChangesAreAnnounced)
{
    BraskSessionModel profile;
    QStringList seen;
    QObject::connect(&profile, &BraskSessionModel::auth_methodsChanged, [&] { seen << "auth_methods"; });
    QObject::connect(&profile, &BraskSessionModel::authMethodChanged, [&] { seen << "authMethod"; });
    QObject::connect(&profile, &BraskSessionModel::publicKeyAllowedChanged, [&] { seen << "publicKeyAllowed"; });
    QObject::connect(&profile, &BraskSessionModel::passwordAllowedChanged, [&] { seen << "passwordAllowed"; });
    // Appending publickey keeps password first, so authMethod is not announced. Removing password
    // then moves publickey to the front, so authMethod is announced as well.
    profile.setPublicKeyAllowed(true); // [password, publickey]
    EXPECT_EQ(seen, (QStringList{"auth_methods", "publicKeyAllowed"}));
    seen.clear();
    profile.setPasswordAllowed(false); // [publickey]
    EXPECT_EQ(seen, (QStringList{"auth_methods", "authMethod", "passwordAllowed"}));
}

TEST_F(SessionModelTest, HostAddressIsCheckedOnlyWithoutAProxy)
{
    // The address is checked only when check_host_ip is on and no proxy command is used; a proxy
    // turns the check off.
    const struct
    {
        bool checkHostIP, proxy, expected;
    } rows[] = {{true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};
    for (const auto &row : rows) {
        BraskSessionModel profile;
        profile.setCheck_host_ip(row.checkHostIP);
        profile.setProxy_command(row.proxy);
        EXPECT_EQ(profile.shouldCheckHostIP(), row.expected) << row.checkHostIP << row.proxy;
    }
}

TEST_F(SessionModelTest, ConstantListsAndProxyTypeNames)
{
    // proxyCommandTypeName names stored types 0 to 3 and gives Unknown for anything else,
    // including -1 and 4.
    EXPECT_EQ(BraskSessionModel::proxyCommandTypes(), (QStringList{"SOCKS5", "SOCKS4", "HTTPS", "SOCKS4A"}));
    const QStringList names = {"Unknown", "SOCKS5", "SOCKS4", "HTTPS", "SOCKS4A", "Unknown", "Unknown"};
    for (qint64 type = -1; type <= 5; ++type)
        EXPECT_EQ(BraskSessionModel::proxyCommandTypeName(type), names.at(type + 1)) << type;
    // The candidates are the three shared method instances, interactive first, compared as
    // pointers.
    const auto candidates = BraskSessionModel::authMethodCandidates();
    ASSERT_EQ(candidates.size(), 3);
    EXPECT_EQ(candidates[0], BraskAuthMethodModel::sharedInteractiveAutheMethod());
    EXPECT_EQ(candidates[1], BraskAuthMethodModel::sharedPublickeyAutheMethod());
    EXPECT_EQ(candidates[2], BraskAuthMethodModel::sharedPasswordAutheMethod());
}

TEST_F(SessionModelTest, ArchiveRoundTripKeepsTheTunnelButNotItsProxyPassword)
{
    auto tunnel = std::make_shared<TestTunnel>();
    tunnel->mergeValuesForKeysFromModel(*fullProfile());
    tunnel->setProxy_command_password(QStringLiteral("pr0xy-pw"));
    // An explicit false here and a deliberately absent check_host_ip below must both survive the
    // archive rather than turn back into defaults.
    tunnel->setValue(QStringLiteral("gateway_ports"), false);
    tunnel->setValue(QStringLiteral("check_host_ip"), QVariant()); // absent, although the default is on

    // The archive must hold neither the password nor its key name.
    const QByteArray data = BraskModelArchiver::archivedDataWithModels({tunnel});
    EXPECT_FALSE(data.contains("pr0xy-pw"));
    EXPECT_FALSE(data.contains("proxy_command_password"));
    const BraskUnarchivedModels decoded
        = BraskModelArchiver::unarchiveModels(data, &BraskSessionModel::staticMetaObject);
    EXPECT_FALSE(decoded.isDamaged()) << decoded.problems.join('\n').toStdString();
    ASSERT_EQ(decoded.models.size(), 1);
    auto back = std::dynamic_pointer_cast<TestTunnel>(decoded.models.first());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->hasValue(QStringLiteral("proxy_command_password")));
    EXPECT_FALSE(back->hasValue(QStringLiteral("check_host_ip")));
    // The password is cleared on the original before comparing, since equality includes it and the
    // archive dropped it.
    tunnel->setValue(QStringLiteral("proxy_command_password"), QVariant());
    EXPECT_TRUE(back->isEqual(*tunnel));
    EXPECT_EQ(back->uid(), tunnel->uid());
    EXPECT_EQ(flags(*back), QStringLiteral("-KP"));
}

TEST_F(SessionModelTest, OldArchivesWithAliasesLegacyKeysAndAPasswordStillRead)
{
    // An old archive with an alias class name, legacy id and name keys, a port of the wrong kind,
    // a stored proxy password, a display-form method name, an unknown method, and the class name
    // BraskAuthMethod, which must read as BraskAuthMethodModel.
    const QByteArray data = R"([{"$class":"TsTestTunnel","session_id":"OLD-ID","tunnel_name":"legacy",
        "ssh_host":"h","ssh_port":"not a number","proxy_command_password":"kept",
        "auth_methods":[{"$class":"BraskAuthMethod","method_name":"Public Key"},{"$class":"BraskAuthMethod","method_name":"gssapi"}],
        "forwardings":[{"$class":"BraskForwardingModel","type":1,"port":0,"host":"x","hostport":22}]}])";
    const BraskUnarchivedModels decoded
        = BraskModelArchiver::unarchiveModels(data, &BraskSessionModel::staticMetaObject);
    ASSERT_EQ(decoded.models.size(), 1);
    // The port of the wrong kind and the unknown method are reported; the rest of the tunnel stands.
    EXPECT_EQ(decoded.problems.size(), 2) << decoded.problems.join('\n').toStdString();
    auto tunnel = std::dynamic_pointer_cast<TestTunnel>(decoded.models.first());
    ASSERT_TRUE(tunnel);
    EXPECT_EQ(tunnel->uid(), QStringLiteral("OLD-ID"));
    EXPECT_EQ(tunnel->name(), QStringLiteral("legacy"));
    // The unreadable port falls back to 22, and the password from old data is still read in.
    EXPECT_EQ(tunnel->ssh_port(), 22);
    EXPECT_EQ(tunnel->proxy_command_password(), QStringLiteral("kept"));
    ASSERT_EQ(tunnel->authMethods().size(), 1);
    EXPECT_STREQ(tunnel->authMethods().first()->metaObject()->className(), "BraskAuthMethodModel");
    EXPECT_EQ(tunnel->authMethods().first()->method_name(), QStringLiteral("publickey"));
    EXPECT_EQ(flags(*tunnel), QStringLiteral("-K-"));
    ASSERT_EQ(tunnel->forwardingRules().size(), 1);
    // The stored type 1 reads as a remote rule.
    EXPECT_EQ(tunnel->forwardingRules().first()->typeName(), QStringLiteral("Remote"));
}

TEST_F(SessionModelTest, AStoredRetryBudgetOutOfRangeIsLeftOutAndReported)
{
    struct Row
    {
        const char *stored;
        qint64 read;
        bool reported;
    };
    // connection_attempts must lie between 0 and 2147483647. A value outside that range keeps the
    // default 999 and adds one problem naming the key and "out of range", while
    // connection_timeout, which follows it, still reads as 9.
    const Row rows[] = {
        {"9223372036854775807", 999, true},
        {"2147483648", 999, true},
        {"-1", 999, true},
        {"2147483647", 2147483647, false},
        {"0", 0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.stored);
        const QByteArray data = QByteArray(R"([{"$class":"TsTestTunnel","ssh_host":"h","connection_attempts":)")
            + row.stored + R"(,"connection_timeout":9}])";
        const BraskUnarchivedModels decoded
            = BraskModelArchiver::unarchiveModels(data, &BraskSessionModel::staticMetaObject);
        // The tunnel stands; only the number it cannot use falls back to the default.
        ASSERT_EQ(decoded.models.size(), 1);
        auto tunnel = std::dynamic_pointer_cast<TestTunnel>(decoded.models.first());
        ASSERT_TRUE(tunnel);
        EXPECT_EQ(tunnel->connection_attempts(), row.read);
        EXPECT_EQ(tunnel->connection_timeout(), 9);
        EXPECT_EQ(decoded.isDamaged(), row.reported);
        if (row.reported) {
            ASSERT_EQ(decoded.problems.size(), 1);
            EXPECT_TRUE(decoded.problems.first().contains("\"connection_attempts\""))
                << decoded.problems.first().toStdString();
            EXPECT_TRUE(decoded.problems.first().contains("out of range")) << decoded.problems.first().toStdString();
        }
    }
}

TEST_F(SessionModelTest, TheProxyPasswordGoesToItsStoreAndComesBack)
{
    // records, writes and locked are read and set directly by the steps below.
    MemoryPasswordStore store;
    BraskSessionModel profile;
    profile.setProxy_command_password(QStringLiteral("pw1"));
    BraskProxyPasswordRecord record; // a new tunnel: nothing known of its record
    // Returns false when nothing failed. The password is written under the profile's uid, and the
    // record becomes known and holds the stored value.
    EXPECT_FALSE(profile.storeProxyPassword(store, record));
    EXPECT_EQ(store.records.value(profile.uid()), QStringLiteral("pw1"));
    EXPECT_EQ(record, (BraskProxyPasswordRecord{true, QStringLiteral("pw1")}));
    // Unchanged: nothing is written.
    EXPECT_FALSE(profile.storeProxyPassword(store, record));
    EXPECT_EQ(store.writes, 1);

    // A profile with the same uid and no password of its own loads it from the store and takes it
    // as its value.
    auto loaded = BraskSessionModel::initWithDictionary({{"uid", profile.uid()}});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->loadProxyPassword(store), (BraskProxyPasswordRecord{true, QStringLiteral("pw1")}));
    EXPECT_EQ(loaded->proxy_command_password(), QStringLiteral("pw1"));

    // A password read from older stored data wins over the record and replaces it at the next store.
    auto older = BraskSessionModel::initWithDictionary({{"uid", profile.uid()}, {"proxy_command_password", "pw0"}});
    // A password already on the profile wins over the stored one, so the record is left unknown
    // and the next store overwrites it.
    BraskProxyPasswordRecord olderRecord = older->loadProxyPassword(store);
    EXPECT_FALSE(olderRecord.known);
    EXPECT_EQ(older->proxy_command_password(), QStringLiteral("pw0"));
    older->storeProxyPassword(store, olderRecord);
    EXPECT_EQ(store.records.value(profile.uid()), QStringLiteral("pw0"));

    // Cleared by the user: the record known to hold a password goes.
    older->setValue(QStringLiteral("proxy_command_password"), QVariant());
    // The password is now absent and the record is known to hold one, so the store removes it and
    // the record becomes known with no password.
    older->storeProxyPassword(store, olderRecord);
    EXPECT_FALSE(store.records.contains(profile.uid()));
    EXPECT_EQ(olderRecord, (BraskProxyPasswordRecord{true, std::nullopt}));
    // A uid missing from the store loads as known with no password, and no value is set.
    BraskSessionModel none;
    EXPECT_EQ(none.loadProxyPassword(store), (BraskProxyPasswordRecord{true, std::nullopt}));
    EXPECT_FALSE(none.hasValue(QStringLiteral("proxy_command_password")));
}

TEST_F(SessionModelTest, ARecordThatCouldNotBeReadIsNeverRemoved)
{
    MemoryPasswordStore store;
    BraskSessionModel profile;
    store.records.insert(profile.uid(), QStringLiteral("kept"));

    // A locked store cannot be read, so the record stays unknown and no password is set.
    store.locked = true;
    BraskProxyPasswordRecord record = profile.loadProxyPassword(store);
    EXPECT_FALSE(record.known);
    EXPECT_FALSE(profile.hasValue(QStringLiteral("proxy_command_password")));

    // Unlocked later: storing a tunnel that holds no password leaves the record alone.
    store.locked = false;
    const int writes = store.writes;
    // An unknown record and no password mean neither a write nor a removal, so the stored "kept"
    // survives.
    EXPECT_FALSE(profile.storeProxyPassword(store, record));
    EXPECT_EQ(store.writes, writes);
    EXPECT_EQ(store.records.value(profile.uid()), QStringLiteral("kept"));
    EXPECT_FALSE(record.known);

    // A failed write leaves the record unknown, so the next store tries again.
    profile.setProxy_command_password(QStringLiteral("new"));
    store.locked = true;
    // The write fails while locked: the call returns true and the record stays unknown. Once
    // unlocked, the same call writes "new".
    EXPECT_TRUE(profile.storeProxyPassword(store, record));
    EXPECT_FALSE(record.known);
    store.locked = false;
    EXPECT_FALSE(profile.storeProxyPassword(store, record));
    EXPECT_EQ(store.records.value(profile.uid()), QStringLiteral("new"));
}

} // namespace

#include "test_session_model.moc"
