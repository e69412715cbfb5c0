/*
 * Tests the model base class through small model classes of the test's own. It covers how values
 * are coerced to each declared kind, change signals, equality, copying, conversion to and from
 * dictionaries, and archiving to and from JSON through the archiver and the class registry. SetUp
 * registers the test classes and an OldPoint alias before each test, because copy, unarchiving and
 * create look classes up by name. Tables of damaged archives check that unreadable elements are
 * dropped and counted as problems, while everything else still decodes.
 */
#include "platform/model/BraskModel.h"
#include "platform/model/BraskModelArchiver.h"
#include "platform/model/BraskModelRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

// Small model classes of the test's own: one of each kind of key, a derived class, a class with nested
// models and a class that refuses some values.

class TestPoint : public BraskModel
{
    Q_OBJECT
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)

public:
    // A new TestPoint already holds count 7. Tests that expect a refused or skipped count to leave
    // 7, and tests that clear it to absent, rely on this default.
    TestPoint() { setValue(QStringLiteral("count"), 7); }

    // Declares each key's kind. The Secret option on secret keeps its value out of archives,
    // though copies in memory still carry it.
    QList<BraskModelProperty> modelProperties() const override
    {
        return {
            {QStringLiteral("label"), BraskModelProperty::Text},
            {QStringLiteral("count"), BraskModelProperty::Integer},
            {QStringLiteral("enabled"), BraskModelProperty::Flag},
            {QStringLiteral("secret"), BraskModelProperty::Text, nullptr, BraskModelProperty::Secret},
        };
    }
    // Written into each archive as "$version", which the version test checks.
    qint64 modelVersion() const override { return 3; }

    QString label() const { return textValue(QStringLiteral("label")); }
    // Only calls setValue, and nothing here emits labelChanged. The change test still counts
    // labelChanged firing from these calls alone.
    void setLabel(const QString &label) { setValue(QStringLiteral("label"), label); }

Q_SIGNALS:
    void labelChanged();
};

// Registered. Elements of this class are accepted in TestPoint lists, and its models compare equal
// to TestPoint models both ways.
class TestDerivedPoint : public TestPoint
{
    Q_OBJECT
};

// Same keys as TestPoint, unrelated class.
class TestOtherPoint : public TestPoint
{
    Q_OBJECT
};

// The meta-object given with child and items is the class that values for them must be, or derive
// from. A wrong class is refused for child and dropped from items.
class TestContainer : public BraskModel
{
    Q_OBJECT

public:
    QList<BraskModelProperty> modelProperties() const override
    {
        return {
            {QStringLiteral("title"), BraskModelProperty::Text},
            {QStringLiteral("child"), BraskModelProperty::Model, &TestPoint::staticMetaObject},
            {QStringLiteral("items"), BraskModelProperty::ModelList, &TestPoint::staticMetaObject},
        };
    }
};

class TestRefusing : public BraskModel
{
    Q_OBJECT

public:
    QList<BraskModelProperty> modelProperties() const override
    {
        return {{QStringLiteral("count"), BraskModelProperty::Integer}};
    }

protected:
    // Runs after dictionary values are applied and can reject the whole model. Both withDictionary
    // and unarchiving go through it.
    bool didSetValuesFromDictionary(TvStatus *error) override
    {
        // A non-negative count passes. Otherwise, if an error pointer is given, it receives
        // "negative count", which the dictionary test checks.
        if (integerValue(QStringLiteral("count")) >= 0)
            return true;
        if (error)
            *error = TvError::make(QStringLiteral("Test"), 1, QStringLiteral("negative count"));
        return false;
    }
};

namespace {

// Registers classes under their class names. OldPoint is an alias that resolves to TestPoint when
// an archive names it.
void registerTestClasses()
{
    BraskModelRegistry::registerClass<TestPoint>();
    BraskModelRegistry::registerClass<TestDerivedPoint>();
    BraskModelRegistry::registerClass<TestContainer>();
    BraskModelRegistry::registerClass<TestRefusing>();
    BraskModelRegistry::registerAlias(QStringLiteral("OldPoint"), QStringLiteral("TestPoint"));
}

class ModelBaseTest : public testing::Test
{
protected:
    void SetUp() override { registerTestClasses(); }

