/*
 * Implements the persisted tunnel profile: its defaults, the property table, the fallback name,
 * the three "allowed" flags kept in step with auth_methods, the conversion of legacy keys, copying
 * and comparison, the JSON mapping with its integer ranges, and the proxy password's keychain
 * record. Every write to auth_methods passes through assignValue, and the allowed setters go back
 * through setAuth_methods, so the flags and their signals follow any change of the list.
 * didSetValuesFromDictionary runs after the stored or imported values were set. storeProxyPassword
 * and loadProxyPassword share a BraskProxyPasswordRecord describing what is known of the keychain
 * entry.
 */
#include "session/BraskSessionModel.h"

#include "platform/brask/BraskSession.h"
#include "session/BraskJSONAdapter.h"
#include "session/BraskJSONTransformers.h"

#include <limits>

namespace {

// A connect_interface value from older data that didSetValuesFromDictionary turns into an empty
// interface.
const QString AutomaticInterface = QStringLiteral("com.tarvick.network_interface.automatic");
// The only key marked Secret in the property table, and the one JSON key that isIdentical skips.
const QString ProxyPasswordKey = QStringLiteral("proxy_command_password");

} // namespace

BraskSessionModel::BraskSessionModel()
{
    setSsh_port(22);
    setUid(newUUIDString());
    setForwardings({});
    // A new profile tries password authentication only, until the list is changed.
    setAuth_methods({BraskAuthMethodModel::sharedPasswordAutheMethod()});
    setCheck_host_ip(true);
    setCompression(false);
    setStrict_hostkey_checking(true);
    setAddress_familly(2);
    // 999 tries after the first, well inside the 0 to 2,147,483,647 range that
    // acceptsStoredInteger allows for this key.
    setConnection_attempts(999);
    setConnection_timeout(15);
    setServer_alive_count_max(3);
}

BraskSessionModel::~BraskSessionModel() = default;

QList<BraskModelProperty> BraskSessionModel::modelProperties() const
{
    using P = BraskModelProperty;
    // Built on the first call and shared by every profile. The legacy keys are listed so that
    // older data can be read under them before didSetValuesFromDictionary moves and clears them.
    static const QList<BraskModelProperty> properties = {
        {QStringLiteral("uid"), P::Text},
        {QStringLiteral("name"), P::Text},
        {QStringLiteral("forwardings"), P::ModelList, &BraskForwardingModel::staticMetaObject},
        {QStringLiteral("ssh_host"), P::Text},
        {QStringLiteral("ssh_user"), P::Text},
        {QStringLiteral("ssh_port"), P::Integer},
        {QStringLiteral("auth_methods"), P::ModelList, &BraskAuthMethodModel::staticMetaObject},
        {QStringLiteral("private_key"), P::Text},
        {QStringLiteral("auto_connect"), P::Flag},
        {QStringLiteral("comment"), P::Text},
        {QStringLiteral("proxy_command"), P::Flag},
        {QStringLiteral("proxy_command_type"), P::Integer},
        {QStringLiteral("proxy_command_host"), P::Text},
        {QStringLiteral("proxy_command_port"), P::Integer},
        {QStringLiteral("proxy_command_auth"), P::Flag},
        {QStringLiteral("proxy_command_username"), P::Text},
        {ProxyPasswordKey, P::Text, nullptr, P::Secret},
        {QStringLiteral("check_host_ip"), P::Flag},
        {QStringLiteral("compression"), P::Flag},
        {QStringLiteral("strict_hostkey_checking"), P::Flag},
        {QStringLiteral("address_familly"), P::Integer},
        {QStringLiteral("connect_interface"), P::Text},
        {QStringLiteral("connection_attempts"), P::Integer},
        {QStringLiteral("connection_timeout"), P::Integer},
        {QStringLiteral("server_alive_count_max"), P::Integer},
        {QStringLiteral("ciphers"), P::Text},
        {QStringLiteral("hostkey_algorithms"), P::Text},
        {QStringLiteral("key_exchange_algorithms"), P::Text},
        // Legacy keys, converted by didSetValuesFromDictionary.
        {QStringLiteral("session_id"), P::Text},
        {QStringLiteral("session_name"), P::Text},
        {QStringLiteral("auth_method"), P::Integer},
        {QStringLiteral("proxy_id"), P::Text},
        {QStringLiteral("forward_port"), P::Integer},
        {QStringLiteral("privatekey_path"), P::Text},
        {QStringLiteral("enable_compression"), P::Flag},
        {QStringLiteral("tunnel_id"), P::Text},
        {QStringLiteral("tunnel_name"), P::Text},
        {QStringLiteral("gateway_ports"), P::Flag},
        {QStringLiteral("connect_timeout"), P::Integer},
    };
    return properties;
}

