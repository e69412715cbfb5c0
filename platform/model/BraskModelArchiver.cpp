/*
 * Writes models as JSON objects that carry the class name and version beside every non-secret
 * property, nested models and lists included, and a whole list as one compact array. Reading
 * parses the array and builds each object through the registry from its class name, checks it
 * against the expected class, gathers its values kind by kind (recursing into models and lists)
 * and hands them to setValuesFromDictionary. Bad items are skipped rather than failing the whole
 * read, and each skip or ignored value is recorded as a message prefixed with where it happened.
 */
#include "platform/model/BraskModelArchiver.h"

#include "platform/model/BraskModelRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {

// Turns one value into JSON by kind: absent becomes null, a model becomes a nested archived object
// (null for a null pointer), and a list becomes an array that leaves out null elements.
QJsonValue archivedValue(const BraskModelProperty &property, const QVariant &value)
{
    if (!value.isValid())
        return QJsonValue(QJsonValue::Null);
    switch (property.kind) {
    case BraskModelProperty::Text:
        return value.toString();
    case BraskModelProperty::Integer:
        return QJsonValue(value.toLongLong());
    case BraskModelProperty::Flag:
        return value.toBool();
    case BraskModelProperty::Model: {
        const BraskModelPtr model = value.value<BraskModelPtr>();
        return model ? QJsonValue(BraskModelArchiver::archivedObject(*model)) : QJsonValue(QJsonValue::Null);
    }
    case BraskModelProperty::ModelList: {
        QJsonArray array;
        for (const BraskModelPtr &element : value.value<BraskModelList>()) {
            if (element)
                array.append(BraskModelArchiver::archivedObject(*element));
        }
        return array;
    }
    }
    return QJsonValue(QJsonValue::Null);
}

BraskModelPtr decodeObject(
    const QJsonValue &archived, const QMetaObject *expectedClass, const QString &where, QStringList *problems);

// Prefixes a message with its location; with no location the message stands alone, and a null
// problems list drops it.
void report(QStringList *problems, const QString &where, const QString &what)
{
    if (problems)
        problems->append(where.isEmpty() ? what : where + QStringLiteral(": ") + what);
}

BraskModelList decodeList(
    const QJsonArray &array, const QMetaObject *expectedClass, const QString &where, QStringList *problems)
{
    BraskModelList models;
    for (qsizetype i = 0; i < array.size(); ++i) {
        // Items are numbered from 1: at the top level the first is "item 1", inside a list key of
        // class Foo it is "Foo \"methods\" item 1".
        const QString itemWhere
            = QStringLiteral("%1item %2")
                  .arg(where.isEmpty() ? QString() : where + QLatin1Char(' '), QString::number(i + 1));
        // A failed item was already reported by decodeObject and is left out; the rest of the list
        // still loads.
        if (BraskModelPtr model = decodeObject(array.at(i), expectedClass, itemWhere, problems))
            models.append(std::move(model));
    }
    return models;
}

