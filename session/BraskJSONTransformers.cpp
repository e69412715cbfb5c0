/*
 * Builds the text-to-integer tables for enumerated profile and rule keys on top of
 * BraskValueTransformer::mapping. The address-family table writes unknown integers as "any", and
 * the legacy authentication table takes its entries from the method model's canonical names.
 */
#include "session/BraskJSONTransformers.h"

#include "session/BraskAuthMethodModel.h"

BraskValueTransformer BraskProxyCommandTypeJSONTransformer()
{
    return BraskValueTransformer::mapping({{"socks5", 0}, {"socks4", 1}, {"http", 2}, {"socks4a", 3}, {"https", 4}});
}

BraskValueTransformer BraskAddressFamilyJSONTransformer()
{
    BraskValueTransformer transformer = BraskValueTransformer::mapping({{"ipv4", 0}, {"ipv6", 1}, {"any", 2}});
    const auto tableReverse = transformer.reverse;
    // Wraps the table's writer so that an integer outside the table, such as 5, writes "any"
    // instead of an error; reading is unchanged.
    transformer.reverse = [tableReverse](const QVariant &value) -> TvResult<QJsonValue> {
        TvResult<QJsonValue> named = tableReverse(value);
        return named ? named : TvResult<QJsonValue>(QJsonValue(QStringLiteral("any")));
    };
    return transformer;
}

BraskValueTransformer BraskLegacyAuthMethodJSONTransformer()
{
    QList<QPair<QString, qint64>> table;
    // Built from the shared methods, so the table follows their canonical names and types.
    const QMap<QString, qint64> mapping = BraskAuthMethodModel::mappingDictionary();
    for (auto it = mapping.constBegin(); it != mapping.constEnd(); ++it)
        table.append({it.key(), it.value()});
    return BraskValueTransformer::mapping(table);
}

BraskValueTransformer BraskForwardingTypeJSONTransformer()
{
    return BraskValueTransformer::mapping({{"local", 0}, {"remote", 1}, {"dynamic", 2}});
}
