/*
 * Checks two session models: forwarding rules and authentication methods. A forwarding rule's type
 * number drives its display name, a change notice and a one-line summary built from its address
 * and port fields. An authentication method turns a free-form name into one of three canonical
 * names, each with a type number and a localised label. The method tests run from single
 * dictionaries, through the shared instances made once per process, to the transformer that turns
 * a JSON array of names into a model list and back.
 */
#include "session/BraskAuthMethodModel.h"
#include "session/BraskForwardingModel.h"
#include "session/BraskSessionModelClasses.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <thread>

namespace {

class ForwardingAuthModelsTest : public testing::Test
{
protected:
    // Runs before every test, so the model classes are registered whichever test runs first or
    // alone.
    void SetUp() override { registerSessionModelClasses(); }
};

TEST_F(ForwardingAuthModelsTest, ANewRuleIsAnEnabledLocalRuleWithNothingElse)
{
    BraskForwardingModel rule;
    EXPECT_EQ(rule.type(), 0);
    // The type is stored explicitly even on a new rule, while the four address and port keys stay
    // absent until set.
    EXPECT_TRUE(rule.hasValue(QStringLiteral("type")));
    EXPECT_TRUE(rule.enabled());
    for (const char *key : {"bind_address", "port", "host", "hostport"})
        EXPECT_FALSE(rule.hasValue(QString::fromLatin1(key))) << key;
    EXPECT_EQ(rule.typeName(), QStringLiteral("Local"));
    // The list's order matches the type numbers: index 0 is Local, 1 Remote, 2 Dynamic.
    EXPECT_EQ(BraskForwardingModel::types(), (QStringList{"Local", "Remote", "Dynamic"}));
}

TEST_F(ForwardingAuthModelsTest, TheTypeNameFollowsTheType)
{
    BraskForwardingModel rule;
    QStringList seen;
    // Records the name each time typeNameChanged fires, so the list shows changes of the name, not
    // of the number.
    QObject::connect(&rule, &BraskForwardingModel::typeNameChanged, [&] { seen << rule.typeName(); });
    rule.setType(2);
    rule.setType(5);
    // Types 5 and 7 both read as "Unknown", so going from one to the other changes the number but
    // sends no notice.
    rule.setType(7); // still "Unknown": no notice
    rule.setType(1);
    // Clearing the value through setValue also fires the notice, because 0 reads as "Local" and
    // the name changes from "Remote".
    rule.setValue(QStringLiteral("type"), QVariant()); // absent reads as 0
    // Trace: 2 gives Dynamic, 5 gives Unknown, 7 gives nothing new, 1 gives Remote, and the
    // cleared value gives Local.
    EXPECT_EQ(seen, (QStringList{"Dynamic", "Unknown", "Remote", "Local"}));
}

// One cmdString case: the rule's fields, the text expected, and a name that labels any failure.
struct SummaryRow
{
    const char *name;
    qint64 type;
    QString bind;
    qint64 port;
    QString host;
    qint64 hostport;
    QString expected;
};

TEST_F(ForwardingAuthModelsTest, TheSummaryOfARule)
{
    // The summary is the type letter, a tab, then [bind:]port, and for Local and Remote an arrow
    // to host:hostport. Dynamic has no destination, and other types drop the letter and tab. An
    // empty bind address acts like none. IPv6 addresses get brackets, while "*" does not. Ports
    // above 65535 show their low 16 bits, so 65536 + 1080 = 66616 prints as 1080.
    const std::vector<SummaryRow> rows = {
        {"local", 0, QString(), 8080, "db", 5432, QStringLiteral("L\t8080 \u2192 db:5432")},
        {"remote", 1, QString(), 8080, "db", 5432, QStringLiteral("R\t8080 \u2192 db:5432")},
        {"dynamic", 2, QString(), 8080, "db", 5432, QStringLiteral("D\t8080")},
        {"other type", 7, QString(), 8080, "db", 5432, QStringLiteral("8080")},
        {"empty bind address", 0, QStringLiteral(""), 8080, "db", 5432, QStringLiteral("L\t8080 \u2192 db:5432")},
        {"bind address", 0, "127.0.0.1", 8080, "db", 5432, QStringLiteral("L\t127.0.0.1:8080 \u2192 db:5432")},
        {"IPv6 destination", 0, QString(), 8080, "fd00::5", 5432, QStringLiteral("L\t8080 \u2192 [fd00::5]:5432")},
        {"IPv6 bind address", 1, "::1", 2222, "h", 22, QStringLiteral("R\t[::1]:2222 \u2192 h:22")},
        {"port above 65535 with bind address", 2, "*", 65536 + 1080, QString(), 0, QStringLiteral("D\t*:1080")},
        {"destination port above 65535", 0, QString(), 80, "h", 65536 + 443, QStringLiteral("L\t80 \u2192 h:443")},
        {"other type with bind address", 9, "localhost", 80, "h", 1, QStringLiteral("localhost:80")},
    };
    for (const SummaryRow &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh rule for each row, so no field set by an earlier row carries over.
        BraskForwardingModel rule;
        rule.setType(row.type);
        rule.setBind_address(row.bind);
        rule.setPort(row.port);
        rule.setHost(row.host);
        rule.setHostport(row.hostport);
        EXPECT_EQ(rule.cmdString(), row.expected);
    }
}

// One name given to initWithDictionary. A null canonical means no model is expected, and then type
// and localized go unchecked.
struct MethodNameRow
{
    QString given;
    QString canonical; // null: no method
    qint64 type;
    QString localized;
};

TEST_F(ForwardingAuthModelsTest, MethodNamesAreBroughtToTheirCanonicalForm)
{
    // The rows accept any letter case, spaces or hyphens between words, and the short forms
    // "interactive" and "kbd". An underscore ("public_key"), an unknown name ("gssapi") and an
    // empty name all yield no model.
    const std::vector<MethodNameRow> rows = {
        {"password", "password", 0, "Password"},
        {"PASSWORD", "password", 0, "Password"},
        {"publickey", "publickey", 1, "Public-key"},
        {"Public Key", "publickey", 1, "Public-key"},
        {"public-key", "publickey", 1, "Public-key"},
        {"interactive", "keyboard-interactive", 2, "Interactive"},
        {"keyboard-interactive", "keyboard-interactive", 2, "Interactive"},
        {"KeyboardInteractive", "keyboard-interactive", 2, "Interactive"},
        {"keyboard interactive", "keyboard-interactive", 2, "Interactive"},
        {"kbd interactive", "keyboard-interactive", 2, "Interactive"},
        {"KBD-Interactive", "keyboard-interactive", 2, "Interactive"},
        {"kbdinteractive", "keyboard-interactive", 2, "Interactive"},
        {"gssapi", QString(), -1, QString()},
        {"public_key", QString(), -1, QString()},
        {"", QString(), -1, QString()},
    };
    for (const MethodNameRow &row : rows) {
        SCOPED_TRACE(row.given.toStdString());
        TvStatus error;
        const auto method = BraskAuthMethodModel::initWithDictionary({{"method_name", row.given}}, &error);
        // An unrecognised name gives no model but sets no error either.
        EXPECT_FALSE(error);
        if (row.canonical.isNull()) {
            EXPECT_FALSE(method);
            continue;
        }
        ASSERT_TRUE(method);
        EXPECT_EQ(method->method_name(), row.canonical);
        EXPECT_EQ(method->methodType(), row.type);
        EXPECT_EQ(method->localizedMethodName(), row.localized);
    }
    // A dictionary with no method_name also gives no model.
    EXPECT_FALSE(BraskAuthMethodModel::initWithDictionary({}));
}

TEST_F(ForwardingAuthModelsTest, SharedMethodsAreMadeOnceAndMapToTheirTypes)
{
    // Two calls return the same pointer: the shared instance is made once.
    EXPECT_EQ(BraskAuthMethodModel::sharedPasswordAutheMethod(), BraskAuthMethodModel::sharedPasswordAutheMethod());
    EXPECT_EQ(BraskAuthMethodModel::sharedPublickeyAutheMethod()->method_name(), QStringLiteral("publickey"));
    EXPECT_EQ(BraskAuthMethodModel::sharedInteractiveAutheMethod()->methodType(), 2);
    // The map links each of the three canonical names to its type number, 0 to 2.
    EXPECT_EQ(BraskAuthMethodModel::mappingDictionary(),
        (QMap<QString, qint64>{{"keyboard-interactive", 2}, {"publickey", 1}, {"password", 0}}));

    // First reached from several threads at once, each still sees one object.
    std::vector<std::thread> threads;
    // One slot per thread. Each thread writes only its own slot, and the slots are read after
    // every join.
    std::vector<BraskAuthMethodModel *> seen(8, nullptr);
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = BraskAuthMethodModel::sharedInteractiveAutheMethod().get(); });
    for (auto &thread : threads)
        thread.join();
    for (BraskAuthMethodModel *method : seen)
        EXPECT_EQ(method, BraskAuthMethodModel::sharedInteractiveAutheMethod().get());
}