    // A TestPoint with label, count and enabled all set, so all three keys are present.
    static std::shared_ptr<TestPoint> point(const QString &label, qint64 count, bool enabled)
    {
        auto made = std::make_shared<TestPoint>();
        made->setLabel(label);
        made->setValue(QStringLiteral("count"), count);
        made->setValue(QStringLiteral("enabled"), enabled);
        return made;
    }
};

// One setValue call on a new TestPoint: whether it is accepted, and what value and metatype the
// key holds afterwards.
struct CoercionRow
{
    const char *name;
    QString key;
    QVariant input;
    bool accepted;
    QVariant stored; // what the key holds afterwards (it starts absent for label/enabled, 7 for count)
};

TEST_F(ModelBaseTest, ValuesAreCoercedToTheirKindOrRefused)
{
    const QVariant absent;
    // Integers are stored as qint64, so 22 and 22.0 both become qint64(22). The values 2.5, "22"
    // and true are refused and leave the default 7. A null QString, an invalid variant or a JSON
    // null is accepted and clears the key. A flag reads any number as non-zero-is-true but refuses
    // text, and an unknown key is refused.
    const std::vector<CoercionRow> rows = {
        {"text", QStringLiteral("label"), QStringLiteral("a"), true, QStringLiteral("a")},
        {"empty text is present", QStringLiteral("label"), QStringLiteral(""), true, QStringLiteral("")},
        {"null text is absent", QStringLiteral("label"), QString(), true, absent},
        {"number for text", QStringLiteral("label"), 5, false, absent},
        {"int", QStringLiteral("count"), 22, true, QVariant::fromValue(qint64(22))},
        {"whole double", QStringLiteral("count"), 22.0, true, QVariant::fromValue(qint64(22))},
        {"fraction", QStringLiteral("count"), 2.5, false, QVariant::fromValue(qint64(7))},
        {"text for integer", QStringLiteral("count"), QStringLiteral("22"), false, QVariant::fromValue(qint64(7))},
        {"bool for integer", QStringLiteral("count"), true, false, QVariant::fromValue(qint64(7))},
        {"invalid clears", QStringLiteral("count"), absent, true, absent},
        {"json null clears", QStringLiteral("count"), QVariant::fromValue(nullptr), true, absent},
        {"bool flag", QStringLiteral("enabled"), true, true, true},
        {"number flag", QStringLiteral("enabled"), 2, true, true},
        {"zero flag", QStringLiteral("enabled"), 0, true, false},
        {"text flag", QStringLiteral("enabled"), QStringLiteral("yes"), false, absent},
        {"unknown key", QStringLiteral("colour"), QStringLiteral("red"), false, absent},
    };
    for (const CoercionRow &row : rows) {
        SCOPED_TRACE(row.name);
        TestPoint model;
        EXPECT_EQ(model.setValue(row.key, row.input), row.accepted);
        const QVariant stored = model.value(row.key);
        // Compares presence first, then metatype, so an int 22 stored where a qint64 is expected
        // would fail even though the values compare equal.
        EXPECT_EQ(stored.isValid(), row.stored.isValid());
        if (row.stored.isValid()) {
            EXPECT_EQ(stored.metaType(), row.stored.metaType());
            EXPECT_EQ(stored, row.stored);
        }
    }
}

TEST_F(ModelBaseTest, ModelListsDropNullsAndForeignClasses)
{
    TestContainer container;
    auto kept = point(QStringLiteral("kept"), 1, true);
    auto foreign = std::make_shared<TestContainer>();
    // The list mixes a kept point, a null, a TestContainer and a TestDerivedPoint. setValue still
    // succeeds, but keeps only the two elements that are TestPoint or a subclass, in their order.
    BraskModelList list{kept, nullptr, foreign, std::make_shared<TestDerivedPoint>()};
    EXPECT_TRUE(container.setValue(QStringLiteral("items"), QVariant::fromValue(list)));
    const BraskModelList stored = container.listValue(QStringLiteral("items"));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0], kept);
    EXPECT_STREQ(stored[1]->metaObject()->className(), "TestDerivedPoint");
    // modelList filters by the requested class: both elements count as TestPoint, but only one as
    // TestDerivedPoint.
    EXPECT_EQ(container.modelList<TestPoint>(QStringLiteral("items")).size(), 2);
    EXPECT_EQ(container.modelList<TestDerivedPoint>(QStringLiteral("items")).size(), 1);

    // For a single-model key, a wrong class is refused outright instead of being dropped, and the
    // key stays absent.
    EXPECT_FALSE(container.setValue(QStringLiteral("child"), QVariant::fromValue(BraskModelPtr(foreign))));
    EXPECT_FALSE(container.hasValue(QStringLiteral("child")));
}