BraskModelPtr decodeObject(
    const QJsonValue &archived, const QMetaObject *expectedClass, const QString &where, QStringList *problems)
{
    if (!archived.isObject()) {
        report(
            problems, where, QStringLiteral("skipped: %1 is not an archived object").arg(BraskJSONKindName(archived)));
        return nullptr;
    }
    const QJsonObject object = archived.toObject();
    // The class named inside the object decides what is built; a missing or unregistered name is
    // reported as an unknown class.
    const QString className = object.value(BraskModelArchiver::ClassKey).toString();
    BraskModelPtr model = BraskModelRegistry::create(className);
    if (!model) {
        report(problems, where, QStringLiteral("skipped: unknown class \"%1\"").arg(className));
        return nullptr;
    }
    // Subclasses of the expected class are accepted.
    if (expectedClass && !model->metaObject()->inherits(expectedClass)) {
        report(problems, where,
            QStringLiteral("skipped: class \"%1\" where %2 belongs").arg(className, expectedClass->className()));
        return nullptr;
    }
    // Names the object in later messages: "Foo" at the top level, "item 3 (Foo)" inside a list.
    const QString objectWhere
        = where.isEmpty() ? className : where + QStringLiteral(" (") + className + QLatin1Char(')');

    QVariantMap values;
    // Only the class's own keys are read, so the class and version entries and any stray keys are
    // ignored; a key missing from the object keeps the class's default.
    for (const BraskModelProperty &property : model->modelProperties()) {
        const auto found = object.constFind(property.key);
        if (found == object.constEnd())
            continue;
        const QJsonValue json = *found;
        // An explicit null makes the key absent, which differs from leaving the key out.
        if (json.isNull()) {
            values.insert(property.key, QVariant());
            continue;
        }
        const QString keyWhere = objectWhere + QStringLiteral(" \"") + property.key + QLatin1Char('"');
        switch (property.kind) {
        case BraskModelProperty::Model:
            // An inner object that fails to decode leaves the key out, keeping its default, rather
            // than failing the outer object.
            if (BraskModelPtr inner = decodeObject(json, property.modelClass, keyWhere, problems))
                values.insert(property.key, QVariant::fromValue(inner));
            break;
        case BraskModelProperty::ModelList:
            if (!json.isArray()) {
                report(problems, keyWhere,
                    QStringLiteral("ignored: %1 where a list belongs").arg(BraskJSONKindName(json)));
                break;
            }
            values.insert(
                property.key, QVariant::fromValue(decodeList(json.toArray(), property.modelClass, keyWhere, problems)));
            break;
        case BraskModelProperty::Integer:
            // A number the class rejects is left out and reported; everything else goes on to
            // setValue, whose coercion refuses a value of the wrong kind.
            if (const auto number = BraskJSONInteger(json);
                number && !model->acceptsStoredInteger(property.key, *number)) {
                report(problems, keyWhere, QStringLiteral("ignored: %1 is out of range").arg(*number));
                break;
            }
            values.insert(property.key, json.toVariant());
            break;
        default:
            // Text and flags pass unchecked here; the coercion in setValuesFromDictionary refuses
            // wrong kinds and lists their keys in ignored.
            values.insert(property.key, json.toVariant());
            break;
        }
    }

    TvStatus error;
    QStringList ignored;
    // A refusal by the class's completion step drops the whole object, with the class's reason
    // appended when it gave one.
    if (!model->setValuesFromDictionary(values, &error, &ignored)) {
        report(problems, where,
            QStringLiteral("skipped: the values do not make a %1%2")
                .arg(className, error ? QStringLiteral(" (") + error->description + QLatin1Char(')') : QString()));
        return nullptr;
    }
    for (const QString &key : ignored)
        report(problems, objectWhere, QStringLiteral("value of \"%1\" has the wrong kind and was ignored").arg(key));
    return model;
}

} // namespace

QJsonObject BraskModelArchiver::archivedObject(const BraskModel &model)
{
    QJsonObject object;
    // The class and version entries sit beside the property keys; decodeObject reads the class
    // back and does not look at the version.
    object.insert(ClassKey, QString::fromLatin1(model.metaObject()->className()));
    object.insert(VersionKey, QJsonValue(model.modelVersion()));
    for (const BraskModelProperty &property : model.modelProperties()) {
        // Secret keys are left out entirely, not even written as null.
        if (property.isSecret())
            continue;
        object.insert(property.key, archivedValue(property, model.value(property.key)));
    }
    return object;
}

QByteArray BraskModelArchiver::archivedDataWithModels(const BraskModelList &models)
{
    QJsonArray array;
    for (const BraskModelPtr &model : models) {
        if (model)
            array.append(archivedObject(*model));
    }
    // Null models are skipped; the output is one compact JSON array.
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

BraskUnarchivedModels BraskModelArchiver::unarchiveModels(const QByteArray &data, const QMetaObject *expectedClass)
{
    BraskUnarchivedModels result;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    // Unreadable data, or data that is not an array, yields an empty result with one problem
    // instead of a failure.
    if (parseError.error != QJsonParseError::NoError) {
        result.problems << QStringLiteral("the stored list is not readable (%1 at offset %2); it counts as empty")
                               .arg(parseError.errorString())
                               .arg(parseError.offset);
        return result;
    }
    if (!document.isArray()) {
        result.problems << QStringLiteral("the stored text is not a list; it counts as empty");
        return result;
    }
    // The top-level location is empty, so messages begin with "item N".
    result.models = decodeList(document.array(), expectedClass, QString(), &result.problems);
    return result;
}

BraskModelPtr BraskModelArchiver::unarchiveObject(
    const QJsonValue &archived, const QMetaObject *expectedClass, QStringList *problems)
{
    return decodeObject(archived, expectedClass, QString(), problems);
}
