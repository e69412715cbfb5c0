/*
 * Reads integral JSON numbers, names JSON kinds for error texts, and builds table-driven
 * transformers between JSON texts and model integers. The mapping copies its table into both
 * lambdas, so the transformer outlives the caller's list. Forward searches by text and reverse by
 * number, each taking the first matching entry in table order.
 */
#include "platform/model/BraskValueTransformer.h"

#include <QStringList>

#include <cmath>

std::optional<qint64> BraskJSONInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Integers that the parser kept exact come back unchanged; a double must be whole and in range.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    const double number = value.toDouble();
    // The ±9.2e18 bounds stay inside qint64's range of about ±9.22e18, so the cast cannot
    // overflow. For example, 3.0 gives 3, while 3.5, NaN and infinity give none.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2e18 || number > 9.2e18)
        return std::nullopt;
    return qint64(number);
}

QString BraskJSONKindName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("true or false");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        // Undefined, which is what a missing key reads as, falls through to "nothing".
        break;
    }
    return QStringLiteral("nothing");
}

BraskValueTransformer BraskValueTransformer::mapping(const QList<QPair<QString, qint64>> &table)
{
    QStringList names;
    for (const auto &entry : table)
        names << QStringLiteral("\"%1\"").arg(entry.first);
    const QString expected = names.join(QStringLiteral(", "));

    BraskValueTransformer transformer;
    transformer.forward = [table, expected](const QJsonValue &json) -> TvResult<QVariant> {
        if (!json.isString())
            return TvError::make(BraskJSONErrorDomain, BraskJSONErrorWrongKind,
                QStringLiteral("expected one of %1, found %2").arg(expected, BraskJSONKindName(json)));
        const QString text = json.toString();
        // When two entries share a text, the first one's number is returned.
        for (const auto &entry : table) {
            if (entry.first == text)
                return QVariant::fromValue(entry.second);
        }
        return TvError::make(BraskJSONErrorDomain, BraskJSONErrorUnknownValue,
            QStringLiteral("\"%1\" is not one of %2").arg(text, expected));
    };
    transformer.reverse = [table](const QVariant &value) -> TvResult<QJsonValue> {
        bool ok = false;
        // Any QVariant that converts to an integer is accepted. A value that does not convert, or
        // a number with no entry, gives UnknownValue naming the value's text.
        const qint64 number = value.toLongLong(&ok);
        if (ok) {
            for (const auto &entry : table) {
                if (entry.second == number)
                    return QJsonValue(entry.first);
            }
        }
        return TvError::make(BraskJSONErrorDomain, BraskJSONErrorUnknownValue,
            QStringLiteral("%1 has no name in JSON").arg(value.toString()));
    };
    return transformer;
}
