/*
 * Keeps each model's values in one mutex-guarded map keyed by property key, with the class's
 * property list deciding which keys exist and what kind each holds. Writes go setValue, then
 * coerceValue, then assignValue (the subclass hook), then storeValue, which compares with the held
 * value and announces only real changes; reads go value, then storedValue. Equality, dictionaries,
 * merges and copies all walk the property keys and read through value, so getters that compute
 * take part in them as well.
 */
#include "platform/model/BraskModel.h"

#include "platform/model/BraskModelRegistry.h"

#include <QMetaMethod>
#include <QUuid>
#include <QtDebug>

#include <cmath>
#include <limits>

BraskModel::BraskModel(QObject *parent) : QObject(parent) { }

BraskModel::~BraskModel() = default;

QStringList BraskModel::propertyKeys() const
{
    QStringList keys;
    for (const BraskModelProperty &property : modelProperties())
        keys << property.key;
    return keys;
}

// Linear search over the class's property list; the first property with that key wins.
std::optional<BraskModelProperty> BraskModel::propertyForKey(const QString &key) const
{
    for (const BraskModelProperty &property : modelProperties()) {
        if (property.key == key)
            return property;
    }
    return std::nullopt;
}

QVariant BraskModel::value(const QString &key) const
{
    return storedValue(key);
}

QVariant BraskModel::storedValue(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    return m_values.value(key);
}

namespace {

// A value counts as absent when it is invalid or null, a null QString or a null model pointer; an
// empty but non-null QString is present.
bool isAbsent(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return true;
    if (value.typeId() == QMetaType::QString && value.toString().isNull())
        return true;
    if (value.metaType() == QMetaType::fromType<BraskModelPtr>() && !value.value<BraskModelPtr>())
        return true;
    return false;
}

// Reads a whole number from any integer or floating type. Unsigned 64-bit values above the qint64
// maximum, and floats that are not finite, have a fraction or lie beyond ±9.2e18 (inside qint64's
// range of about ±9.22e18), give none: 3.0 gives 3, while 3.5 and NaN give none. Every other type,
// strings included, gives none.
std::optional<qint64> integerOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return value.toLongLong();
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        if (number > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(number);
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2e18 || number > 9.2e18)
            return std::nullopt;
        return qint64(number);
    }
    default:
        return std::nullopt;
    }
}

// A null model never matches; a null class accepts any non-null model.
bool isOfClass(const BraskModelPtr &model, const QMetaObject *modelClass)
{
    return model && (!modelClass || model->metaObject()->inherits(modelClass));
}

} // namespace

std::optional<QVariant> BraskModel::coerceValue(const BraskModelProperty &property, const QVariant &value)
{
    // Absent values of every kind come back as an invalid QVariant, which storeValue turns into
    // removing the key.
    if (isAbsent(value))
        return QVariant();
    switch (property.kind) {
    case BraskModelProperty::Text:
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        return value;
    case BraskModelProperty::Integer:
        if (const auto number = integerOf(value))
            return QVariant::fromValue(*number);
        return std::nullopt;
    case BraskModelProperty::Flag:
        if (value.typeId() == QMetaType::Bool)
            return value;
        // Whole numbers of any type read as non-zero = on.
        if (const auto number = integerOf(value))
            return QVariant(*number != 0);
        // Only fractional or out-of-range floats reach this test, since whole ones were taken
        // above: 0.5 becomes on.
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
            return QVariant(value.toDouble() != 0.0);
        return std::nullopt;
    case BraskModelProperty::Model: {
        if (value.metaType() != QMetaType::fromType<BraskModelPtr>())
            return std::nullopt;
        const BraskModelPtr model = value.value<BraskModelPtr>();
        if (!isOfClass(model, property.modelClass))
            return std::nullopt;
        return value;
    }
    // The list is rebuilt so that null or wrong-class elements are dropped rather than the whole
    // list refused; the result may be empty and still be present.
    case BraskModelProperty::ModelList: {
        if (value.metaType() != QMetaType::fromType<BraskModelList>())
            return std::nullopt;
        BraskModelList kept;
        for (const BraskModelPtr &element : value.value<BraskModelList>()) {
            if (isOfClass(element, property.modelClass))
                kept.append(element);
        }
        return QVariant::fromValue(kept);
    }
    }
    return std::nullopt;
}

