/*
 * Checks how BraskJSONAdapter maps session profiles, forwarding rules and rule models to and from
 * JSON. It covers what a profile writes, how translated keys and auth methods read and write, how
 * legacy keys become current ones, and which malformed values refuse a whole object with an error
 * naming the key. The fixture registers the model classes before each test so the adapter can
 * build them. Its helpers turn a failed adapter result into a test failure carrying the error
 * description, then hand back null or an empty object so the test can go on. Round trips go from
 * model to JSON text and back, and are compared with isIdentical because the profile that is read
 * back gets a fresh uid.
 */
#include "session/BraskJSONAdapter.h"
#include "session/BraskRuleModel.h"
#include "session/BraskSessionModel.h"
#include "session/BraskSessionModelClasses.h"

#include <QJsonDocument>
#include <QSet>

#include <gtest/gtest.h>

namespace {

class SessionJSONTest : public testing::Test
{
protected:
    // Runs before every test so the adapter can build the session, forwarding and rule classes,
    // including modelsOfClass, which looks a class up by its name string.
    void SetUp() override { registerSessionModelClasses(); }

    // A syntax error fails the current test and prints the literal. A broken or non-object
    // document gives an empty object, which then reads as a profile with no keys.
    static QJsonObject object(const char *json)
    {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
        return document.object();
    }

    // Returns the profile, or null on failure after printing the adapter's description. Callers
    // follow with ASSERT_TRUE so they stop before dereferencing null.
    static std::shared_ptr<BraskSessionModel> read(const QJsonObject &json)
    {
        TvResult<std::shared_ptr<BraskSessionModel>> profile = BraskJSONAdapter::modelOfClass<BraskSessionModel>(json);
        EXPECT_TRUE(profile) << (profile ? std::string() : profile.error().description.toStdString());
        return profile ? *profile : nullptr;
    }

    // A refused export fails the test with its description and returns an empty object. Any
    // comparison that follows then fails rather than crashes.
    static QJsonObject write(const BraskModel &model)
    {
        TvResult<QJsonObject> json = BraskJSONAdapter::JSONDictionaryFromModel(model);
        EXPECT_TRUE(json) << (json ? std::string() : json.error().description.toStdString());
        return json ? *json : QJsonObject();
    }

    // Keeps list order, so comparisons check order as well as content.
    static QStringList methodNames(const BraskSessionModel &profile)
    {
        QStringList names;
        for (const auto &method : profile.authMethods())
            names << method->method_name();
        return names;
    }
};

TEST_F(SessionJSONTest, ANewProfileExportsExactlyItsSetValues)
{
    BraskSessionModel profile;
    profile.setSsh_host(QStringLiteral("gateway.example"));
    profile.setSsh_user(QStringLiteral("admin"));
    // Set on purpose: the expected object below has no proxy_command_password, so the writer must
    // leave it out.
    profile.setProxy_command_password(QStringLiteral("never-written"));
    auto rule = std::make_shared<BraskForwardingModel>();
    rule->setPort(8080);
    rule->setHost(QStringLiteral("db"));
    rule->setHostport(5432);
    profile.setForwardings({rule});

    // Besides the three values set, the defaults are written. The name is derived as
    // user@host:port with the default port 22. Password is the only method, and the stored address
    // family 2 is written as "any". The rule was given no type or enabled flag, yet it writes as
    // "local" and enabled.
    const QJsonObject expected = object(R"({
        "name": "admin@gateway.example:22",
        "ssh_host": "gateway.example",
        "ssh_user": "admin",
        "ssh_port": 22,
        "auth_methods": ["password"],
        "check_host_ip": true,
        "compression": false,
        "strict_hostkey_checking": true,
        "address_familly": "any",
        "connection_attempts": 999,
        "connection_timeout": 15,
        "server_alive_count_max": 3,
        "forwardings": [{"type": "local", "enabled": true, "port": 8080, "host": "db", "hostport": 5432}]
    })");
    EXPECT_EQ(write(profile), expected) << QJsonDocument(write(profile)).toJson().toStdString();

    // Even with nothing set, forwardings is written as an empty array rather than left out, and
    // uid is never written.
    BraskSessionModel bare;
    const QJsonObject written = write(bare);
    EXPECT_TRUE(written.value(QStringLiteral("forwardings")).isArray());
    EXPECT_TRUE(written.value(QStringLiteral("forwardings")).toArray().isEmpty());
    EXPECT_FALSE(written.contains(QStringLiteral("uid")));
}