TEST_F(ModelBaseTest, ChangesAreAnnouncedOnceAndOnlyWhenTheValueChanges)
{
    TestPoint model;
    QStringList anyKey;
    int named = 0;
    QObject::connect(&model, &BraskModel::valueChanged, [&](const QString &key) { anyKey << key; });
    QObject::connect(&model, &TestPoint::labelChanged, [&] { ++named; });

    // Setting x again, and setting count to 7, which it already holds, announce nothing, so
    // valueChanged reports label, count, label. Clearing the label counts as a change, so
    // labelChanged fires twice and the key ends absent.
    model.setLabel(QStringLiteral("x"));
    model.setLabel(QStringLiteral("x"));
    model.setValue(QStringLiteral("count"), 7); // the default already
    model.setValue(QStringLiteral("count"), 8);
    model.setLabel(QString());

    EXPECT_EQ(anyKey, (QStringList{"label", "count", "label"}));
    EXPECT_EQ(named, 2);
    EXPECT_FALSE(model.hasValue(QStringLiteral("label")));
}

TEST_F(ModelBaseTest, EqualityIsByKeysAndRelatedClasses)
{
    auto a = point(QStringLiteral("a"), 1, true);
    auto same = point(QStringLiteral("a"), 1, true);
    auto derived = std::make_shared<TestDerivedPoint>();
    // The merge copies a's values over the derived model's own, including its default count of 7.
    derived->mergeValuesForKeysFromModel(*a);
    auto sibling = std::make_shared<TestOtherPoint>();
    sibling->mergeValuesForKeysFromModel(*a);
    auto otherCount = point(QStringLiteral("a"), 2, true);
    auto absentFlag = point(QStringLiteral("a"), 1, true);
    absentFlag->setValue(QStringLiteral("enabled"), QVariant());

    // isEqual compares key values and accepts a class that derives from the other, in either
    // direction. An absent key differs from a present one.
    EXPECT_TRUE(a->isEqual(*same));
    EXPECT_TRUE(a->isEqual(*derived));
    EXPECT_TRUE(derived->isEqual(*a));
    EXPECT_FALSE(derived->isEqual(*sibling)); // neither class derives from the other
    EXPECT_FALSE(a->isEqual(*otherCount));
    EXPECT_FALSE(a->isEqual(*absentFlag));

    TestContainer left, right;
    // Lists compare element by element with isEqual, so different objects holding the same values
    // match, while the same elements in a different order do not.
    left.setValue(QStringLiteral("items"), QVariant::fromValue(BraskModelList{a, otherCount}));
    right.setValue(QStringLiteral("items"), QVariant::fromValue(BraskModelList{same, point("a", 2, true)}));
    EXPECT_TRUE(left.isEqual(right));
    right.setValue(QStringLiteral("items"), QVariant::fromValue(BraskModelList{otherCount, same}));
    EXPECT_FALSE(left.isEqual(right)); // order counts
}