QString BraskSessionModel::name() const
{
    const QString stored = storedValue(QStringLiteral("name")).toString();
    if (!stored.isEmpty())
        return stored;
    const QString fallback = QStringLiteral("%1@%2:%3").arg(ssh_user(), ssh_host(), QString::number(ssh_port()));
    storeValueQuietly(QStringLiteral("name"), fallback);
    return fallback;
}

QVariant BraskSessionModel::value(const QString &key) const
{
    // Generic key reads (isIdentical, the JSON form) go through name(), so they see the fallback
    // as well.
    if (key == QLatin1String("name"))
        return name();
    return BraskModel::value(key);
}

void BraskSessionModel::assignValue(const QString &key, const QVariant &value)
{
    if (key != QLatin1String("auth_methods")) {
        BraskModel::assignValue(key, value);
        return;
    }
    // Taken before the assignment, so authMethodChanged fires only when the first entry is a
    // different object afterwards.
    const BraskModelPtr firstBefore = authMethod();
    BraskModel::assignValue(key, value);

    // The flags are rebuilt from scratch on every assignment. A method of any other type sets none
    // of them.
    bool interactive = false, publicKey = false, password = false;
    for (const auto &method : authMethods()) {
        switch (method->methodType()) {
        case BraskAuthMethodModel::KeyboardInteractive:
            interactive = true;
            break;
        case BraskAuthMethodModel::PublicKey:
            publicKey = true;
            break;
        case BraskAuthMethodModel::Password:
            password = true;
            break;
        default:
            break;
        }
    }
    // exchange stores the new flag and returns the old one, so each signal fires only on a real
    // change. The atomics let other threads read the flags without a lock.
    const bool interactiveChanged = m_interactiveAllowed.exchange(interactive) != interactive;
    const bool publicKeyChanged = m_publicKeyAllowed.exchange(publicKey) != publicKey;
    const bool passwordChanged = m_passwordAllowed.exchange(password) != password;
    if (authMethod() != firstBefore)
        Q_EMIT authMethodChanged();
    if (passwordChanged)
        Q_EMIT passwordAllowedChanged();
    if (publicKeyChanged)
        Q_EMIT publicKeyAllowedChanged();
    if (interactiveChanged)
        Q_EMIT interactiveAllowedChanged();
}

std::shared_ptr<BraskAuthMethodModel> BraskSessionModel::authMethod() const
{
    const auto methods = authMethods();
    return methods.isEmpty() ? nullptr : methods.first();
}

void BraskSessionModel::setAuthMethod(const std::shared_ptr<BraskAuthMethodModel> &method)
{
    setAuth_methods(method ? BraskModelList{method} : BraskModelList{});
}

