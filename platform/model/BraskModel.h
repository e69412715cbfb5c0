#pragma once

#include "platform/model/BraskValueTransformer.h"
#include "platform/tvkit/TvError.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class BraskModel;

// Models are shared: a list holds its elements by shared pointer, and the same element (the shared
// authentication methods, say) may stand in several lists. Models have no Qt parent.
using BraskModelPtr = std::shared_ptr<BraskModel>;
using BraskModelList = QList<BraskModelPtr>;

Q_DECLARE_METATYPE(BraskModelPtr)
Q_DECLARE_METATYPE(BraskModelList)

// One persisted key of a model class.
struct BraskModelProperty
{
    enum Kind {
        Text, // QString
        Integer, // qint64
        Flag, // bool; numbers are accepted and read as non-zero = on
        Model, // BraskModelPtr of modelClass (or a class derived from it)
        ModelList, // BraskModelList whose elements are of modelClass (or derived)
    };
    enum Option {
        NoOption = 0,
        // Held in memory only: never archived and never written to JSON (passwords). Still read when
        // found in older data, so that the caller can move it somewhere safe.
        Secret = 1,
    };

    QString key;
    Kind kind = Text;
    const QMetaObject *modelClass = nullptr;
    int options = NoOption;

    bool isSecret() const { return options & Secret; }
};

// The base of every persisted model: a fixed list of keys per class whose values are absent or present.
// The keys are at once the stored state, the basis of equality and what a copy carries.
//
// Values are read and written by key (value / setValue) or by the typed accessors of a subclass, which
// end in the same place. A subclass routes keys whose setter does more than store (derived flags,
// normalisation) by overriding assignValue, and keys whose getter computes by overriding value.
//
// Every change is announced by valueChanged(key) and, when the class declares a signal named
// `<key>Changed()` (the NOTIFY signal of its Q_PROPERTY), by that signal as well; both come after the store
// and only when the value really changed.
//
// The store is guarded, so engine threads may read a profile while the main thread works on it; signals
// go out on the thread that made the change.
class BraskModel : public QObject
{
    Q_OBJECT

public:
    explicit BraskModel(QObject *parent = nullptr);
    ~BraskModel() override;

    // The class's keys with their kinds, in the class's order.
    virtual QList<BraskModelProperty> modelProperties() const = 0;
    // The version recorded with archives of the class.
    virtual qint64 modelVersion() const { return 0; }

    QStringList propertyKeys() const;
    std::optional<BraskModelProperty> propertyForKey(const QString &key) const;

    // The value of a key as its getter reports it; an invalid QVariant when absent or not a key of the class.
    virtual QVariant value(const QString &key) const;
    bool hasValue(const QString &key) const { return value(key).isValid(); }

    // Assigns through the key's setter. An invalid or null value (or a null QString) makes the key absent.
    // A key the class does not have is ignored (false). A value of the wrong kind is refused (false) and the
    // key keeps its value. Elements of a model list that are null or of the wrong class are dropped.
    bool setValue(const QString &key, const QVariant &value);

    // Every key with its value through the getters; absent keys map to an invalid QVariant.
    QVariantMap dictionaryValue() const;

    // Assigns each property key found in `values` (in the class's key order; keys that name no property
    // are ignored), then runs the class's completion step (legacy conversion, normalisation). Values of
    // the wrong kind are skipped and their keys listed in `ignoredKeys`. Returns false when the class's
    // completion refuses the values: the object is then unusable; `error` may explain why.
    bool setValuesFromDictionary(
        const QVariantMap &values, TvStatus *error = nullptr, QStringList *ignoredKeys = nullptr);

    // Builds an object of class T with its defaults and then the given values (see setValuesFromDictionary);
    // none when the class refuses the values.
    template <class T>
    static std::shared_ptr<T> withDictionary(
        const QVariantMap &values, TvStatus *error = nullptr, QStringList *ignoredKeys = nullptr)
    {
        auto model = std::make_shared<T>();
        if (!model->setValuesFromDictionary(values, error, ignoredKeys))
            return nullptr;
        return model;
    }