TEST_F(ModelBaseTest, CopyIsANewObjectOfTheSameClassWithTheSameValues)
{
    auto original = std::make_shared<TestDerivedPoint>();
    original->setLabel(QStringLiteral("d"));
    original->setValue(QStringLiteral("count"), QVariant()); // absent, although the class's default is 7
    original->setValue(QStringLiteral("secret"), QStringLiteral("s3"));

    // copy creates a new object of the same class, with count still absent instead of the
    // constructor's 7, and with the secret carried along.
    const BraskModelPtr copied = original->copy();
    ASSERT_TRUE(copied);
    EXPECT_NE(copied.get(), original.get());
    EXPECT_STREQ(copied->metaObject()->className(), "TestDerivedPoint");
    EXPECT_TRUE(copied->isEqual(*original));
    EXPECT_FALSE(copied->hasValue(QStringLiteral("count")));
    EXPECT_EQ(copied->textValue(QStringLiteral("secret")), QStringLiteral("s3")); // in memory, copies carry it

    TestOtherPoint unregistered;
    // With no factory registered for TestOtherPoint, copy gives nullptr.
    EXPECT_EQ(unregistered.copy(), nullptr);
}

TEST_F(ModelBaseTest, DictionaryOutHoldsEveryKeyAndDictionaryInSkipsWhatItCannotUse)
{
    auto model = point(QStringLiteral("p"), 3, false);
    // dictionaryValue lists every declared key, with an absent one as an invalid variant, in
    // QVariantMap's sorted key order.
    const QVariantMap out = model->dictionaryValue();
    EXPECT_EQ(QStringList(out.keys()), (QStringList{"count", "enabled", "label", "secret"}));
    EXPECT_FALSE(out.value(QStringLiteral("secret")).isValid());

    QStringList ignored;
    TvStatus error;
    // An unknown key such as colour is skipped without a report. A declared key with a value of
    // the wrong kind is skipped, listed in ignored, and keeps the default.
    auto built = BraskModel::withDictionary<TestPoint>(
        {{"label", "q"}, {"count", "many"}, {"colour", "red"}, {"enabled", 1}}, &error, &ignored);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->label(), QStringLiteral("q"));
    EXPECT_EQ(built->integerValue(QStringLiteral("count")), 7); // the wrong kind left the default
    EXPECT_TRUE(built->flagValue(QStringLiteral("enabled")));
    EXPECT_EQ(ignored, QStringList{QStringLiteral("count")});

    // TestRefusing's check fails the whole build and fills error. Without an error pointer, a
    // valid count still builds.
    EXPECT_FALSE(BraskModel::withDictionary<TestRefusing>({{"count", -1}}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, QStringLiteral("negative count"));
    EXPECT_TRUE(BraskModel::withDictionary<TestRefusing>({{"count", 1}}));
}

TEST_F(ModelBaseTest, ArchiveRoundTripKeepsClassesValuesAndAbsentKeysButNoSecret)
{
    auto first = std::make_shared<TestContainer>();
    first->setValue(QStringLiteral("title"), QStringLiteral("one"));
    auto child = point(QStringLiteral("child"), 0, true);
    child->setValue(QStringLiteral("secret"), QStringLiteral("hunter2"));
    first->setValue(QStringLiteral("child"), QVariant::fromValue(BraskModelPtr(child)));
    auto derived = std::make_shared<TestDerivedPoint>();
    derived->setValue(QStringLiteral("count"), QVariant());
    first->setValue(QStringLiteral("items"), QVariant::fromValue(BraskModelList{point("i", -4, false), derived}));
    auto second = point(QStringLiteral("two"), 9, true);

    // The child's secret must appear in the archive neither as a value nor as a key.
    const QByteArray data = BraskModelArchiver::archivedDataWithModels({first, second});
    EXPECT_FALSE(data.contains("hunter2"));
    EXPECT_FALSE(data.contains("\"secret\""));

    // Classes come back from the recorded class names: the container, a plain point, and a
    // TestDerivedPoint inside the list.
    const BraskUnarchivedModels decoded = BraskModelArchiver::unarchiveModels(data);
    EXPECT_TRUE(decoded.problems.isEmpty()) << decoded.problems.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(decoded.models.size(), 2);
    EXPECT_STREQ(decoded.models[0]->metaObject()->className(), "TestContainer");
    EXPECT_STREQ(decoded.models[1]->metaObject()->className(), "TestPoint");
    EXPECT_TRUE(decoded.models[1]->isEqual(*second));
    const auto items = decoded.models[0]->listValue(QStringLiteral("items"));
    ASSERT_EQ(items.size(), 2);
    EXPECT_STREQ(items[1]->metaObject()->className(), "TestDerivedPoint");
    EXPECT_FALSE(items[1]->hasValue(QStringLiteral("count"))); // stays absent, not the default 7
    const BraskModelPtr decodedChild = decoded.models[0]->modelValue(QStringLiteral("child"));
    ASSERT_TRUE(decodedChild);
    EXPECT_FALSE(decodedChild->hasValue(QStringLiteral("secret")));
    // Clearing the original's secret makes it equal to the decoded model, so the secret is the
    // only value the round trip lost.
    child->setValue(QStringLiteral("secret"), QVariant());
    EXPECT_TRUE(decoded.models[0]->isEqual(*first));
}