void BraskSessionModel::setMethodAllowed(const std::shared_ptr<BraskAuthMethodModel> &method, bool allowed)
{
    const BraskModelList current = auth_methods();
    BraskModelList without;
    for (const BraskModelPtr &entry : current) {
        // Matching is by method_name, so any entry with that name counts as the method, whether or
        // not it is the shared object.
        if (entry->textValue(QStringLiteral("method_name")) != method->method_name())
            without.append(entry);
    }
    if (!allowed) {
        setAuth_methods(without);
        return;
    }
    // A method already in the list keeps its place; it never stands twice.
    if (without.size() != current.size())
        return;
    BraskModelList extended = current;
    extended.append(method);
    setAuth_methods(extended);
}

void BraskSessionModel::setInteractiveAllowed(bool allowed)
{
    setMethodAllowed(BraskAuthMethodModel::sharedInteractiveAutheMethod(), allowed);
}

void BraskSessionModel::setPublicKeyAllowed(bool allowed)
{
    setMethodAllowed(BraskAuthMethodModel::sharedPublickeyAutheMethod(), allowed);
}

void BraskSessionModel::setPasswordAllowed(bool allowed)
{
    setMethodAllowed(BraskAuthMethodModel::sharedPasswordAutheMethod(), allowed);
}

// Returns true on every path; error is never written.
bool BraskSessionModel::didSetValuesFromDictionary(TvStatus *error)
{
    // Moves the value of a legacy key to its current key (when it has one) and clears the legacy key.
    auto convert = [this](const char *legacy, const char *current) {
        const QString legacyKey = QString::fromLatin1(legacy);
        const QVariant old = BraskModel::value(legacyKey);
        // An invalid variant means the legacy key is absent, so nothing is set or cleared.
        if (!old.isValid())
            return;
        if (current)
            setValue(QString::fromLatin1(current), old);
        // Clears the legacy key, so the converted profile is stored without it.
        setValue(legacyKey, QVariant());
    };
    convert("session_name", "name");
    convert("session_id", "uid");
    // Three legacy ids map to uid, and later conversions overwrite earlier ones: tunnel_id wins
    // over proxy_id, which wins over session_id. tunnel_name likewise wins over session_name.
    convert("proxy_id", "uid");
    // These keys have no current key, so their values are dropped.
    convert("forward_port", nullptr);
    convert("privatekey_path", nullptr);
    convert("enable_compression", "compression");
    convert("tunnel_id", "uid");
    convert("tunnel_name", "name");

    // When the flag is on, every forwarding rule binds to "*" and the flag is cleared.
    if (flagValue(QStringLiteral("gateway_ports"))) {
        for (const auto &rule : forwardingRules())
            rule->setBind_address(QStringLiteral("*"));
        setValue(QStringLiteral("gateway_ports"), QVariant());
    }

    convert("connect_timeout", "connection_timeout");

    if (hasValue(QStringLiteral("auth_method"))) {
        std::shared_ptr<BraskAuthMethodModel> picked;
        // Any legacy number other than the password or publickey type falls to
        // keyboard-interactive.
        switch (integerValue(QStringLiteral("auth_method"))) {
        case BraskAuthMethodModel::Password:
            picked = BraskAuthMethodModel::sharedPasswordAutheMethod();
            break;
        case BraskAuthMethodModel::PublicKey:
            picked = BraskAuthMethodModel::sharedPublickeyAutheMethod();
            break;
        default:
            picked = BraskAuthMethodModel::sharedInteractiveAutheMethod();
            break;
        }
        // Only a list of zero or one method is replaced. A list of two or more, which only newer
        // data can hold, is kept.
        if (auth_methods().size() < 2)
            setAuth_methods({picked});
        setValue(QStringLiteral("auth_method"), QVariant());
    }

    if (connect_interface() == AutomaticInterface)
        setConnect_interface(QString());
    return true;
}

void BraskSessionModel::completeCopy(BraskModel &copy) const
{
    BraskModelList rules;
    for (const BraskModelPtr &rule : forwardings()) {
        BraskModelPtr ruleCopy = rule->copy();
        // A rule that cannot be copied stays shared with the original. Auth methods are not copied
        // here, so copies share them.
        rules.append(ruleCopy ? ruleCopy : rule);
    }
    copy.setValue(QStringLiteral("forwardings"), QVariant::fromValue(rules));
}

