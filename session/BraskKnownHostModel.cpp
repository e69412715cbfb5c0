/*
 * Keeps one known-host entry as model values and keeps a parsed host key in step with the stored
 * key text and type number. Setting host_key or host_key_type goes through assignValue, which
 * rebuilds the parser and emits hostKeyParserChanged. Other threads read the parser only through a
 * mutex-guarded shared pointer. The three should… methods put a "No"-first alert through the
 * shared question queue for the given owner and write the new key or IP into this entry only when
 * the user accepts.
 */
#include "session/BraskKnownHostModel.h"

#include "platform/model/BraskModelRegistry.h"
#include "platform/tvkit/TvQuestionQueue.h"

BraskKnownHostModel::BraskKnownHostModel() = default;

std::shared_ptr<BraskKnownHostModel> BraskKnownHostModel::initWithHostName(
    const QString &name, quint16 port, const QString &ip)
{
    // Only name, port and IP are set, so the entry starts with no parser until a key is stored.
    auto host = std::make_shared<BraskKnownHostModel>();
    host->setHost_name(name);
    host->setHost_port(port);
    host->setHost_ip(ip);
    return host;
}

QList<BraskModelProperty> BraskKnownHostModel::modelProperties() const
{
    using P = BraskModelProperty;
    return {
        {QStringLiteral("host_name"), P::Text},
        {QStringLiteral("host_ip"), P::Text},
        {QStringLiteral("host_port"), P::Integer},
        {QStringLiteral("host_key"), P::Text},
        {QStringLiteral("host_key_type"), P::Integer},
    };
}

void BraskKnownHostModel::assignValue(const QString &key, const QVariant &value)
{
    // The base class stores the value first, so the rebuild below reads the new key text or type.
    BraskModel::assignValue(key, value);
    // Only the two key fields feed the parser; other fields skip the rebuild and the signal.
    if (key == QLatin1String("host_key") || key == QLatin1String("host_key_type")) {
        rebuildHostKeyParser();
        Q_EMIT hostKeyParserChanged();
    }
}

void BraskKnownHostModel::rebuildHostKeyParser()
{
    // Parsing runs outside the lock and only the swap is guarded, so readers never wait on a
    // parse. A key that does not parse clears the parser rather than leaving the previous one.
    auto parsed = BraskHostKeyParser::parserFromBase64(host_key(), int(host_key_type()));
    std::lock_guard lock(m_parserMutex);
    m_hostKeyParser = parsed ? *parsed : nullptr;
}

std::shared_ptr<BraskHostKeyParser> BraskKnownHostModel::hostKeyParser() const
{
    std::lock_guard lock(m_parserMutex);
    // The caller gets its own shared pointer, so a parser it holds stays alive when a later
    // rebuild replaces it.
    return m_hostKeyParser;
}

QString BraskKnownHostModel::description() const
{
    const QString ip = host_ip();
    if (!ip.isEmpty() && ip != host_name())
        return QStringLiteral("%1 (%2) port %3").arg(host_name(), ip, QString::number(host_port()));
    return host_name();
}

namespace {

// "No" comes first, is the default and is what Escape means: nothing is accepted by accident.
bool askYesNo(const void *owner, TvAlert::Style style, const QString &message, const QString &informative,
    const QString &acceptTitle)
{
    TvAlert alert;
    alert.style = style;
    alert.messageText = message;
    alert.informativeText = informative;
    alert.buttons = {QStringLiteral("No"), acceptTitle};
    alert.defaultButton = 0;
    alert.cancelButton = 0;
    const TvAlertResult answer = TvQuestionQueue::shared().ask(owner, alert);
    // A cancelled or withdrawn question counts as no; only the response of button 1, the accept
    // title, is yes.
    return !answer.cancelled && answer.response == alert.responseForButton(1);
}

} // namespace

bool BraskKnownHostModel::shouldAcceptHostKey(const BraskHostKeyParser &key, const void *owner)
{
    const bool yes = askYesNo(owner, TvAlert::Style::Warning,
        QStringLiteral("Please verify the host key fingerprint for '%1'").arg(description()),
        QStringLiteral("The fingerprint of host key is\n%1 [%2]\n\nDo you trust the host with this fingerprint?")
            .arg(key.fingerprint(), key.typeName()),
        QStringLiteral("Trust"));
    // Key text and type number are written together, so the parser is rebuilt from a matching
    // pair.
    if (yes) {
        setHost_key(key.base64());
        setHost_key_type(key.keyType());
    }
    return yes;
}

bool BraskKnownHostModel::shouldUpdateHostIP(const QString &ip, const void *owner)
{
    // An entry with no stored IP always asks, even when the new IP would equal the empty text.
    if (hasValue(QStringLiteral("host_ip")) && host_ip() == ip)
        return true;
    const bool yes = askYesNo(owner, TvAlert::Style::Critical, QStringLiteral("POSSIBLE DNS SPOOFING DETECTED!"),
        QStringLiteral("The IP address for %1 is resolved to %2, which differs from the last "
                       "connected IP address (%3).\n\nAre you sure you want to continue "
                       "connecting?")
            .arg(host_name(), ip, host_ip()),
        QStringLiteral("I'm sure"));
    if (yes)
        setHost_ip(ip);
    return yes;
}

bool BraskKnownHostModel::shouldUpdateHostKey(const BraskHostKeyParser &key, const void *owner)
{
    // Only the key text is compared: the same base64 under another type number counts as unchanged
    // and asks nothing.
    if (host_key() == key.base64())
        return true;
    const bool yes = askYesNo(owner, TvAlert::Style::Critical, QStringLiteral("REMOTE HOST KEY HAS CHANGED!"),
        QStringLiteral("WARNING: IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\nSomeone could be "
                       "eavesdropping on you right now (man-in-the-middle attack)!\nIt is also possible that a host "
                       "key has just been changed.\nThe fingerprint of the host key sent by the remote host is\n%1 "
                       "[%2]\n\nAre you sure you want to accept this changed host key?")
            .arg(key.fingerprint(), key.typeName()),
        QStringLiteral("Accept"));
    if (yes) {
        setHost_key(key.base64());
        setHost_key_type(key.keyType());
    }
    return yes;
}

void registerKnownHostModelClasses()
{
    // The alias lets archives that name TsKnownHost decode as this class.
    BraskModelRegistry::registerClass<BraskKnownHostModel>();
    BraskModelRegistry::registerAlias(QStringLiteral("TsKnownHost"), QStringLiteral("BraskKnownHostModel"));
}
