/*
 * Converts models to JSON objects and back, using each class's JSON key map, its per-key value
 * transformers and its property kinds. Writing walks serializablePropertyKeys and uses a key's
 * transformer when there is one, or writeValue by kind otherwise, recursing through nested models
 * and lists. Reading makes a fresh model from a factory, reads each mapped JSON key through the
 * transformer or readPlainValue, hands the collected values to setValuesFromDictionary and then
 * runs the class's validateImportedValues. The first key that fails stops the read with an error
 * that names that JSON key. Nested models and model lists recurse back into modelWithFactory
 * through factories built from registered class names.
 */
#include "session/BraskJSONAdapter.h"

#include "platform/model/BraskModelRegistry.h"

namespace {

// Keeps the inner error's domain, code and recovery suggestion and only prefixes its text, so a
// failure on port reads "Invalid value of \"port\": expected a whole number, found …".
TvError keyedError(const QString &key, const TvError &inner)
{
    return TvError::make(inner.domain, inner.code,
        QStringLiteral("Invalid value of \"%1\": %2").arg(key, inner.description), inner.recoverySuggestion);
}

TvError kindError(const QString &expected, const QJsonValue &found)
{
    return TvError::make(BraskJSONErrorDomain, BraskJSONErrorWrongKind,
        QStringLiteral("expected %1, found %2").arg(expected, BraskJSONKindName(found)));
}

// Writes a value that has no transformer by its declared kind; nested models and lists go back
// through the public writers, so their errors come up unchanged.
TvResult<QJsonValue> writeValue(const BraskModelProperty &property, const QVariant &value)
{
    switch (property.kind) {
    case BraskModelProperty::Text:
        return QJsonValue(value.toString());
    case BraskModelProperty::Integer:
        return QJsonValue(value.toLongLong());
    case BraskModelProperty::Flag:
        return QJsonValue(value.toBool());
    case BraskModelProperty::Model: {
        const BraskModelPtr model = value.value<BraskModelPtr>();
        TvResult<QJsonObject> object = BraskJSONAdapter::JSONDictionaryFromModel(*model);
        if (!object)
            return object.error();
        return QJsonValue(*object);
    }
    case BraskModelProperty::ModelList: {
        TvResult<QJsonArray> array = BraskJSONAdapter::JSONArrayFromModels(value.value<BraskModelList>());
        if (!array)
            return array.error();
        return QJsonValue(*array);
    }
    }
    return QJsonValue();
}

// The class is resolved by name at each call of the factory, so every nested element is a new
// object from the registry.
BraskJSONAdapter::Factory factoryForClass(const QMetaObject *modelClass)
{
    const QString name = QString::fromLatin1(modelClass ? modelClass->className() : "");
    return [name] { return BraskModelRegistry::create(name); };
}

// Reads a value that has no transformer. Each kind accepts only its own JSON type, except that a
// flag also takes a number: 0 reads as false and any other number as true.
TvResult<QVariant> readPlainValue(const BraskModelProperty &property, const QJsonValue &json)
{
    switch (property.kind) {
    case BraskModelProperty::Text:
        if (!json.isString())
            return kindError(QStringLiteral("a text"), json);
        return QVariant(json.toString());
    case BraskModelProperty::Integer:
        if (const auto number = BraskJSONInteger(json))
            return QVariant::fromValue(*number);
        return kindError(QStringLiteral("a whole number"), json);
    case BraskModelProperty::Flag:
        if (json.isBool())
            return QVariant(json.toBool());
        if (json.isDouble())
            return QVariant(json.toDouble() != 0.0);
        return kindError(QStringLiteral("true or false"), json);
    case BraskModelProperty::Model: {
        // A nested object goes through the full read, including its own class's validation.
        TvResult<BraskModelPtr> model = BraskJSONAdapter::modelWithFactory(factoryForClass(property.modelClass), json);
        if (!model)
            return model.error();
        return QVariant::fromValue(*model);
    }
    case BraskModelProperty::ModelList: {
        TvResult<QVariant> list
            = BraskJSONAdapter::arrayTransformerWithFactory(factoryForClass(property.modelClass)).forward(json);
        return list;
    }
    }
    return kindError(QStringLiteral("a value"), json);
}

} // namespace