std::shared_ptr<BraskSessionModel> BraskSessionModel::initWithDictionary(const QVariantMap &values, TvStatus *error)
{
    return withDictionary<BraskSessionModel>(values, error);
}

std::shared_ptr<BraskSessionModel> BraskSessionModel::duplicate() const
{
    auto made = copyAs<BraskSessionModel>();
    // The copy keeps the class and the forwarding copies; the new uid makes it a separate tunnel.
    if (made)
        made->setUid(newUUIDString());
    return made;
}

bool BraskSessionModel::isIdentical(const BraskModel *other) const
{
    if (other == this)
        return true;
    // Requires the same meta object, so a base profile and a derived one never compare identical.
    if (!other || other->metaObject() != metaObject())
        return false;
    // uid is no JSON key, so profiles that differ only in uid compare identical.
    for (const QString &key : JSONKeyPathsByPropertyKey().keys()) {
        if (key == ProxyPasswordKey)
            continue;
        if (!valuesEqual(value(key), other->value(key)))
            return false;
    }
    return true;
}

bool BraskSessionModel::shouldCheckHostIP() const
{
    return check_host_ip() && !proxy_command();
}

QStringList BraskSessionModel::proxyCommandTypes()
{
    return {QStringLiteral("SOCKS5"), QStringLiteral("SOCKS4"), QStringLiteral("HTTPS"), QStringLiteral("SOCKS4A")};
}

QString BraskSessionModel::proxyCommandTypeName(qint64 type)
{
    const QStringList names = proxyCommandTypes();
    // The type is bounds-checked against the four names: 2 gives "HTTPS", while 4 or -1 gives
    // "Unknown".
    return type >= 0 && type < names.size() ? names.at(type) : QStringLiteral("Unknown");
}

QList<std::shared_ptr<BraskAuthMethodModel>> BraskSessionModel::authMethodCandidates()
{
    return {BraskAuthMethodModel::sharedInteractiveAutheMethod(), BraskAuthMethodModel::sharedPublickeyAutheMethod(),
        BraskAuthMethodModel::sharedPasswordAutheMethod()};
}

QMap<QString, QString> BraskSessionModel::JSONKeyPathsByPropertyKey() const
{
    QMap<QString, QString> paths;
    for (const QString &key : propertyKeys()) {
        // uid is left out, so import and export never carry or change a profile's id.
        if (key != QLatin1String("uid"))
            paths.insert(key, key);
    }
    return paths;
}

BraskValueTransformer BraskSessionModel::JSONTransformerForKey(const QString &key) const
{
    if (key == QLatin1String("proxy_command_type"))
        return BraskProxyCommandTypeJSONTransformer();
    if (key == QLatin1String("address_familly"))
        return BraskAddressFamilyJSONTransformer();
    if (key == QLatin1String("auth_methods"))
        return BraskAuthMethodModel::authMethodArrayTransformer();
    if (key == QLatin1String("auth_method"))
        return BraskLegacyAuthMethodJSONTransformer();
    if (key == QLatin1String("forwardings"))
        return BraskJSONAdapter::arrayTransformerForClass<BraskForwardingModel>();
    // Any other key gets a default-constructed transformer.
    return {};
}

std::optional<BraskSessionModel::IntegerRange> BraskSessionModel::acceptedRange(const QString &key)
{
    // Engine options are refused out of range, never cut or wrapped on the way to the engine.
    static const QMap<QString, IntegerRange> ranges = {
        {QStringLiteral("ssh_port"), {1, 65535, "a port number"}},
        {QStringLiteral("proxy_command_port"), {1, 65535, "a port number"}},
        {QStringLiteral("connection_timeout"), {0, BraskSession::LongestTimeout, "a number of seconds"}},
        {QStringLiteral("server_alive_count_max"), {0, std::numeric_limits<int>::max(), "a count"}},
        // The retry budget: tries after the first, counted in a signed 64-bit number that must never wrap.
        {QStringLiteral("connection_attempts"), {0, std::numeric_limits<int>::max(), "a count"}},
    };
    const auto found = ranges.constFind(key);
    if (found == ranges.constEnd())
        return std::nullopt;
    return *found;
}