TEST_F(SessionJSONTest, TheKeyMapIsEveryKeyButUid)
{
    BraskSessionModel profile;
    // A profile has 39 property keys (see the model tests), and 38 are mapped here: all but uid.
    const QStringList keys = profile.JSONKeyPathsByPropertyKey().keys();
    EXPECT_EQ(keys.size(), 38);
    EXPECT_FALSE(keys.contains(QStringLiteral("uid")));
    EXPECT_TRUE(keys.contains(QStringLiteral("proxy_command_password"))); // read, never written
    BraskRuleModel rule;
    // A rule model exchanges only these three keys. Its server_uid, for instance, is not mapped.
    EXPECT_EQ(rule.JSONKeyPathsByPropertyKey().keys(), (QStringList{"address", "enabled", "subdomains"}));
}

// A translated key, its JSON string, and the integer the model stores for it.
struct TranslationRow
{
    const char *key;
    QString json;
    qint64 model;
};

TEST_F(SessionJSONTest, TranslatedKeysReadAndWriteTheirTables)
{
    // Both tables map by position: proxy types 0 to 4, and address families 0 to 2. Each row is
    // read from a one-key object and then written back, so both directions are checked for every
    // row.
    const std::vector<TranslationRow> rows = {
        {"proxy_command_type", "socks5", 0},
        {"proxy_command_type", "socks4", 1},
        {"proxy_command_type", "http", 2},
        {"proxy_command_type", "socks4a", 3},
        {"proxy_command_type", "https", 4},
        {"address_familly", "ipv4", 0},
        {"address_familly", "ipv6", 1},
        {"address_familly", "any", 2},
    };
    for (const TranslationRow &row : rows) {
        SCOPED_TRACE(std::string(row.key) + " " + row.json.toStdString());
        const QString key = QString::fromLatin1(row.key);
        // The other keys keep their defaults; only the translated key is compared.
        auto profile = read(QJsonObject{{key, row.json}});
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->integerValue(key), row.model);
        EXPECT_EQ(write(*profile).value(key).toString(), row.json);
    }

    // "Any other value" of the address family means either family, which JSON calls "any".
    BraskSessionModel profile;
    // 9 lies outside 0..2, yet it must still be written with the same name as the stored 2.
    profile.setAddress_familly(9);
    EXPECT_EQ(write(profile).value(QStringLiteral("address_familly")).toString(), QStringLiteral("any"));

    // A proxy type without a JSON name does not export silently as something else.
    profile.setProxy_command_type(7);
    // 7 lies past the last table entry, 4. The whole export fails rather than dropping the key,
    // and the description quotes the key name.
    const TvResult<QJsonObject> refused = BraskJSONAdapter::JSONDictionaryFromModel(profile);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().description.contains(QStringLiteral("\"proxy_command_type\"")));

    // Rule types have a table of their own. Each name is read into an otherwise empty rule and
    // written back.
    const std::vector<std::pair<QString, qint64>> ruleTypes = {{"local", 0}, {"remote", 1}, {"dynamic", 2}};
    for (const auto &[name, type] : ruleTypes) {
        auto rule = BraskJSONAdapter::modelOfClass<BraskForwardingModel>(QJsonObject{{"type", name}});
        ASSERT_TRUE(rule);
        EXPECT_EQ((*rule)->type(), type);
        EXPECT_EQ(write(**rule).value(QStringLiteral("type")).toString(), name);
    }
}

