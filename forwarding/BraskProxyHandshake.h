#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <optional>

// The client protocols a dynamic forwarding's port speaks.
enum BraskProxyType {
    BraskProxyTypeSOCKS = 0, // SOCKS version 5, no authentication, CONNECT only
    BraskProxyTypeHTTP = 2, // plain HTTP proxy requests (absolute URL in the request line)
    BraskProxyTypeHTTPS = 4, // HTTP CONNECT
};

// The proxy handshake of one client connection of a dynamic forwarding, as a machine that takes the
// client's bytes and answers what to do, without sockets or threads:
//
//   for every chunk read from the client:  Action a = handshake.feed(data, size);
//     write a.reply to the client (when not empty), then
//     NeedMore     -> read the client again;
//     OpenChannel  -> stop reading the client; open a direct channel to a.host, a.port;
//     Close        -> close the client once a.reply is written.
//   channel opened:   Opened o = handshake.channelOpened();
//                     write o.toClient to the client and o.toChannel to the channel (either may be empty),
//                     then relay; the client's reads start once o.toChannel is accepted by the channel.
//   channel refused:  write handshake.channelRefused(failure) to the client, then close it.
//
// Success is answered only once the channel is open; every refusal has the protocol's own form: SOCKS
// replies as RFC 1928 defines them, "HTTP/1.1 502 Bad Gateway" for both HTTP kinds. Bytes the client
// sends after its request (a SOCKS client's first payload, the TLS hello after CONNECT, a request body)
// are kept and come back in Opened::toChannel, so nothing is lost when they arrive in the same read.
// The protocol is told by the first byte: below 'A' is SOCKS, anything else an HTTP request head, which
// is CONNECT when its parsed method is "CONNECT" and a plain proxy request otherwise.
class BraskProxyHandshake
{
public:
    // A client that has not finished its handshake by then is closed by the bridge.
    static constexpr std::chrono::seconds kHandshakeTimeout{30};
    // The longest HTTP request head accepted, the final empty line included.
    static constexpr qsizetype kMaximumHeadLength = 64 * 1024;

    struct Action
    {
        enum Kind { NeedMore, OpenChannel, Close };
        Kind kind = NeedMore;
        // Bytes to write to the client before anything else (the SOCKS method selection, a refusal).
        QByteArray reply;
        // OpenChannel: where the client wants to go, to be resolved by the server.
        QString host;
        quint16 port = 0;
        // Close: why, for the developer's eyes; never sent to the client.
        QString reason;
    };

    struct Opened
    {
        QByteArray toClient; // the success reply (empty for a plain HTTP request)
        // The head of a plain HTTP request as the origin server takes it (origin form, the target's Host
        // field, "Connection: Close", no proxy fields), and every byte after the request.
        QByteArray toChannel;
    };

    // Why the server would not open the channel; picks the SOCKS reply code (HTTP clients get the 502).
    enum ChannelFailure {
        ChannelFailureConnectionRefused = 5,
        ChannelFailureHostUnreachable = 4,
    };

    // Hands the next bytes read from the client to the handshake. Once an action other than NeedMore
    // was answered, the handshake takes no more client bytes: feeding again answers Close.
    Action feed(const char *data, std::size_t size);
    Action feed(const QByteArray &data) { return feed(data.constData(), static_cast<std::size_t>(data.size())); }

    // After OpenChannel: the channel is open. Answered once; empty afterwards or before OpenChannel.
    Opened channelOpened();
    // After OpenChannel: the channel could not be opened. The bytes to write before closing the client;
    // empty when no channel was being opened.
    QByteArray channelRefused(ChannelFailure failure = ChannelFailureConnectionRefused);

    // The first byte the client sent (0 before any).
    quint8 firstChar() const { return m_firstChar; }
    BraskProxyType proxyType() const { return m_proxyType; }
    const QString &targetHost() const { return m_targetHost; }
    quint16 targetPort() const { return m_targetPort; }

    // The SOCKS reply with that reply code: version 5, the code, reserved 0, the address type IPv4 with
    // the address 0.0.0.0 and port 0 (the bound address is not reported).
    static QByteArray replyDataForResponseType(quint8 code);
    // "HTTP/1.1 200 Connection established" with the proxy agent line.
    static QByteArray connectSucceededReply();
    // "HTTP/1.1 502 Bad Gateway" with the proxy agent line and the 11-byte body "Bad Gateway".
    static QByteArray badGatewayReply();

private:
    enum class State { FirstByte, SocksGreeting, SocksRequest, HttpHead, AwaitingChannel, Relaying, Closed };

    Action step();
    // Each stage answers an action, or none when it is done and the next stage takes the rest.
    std::optional<Action> socksGreeting();
    std::optional<Action> socksRequest();
    std::optional<Action> httpHead();
    Action openChannel(QByteArray toChannel);
    Action refuseGreeting(const QString &reason);
    Action refuseSocks(quint8 code, const QString &reason);
    Action refuseHttp(const QString &reason);
    Action close(QByteArray reply, const QString &reason);

    State m_state = State::FirstByte;
    QByteArray m_buffer; // client bytes not yet taken by the handshake
    qsizetype m_searchFrom = 0; // where the search for the end of an HTTP head goes on
    QByteArray m_pendingReply; // replies made during this feed, written before the action's own
    QByteArray m_toChannel;

    quint8 m_firstChar = 0;
    BraskProxyType m_proxyType = BraskProxyTypeSOCKS;
    QString m_targetHost;
    quint16 m_targetPort = 0;
};
