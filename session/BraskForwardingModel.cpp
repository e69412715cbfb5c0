/*
 * Holds one forwarding rule as keyed values in the model base, reached through typed getters and
 * setters and read from or written to JSON under the same key names, with the type going through
 * the local/remote/dynamic text table. An imported rule is checked afterwards by
 * validateImportedValues. assignValue keeps the derived typeName signal in step with changes to
 * type, and cmdString renders the rule as a one-line summary for display.
 */
#include "session/BraskForwardingModel.h"

#include "platform/tvkit/TvKit.h"
#include "session/BraskJSONTransformers.h"

BraskForwardingModel::BraskForwardingModel()
{
    // Set here so that a rule read from JSON without "type" or "enabled" comes out as an enabled
    // local rule.
    setType(Local);
    setEnabled(true);
}

QList<BraskModelProperty> BraskForwardingModel::modelProperties() const
{
    static const QList<BraskModelProperty> properties = {
        {QStringLiteral("type"), BraskModelProperty::Integer},
        {QStringLiteral("bind_address"), BraskModelProperty::Text},
        {QStringLiteral("port"), BraskModelProperty::Integer},
        {QStringLiteral("host"), BraskModelProperty::Text},
        {QStringLiteral("hostport"), BraskModelProperty::Integer},
        {QStringLiteral("enabled"), BraskModelProperty::Flag},
    };
    return properties;
}

QMap<QString, QString> BraskForwardingModel::JSONKeyPathsByPropertyKey() const
{
    QMap<QString, QString> paths;
    // Each property key is also its JSON key, so "bind_address" is read and written as
    // "bind_address".
    for (const QString &key : propertyKeys())
        paths.insert(key, key);
    return paths;
}

BraskValueTransformer BraskForwardingModel::JSONTransformerForKey(const QString &key) const
{
    if (key == QLatin1String("type"))
        return BraskForwardingTypeJSONTransformer();
    return {};
}

TvStatus BraskForwardingModel::validateImportedValues() const
{
    // An absent key passes. A present one must lie between lowest and 65535, so a local rule with
    // "port": 0 fails with "\"port\" must be a port number from 1 to 65535, not 0".
    auto check = [this](const char *key, qint64 lowest) -> TvStatus {
        const QString name = QString::fromLatin1(key);
        if (!hasValue(name))
            return std::nullopt;
        const qint64 number = integerValue(name);
        if (number >= lowest && number <= 65535)
            return std::nullopt;
        return TvError::make(BraskJSONErrorDomain, BraskJSONErrorOutOfRange,
            QStringLiteral("\"%1\" must be a port number from %2 to 65535, not %3")
                .arg(name, QString::number(lowest), QString::number(number)));
    };
    // A remote rule may listen on port 0; every other type needs a port of 1 or more.
    if (TvStatus error = check("port", type() == Remote ? 0 : 1))
        return error;
    // The destination is not used by dynamic rules, so only local and remote rules need a real one.
    if (type() == Local || type() == Remote)
        return check("hostport", 1);
    return std::nullopt;
}

std::shared_ptr<BraskForwardingModel> BraskForwardingModel::initWithDictionary(
    const QVariantMap &values, TvStatus *error)
{
    return withDictionary<BraskForwardingModel>(values, error);
}

void BraskForwardingModel::assignValue(const QString &key, const QVariant &value)
{
    // The name is taken before the write so that typeNameChanged fires only when the shown name
    // changes; moving type from 3 to 4 keeps "Unknown" and emits nothing.
    const QString before = key == QLatin1String("type") ? typeName() : QString();
    BraskModel::assignValue(key, value);
    if (key == QLatin1String("type") && typeName() != before)
        Q_EMIT typeNameChanged();
}

QString BraskForwardingModel::typeName() const
{
    const QStringList names = types();
    const qint64 current = type();
    // The range test keeps negative and too-large types away from names.at().
    return current >= 0 && current < names.size() ? names.at(current) : QStringLiteral("Unknown");
}

QStringList BraskForwardingModel::types()
{
    return {QStringLiteral("Local"), QStringLiteral("Remote"), QStringLiteral("Dynamic")};
}

QString BraskForwardingModel::cmdString() const
{
    const QString bind = bind_address();
    // Without a bind address the listening side is the bare port, such as "8080"; otherwise the
    // address and port both go through TvKitGetHostNotation.
    const QString listening = bind.isEmpty() ? QString::number(port()) : TvKitGetHostNotation(bind, quint16(port()));
    const QString destination = TvKitGetHostNotation(host(), quint16(hostport()));
    switch (type()) {
    case Local:
        return QStringLiteral("L\t") + listening + QStringLiteral(" \u2192 ") + destination;
    case Remote:
        return QStringLiteral("R\t") + listening + QStringLiteral(" \u2192 ") + destination;
    case Dynamic:
        // A dynamic rule has no destination, so only the listening side follows "D\t".
        return QStringLiteral("D\t") + listening;
    default:
        return listening;
    }
}