// An unknown key and a value of the wrong kind both give false and leave the held value as it was.
bool BraskModel::setValue(const QString &key, const QVariant &value)
{
    const auto property = propertyForKey(key);
    if (!property)
        return false;
    const auto coerced = coerceValue(*property, value);
    if (!coerced)
        return false;
    assignValue(key, *coerced);
    return true;
}

void BraskModel::assignValue(const QString &key, const QVariant &value)
{
    storeValue(key, value);
}

bool BraskModel::storeValue(const QString &key, const QVariant &value)
{
    // The type check means a value whose content compares equal but whose type differs is still
    // stored and announced.
    const QVariant previous = storedValue(key);
    if (valuesEqual(previous, value) && previous.metaType() == value.metaType()) {
        // Lists compare by value, but a new list object still has to be held (its elements may be shared
        // with someone who expects this profile to hold them).
        std::lock_guard lock(m_mutex);
        if (value.isValid())
            m_values.insert(key, value);
        return false;
    }
    {
        std::lock_guard lock(m_mutex);
        if (value.isValid())
            m_values.insert(key, value);
        else
            m_values.remove(key);
    }
    // Announced after the lock is released, so slots that read the model back do not block on the
    // non-recursive mutex this thread would still hold.
    announceChange(key);
    return true;
}

// Const so that getters can call it; the mutable map and mutex allow the write.
void BraskModel::storeValueQuietly(const QString &key, const QVariant &value) const
{
    std::lock_guard lock(m_mutex);
    if (value.isValid())
        m_values.insert(key, value);
    else
        m_values.remove(key);
}

void BraskModel::announceChange(const QString &key)
{
    Q_EMIT valueChanged(key);
    // For the key "name" the signal looked up is "nameChanged()"; a class without such a signal
    // gets only valueChanged. Invoking the signal's meta-method emits it from this thread.
    const QByteArray signature = key.toLatin1() + "Changed()";
    const int index = metaObject()->indexOfSignal(signature.constData());
    if (index >= 0)
        metaObject()->method(index).invoke(this, Qt::DirectConnection);
}

QVariantMap BraskModel::dictionaryValue() const
{
    QVariantMap values;
    for (const QString &key : propertyKeys())
        values.insert(key, value(key));
    return values;
}

// Walks the class's properties, not the map, so values are assigned in the class's key order and
// map keys that name no property are never looked at. A refused value leaves its key as it was;
// the return value is the completion step's alone.
bool BraskModel::setValuesFromDictionary(const QVariantMap &values, TvStatus *error, QStringList *ignoredKeys)
{
    for (const BraskModelProperty &property : modelProperties()) {
        const auto found = values.constFind(property.key);
        if (found == values.constEnd())
            continue;
        if (!setValue(property.key, *found) && ignoredKeys)
            ignoredKeys->append(property.key);
    }
    return didSetValuesFromDictionary(error);
}

// Reads through other's getters, so a key absent there becomes absent here; values this class
// refuses are dropped without notice.
void BraskModel::mergeValuesForKeysFromModel(const BraskModel &other)
{
    const QStringList ours = propertyKeys();
    for (const QString &key : other.propertyKeys()) {
        if (ours.contains(key))
            setValue(key, other.value(key));
    }
}