TEST_F(ModelBaseTest, AnAliasDecodesToItsClass)
{
    const QByteArray data = R"([{"$class":"OldPoint","label":"legacy","count":2}])";
    // OldPoint resolves to TestPoint, which satisfies the expected base class passed as the second
    // argument.
    const BraskUnarchivedModels decoded = BraskModelArchiver::unarchiveModels(data, &TestPoint::staticMetaObject);
    EXPECT_TRUE(decoded.problems.isEmpty());
    ASSERT_EQ(decoded.models.size(), 1);
    EXPECT_STREQ(decoded.models[0]->metaObject()->className(), "TestPoint");
    EXPECT_EQ(decoded.models[0]->textValue(QStringLiteral("label")), QStringLiteral("legacy"));
    EXPECT_EQ(BraskModelRegistry::resolvedClassName(QStringLiteral("OldPoint")), QStringLiteral("TestPoint"));

    // An alias may be registered before the class it names.
    BraskModelRegistry::registerAlias(QStringLiteral("LaterAlias"), QStringLiteral("LaterClass"));
    // Creating through an alias whose target has no factory yet gives nullptr. Once LaterClass is
    // registered, the same alias creates a TestOtherPoint.
    EXPECT_EQ(BraskModelRegistry::create(QStringLiteral("LaterAlias")), nullptr);
    BraskModelRegistry::registerFactory(QStringLiteral("LaterClass"), &TestOtherPoint::staticMetaObject,
        [] { return std::make_shared<TestOtherPoint>(); });
    const BraskModelPtr later = BraskModelRegistry::create(QStringLiteral("LaterAlias"));
    ASSERT_TRUE(later);
    EXPECT_STREQ(later->metaObject()->className(), "TestOtherPoint");
}

// The labels of the surviving models, in order, and the number of problems that should be
// reported.
struct DamagedRow
{
    const char *name;
    QByteArray data;
    QStringList labels; // labels of the models that survive, in order
    qsizetype problems;
};