QStringList BraskJSONAdapter::serializablePropertyKeys(const QStringList &candidateKeys, const BraskModel &model)
{
    QStringList keys;
    for (const QString &key : candidateKeys) {
        const auto property = model.propertyForKey(key);
        // Unknown keys and secret properties are never written, whatever their value.
        if (!property || property->isSecret())
            continue;
        const QVariant value = model.value(key);
        // Absent (invalid) and null values are left out, so an unset key produces no JSON key at
        // all.
        if (value.isValid() && !value.isNull())
            keys << key;
    }
    return keys;
}

TvResult<QJsonObject> BraskJSONAdapter::JSONDictionaryFromModel(const BraskModel &model)
{
    const QMap<QString, QString> paths = model.JSONKeyPathsByPropertyKey();
    // A class without a key map has no JSON form; that is an error, not an empty object.
    if (paths.isEmpty())
        return TvError::make(BraskJSONErrorDomain, BraskJSONErrorUnknownClass,
            QStringLiteral("%1 has no JSON form").arg(model.metaObject()->className()));
    QJsonObject object;
    for (const QString &key : serializablePropertyKeys(paths.keys(), model)) {
        const QVariant value = model.value(key);
        const BraskValueTransformer transformer = model.JSONTransformerForKey(key);
        TvResult<QJsonValue> written
            = transformer.isValid() ? transformer.reverse(value) : writeValue(*model.propertyForKey(key), value);
        if (!written)
            return keyedError(paths.value(key), written.error());
        object.insert(paths.value(key), *written);
    }
    return object;
}

TvResult<QJsonArray> BraskJSONAdapter::JSONArrayFromModels(const BraskModelList &models)
{
    QJsonArray array;
    for (qsizetype i = 0; i < models.size(); ++i) {
        // Null entries are skipped, but the item number in an error still counts them: the third
        // entry is "item 3" even after a null.
        if (!models[i])
            continue;
        TvResult<QJsonObject> object = JSONDictionaryFromModel(*models[i]);
        if (!object) {
            TvError error = object.error();
            error.description = QStringLiteral("item %1: %2").arg(QString::number(i + 1), error.description);
            return error;
        }
        array.append(*object);
    }
    return array;
}

QJsonObject BraskJSONAdapter::JSONDictionaryFromDictionary(const QVariantMap &dictionary, TvStatus *error)
{
    QJsonObject result;
    auto fail = [error](const QString &key, const TvError &problem) {
        // Only the first error is kept. Later failures leave it alone, and each failing key is
        // simply left out of the result.
        if (error && !*error)
            *error = keyedError(key, problem);
    };
    for (auto it = dictionary.constBegin(); it != dictionary.constEnd(); ++it) {
        const QVariant &value = it.value();
        const QMetaType type = value.metaType();
        if (type == QMetaType::fromType<QVariantMap>()) {
            // Nested maps share the same error slot, so an error deep inside still counts as the
            // first one if none came before it.
            result.insert(it.key(), JSONDictionaryFromDictionary(value.toMap(), error));
        } else if (type == QMetaType::fromType<BraskModelList>()) {
            TvResult<QJsonArray> array = JSONArrayFromModels(value.value<BraskModelList>());
            if (array)
                result.insert(it.key(), *array);
            else
                fail(it.key(), array.error());
        } else if (type == QMetaType::fromType<BraskModelPtr>()) {
            const BraskModelPtr model = value.value<BraskModelPtr>();
            TvResult<QJsonObject> object = model ? JSONDictionaryFromModel(*model)
                                                 : TvResult<QJsonObject>(TvError::make(BraskJSONErrorDomain,
                                                     BraskJSONErrorWrongKind, QStringLiteral("no model")));
            if (object)
                result.insert(it.key(), *object);
            else
                fail(it.key(), object.error());
        } else if (type == QMetaType::fromType<QVariantList>()) {
            // A plain list cannot be told apart from a list of models here, so it is refused
            // rather than guessed at.
            fail(it.key(),
                TvError::make(
                    BraskJSONErrorDomain, BraskJSONErrorWrongKind, QStringLiteral("a list that does not hold models")));
        } else {
            // Everything else, such as texts, numbers and booleans, goes through Qt's own variant
            // conversion.
            result.insert(it.key(), QJsonValue::fromVariant(value));
        }
    }
    return result;
}

