/*
 * Keeps a rule's address normalised and decides matches by parsing addresses with QHostAddress.
 * assignValue turns a URL into its host, keeps a CIDR block as it is and sets is_cidr from the
 * result; after loading from a dictionary the flag is recomputed the same way. isMatch tries an
 * exact case-blind match, then containment for CIDR rules, then a dotted suffix when subdomains is
 * on.
 */
#include "session/BraskRuleModel.h"

#include <QHostAddress>
#include <QUrl>

namespace {

struct Block
{
    QHostAddress network;
    // -1 until a block is parsed.
    int prefixLength = -1;
};

std::optional<Block> parseBlock(const QString &text)
{
    if (!text.contains(QLatin1Char('/')))
        return std::nullopt;
    const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(text);
    // parseSubnet answers a null address or a negative length for text it cannot read.
    if (subnet.first.isNull() || subnet.second < 0)
        return std::nullopt;
    return Block{subnet.first, subnet.second};
}

// A candidate is a block, or a single address taken as the block of that address alone.
std::optional<Block> parseCandidate(const QString &text)
{
    if (text.contains(QLatin1Char('/')))
        return parseBlock(text);
    QHostAddress address;
    if (!address.setAddress(text))
        return std::nullopt;
    // Only the full forms: "10" or "10.1" are no addresses here.
    if (address.protocol() == QAbstractSocket::IPv4Protocol && text.count(QLatin1Char('.')) != 3)
        return std::nullopt;
    // A single address is a block of 32 bits for IPv4 or 128 for IPv6.
    return Block{address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
}

} // namespace

BraskRuleModel::BraskRuleModel()
{
    setUid(newUUIDString());
    setAddress(QStringLiteral(""));
    setEnabled(true);
    setSubdomains(true);
    setIs_cidr(false);
}

QList<BraskModelProperty> BraskRuleModel::modelProperties() const
{
    // Built once and shared by every rule.
    static const QList<BraskModelProperty> properties = {
        {QStringLiteral("uid"), BraskModelProperty::Text},
        {QStringLiteral("server_uid"), BraskModelProperty::Text},
        {QStringLiteral("address"), BraskModelProperty::Text},
        {QStringLiteral("enabled"), BraskModelProperty::Flag},
        {QStringLiteral("subdomains"), BraskModelProperty::Flag},
        {QStringLiteral("is_cidr"), BraskModelProperty::Flag},
    };
    return properties;
}

QMap<QString, QString> BraskRuleModel::JSONKeyPathsByPropertyKey() const
{
    // Only these three keys come from JSON; uid, server_uid and is_cidr do not.
    return {{QStringLiteral("address"), QStringLiteral("address")},
        {QStringLiteral("enabled"), QStringLiteral("enabled")},
        {QStringLiteral("subdomains"), QStringLiteral("subdomains")}};
}

bool BraskRuleModel::isCIDRBlock(const QString &text)
{
    return parseBlock(text).has_value();
}

void BraskRuleModel::assignValue(const QString &key, const QVariant &value)
{
    if (key != QLatin1String("address")) {
        BraskModel::assignValue(key, value);
        return;
    }
    QVariant address = value;
    const QString text = value.toString();
    const bool block = isCIDRBlock(text);
    if (!block && !text.isEmpty()) {
        const QUrl url(text);
        if (url.isValid() && !url.host().isEmpty())
            address = url.host();
    }
    BraskModel::assignValue(key, address);
    // is_cidr is set after the address, so the two always agree after a set.
    setIs_cidr(block);
}

bool BraskRuleModel::didSetValuesFromDictionary(TvStatus *error)
{
    // Whatever the values said, the flag follows the address.
    setIs_cidr(isCIDRBlock(address()));
    return true;
}

bool BraskRuleModel::isMatch(const QString &candidate) const
{
    if (!enabled())
        return false;
    const QString stored = address();
    // Tried first, so a CIDR rule also matches its own block text.
    if (candidate.compare(stored, Qt::CaseInsensitive) == 0)
        return true;
    if (is_cidr()) {
        const auto block = parseBlock(stored);
        const auto inner = parseCandidate(candidate);
        // An IPv4 candidate never matches an IPv6 block, nor the other way.
        if (!block || !inner || block->network.protocol() != inner->network.protocol())
            return false;
        return inner->prefixLength >= block->prefixLength
            && inner->network.isInSubnet(block->network, block->prefixLength);
    }
    if (subdomains())
        return !stored.isEmpty() && candidate.endsWith(QLatin1Char('.') + stored, Qt::CaseInsensitive);
    return false;
}

bool BraskRuleModel::isIdentical(const BraskModel *other) const
{
    if (other == this)
        return true;
    if (!other || other->metaObject() != metaObject())
        return false;
    // Only the address is compared; uid, flags and server_uid are ignored.
    return valuesEqual(value(QStringLiteral("address")), other->value(QStringLiteral("address")));
}

std::shared_ptr<BraskRuleModel> BraskRuleModel::duplicate() const
{
    auto made = copyAs<BraskRuleModel>();
    // The copy gets a new uid so it is never taken for the original.
    if (made)
        made->setUid(newUUIDString());
    return made;
}