TvStatus BraskSessionModel::validateImportedValues() const
{
    // Absent keys are skipped, and the first out-of-range value stops the check. For example,
    // ssh_port 70000 reports "\"ssh_port\" must be a port number from 1 to 65535, not 70000".
    for (const char *key :
        {"ssh_port", "proxy_command_port", "connection_timeout", "server_alive_count_max", "connection_attempts"}) {
        const QString name = QString::fromLatin1(key);
        if (!hasValue(name))
            continue;
        const qint64 value = integerValue(name);
        // Each key in the loop has an entry in acceptedRange, so the optional always holds a value
        // here.
        const IntegerRange range = *acceptedRange(name);
        if (value < range.lowest || value > range.highest)
            return TvError::make(BraskJSONErrorDomain, BraskJSONErrorOutOfRange,
                QStringLiteral("\"%1\" must be %2 from %3 to %4, not %5")
                    .arg(name, QString::fromLatin1(range.what), QString::number(range.lowest),
                        QString::number(range.highest), QString::number(value)));
    }
    return std::nullopt;
}

bool BraskSessionModel::acceptsStoredInteger(const QString &key, qint64 value) const
{
    // The retry budget is counted by the program itself, which must never meet a number that wraps. Ports
    // and the other engine options are cut or limited on their way to the engine.
    if (key != QLatin1String("connection_attempts"))
        return true;
    // For example, connection_attempts 3,000,000,000 is refused, while ssh_port 70000 is accepted
    // by this check.
    const IntegerRange range = *acceptedRange(key);
    return value >= range.lowest && value <= range.highest;
}

TvStatus BraskSessionModel::storeProxyPassword(BraskProxyPasswordStore &store, BraskProxyPasswordRecord &record) const
{
    // An empty password is no password: the keychain keeps no empty record.
    const QString text = proxy_command_password();
    // An empty text and no text both become "none".
    const std::optional<QString> held = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    // A record known to hold exactly this password, or known to hold none when none is held, needs
    // no write.
    if (record.known && record.password == held)
        return std::nullopt;
    // A record that could not be read is never removed.
    if (!held && !record.known)
        return std::nullopt;
    const TvStatus status = held ? store.setProxyPassword(uid(), *held) : store.removeProxyPassword(uid());
    // An empty status means success. The record is updated only then, so a failed write is
    // attempted again at the next store.
    if (!status)
        record = BraskProxyPasswordRecord{true, held};
    return status;
}

BraskProxyPasswordRecord BraskSessionModel::loadProxyPassword(BraskProxyPasswordStore &store)
{
    // A password already held, for example from older data, is kept. The default record is
    // answered, and the held password reaches the keychain at the next store.
    if (hasValue(ProxyPasswordKey))
        return {};
    const BraskProxyPasswordLookup lookup = store.proxyPassword(uid());
    switch (lookup.outcome) {
    case BraskProxyPasswordLookup::Outcome::Found:
        setProxy_command_password(lookup.password);
        return BraskProxyPasswordRecord{true, lookup.password};
    case BraskProxyPasswordLookup::Outcome::NotFound:
        // The record is known to be empty: the next store writes only if a password is set by
        // then.
        return BraskProxyPasswordRecord{true, std::nullopt};
    // The keychain could not be read, so the default record is answered, the same as when nothing
    // is known.
    case BraskProxyPasswordLookup::Outcome::Unavailable:
        break;
    }
    return {};
}
