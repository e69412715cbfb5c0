/*
 * Turns bound model values into what windows show: 1 or 0 flags, an image or nothing, a
 * dictionary's values as a list, and a button title. Two helpers reduce the input first, one to an
 * integer and one to an element count, so each transformer is a short test on that result.
 * RegisterValueTransformers publishes them to the registry by name.
 */
#include "app/toolkit/BraskValueTransformers.h"

#include "app/toolkit/MorvaneImages.h"
#include "app/toolkit/TvValueTransformerRegistry.h"

#include <QAssociativeIterable>
#include <QSequentialIterable>

#include <cmath>
#include <limits>
#include <optional>

namespace {

// A number's integer value, as a flag or count reads it: fractions cut towards zero, anything that is
// no number 0.
qint64 integerValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return 0;
    // Floating values are cut towards zero here, so 2.9 gives 2 and -2.9 gives -2, and NaN gives 0
    // instead of reaching a cast.
    const int type = value.typeId();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double number = std::trunc(value.toDouble());
        if (std::isnan(number))
            return 0;
        // The bounds sit just inside the qint64 range, so the cast below always gets a value it
        // can hold; anything beyond clamps to the nearest end.
        if (number >= 9.2e18)
            return std::numeric_limits<qint64>::max();
        if (number <= -9.2e18)
            return std::numeric_limits<qint64>::min();
        return qint64(number);
    }
    // Integers, bools and numeric text go through Qt's conversion; text that is no number reads as
    // 0.
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? number : 0;
}

// The number of elements of a list (or of entries of a dictionary); none for anything else.
std::optional<qsizetype> elementCount(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    // Anything that views as neither iterable has no count, which the Count transformers read as
    // 0.
    if (value.canView<QSequentialIterable>())
        return value.value<QSequentialIterable>().size();
    if (value.canView<QAssociativeIterable>())
        return value.value<QAssociativeIterable>().size();
    return std::nullopt;
}

QVariant flag(bool set)
{
    return QVariant(set ? 1 : 0);
}

// An empty QVariant, not a null icon, stands for no image.
QVariant imageIf(bool shown, const QString &name)
{
    return shown ? QVariant::fromValue(MorvaneImageNamed(name)) : QVariant();
}

} // namespace

QVariant BraskPrivateKeyEncryptedStatusImage(const QVariant &value)
{
    return imageIf(integerValue(value) >= 1, MorvaneImage::LockLocked);
}

QVariant BraskPrivateKeyKeychainStatusImage(const QVariant &value)
{
    return imageIf(integerValue(value) >= 1, MorvaneImage::MenuOnState);
}

QVariant BraskPortForwardingTypeIsDynamic(const QVariant &value)
{
    // Example: 2 or 2.7 truncates to 2 and gives 1; 1 or "abc" gives 0.
    return flag(integerValue(value) == 2);
}

QVariant TsIsCountEQ1(const QVariant &value)
{
    return flag(elementCount(value).value_or(0) == 1);
}

QVariant TsIsCountGT1(const QVariant &value)
{
    return flag(elementCount(value).value_or(0) > 1);
}

QVariant TsIsCountGE1(const QVariant &value)
{
    return flag(elementCount(value).value_or(0) >= 1);
}

QVariant BraskDictionaryToValuesArray(const QVariant &value)
{
    // A list or any other non-dictionary gives an empty QVariant, not an empty list.
    if (!value.isValid() || !value.canView<QAssociativeIterable>())
        return {};
    const QAssociativeIterable dictionary = value.value<QAssociativeIterable>();
    QVariantList values;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
        values << it.value();
    return values;
}

QVariant BraskTurnOnTitleFromCanTurnOn(const QVariant &value)
{
    // Example: 1 gives "Turn On"; 0 or an invalid value gives "Turn Off".
    const bool canTurnOn = value.isValid() && value.toBool();
    return canTurnOn ? QStringLiteral("Turn On") : QStringLiteral("Turn Off");
}

void RegisterValueTransformers()
{
    using Registry = TvValueTransformerRegistry;
    using Class = Registry::ValueClass;
    // The class given with each name is the kind of input it takes: a number, an array or a
    // dictionary.
    Registry::registerTransformer(
        QStringLiteral("BraskPrivateKeyEncryptedStatusImage"), Class::Number, BraskPrivateKeyEncryptedStatusImage);
    Registry::registerTransformer(
        QStringLiteral("BraskPrivateKeyKeychainStatusImage"), Class::Number, BraskPrivateKeyKeychainStatusImage);
    Registry::registerTransformer(
        QStringLiteral("BraskPortForwardingTypeIsDynamic"), Class::Number, BraskPortForwardingTypeIsDynamic);
    Registry::registerTransformer(QStringLiteral("TsIsCountEQ1"), Class::Array, TsIsCountEQ1);
    Registry::registerTransformer(QStringLiteral("TsIsCountGT1"), Class::Array, TsIsCountGT1);
    Registry::registerTransformer(QStringLiteral("TsIsCountGE1"), Class::Array, TsIsCountGE1);
    Registry::registerTransformer(
        QStringLiteral("BraskDictionaryToValuesArray"), Class::Dictionary, BraskDictionaryToValuesArray);
    Registry::registerTransformer(
        QStringLiteral("BraskTurnOnTitleFromCanTurnOn"), Class::Number, BraskTurnOnTitleFromCanTurnOn);
}
