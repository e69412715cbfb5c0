#include "forwarding/BraskProxyHandshake.h"

#include "platform/brask/TvHTTPMessage.h"

#include <QStringDecoder>

#include <arpa/inet.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

constexpr char kSocksVersion = 0x05;
constexpr char kNoAuthentication = 0x00;
constexpr quint8 kCommandConnect = 0x01;
constexpr quint8 kAddressIPv4 = 0x01;
constexpr quint8 kAddressDomainName = 0x03;
constexpr quint8 kAddressIPv6 = 0x04;
constexpr quint8 kReplyFailure = 0x05;
constexpr quint8 kReplyCommandNotSupported = 0x07;
constexpr quint8 kReplyAddressTypeNotSupported = 0x08;
constexpr quint16 kDefaultHTTPPort = 80;

quint8 byteAt(const QByteArray &bytes, qsizetype index)
{
    return static_cast<quint8>(bytes[index]);
}

// A host the server can be asked to resolve: not empty, UTF-8, and free of control characters (a NUL
// would cut the name short on the server's side, line breaks could end up in its log).
bool isUsableHost(const QString &host)
{
    return !host.isEmpty() && std::none_of(host.begin(), host.end(), [](QChar c) {
        return c.isNull() || c.category() == QChar::Other_Control;
    });
}

bool isAuthorityForm(const QByteArray &target)
{
    return !target.isEmpty() && !target.contains('/') && !target.contains('@');
}

std::optional<QString> hostFromName(const QByteArray &name)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString host = decoder(name);
    if (decoder.hasError() || !isUsableHost(host))
        return std::nullopt;
    return host;
}

QString hostFromIPv4(const QByteArray &address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(byteAt(address, 0))
        .arg(byteAt(address, 1))
        .arg(byteAt(address, 2))
        .arg(byteAt(address, 3));
}