TEST_F(ModelBaseTest, DamagedArchivesLoseOnlyWhatCannotBeRead)
{
    // JSON that cannot be parsed, or a top level that is not an array, loses everything with one
    // problem. Each bad element costs one problem and only itself. Values of the wrong kind keep
    // the model but add one problem each, so label 7 and count "x" give an empty label and two
    // problems.
    const std::vector<DamagedRow> rows = {
        {"not json", "[{\"$class\":", {}, 1},
        {"not a list", R"({"$class":"TestPoint"})", {}, 1},
        {"empty", "[]", {}, 0},
        {"unknown class skipped", R"([{"$class":"Gone","label":"x"},{"$class":"TestPoint","label":"b"}])", {"b"}, 1},
        {"no class skipped", R"([{"label":"x"},{"$class":"TestPoint","label":"b"}])", {"b"}, 1},
        {"not an object skipped", R"([5,{"$class":"TestPoint","label":"b"}])", {"b"}, 1},
        {"wrong class skipped", R"([{"$class":"TestContainer"},{"$class":"TestPoint","label":"b"}])", {"b"}, 1},
        {"wrong kind reads as absent", R"([{"$class":"TestPoint","label":7,"count":"x"}])", {""}, 2},
        {"refused values skipped", R"([{"$class":"TestRefusing","count":-1},{"$class":"TestPoint","label":"b"}])",
            {"b"}, 1},
    };
    for (const DamagedRow &row : rows) {
        SCOPED_TRACE(row.name);
        // Passing TestPoint's meta-object restricts top-level models to TestPoint and its
        // subclasses, so a TestContainer element is skipped and counted.
        const BraskUnarchivedModels decoded
            = BraskModelArchiver::unarchiveModels(row.data, &TestPoint::staticMetaObject);
        QStringList labels;
        for (const BraskModelPtr &model : decoded.models)
            labels << model->textValue(QStringLiteral("label"));
        EXPECT_EQ(labels, row.labels);
        EXPECT_EQ(decoded.problems.size(), row.problems) << decoded.problems.join(QLatin1Char('\n')).toStdString();
        // isDamaged is true exactly when at least one problem was reported.
        EXPECT_EQ(decoded.isDamaged(), row.problems > 0);
    }

    // A wrong-kind value leaves the class's default; an explicit null makes the key absent.
    const auto decoded = BraskModelArchiver::unarchiveModels(
        R"([{"$class":"TestPoint","count":"x"},{"$class":"TestPoint","count":null}])");
    ASSERT_EQ(decoded.models.size(), 2);
    EXPECT_EQ(decoded.models[0]->integerValue(QStringLiteral("count")), 7);
    EXPECT_FALSE(decoded.models[1]->hasValue(QStringLiteral("count")));
}

TEST_F(ModelBaseTest, ADamagedElementInsideAModelCostsOnlyThatElement)
{
    // Three problems: the child of an unknown class, the unknown list element and the null
    // element. The child key ends absent, the two good items keep their order, and title is
    // unaffected.
    const QByteArray data = R"([{"$class":"TestContainer","title":"t","child":{"$class":"Gone"},
        "items":[{"$class":"TestPoint","label":"a"},{"$class":"Gone"},null,{"$class":"TestPoint","label":"c"}]}])";
    const BraskUnarchivedModels decoded = BraskModelArchiver::unarchiveModels(data);
    ASSERT_EQ(decoded.models.size(), 1);
    EXPECT_EQ(decoded.problems.size(), 3) << decoded.problems.join(QLatin1Char('\n')).toStdString();
    const BraskModelList items = decoded.models[0]->listValue(QStringLiteral("items"));
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->textValue(QStringLiteral("label")), QStringLiteral("a"));
    EXPECT_EQ(items[1]->textValue(QStringLiteral("label")), QStringLiteral("c"));
    EXPECT_FALSE(decoded.models[0]->hasValue(QStringLiteral("child")));
    EXPECT_EQ(decoded.models[0]->textValue(QStringLiteral("title")), QStringLiteral("t"));
}

TEST_F(ModelBaseTest, ArchivesRecordTheClassAndItsVersion)
{
    // The archived object records the class name under "$class" and modelVersion's 3 under
    // "$version".
    const QJsonObject archived = BraskModelArchiver::archivedObject(*point(QStringLiteral("v"), 1, true));
    EXPECT_EQ(archived.value(QStringLiteral("$class")).toString(), QStringLiteral("TestPoint"));
    EXPECT_EQ(archived.value(QStringLiteral("$version")).toInteger(), 3);
}

TEST_F(ModelBaseTest, NewIdentitiesAreUpperCaseUUIDs)
{
    // 36 characters is the hyphenated form. Matching toUpper shows that the hex letters are upper
    // case, QUuid parsing shows that the string is a valid UUID, and two calls must give different
    // strings.
    const QString uid = BraskModel::newUUIDString();
    EXPECT_EQ(uid.size(), 36);
    EXPECT_EQ(uid, uid.toUpper());
    EXPECT_FALSE(QUuid::fromString(uid).isNull());
    EXPECT_NE(uid, BraskModel::newUUIDString());
}

} // namespace

#include "test_model_base.moc"
