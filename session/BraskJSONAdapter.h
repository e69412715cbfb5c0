#pragma once

#include "platform/model/BraskModel.h"
#include "platform/model/BraskValueTransformer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <functional>

// Models to JSON objects and back, by each class's JSON key map and value transformers.
//
// Writing leaves out every key whose value is absent or null, and the secret keys; values without a
// transformer are written by their kind (texts, numbers, booleans, nested models as objects, lists of models
// as arrays).
//
// Reading is for JSON that a user imports, so it is strict: keys outside the class's map are ignored, null
// reads as not given, and a value of the wrong kind, a text outside a key's table or a port out of range
// makes the whole object unusable with an error that names the key. The object is built with the class's
// defaults, then the values, then the class's own conversion (legacy keys).
class BraskJSONAdapter
{
public:
    using Factory = std::function<BraskModelPtr()>;

    // The keys to write for a model among the candidates: present, not null, not secret.
    static QStringList serializablePropertyKeys(const QStringList &candidateKeys, const BraskModel &model);

    static TvResult<QJsonObject> JSONDictionaryFromModel(const BraskModel &model);
    static TvResult<QJsonArray> JSONArrayFromModels(const BraskModelList &models);
    // Each value of the dictionary converted: dictionaries recursively, lists of models as arrays, models as
    // objects, texts and numbers as they are. A value that does not convert is left out and the first error
    // is handed back; the rest still converts.
    static QJsonObject JSONDictionaryFromDictionary(const QVariantMap &dictionary, TvStatus *error = nullptr);

    // One model of the class (by registered name or by type) from a JSON object.
    static TvResult<BraskModelPtr> modelOfClass(const QString &className, const QJsonValue &json);
    template <class T> static TvResult<std::shared_ptr<T>> modelOfClass(const QJsonValue &json)
    {
        TvResult<BraskModelPtr> read = modelWithFactory([] { return std::make_shared<T>(); }, json);
        if (!read)
            return read.error();
        return std::static_pointer_cast<T>(*read);
    }
    static TvResult<BraskModelPtr> modelWithFactory(const Factory &factory, const QJsonValue &json);

    // Every element of an array, each with its own result, so a caller can take the good ones and report
    // the others.
    static QList<TvResult<BraskModelPtr>> modelsOfClass(const QString &className, const QJsonArray &array);

    // An array of objects <-> a list of models made by `factory` (all elements must read).
    static BraskValueTransformer arrayTransformerWithFactory(const Factory &factory);
    template <class T> static BraskValueTransformer arrayTransformerForClass()
    {
        return arrayTransformerWithFactory([] { return std::make_shared<T>(); });
    }
};