QString hostFromIPv6(const QByteArray &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, address.constData(), text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

BraskProxyHandshake::Action BraskProxyHandshake::feed(const char *data, std::size_t size)
{
    if (m_state == State::AwaitingChannel || m_state == State::Relaying || m_state == State::Closed) {
        m_state = State::Closed;
        m_toChannel.clear();
        return Action{Action::Close, {}, {}, 0, QStringLiteral("The handshake takes no more client data.")};
    }
    m_buffer.append(data, static_cast<qsizetype>(size));
    m_pendingReply.clear();
    Action action = step();
    action.reply.prepend(std::exchange(m_pendingReply, {}));
    return action;
}

BraskProxyHandshake::Action BraskProxyHandshake::step()
{
    for (;;) {
        std::optional<Action> action;
        switch (m_state) {
        case State::FirstByte:
            if (m_buffer.isEmpty())
                return Action{};
            m_firstChar = byteAt(m_buffer, 0);
            if (m_firstChar < 'A') {
                m_proxyType = BraskProxyTypeSOCKS;
                m_state = State::SocksGreeting;
            } else {
                // CONNECT or not is told by the parsed method, not by this byte: "COPY" starts with 'C' too.
                m_proxyType = BraskProxyTypeHTTP;
                m_state = State::HttpHead;
            }
            continue;
        case State::SocksGreeting:
            action = socksGreeting();
            break;
        case State::SocksRequest:
            action = socksRequest();
            break;
        case State::HttpHead:
            action = httpHead();
            break;
        case State::AwaitingChannel:
        case State::Relaying:
        case State::Closed:
            return Action{Action::Close, {}, {}, 0, {}};
        }
        if (action)
            return *action;
    }
}

// VER NMETHODS METHODS...: answered with the method selection "no authentication", or 05 FF when the
// client does not offer it.
std::optional<BraskProxyHandshake::Action> BraskProxyHandshake::socksGreeting()
{
    if (m_buffer.size() < 1)
        return Action{};
    if (m_buffer[0] != kSocksVersion)
        return refuseGreeting(QStringLiteral("Invalid SOCKS protocol version."));
    if (m_buffer.size() < 2)
        return Action{};
    const qsizetype methodCount = byteAt(m_buffer, 1);
    if (methodCount == 0)
        return refuseGreeting(QStringLiteral("No authentication method offered."));
    if (m_buffer.size() < 2 + methodCount)
        return Action{};
    if (!m_buffer.mid(2, methodCount).contains(kNoAuthentication))
        return refuseGreeting(QStringLiteral("No supported authentication method."));

    m_pendingReply += QByteArray("\x05\x00", 2);
    m_buffer.remove(0, 2 + methodCount);
    m_state = State::SocksRequest;
    return std::nullopt;
}

// VER CMD RSV ATYP DST.ADDR DST.PORT. The command is judged once the whole request is in, so that a
// BIND or UDP ASSOCIATE gets "command not supported" whatever its address.
std::optional<BraskProxyHandshake::Action> BraskProxyHandshake::socksRequest()
{
    if (m_buffer.size() < 3)
        return Action{};
    if (m_buffer[0] != kSocksVersion)
        return refuseSocks(kReplyFailure, QStringLiteral("Invalid SOCKS protocol version."));
    if (m_buffer.size() < 4)
        return Action{};

    const quint8 command = byteAt(m_buffer, 1);
    const quint8 addressType = byteAt(m_buffer, 3);
    qsizetype addressOffset = 4;
    qsizetype addressLength = 0;
    switch (addressType) {
    case kAddressIPv4:
        addressLength = 4;
        break;
    case kAddressIPv6:
        addressLength = 16;
        break;
    case kAddressDomainName:
        if (m_buffer.size() < 5)
            return Action{};
        addressOffset = 5;
        addressLength = byteAt(m_buffer, 4);
        break;
    default:
        return refuseSocks(kReplyAddressTypeNotSupported, QStringLiteral("Address type not supported"));
    }
    const qsizetype requestLength = addressOffset + addressLength + 2;
    if (m_buffer.size() < requestLength)
        return Action{};

    if (command != kCommandConnect)
        return refuseSocks(kReplyCommandNotSupported, QStringLiteral("Command type not supported."));

    const QByteArray address = m_buffer.mid(addressOffset, addressLength);
    QString host;
    switch (addressType) {
    case kAddressIPv4:
        host = hostFromIPv4(address);
        break;
    case kAddressIPv6:
        host = hostFromIPv6(address);
        break;
    default:
        if (address.isEmpty())
            return refuseSocks(kReplyFailure, QStringLiteral("Empty domain name."));
        if (const std::optional<QString> name = hostFromName(address))
            host = *name;
        else
            return refuseSocks(kReplyFailure, QStringLiteral("Invalid domain name."));
        break;
    }
    const quint16 port
        = static_cast<quint16>(byteAt(m_buffer, requestLength - 2) << 8 | byteAt(m_buffer, requestLength - 1));
    if (port == 0)
        return refuseSocks(kReplyFailure, QStringLiteral("Invalid port."));

    m_targetHost = host;
    m_targetPort = port;
    return openChannel(m_buffer.mid(requestLength));
}

// An HTTP request head up to its empty line. CONNECT's target is an authority ("host:port"); a plain
// proxy request's an absolute URL. Either way the host and port come from the target, never from a
// Host field, and a target without a host gets the 502.
std::optional<BraskProxyHandshake::Action> BraskProxyHandshake::httpHead()
{
    const qsizetype end = m_buffer.indexOf("\r\n\r\n", m_searchFrom);
    if (end < 0) {
        if (m_buffer.size() >= kMaximumHeadLength)
            return refuseHttp(QStringLiteral("Request head too large."));
        m_searchFrom = std::max<qsizetype>(0, m_buffer.size() - 3);
        return Action{};
    }
    if (end + 4 > kMaximumHeadLength)
        return refuseHttp(QStringLiteral("Request head too large."));

    // Only the head goes to the parser: whether a head is good must not depend on how much of what
    // follows came in the same read (the parser asks for more when a request line ends too soon).
    TvResult<TvHTTPMessage> parsed = TvHTTPMessage::initRequestWithData(m_buffer.left(end + 4));
    if (!parsed)
        return refuseHttp(parsed.error().description);
    TvHTTPMessage &message = *parsed;
    if (message.method() == "CONNECT")
        m_proxyType = BraskProxyTypeHTTPS;

    // A target without a host is read once more as an authority ("host:443", "host"), the form CONNECT
    // uses. Only a text that can be one is: with a slash or user info it is something else, and
    // "http:///x" would otherwise become the host "http".
    std::optional<TvURL> url = message.url();
    if (url && url->host().isEmpty() && isAuthorityForm(url->absoluteString()))
        url = TvURL::URLWithString("http://" + url->absoluteString());
    if (!url || url->host().isEmpty())
        return refuseHttp(QStringLiteral("No host in the request target."));
    if (!isUsableHost(url->host()))
        return refuseHttp(QStringLiteral("Invalid host."));
    quint16 port = kDefaultHTTPPort;
    if (const std::optional<int> written = url->port()) {
        if (*written < 1 || *written > 65535)
            return refuseHttp(QStringLiteral("Invalid port."));
        port = static_cast<quint16>(*written);
    }

    m_targetHost = url->host();
    m_targetPort = port;
    QByteArray payload = m_buffer.mid(message.headLength());
    if (m_proxyType == BraskProxyTypeHTTPS)
        return openChannel(std::move(payload));

    // An origin server takes a path, not the absolute URL a proxy is sent, and learns the host from the
    // Host field, which for a proxied request is the target's whatever the client wrote.
    if (!message.setTarget(url->originForm()) || !message.setHeaderField("Host", url->hostField()))
        return refuseHttp(QStringLiteral("Invalid request target."));
    // The origin closes after one response, so a kept-alive client cannot send its next request (meant
    // for any host) down this channel; the proxy's own fields stay with the proxy.
    message.removeHeaderField("Proxy-Authorization");
    message.removeHeaderField("Proxy-Connection");
    message.setHeaderField("Connection", "Close");
    return openChannel(message.serializedData() + payload);
}

BraskProxyHandshake::Action BraskProxyHandshake::openChannel(QByteArray toChannel)
{
    m_toChannel = std::move(toChannel);
    m_buffer.clear();
    m_state = State::AwaitingChannel;
    return Action{Action::OpenChannel, {}, m_targetHost, m_targetPort, {}};
}

BraskProxyHandshake::Action BraskProxyHandshake::refuseGreeting(const QString &reason)
{
    // The greeting's only answer is a method selection; "no acceptable methods" is the refusal.
    return close(QByteArray("\x05\xff", 2), reason);
}

BraskProxyHandshake::Action BraskProxyHandshake::refuseSocks(quint8 code, const QString &reason)
{
    return close(replyDataForResponseType(code), reason);
}

BraskProxyHandshake::Action BraskProxyHandshake::refuseHttp(const QString &reason)
{
    return close(badGatewayReply(), reason);
}

BraskProxyHandshake::Action BraskProxyHandshake::close(QByteArray reply, const QString &reason)
{
    m_state = State::Closed;
    m_buffer.clear();
    m_toChannel.clear();
    return Action{Action::Close, std::move(reply), {}, 0, reason};
}

BraskProxyHandshake::Opened BraskProxyHandshake::channelOpened()
{
    if (m_state != State::AwaitingChannel)
        return {};
    m_state = State::Relaying;
    Opened opened;
    if (m_proxyType == BraskProxyTypeSOCKS)
        opened.toClient = replyDataForResponseType(0);
    else if (m_proxyType == BraskProxyTypeHTTPS)
        opened.toClient = connectSucceededReply();
    opened.toChannel = std::exchange(m_toChannel, {});
    return opened;
}

QByteArray BraskProxyHandshake::channelRefused(ChannelFailure failure)
{
    if (m_state != State::AwaitingChannel)
        return {};
    m_state = State::Closed;
    m_toChannel.clear();
    if (m_proxyType == BraskProxyTypeSOCKS)
        return replyDataForResponseType(static_cast<quint8>(failure));
    return badGatewayReply();
}

QByteArray BraskProxyHandshake::replyDataForResponseType(quint8 code)
{
    QByteArray reply(10, '\0');
    reply[0] = kSocksVersion;
    reply[1] = static_cast<char>(code);
    reply[3] = static_cast<char>(kAddressIPv4);
    return reply;
}

QByteArray BraskProxyHandshake::connectSucceededReply()
{
    return QByteArrayLiteral("HTTP/1.1 200 Connection established\r\n"
                             "Proxy-agent: Tarvick Proxy 2.0\r\n"
                             "\r\n");
}

QByteArray BraskProxyHandshake::badGatewayReply()
{
    return QByteArrayLiteral("HTTP/1.1 502 Bad Gateway\r\n"
                             "Proxy-agent: Tarvick Proxy 2.0\r\n"
                             "Content-Length: 11\r\n"
                             "Connection: Close\r\n"
                             "\r\n"
                             "Bad Gateway");
}