    // Copies every property value of `other` into this object through the setters (keys this class does
    // not have are ignored).
    void mergeValuesForKeysFromModel(const BraskModel &other);

    // Equal when the classes are the same or one derives from the other, the key lists are the same and
    // every key's value is equal (models inside compare the same way, lists element by element).
    bool isEqual(const BraskModel &other) const;
    static bool valuesEqual(const QVariant &a, const QVariant &b);

    // A new object of this object's class with the same values (built through setValuesFromDictionary from
    // dictionaryValue, then completeCopy). Needs the class to be registered (BraskModelRegistry); none and
    // a warning otherwise.
    BraskModelPtr copy() const;
    template <class T> std::shared_ptr<T> copyAs() const { return std::dynamic_pointer_cast<T>(copy()); }

    // The JSON form of the class: the JSON key of each property key that takes part (none: the class has
    // no JSON form), the transformer of a key (invalid: the value is written and read as it is), and the
    // checks a JSON object that a user imports must pass beyond the kinds of its values.
    virtual QMap<QString, QString> JSONKeyPathsByPropertyKey() const { return {}; }
    virtual BraskValueTransformer JSONTransformerForKey(const QString &key) const { return {}; }
    virtual TvStatus validateImportedValues() const { return std::nullopt; }
    // Whether a whole number read back from stored data is one the class accepts for the key. The archive
    // reader leaves out a number it does not accept, as it leaves out a value of the wrong kind (the key
    // keeps its default), and reports it.
    virtual bool acceptsStoredInteger(const QString &key, qint64 value) const { return true; }

    // The elements of a model list key, as T (elements of another class are left out).
    template <class T> QList<std::shared_ptr<T>> modelList(const QString &key) const
    {
        QList<std::shared_ptr<T>> result;
        for (const BraskModelPtr &element : listValue(key)) {
            if (auto typed = std::dynamic_pointer_cast<T>(element))
                result.append(std::move(typed));
        }
        return result;
    }
    template <class T> static BraskModelList toModelList(const QList<std::shared_ptr<T>> &list)
    {
        BraskModelList result;
        for (const auto &element : list)
            result.append(element);
        return result;
    }

    // Typed reads of a key: absent (or of another kind) reads as an empty text, 0, off, no model, empty list.
    QString textValue(const QString &key) const;
    qint64 integerValue(const QString &key) const;
    bool flagValue(const QString &key) const;
    BraskModelPtr modelValue(const QString &key) const;
    BraskModelList listValue(const QString &key) const;

    // Brings a value to the key's kind: none for the wrong kind, an invalid QVariant for absent.
    static std::optional<QVariant> coerceValue(const BraskModelProperty &property, const QVariant &value);

    // A fresh identity in the 36-character upper-case form.
    static QString newUUIDString();

Q_SIGNALS:
    void valueChanged(const QString &key);

protected:
    // Stores an already coerced value. Overridden by classes whose setters do more; they end in storeValue.
    virtual void assignValue(const QString &key, const QVariant &value);
    // Stores and announces the change (only when the value differs). Returns whether it changed.
    bool storeValue(const QString &key, const QVariant &value);
    // Stores without announcing: for getters that remember what they computed (the reported value is the
    // same before and after, so observers have nothing to learn).
    void storeValueQuietly(const QString &key, const QVariant &value) const;
    QVariant storedValue(const QString &key) const;

    // Runs after the values of a dictionary were assigned (construction from stored or imported data and
    // copies). Returning false makes the object unusable.
    virtual bool didSetValuesFromDictionary(TvStatus *error) { return true; }
    // Adjusts a fresh copy after its values were assigned (deep copies of lists, say).
    virtual void completeCopy(BraskModel &copy) const { }

    // Emits valueChanged and the class's `<name>Changed()` signal, if it has one.
    void announceChange(const QString &key);

private:
    mutable std::mutex m_mutex;
    mutable QVariantMap m_values;
};