TvResult<BraskModelPtr> BraskJSONAdapter::modelOfClass(const QString &className, const QJsonValue &json)
{
    // Checking the registry first gives an error that names the class, instead of the general "no
    // model class".
    if (!BraskModelRegistry::metaObjectForName(className))
        return TvError::make(BraskJSONErrorDomain, BraskJSONErrorUnknownClass,
            QStringLiteral("unknown model class \"%1\"").arg(className));
    return modelWithFactory([className] { return BraskModelRegistry::create(className); }, json);
}

TvResult<BraskModelPtr> BraskJSONAdapter::modelWithFactory(const Factory &factory, const QJsonValue &json)
{
    // The factory supplies the defaults, so keys that are absent from the JSON keep the class's
    // initial values.
    BraskModelPtr model = factory ? factory() : nullptr;
    if (!model)
        return TvError::make(BraskJSONErrorDomain, BraskJSONErrorUnknownClass, QStringLiteral("no model class"));
    if (!json.isObject())
        return kindError(QStringLiteral("an object"), json);
    const QMap<QString, QString> paths = model->JSONKeyPathsByPropertyKey();
    if (paths.isEmpty())
        return TvError::make(BraskJSONErrorDomain, BraskJSONErrorUnknownClass,
            QStringLiteral("%1 has no JSON form").arg(model->metaObject()->className()));

    const QJsonObject object = json.toObject();
    QVariantMap values;
    for (auto it = paths.constBegin(); it != paths.constEnd(); ++it) {
        const QJsonValue found = object.value(it.value());
        // Missing and null both mean "not given", so the default stays.
        if (found.isUndefined() || found.isNull())
            continue;
        const auto property = model->propertyForKey(it.key());
        // A mapped key that the class does not declare as a property is skipped.
        if (!property)
            continue;
        const BraskValueTransformer transformer = model->JSONTransformerForKey(it.key());
        TvResult<QVariant> read = transformer.isValid() ? transformer.forward(found) : readPlainValue(*property, found);
        if (!read)
            return keyedError(it.value(), read.error());
        values.insert(it.key(), *read);
    }

    TvStatus refused;
    QStringList ignored;
    // The class may refuse the values and give its own error, or none; when it gives none, a
    // general error naming the class is made instead.
    if (!model->setValuesFromDictionary(values, &refused, &ignored))
        return refused ? *refused
                       : TvError::make(BraskJSONErrorDomain, BraskJSONErrorUnknownValue,
                           QStringLiteral("the values do not make a %1").arg(model->metaObject()->className()));
    // A value the model would not take becomes an error naming the JSON key of the first such
    // value, so nothing is dropped without notice.
    if (!ignored.isEmpty())
        return TvError::make(BraskJSONErrorDomain, BraskJSONErrorWrongKind,
            QStringLiteral("Invalid value of \"%1\"").arg(paths.value(ignored.first())));
    // Validation runs last, after the defaults and the values are merged. A forwarding rule with
    // no port therefore passes, while a local rule with a port of 0 fails.
    if (TvStatus invalid = model->validateImportedValues())
        return *invalid;
    return model;
}

QList<TvResult<BraskModelPtr>> BraskJSONAdapter::modelsOfClass(const QString &className, const QJsonArray &array)
{
    QList<TvResult<BraskModelPtr>> results;
    // There is one result per element, in array order, so a failure in one element leaves the
    // others usable.
    for (const QJsonValue &element : array)
        results.append(modelOfClass(className, element));
    return results;
}

BraskValueTransformer BraskJSONAdapter::arrayTransformerWithFactory(const Factory &factory)
{
    BraskValueTransformer transformer;
    transformer.forward = [factory](const QJsonValue &json) -> TvResult<QVariant> {
        if (!json.isArray())
            return kindError(QStringLiteral("a list"), json);
        BraskModelList models;
        const QJsonArray array = json.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            // The first element that fails ends the read, and its error is prefixed with that
            // element's 1-based position.
            TvResult<BraskModelPtr> model = modelWithFactory(factory, array.at(i));
            if (!model) {
                TvError error = model.error();
                error.description = QStringLiteral("item %1: %2").arg(QString::number(i + 1), error.description);
                return error;
            }
            models.append(*model);
        }
        return QVariant::fromValue(models);
    };
    transformer.reverse = [](const QVariant &value) -> TvResult<QJsonValue> {
        // Writing goes through JSONArrayFromModels, so null entries are left out here too.
        TvResult<QJsonArray> array = JSONArrayFromModels(value.value<BraskModelList>());
        if (!array)
            return array.error();
        return QJsonValue(*array);
    };
    return transformer;
}