TEST_F(SessionJSONTest, MethodsAreReadInEveryFormAndWrittenCanonically)
{
    // "Public Key" is accepted as a display form of publickey. Null and "gssapi" are dropped, and
    // the order of the rest is kept. In this array an unknown name is skipped, whereas the single
    // auth_method key refuses "gssapi" outright (see the malformed rows).
    auto profile = read(object(R"({"auth_methods": ["Public Key", null, "gssapi", "password"]})"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(methodNames(*profile), (QStringList{"publickey", "password"}));
    EXPECT_TRUE(profile->isPublicKeyAllowed());
    EXPECT_TRUE(profile->isPasswordAllowed());
    EXPECT_EQ(write(*profile).value(QStringLiteral("auth_methods")).toArray(), (QJsonArray{"publickey", "password"}));

    // The single legacy key becomes a one-entry list and is not written back.
    auto legacy = read(object(R"({"auth_method": "publickey"})"));
    ASSERT_TRUE(legacy);
    EXPECT_EQ(methodNames(*legacy), QStringList{"publickey"});
    EXPECT_FALSE(write(*legacy).contains(QStringLiteral("auth_method")));
}

TEST_F(SessionJSONTest, LegacyObjectsBecomeCurrentProfiles)
{
    // tunnel_id becomes the uid, which wins over the file's own uid. session_name becomes the name
    // and connect_timeout becomes connection_timeout. gateway_ports true is applied to the rule as
    // bind address "*" and then dropped. colour is unknown and ignored.
    auto profile = read(object(R"({"session_name": "old", "tunnel_id": "T-1", "connect_timeout": 40,
        "gateway_ports": true, "forwardings": [{"type": "remote", "port": 0, "host": "h", "hostport": 80}],
        "uid": "IGNORED", "colour": "blue"})"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->name(), QStringLiteral("old"));
    EXPECT_EQ(profile->uid(), QStringLiteral("T-1"));
    EXPECT_EQ(profile->connection_timeout(), 40);
    ASSERT_EQ(profile->forwardingRules().size(), 1);
    EXPECT_EQ(profile->forwardingRules().first()->bind_address(), QStringLiteral("*"));
    const QJsonObject written = write(*profile);
    // None of the legacy, unknown or uid keys comes back out on write.
    for (const char *legacy : {"session_name", "tunnel_id", "connect_timeout", "gateway_ports", "colour", "uid"})
        EXPECT_FALSE(written.contains(QString::fromLatin1(legacy))) << legacy;

    // Without a legacy id, a uid from the file is not taken; the profile keeps the 36-character
    // uid it was made with.
    auto fresh = read(object(R"({"uid": "FROM-FILE", "ssh_host": "h"})"));
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->uid(), QStringLiteral("FROM-FILE"));
    EXPECT_EQ(fresh->uid().size(), 36);

    // gateway_ports false, unlike true, stays a stored value and is written back explicitly.
    auto gatewayOff = read(object(R"({"gateway_ports": false})"));
    ASSERT_TRUE(gatewayOff);
    EXPECT_EQ(write(*gatewayOff).value(QStringLiteral("gateway_ports")), QJsonValue(false));
}

TEST_F(SessionJSONTest, ExportAndReadBackIsIdentical)
{
    BraskSessionModel profile;
    profile.setName(QStringLiteral("full"));
    profile.setSsh_host(QStringLiteral("gw"));
    profile.setSsh_user(QStringLiteral("u"));
    profile.setSsh_port(2200);
    profile.setAuth_methods(
        {BraskAuthMethodModel::sharedInteractiveAutheMethod(), BraskAuthMethodModel::sharedPublickeyAutheMethod()});
    profile.setPrivate_key(QStringLiteral("abc"));
    profile.setAuto_connect(true);
    // The newline and quotes exercise string escaping through the text form.
    profile.setComment(QStringLiteral("line one\nline \"two\""));
    profile.setProxy_command(true);
    profile.setProxy_command_type(3);
    profile.setProxy_command_host(QStringLiteral("p"));
    profile.setProxy_command_port(1080);
    profile.setProxy_command_auth(true);
    profile.setProxy_command_username(QStringLiteral("pu"));
    profile.setProxy_command_password(QStringLiteral("not exported"));
    profile.setCheck_host_ip(false);
    profile.setCompression(true);
    profile.setStrict_hostkey_checking(false);
    profile.setAddress_familly(1);
    profile.setConnect_interface(QStringLiteral("wlan0"));
    profile.setConnection_attempts(5);
    profile.setConnection_timeout(30);
    profile.setServer_alive_count_max(6);
    profile.setCiphers(QStringLiteral("aes128-ctr"));
    profile.setHostkey_algorithms(QStringLiteral("ssh-ed25519"));
    profile.setKey_exchange_algorithms(QStringLiteral("curve25519-sha256"));
    // An explicit gateway_ports false is a stored value that exports, so the round trip covers it
    // too.
    profile.setValue(QStringLiteral("gateway_ports"), false);
    BraskModelList rules;
    // One rule per type. The remote rule has port 0 and is disabled, and the dynamic rule has no
    // host or hostport, so edge values, missing keys and a false enabled all go through the round
    // trip.
    for (qint64 type : {0, 1, 2}) {
        auto rule = std::make_shared<BraskForwardingModel>();
        rule->setType(type);
        rule->setBind_address(QStringLiteral("127.0.0.1"));
        rule->setPort(type == 1 ? 0 : 9000 + type);
        if (type != 2) {
            rule->setHost(QStringLiteral("dest"));
            rule->setHostport(443);
        }
        rule->setEnabled(type != 1);
        rules.append(rule);
    }
    profile.setForwardings(rules);

    const QJsonObject written = write(profile);
    EXPECT_FALSE(written.contains(QStringLiteral("proxy_command_password")));
    // Wrapping the object in an array and producing text means the read-back goes through real
    // parsing, not only the in-memory object.
    const QByteArray text = QJsonDocument(QJsonArray{written}).toJson();
    EXPECT_FALSE(text.contains("not exported"));

    auto back = read(QJsonDocument::fromJson(text).array().first().toObject());
    ASSERT_TRUE(back);
    // Checked both ways. Identity ignores the uid, which differs after reading, and the proxy
    // password, which the read profile lacks.
    EXPECT_TRUE(back->isIdentical(&profile));
    EXPECT_TRUE(profile.isIdentical(back.get()));
    EXPECT_NE(back->uid(), profile.uid());
    EXPECT_FALSE(back->hasValue(QStringLiteral("proxy_command_password")));
}

TEST_F(SessionJSONTest, NullValuesAreLeftOut)
{
    BraskSessionModel profile;
    // A null QString counts as no value, so no comment key is written.
    profile.setComment(QString());
    EXPECT_FALSE(write(profile).contains(QStringLiteral("comment")));
    // A JSON null leaves the key unset. ssh_port therefore falls back to 22 instead of being
    // refused as the wrong kind.
    auto read_ = read(object(R"({"comment": null, "ssh_port": null})"));
    ASSERT_TRUE(read_);
    EXPECT_FALSE(read_->hasValue(QStringLiteral("comment")));
    EXPECT_EQ(read_->ssh_port(), 22);
}

// One object that must be refused, the error code it must give, and the texts its description must
// contain.
struct MalformedRow
{
    const char *json;
    int code;
    QStringList mentions; // texts the error must contain (the key, and where it is)
};

TEST_F(SessionJSONTest, MalformedValuesMakeTheObjectUnusableWithAMessage)
{
    // The rows cover wrong kinds: a string or fraction where an integer is expected, and a number
    // for a string or translated key. They cover ranges: ports 1 to 65535, a remote rule's port
    // which may be 0, and the 32-bit signed limits of timeout and attempts. They also cover
    // unknown names and errors inside arrays, which name the item counting from 1, so [5] is item
    // 1. The legacy connect_timeout is reported under its current name.
    const std::vector<MalformedRow> rows = {
        {R"({"ssh_port": "22"})", BraskJSONErrorWrongKind, {"\"ssh_port\""}},
        {R"({"ssh_port": 22.5})", BraskJSONErrorWrongKind, {"\"ssh_port\""}},
        {R"({"ssh_port": 0})", BraskJSONErrorOutOfRange, {"\"ssh_port\"", "65535"}},
        {R"({"ssh_port": 65536})", BraskJSONErrorOutOfRange, {"\"ssh_port\""}},
        {R"({"proxy_command_port": -1})", BraskJSONErrorOutOfRange, {"\"proxy_command_port\""}},
        {R"({"connection_timeout": 10000000000})", BraskJSONErrorOutOfRange,
            {"\"connection_timeout\"", "2147483647", "10000000000"}},
        {R"({"connect_timeout": 9223372036854775807})", BraskJSONErrorOutOfRange, {"\"connection_timeout\""}},
        {R"({"connection_timeout": -1})", BraskJSONErrorOutOfRange, {"\"connection_timeout\""}},
        {R"({"server_alive_count_max": 4294967299})", BraskJSONErrorOutOfRange, {"\"server_alive_count_max\""}},
        {R"({"server_alive_count_max": -3})", BraskJSONErrorOutOfRange, {"\"server_alive_count_max\""}},
        {R"({"connection_attempts": 9223372036854775807})", BraskJSONErrorOutOfRange,
            {"\"connection_attempts\"", "2147483647", "9223372036854775807"}},
        {R"({"connection_attempts": 2147483648})", BraskJSONErrorOutOfRange, {"\"connection_attempts\""}},
        {R"({"connection_attempts": -1})", BraskJSONErrorOutOfRange, {"\"connection_attempts\""}},
        {R"({"name": 5})", BraskJSONErrorWrongKind, {"\"name\""}},
        {R"({"compression": "yes"})", BraskJSONErrorWrongKind, {"\"compression\""}},
        {R"({"proxy_command_type": "ftp"})", BraskJSONErrorUnknownValue, {"\"proxy_command_type\"", "ftp"}},
        {R"({"proxy_command_type": 2})", BraskJSONErrorWrongKind, {"\"proxy_command_type\""}},
        {R"({"address_familly": "ipv5"})", BraskJSONErrorUnknownValue, {"\"address_familly\""}},
        {R"({"auth_method": "gssapi"})", BraskJSONErrorUnknownValue, {"\"auth_method\""}},
        {R"({"auth_methods": "password"})", BraskJSONErrorWrongKind, {"\"auth_methods\""}},
        {R"({"auth_methods": ["password", 1]})", BraskJSONErrorWrongKind, {"\"auth_methods\"", "item 2"}},
        {R"({"forwardings": {"type": "local"}})", BraskJSONErrorWrongKind, {"\"forwardings\""}},
        {R"({"forwardings": [5]})", BraskJSONErrorWrongKind, {"\"forwardings\"", "item 1"}},
        {R"({"forwardings": [{"type": "local", "port": 1, "hostport": 1}, {"type": "ftp"}]})",
            BraskJSONErrorUnknownValue, {"\"forwardings\"", "item 2", "\"type\"", "ftp"}},
        {R"({"forwardings": [{"type": "local", "port": "80"}]})", BraskJSONErrorWrongKind, {"\"port\""}},
        {R"({"forwardings": [{"type": "local", "port": 0}]})", BraskJSONErrorOutOfRange, {"\"port\""}},
        {R"({"forwardings": [{"type": "dynamic", "port": 0}]})", BraskJSONErrorOutOfRange, {"\"port\""}},
        {R"({"forwardings": [{"type": "remote", "port": 70000}]})", BraskJSONErrorOutOfRange, {"\"port\""}},
        {R"({"forwardings": [{"type": "local", "port": 80, "hostport": 0}]})", BraskJSONErrorOutOfRange,
            {"\"hostport\""}},
        {R"({"forwardings": [{"type": "local", "port": 80, "enabled": "on"}]})", BraskJSONErrorWrongKind,
            {"\"enabled\""}},
    };
    for (const MalformedRow &row : rows) {
        SCOPED_TRACE(row.json);
        // Every failure must carry the adapter's error domain and the expected code. Mentions are
        // checked one at a time, so a missing one is reported by name.
        const TvResult<std::shared_ptr<BraskSessionModel>> profile
            = BraskJSONAdapter::modelOfClass<BraskSessionModel>(object(row.json));
        ASSERT_FALSE(profile);
        EXPECT_EQ(profile.error().domain, BraskJSONErrorDomain);
        EXPECT_EQ(profile.error().code, row.code) << profile.error().description.toStdString();
        for (const QString &mention : row.mentions)
            EXPECT_TRUE(profile.error().description.contains(mention))
                << profile.error().description.toStdString() << " lacks " << mention.toStdString();
    }
}

TEST_F(SessionJSONTest, ValuesAtTheEdgeOfTheirRangesAreAccepted)
{
    // Each bound sits just inside its range: 65535 and 1 for ports, 2147483647 for timeout and
    // attempts, 0 for the alive count, and 0 for a remote rule's port. A dynamic rule's hostport 0
    // is accepted here, although a local rule's hostport 0 is refused. compression 1 reads as
    // true.
    auto profile = read(object(R"({"ssh_port": 65535, "proxy_command_port": 1, "compression": 1,
        "connection_timeout": 2147483647, "server_alive_count_max": 0, "connection_attempts": 2147483647,
        "forwardings": [{"type": "remote", "port": 0, "host": "h", "hostport": 1},
                        {"type": "dynamic", "port": 1080, "hostport": 0}]})"));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->ssh_port(), 65535);
    EXPECT_EQ(profile->connection_timeout(), 2147483647);
    EXPECT_EQ(profile->server_alive_count_max(), 0);
    EXPECT_EQ(profile->connection_attempts(), 2147483647);
    EXPECT_TRUE(profile->compression());
    ASSERT_EQ(profile->forwardingRules().size(), 2);
    EXPECT_EQ(profile->forwardingRules().at(0)->port(), 0);
    // A port of 0 is stored as a value, not treated as absent.
    EXPECT_TRUE(profile->forwardingRules().at(0)->hasValue(QStringLiteral("port")));
}

TEST_F(SessionJSONTest, AnArrayReadsElementByElement)
{
    // The elements are valid, wrong kind, not an object, and valid. Each gets its own result in
    // input order, so one bad element spoils neither its neighbours nor the indexes.
    const QJsonArray array
        = QJsonDocument::fromJson(R"([{"ssh_host": "a"}, {"ssh_port": "x"}, 7, {"ssh_host": "c"}])").array();
    const QList<TvResult<BraskModelPtr>> results
        = BraskJSONAdapter::modelsOfClass(QStringLiteral("BraskSessionModel"), array);
    ASSERT_EQ(results.size(), 4);
    EXPECT_TRUE(results[0]);
    EXPECT_FALSE(results[1]);
    EXPECT_FALSE(results[2]);
    ASSERT_TRUE(results[3]);
    EXPECT_EQ((*results[3])->textValue(QStringLiteral("ssh_host")), QStringLiteral("c"));
    // Built from a class name string, the element is still a real BraskSessionModel.
    EXPECT_STREQ((*results[0])->metaObject()->className(), "BraskSessionModel");

    // A class name that was never registered gives a failed result rather than a model.
    EXPECT_FALSE(BraskJSONAdapter::modelOfClass(QStringLiteral("NoSuchClass"), QJsonObject{}));
}

TEST_F(SessionJSONTest, ListsAndDictionariesOfModels)
{
    auto first = std::make_shared<BraskSessionModel>();
    first->setSsh_host(QStringLiteral("one"));
    auto rule = std::make_shared<BraskRuleModel>();
    rule->setAddress(QStringLiteral("10.0.0.0/8"));
    rule->setServer_uid(first->uid());

    // Models of different classes go into one array, each written by its own key map. The rule
    // writes enabled and subdomains as true although only its address was set, and its server_uid
    // is not written.
    const TvResult<QJsonArray> array = BraskJSONAdapter::JSONArrayFromModels({first, rule});
    ASSERT_TRUE(array);
    ASSERT_EQ(array->size(), 2);
    EXPECT_EQ(array->at(0).toObject().value(QStringLiteral("ssh_host")).toString(), QStringLiteral("one"));
    EXPECT_EQ(
        array->at(1).toObject(), (QJsonObject{{"address", "10.0.0.0/8"}, {"enabled", true}, {"subdomains", true}}));

    TvStatus error;
    // Values are converted by kind: a model list to an array, a model pointer to an object, nested
    // maps recursively, and plain values as they are. A value it cannot convert, here a plain list
    // of numbers, is left out and reported through error by key, while the rest of the dictionary
    // is still built.
    const QJsonObject dictionary = BraskJSONAdapter::JSONDictionaryFromDictionary(
        {{"tunnels", QVariant::fromValue(BraskModelList{first})},
            {"nested", QVariantMap{{"rule", QVariant::fromValue(BraskModelPtr(rule))}, {"count", 2}}},
            {"title", "export"}, {"broken", QVariantList{1, 2}}},
        &error);
    EXPECT_EQ(dictionary.value(QStringLiteral("tunnels")).toArray().size(), 1);
    EXPECT_EQ(dictionary.value(QStringLiteral("nested"))
                  .toObject()
                  .value(QStringLiteral("rule"))
                  .toObject()
                  .value(QStringLiteral("address")),
        QJsonValue(QStringLiteral("10.0.0.0/8")));
    EXPECT_EQ(dictionary.value(QStringLiteral("nested")).toObject().value(QStringLiteral("count")), QJsonValue(2));
    EXPECT_EQ(dictionary.value(QStringLiteral("title")), QJsonValue(QStringLiteral("export")));
    EXPECT_FALSE(dictionary.contains(QStringLiteral("broken")));
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->description.contains(QStringLiteral("\"broken\"")));
}

} // namespace