TEST_F(ForwardingAuthModelsTest, TheMethodListTransformer)
{
    const BraskValueTransformer transformer = BraskAuthMethodModel::authMethodArrayTransformer();
    ASSERT_TRUE(transformer.isValid());

    // One alias, one unknown name, a JSON null and a canonical name.
    const TvResult<QVariant> read
        = transformer.forward(QJsonArray{"Public Key", "gssapi", QJsonValue(QJsonValue::Null), "password"});
    ASSERT_TRUE(read);
    const BraskModelList methods = read->value<BraskModelList>();
    // The unknown name and the null are dropped without an error. The rest keep their input order,
    // and the alias comes out in canonical form.
    ASSERT_EQ(methods.size(), 2);
    EXPECT_EQ(methods[0]->textValue(QStringLiteral("method_name")), QStringLiteral("publickey"));
    EXPECT_EQ(methods[1]->textValue(QStringLiteral("method_name")), QStringLiteral("password"));
    // New objects, equal to the shared ones by their keys.
    EXPECT_NE(methods[1], BraskAuthMethodModel::sharedPasswordAutheMethod());
    EXPECT_TRUE(methods[1]->isEqual(*BraskAuthMethodModel::sharedPasswordAutheMethod()));

    // Reverse writes the canonical names, so "Public Key" comes back as "publickey".
    const TvResult<QJsonValue> written = transformer.reverse(QVariant::fromValue(methods));
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, QJsonValue(QJsonArray{"publickey", "password"}));

    // A bare string, an array holding a number, and a number are refused with
    // BraskJSONErrorWrongKind. A null or an unknown name inside an array is dropped instead.
    for (const QJsonValue &bad : {QJsonValue("password"), QJsonValue(QJsonArray{"password", 5}), QJsonValue(3)}) {
        const TvResult<QVariant> refused = transformer.forward(bad);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code, BraskJSONErrorWrongKind);
    }
}

} // namespace