// Absent equals only absent. Model pointers match when they are the same object or compare equal
// with isEqual; lists match element by element, two null elements counting as equal. Everything
// else falls to QVariant ==.
bool BraskModel::valuesEqual(const QVariant &a, const QVariant &b)
{
    const bool aAbsent = isAbsent(a);
    const bool bAbsent = isAbsent(b);
    if (aAbsent || bAbsent)
        return aAbsent == bAbsent;
    const QMetaType modelType = QMetaType::fromType<BraskModelPtr>();
    const QMetaType listType = QMetaType::fromType<BraskModelList>();
    if (a.metaType() == modelType || b.metaType() == modelType) {
        if (a.metaType() != b.metaType())
            return false;
        const BraskModelPtr left = a.value<BraskModelPtr>();
        const BraskModelPtr right = b.value<BraskModelPtr>();
        return left == right || left->isEqual(*right);
    }
    if (a.metaType() == listType || b.metaType() == listType) {
        if (a.metaType() != b.metaType())
            return false;
        const BraskModelList left = a.value<BraskModelList>();
        const BraskModelList right = b.value<BraskModelList>();
        if (left.size() != right.size())
            return false;
        for (qsizetype i = 0; i < left.size(); ++i) {
            if (left[i] != right[i] && (!left[i] || !right[i] || !left[i]->isEqual(*right[i])))
                return false;
        }
        return true;
    }
    return a == b;
}

bool BraskModel::isEqual(const BraskModel &other) const
{
    if (&other == this)
        return true;
    const QMetaObject *mine = metaObject();
    const QMetaObject *theirs = other.metaObject();
    // The classes must lie on one line of inheritance, so a subclass with the same key list can
    // equal an object of its base.
    if (!mine->inherits(theirs) && !theirs->inherits(mine))
        return false;
    const QStringList keys = propertyKeys();
    // Key lists are compared in order, so the same keys in another order make the models unequal.
    if (keys != other.propertyKeys())
        return false;
    for (const QString &key : keys) {
        if (!valuesEqual(value(key), other.value(key)))
            return false;
    }
    return true;
}

BraskModelPtr BraskModel::copy() const
{
    const QString className = QString::fromLatin1(metaObject()->className());
    // The registry is asked by class name, and the object it makes must be of exactly this class,
    // not a base or a subclass.
    BraskModelPtr made = BraskModelRegistry::create(className);
    if (!made || made->metaObject() != metaObject()) {
        qWarning("BraskModel: cannot copy an object of the unregistered class %s", metaObject()->className());
        return nullptr;
    }
    // The result of the completion step is not looked at here; the copy is handed back either way.
    made->setValuesFromDictionary(dictionaryValue());
    completeCopy(*made);
    return made;
}

QString BraskModel::textValue(const QString &key) const
{
    const QVariant stored = value(key);
    return stored.typeId() == QMetaType::QString ? stored.toString() : QString();
}

qint64 BraskModel::integerValue(const QString &key) const
{
    // A whole-number double held under the key also reads as an integer, since integerOf accepts
    // it.
    return integerOf(value(key)).value_or(0);
}

bool BraskModel::flagValue(const QString &key) const
{
    // A bool is read as it is; otherwise any whole number integerOf reads counts, non-zero meaning
    // on, and anything else reads as off.
    const QVariant stored = value(key);
    if (stored.typeId() == QMetaType::Bool)
        return stored.toBool();
    return integerOf(stored).value_or(0) != 0;
}

BraskModelPtr BraskModel::modelValue(const QString &key) const
{
    const QVariant stored = value(key);
    return stored.metaType() == QMetaType::fromType<BraskModelPtr>() ? stored.value<BraskModelPtr>() : nullptr;
}

BraskModelList BraskModel::listValue(const QString &key) const
{
    const QVariant stored = value(key);
    return stored.metaType() == QMetaType::fromType<BraskModelList>() ? stored.value<BraskModelList>()
                                                                      : BraskModelList();
}

QString BraskModel::newUUIDString()
{
    // Upper-case hex without braces, in the 36-character 8-4-4-4-12 form.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}
