/*
 * Tests BraskProxyHandshake, which reads a client's first bytes and decides whether it speaks
 * SOCKS5 or an HTTP proxy request. Each feed returns an Action: NeedMore, OpenChannel with a
 * target host and port, or Close with a reason, plus any bytes to write back. After OpenChannel
 * the caller makes exactly one call, channelOpened for the success reply and bytes for the
 * channel, or channelRefused for the refusal; later calls return nothing. run() plays a bridge
 * over input split at given cuts, and checkTable replays each case under every split. Other tests
 * cover waiting on partial input, the 64 KiB head limit, one-shot answers, first-byte detection
 * and the fixed replies.
 */
#include "forwarding/BraskProxyHandshake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Action = BraskProxyHandshake::Action;

QByteArray hex(const char *text)
{
    // QByteArray::fromHex skips characters that are not hex digits, so the spaced byte strings in
    // this file parse as written.
    return QByteArray::fromHex(text);
}

std::string show(const QByteArray &bytes)
{
    // Bytes are compared as spaced hex text so a gtest failure prints readable bytes instead of
    // raw binary.
    return bytes.toHex(' ').toStdString();
}

const QByteArray kGreeting = hex("05 01 00");
const QByteArray kMethodSelected = hex("05 00");
const QByteArray kNoMethod = hex("05 ff");
const QByteArray kSocksSuccess = hex("05 00 00 01 00 00 00 00 00 00");
const QByteArray kConnectSucceeded = "HTTP/1.1 200 Connection established\r\nProxy-agent: Tarvick Proxy 2.0\r\n\r\n";
// The body after the empty line is 11 bytes, matching its Content-Length, which
// FirstByteAndFixedReplies checks.
const QByteArray kBadGateway = "HTTP/1.1 502 Bad Gateway\r\nProxy-agent: Tarvick Proxy 2.0\r\nContent-Length: 11\r\n"
                               "Connection: Close\r\n\r\nBad Gateway";

// Copies kSocksSuccess and overwrites only the byte at index 1, so socksRefusal(7) is 05 07 00 01
// followed by six zero bytes and differs from success in that one byte.
QByteArray socksRefusal(int code)
{
    QByteArray reply = kSocksSuccess;
    reply[1] = static_cast<char>(code);
    return reply;
}

// The port is appended high byte first: 443 gives 01 bb, and 65535 gives ff ff.
QByteArray socksRequest(const char *commandAndType, const QByteArray &address, quint16 port)
{
    QByteArray request = hex(commandAndType) + address;
    request += static_cast<char>(port >> 8);
    request += static_cast<char>(port & 0xff);
    return request;
}

// The name is prefixed with its length as a single byte, so "example.com" gets 0b and a 255-byte
// name gets ff.
QByteArray domain(const QByteArray &name)
{
    return static_cast<char>(name.size()) + name;
}

// What a bridge would see: the replies written before the decision, the decision, and, once the channel
// opened, what goes to the client and to the channel. Client bytes not fed because the decision came
// first are the ones the bridge relays after toChannel, so they are appended to it.
struct Outcome
{
    // Defaults to NeedMore, so a run that never reaches a decision reports waiting.
    Action::Kind kind = Action::NeedMore;
    QByteArray replies;
    QString host;
    quint16 port = 0;
    BraskProxyType type = BraskProxyTypeSOCKS;
    QByteArray toClient;
    QByteArray toChannel;
    QString reason;
};

Outcome run(const QByteArray &input, const std::vector<qsizetype> &cuts)
{
    BraskProxyHandshake handshake;
    Outcome outcome;
    qsizetype from = 0;
    // The input size is always added as the last end, so the tail is fed even when there are no
    // cuts.
    std::vector<qsizetype> ends = cuts;
    ends.push_back(input.size());
    for (qsizetype end : ends) {
        // A cut that does not advance is skipped. The final end is exempt, so empty input is still
        // fed once as an empty piece.
        if (end <= from && end != input.size())
            continue;
        const Action action = handshake.feed(input.mid(from, end - from));
        from = end;
        // Replies build up over feeds because a NeedMore step can still write, such as the method
        // selection after a SOCKS greeting.
        outcome.replies += action.reply;
        outcome.kind = action.kind;
        outcome.reason = action.reason;
        if (action.kind == Action::OpenChannel) {
            outcome.host = action.host;
            outcome.port = action.port;
            // The target handed back in the action must agree with what the handshake reports
            // afterwards.
            EXPECT_EQ(action.host, handshake.targetHost());
            EXPECT_EQ(action.port, handshake.targetPort());
        }
        // Feeding stops at the first decision; from then marks the first byte not fed, which the
        // channel step below picks up.
        if (action.kind != Action::NeedMore)
            break;
    }
    // The detected proxy type is recorded on Close as well, since failing cases also check it.
    outcome.type = handshake.proxyType();
    if (outcome.kind == Action::OpenChannel) {
        const BraskProxyHandshake::Opened opened = handshake.channelOpened();
        outcome.toClient = opened.toClient;
        outcome.toChannel = opened.toChannel + input.mid(from);
    }
    return outcome;
}

// One expected outcome for an input; checkTable applies it to every split of that input.
struct Case
{
    const char *name;
    QByteArray input;
    Action::Kind kind;
    QByteArray replies; // everything written to the client before the channel opens
    QString host;
    quint16 port;
    BraskProxyType type;
    QByteArray toChannel; // after the channel opened
};

// Every case is run with its input in one piece, byte by byte, and cut in two at every place: the
// decision, the replies and the bytes for the channel must not depend on how the client's writes were cut.
void checkTable(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Splits are the whole input, one cut at each inner position, and a cut after every byte.
        // A 3-byte input gives {}, {1}, {2} and {1, 2}, four runs.
        std::vector<std::vector<qsizetype>> cutings = {{}};
        std::vector<qsizetype> everyByte;
        for (qsizetype i = 1; i < c.input.size(); ++i) {
            everyByte.push_back(i);
            cutings.push_back({i});
        }
        cutings.push_back(everyByte);
        for (const std::vector<qsizetype> &cuts : cutings) {
            SCOPED_TRACE(
                cuts.size() == 1 ? "cut at " + std::to_string(cuts.front()) : std::to_string(cuts.size()) + " cuts");
            const Outcome outcome = run(c.input, cuts);
            // Kind is asserted rather than expected, so a wrong decision ends that run with the
            // handshake's reason shown instead of piling up follow-on failures.
            ASSERT_EQ(outcome.kind, c.kind) << outcome.reason.toStdString();
            EXPECT_EQ(show(outcome.replies), show(c.replies));
            EXPECT_EQ(outcome.type, c.type);
            if (c.kind == Action::OpenChannel) {
                EXPECT_EQ(outcome.host, c.host);
                EXPECT_EQ(outcome.port, c.port);
                // The success reply depends on the protocol. SOCKS gets kSocksSuccess and CONNECT
                // gets kConnectSucceeded, while a plain HTTP request gets nothing because its
                // rewritten request goes straight to the channel.
                const QByteArray success = c.type == BraskProxyTypeSOCKS ? kSocksSuccess
                    : c.type == BraskProxyTypeHTTPS                      ? kConnectSucceeded
                                                                         : QByteArray();
                EXPECT_EQ(show(outcome.toClient), show(success));
                EXPECT_EQ(outcome.toChannel.toStdString(), c.toChannel.toStdString());
            } else {
                // Every Close must carry a non-empty reason for the bridge to log.
                EXPECT_FALSE(outcome.reason.isEmpty());
            }
        }
    }
}

TEST(BraskProxyHandshake, Socks5)
{
    // Used both as a client that starts with non-proxy bytes and as payload that must reach the
    // channel unchanged.
    const QByteArray tlsHello = hex("16 03 01 02 00 01 00 01 fc 03 03");
    const QByteArray ipv6 = hex("20 01 0d b8 00 00 00 00 00 00 00 00 00 00 00 01");
    const QByteArray loopback6 = hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01");
    const QByteArray exampleName = domain("example.com");
    const QByteArray connectExample = socksRequest("05 01 00 03", exampleName, 443);
    const QByteArray accepted = kMethodSelected;
    // A failure before the request is answered with kNoMethod alone. A failure after the greeting
    // is answered with the method selection followed by socksRefusal with the code each case
    // lists.
    const std::vector<Case> cases = {
        {"SOCKS4 client", hex("04 01 00 50 7f 00 00 01 00"), Action::Close, kNoMethod, {}, 0, BraskProxyTypeSOCKS, {}},
        {"TLS client on the port", tlsHello, Action::Close, kNoMethod, {}, 0, BraskProxyTypeSOCKS, {}},
        {"no method offered", hex("05 00") + connectExample, Action::Close, kNoMethod, {}, 0, BraskProxyTypeSOCKS, {}},
        {"only username and password", hex("05 01 02"), Action::Close, kNoMethod, {}, 0, BraskProxyTypeSOCKS, {}},
        {"methods 02 and 00", hex("05 02 02 00") + connectExample, Action::OpenChannel, accepted, "example.com", 443,
            BraskProxyTypeSOCKS, {}},
        {"greeting, request and payload in one write", kGreeting + connectExample + "GET / HTTP/1.0\r\n\r\n",
            Action::OpenChannel, accepted, "example.com", 443, BraskProxyTypeSOCKS, "GET / HTTP/1.0\r\n\r\n"},
        {"IPv4", kGreeting + socksRequest("05 01 00 01", hex("7f 00 00 01"), 8080), Action::OpenChannel, accepted,
            "127.0.0.1", 8080, BraskProxyTypeSOCKS, {}},
        {"IPv6", kGreeting + socksRequest("05 01 00 04", ipv6, 22) + tlsHello, Action::OpenChannel, accepted,
            "2001:db8::1", 22, BraskProxyTypeSOCKS, tlsHello},
        {"IPv6 loopback, highest port", kGreeting + socksRequest("05 01 00 04", loopback6, 65535), Action::OpenChannel,
            accepted, "::1", 65535, BraskProxyTypeSOCKS, {}},
        {"UTF-8 name",
            kGreeting
                + socksRequest("05 01 00 03",
                    domain("b\xc3\xbc"
                           "cher.example"),
                    80),
            Action::OpenChannel, accepted,
            QString::fromUtf8("b\xc3\xbc"
                              "cher.example"),
            80, BraskProxyTypeSOCKS, {}},
        {"name of 255 bytes", kGreeting + socksRequest("05 01 00 03", domain(QByteArray(255, 'n')), 80),
            Action::OpenChannel, accepted, QString(255, 'n'), 80, BraskProxyTypeSOCKS, {}},
        {"UDP ASSOCIATE", kGreeting + socksRequest("05 03 00 01", hex("00 00 00 00"), 0), Action::Close,
            accepted + socksRefusal(7), {}, 0, BraskProxyTypeSOCKS, {}},
        {"BIND", kGreeting + socksRequest("05 02 00 03", exampleName, 21), Action::Close, accepted + socksRefusal(7),
            {}, 0, BraskProxyTypeSOCKS, {}},
        {"address type 2", kGreeting + hex("05 01 00 02 01 02 03 04 00 50"), Action::Close, accepted + socksRefusal(8),
            {}, 0, BraskProxyTypeSOCKS, {}},
        {"request version 4", kGreeting + socksRequest("04 01 00 01", hex("7f 00 00 01"), 80), Action::Close,
            accepted + socksRefusal(5), {}, 0, BraskProxyTypeSOCKS, {}},
        {"empty name", kGreeting + socksRequest("05 01 00 03", domain(""), 80), Action::Close,
            accepted + socksRefusal(5), {}, 0, BraskProxyTypeSOCKS, {}},
        {"NUL in name", kGreeting + socksRequest("05 01 00 03", domain(QByteArray("a\0b", 3)), 80), Action::Close,
            accepted + socksRefusal(5), {}, 0, BraskProxyTypeSOCKS, {}},
        {"line feed in name", kGreeting + socksRequest("05 01 00 03", domain("a\nb"), 80), Action::Close,
            accepted + socksRefusal(5), {}, 0, BraskProxyTypeSOCKS, {}},
        {"DEL in name", kGreeting + socksRequest("05 01 00 03", domain("a\x7f"), 80), Action::Close,
            accepted + socksRefusal(5), {}, 0, BraskProxyTypeSOCKS, {}},
        {"name not UTF-8", kGreeting + socksRequest("05 01 00 03", domain("a\xff"), 80), Action::Close,
            accepted + socksRefusal(5), {}, 0, BraskProxyTypeSOCKS, {}},
        {"port 0", kGreeting + socksRequest("05 01 00 03", exampleName, 0), Action::Close, accepted + socksRefusal(5),
            {}, 0, BraskProxyTypeSOCKS, {}},
    };
    checkTable(cases);
}

// Only an uppercase CONNECT yields the HTTPS type, opening a tunnel with no reply until the
// channel opens. Any other method is a plain HTTP request: its head is rewritten to origin form,
// proxy fields are dropped, Host is set from the target, and Connection: Close is added. Every bad
// target is answered with kBadGateway.
TEST(BraskProxyHandshake, HttpConnectAndPlainRequests)
{
    const QByteArray tlsHello = hex("16 03 01 02 00 01 00 01 fc 03 03");
    const QByteArray plainHead = "GET http://origin.example:8080/file HTTP/1.1\r\nHost: origin.example:8080\r\n"
                                 "Proxy-Connection: keep-alive\r\nProxy-Authorization: Basic dTpw\r\n"
                                 "Connection: keep-alive\r\nUser-Agent: test\r\n\r\n";
    // Host, Proxy-Connection, Proxy-Authorization and Connection are dropped while User-Agent
    // stays in place, then Host and Connection: Close are appended in that order.
    const QByteArray plainRewritten
        = "GET /file HTTP/1.1\r\nUser-Agent: test\r\nHost: origin.example:8080\r\nConnection: Close\r\n\r\n";
    const std::vector<Case> cases = {
        {"CONNECT head and TLS bytes in one write",
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n" + tlsHello, Action::OpenChannel, {},
            "example.com", 443, BraskProxyTypeHTTPS, tlsHello},
        {"CONNECT without a port", "CONNECT example.com HTTP/1.1\r\n\r\n", Action::OpenChannel, {}, "example.com", 80,
            BraskProxyTypeHTTPS, {}},
        {"CONNECT to IPv6", "CONNECT [::1]:8443 HTTP/1.1\r\n\r\n", Action::OpenChannel, {}, "::1", 8443,
            BraskProxyTypeHTTPS, {}},
        {"CONNECT with a Proxy-Authorization", "CONNECT h.example:22 HTTP/1.1\r\nProxy-Authorization: x\r\n\r\nSSH-2.0",
            Action::OpenChannel, {}, "h.example", 22, BraskProxyTypeHTTPS, "SSH-2.0"},
        {"plain GET, proxy fields dropped", plainHead + "rest", Action::OpenChannel, {}, "origin.example", 8080,
            BraskProxyTypeHTTP, plainRewritten + "rest"},
        {"plain POST with its body", "POST http://h.example/form HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
            Action::OpenChannel, {}, "h.example", 80, BraskProxyTypeHTTP,
            "POST /form HTTP/1.1\r\nContent-Length: 5\r\nHost: h.example\r\nConnection: Close\r\n\r\nhello"},
        {"COPY is not CONNECT", "COPY http://h.example/a HTTP/1.1\r\n\r\n", Action::OpenChannel, {}, "h.example", 80,
            BraskProxyTypeHTTP, "COPY /a HTTP/1.1\r\nHost: h.example\r\nConnection: Close\r\n\r\n"},
        {"CHECKOUT to an authority", "CHECKOUT h.example:8000 HTTP/1.1\r\n\r\n", Action::OpenChannel, {}, "h.example",
            8000, BraskProxyTypeHTTP, "CHECKOUT / HTTP/1.1\r\nHost: h.example:8000\r\nConnection: Close\r\n\r\n"},
        {"lowercase connect goes the plain way", "connect h.example:443 HTTP/1.1\r\n\r\n", Action::OpenChannel, {},
            "h.example", 443, BraskProxyTypeHTTP,
            "connect / HTTP/1.1\r\nHost: h.example:443\r\nConnection: Close\r\n\r\n"},
        // The origin server gets the origin form (path and query as written) and the target's Host field.
        {"query kept, fragment and user info dropped",
            "GET http://u:p@h.example:81/a/../b%20c?x=1&y#frag HTTP/1.1\r\nHost: other.example\r\n\r\n",
            Action::OpenChannel, {}, "h.example", 81, BraskProxyTypeHTTP,
            "GET /a/../b%20c?x=1&y HTTP/1.1\r\nHost: h.example:81\r\nConnection: Close\r\n\r\n"},
        {"no path, only a query", "GET http://h.example?q HTTP/1.0\r\n\r\n", Action::OpenChannel, {}, "h.example", 80,
            BraskProxyTypeHTTP, "GET /?q HTTP/1.0\r\nHost: h.example\r\nConnection: Close\r\n\r\n"},
        {"IPv6 with a zone", "GET http://[fe80::1%25eth0]:8080/ HTTP/1.1\r\n\r\n", Action::OpenChannel, {},
            "fe80::1%eth0", 8080, BraskProxyTypeHTTP,
            "GET / HTTP/1.1\r\nHost: [fe80::1]:8080\r\nConnection: Close\r\n\r\n"},
        {"origin form", "GET /index.html HTTP/1.1\r\nHost: h.example\r\n\r\n", Action::Close, kBadGateway, {}, 0,
            BraskProxyTypeHTTP, {}},
        {"empty authority", "GET http:///index.html HTTP/1.1\r\n\r\n", Action::Close, kBadGateway, {}, 0,
            BraskProxyTypeHTTP, {}},
        {"not an authority", "GET mailto:user@h.example HTTP/1.1\r\n\r\n", Action::Close, kBadGateway, {}, 0,
            BraskProxyTypeHTTP, {}},
        {"port 0", "GET http://h.example:0/ HTTP/1.1\r\n\r\n", Action::Close, kBadGateway, {}, 0, BraskProxyTypeHTTP,
            {}},
        {"CONNECT to port 0", "CONNECT h.example:0 HTTP/1.1\r\n\r\n", Action::Close, kBadGateway, {}, 0,
            BraskProxyTypeHTTPS, {}},
        {"port 65536", "CONNECT h.example:65536 HTTP/1.1\r\n\r\n", Action::Close, kBadGateway, {}, 0,
            BraskProxyTypeHTTPS, {}},
        {"encoded line feed in the host", "GET http://a%0ab/ HTTP/1.1\r\n\r\n", Action::Close, kBadGateway, {}, 0,
            BraskProxyTypeHTTP, {}},
        {"version missing", "POST http://h.example/form 5\r\n\r\nhello", Action::Close, kBadGateway, {}, 0,
            BraskProxyTypeHTTP, {}},
        {"not HTTP", "HELLO THERE\r\n\r\n", Action::Close, kBadGateway, {}, 0, BraskProxyTypeHTTP, {}},
        {"control character in a field", "CONNECT h.example:443 HTTP/1.1\r\nX: \x01\r\n\r\n", Action::Close,
            kBadGateway, {}, 0, BraskProxyTypeHTTP, {}},
    };
    checkTable(cases);
}

// Until the input is complete the handshake waits. Its only reply is the method selection once a
// whole greeting is in, and channelOpened and channelRefused return nothing before a decision.
TEST(BraskProxyHandshake, IncompleteInputWaits)
{
    const struct
    {
        const char *name;
        QByteArray input;
        QByteArray reply;
    } cases[] = {
        {"nothing yet", {}, {}},
        {"version only", hex("05"), {}},
        {"methods still coming", hex("05 03 01 02"), {}},
        {"greeting done", kGreeting, kMethodSelected},
        {"request up to the name", kGreeting + hex("05 01 00 03 0b") + "example", kMethodSelected},
        {"port half there", kGreeting + hex("05 01 00 01 7f 00 00 01 01"), kMethodSelected},
        {"HTTP head without its empty line", "CONNECT h.example:443 HTTP/1.1\r\nHost: h\r\n", {}},
        {"garbage that may still become a head", "GARBAGE", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BraskProxyHandshake handshake;
        const Action action = handshake.feed(c.input);
        EXPECT_EQ(action.kind, Action::NeedMore);
        EXPECT_EQ(show(action.reply), show(c.reply));
        EXPECT_TRUE(handshake.channelOpened().toClient.isEmpty());
        EXPECT_TRUE(handshake.channelRefused().isEmpty());
    }
}

// A head may take 64 KiB, its final empty line included; a client that sends more without ending it is
// refused as soon as the 64 KiB are in, without waiting for the rest.
TEST(BraskProxyHandshake, HttpHeadLimit)
{
    // Builds a CONNECT head exactly length bytes long: the fixed prefix, filler 'a' bytes, then
    // the closing "\r\n\r\n" counted in the 4.
    const auto headOfLength = [](qsizetype length) {
        QByteArray head = "CONNECT h.example:443 HTTP/1.1\r\nX: ";
        head += QByteArray(length - head.size() - 4, 'a');
        head += "\r\n\r\n";
        return head;
    };
    {
        BraskProxyHandshake handshake;
        // A head of exactly the limit is accepted, and the bytes after it go to the channel.
        const QByteArray head = headOfLength(BraskProxyHandshake::kMaximumHeadLength);
        const Action action = handshake.feed(head + "tls");
        ASSERT_EQ(action.kind, Action::OpenChannel) << action.reason.toStdString();
        EXPECT_EQ(handshake.channelOpened().toChannel, QByteArray("tls"));
    }
    {
        BraskProxyHandshake handshake;
        // The head is one byte over, so its last "\n" is byte 65537. Feeding 16384 and then 49151
        // bytes stays at NeedMore, and byte 65536 completes the limit with no end seen, which
        // closes the handshake.
        const QByteArray head = headOfLength(BraskProxyHandshake::kMaximumHeadLength + 1);
        EXPECT_EQ(handshake.feed(head.left(16384)).kind, Action::NeedMore);
        EXPECT_EQ(handshake.feed(head.mid(16384, 65536 - 16384 - 1)).kind, Action::NeedMore);
        const Action action = handshake.feed(head.mid(65535, 1));
        EXPECT_EQ(action.kind, Action::Close);
        EXPECT_EQ(action.reply, kBadGateway);
    }
    {
        BraskProxyHandshake handshake;
        // 70000 bytes in one feed with no empty line closes at once rather than waiting.
        const Action action = handshake.feed("GET http://h/ HTTP/1.1\r\nX: " + QByteArray(70000, 'a'));
        EXPECT_EQ(action.kind, Action::Close);
        EXPECT_EQ(action.reply, kBadGateway);
    }
}

// Success is answered only once the channel is open; a refused channel gets the protocol's refusal.
TEST(BraskProxyHandshake, ChannelOutcomes)
{
    // One input per protocol, each decided as OpenChannel; each case is tried once with a refused
    // channel and once with an opened one.
    const QByteArray socks = kGreeting + socksRequest("05 01 00 03", domain("example.com"), 443);
    const QByteArray connect = "CONNECT example.com:443 HTTP/1.1\r\n\r\n";
    const QByteArray plain = "GET http://example.com/ HTTP/1.1\r\n\r\n";
    const struct
    {
        QByteArray input;
        BraskProxyHandshake::ChannelFailure failure;
        QByteArray refusal;
        QByteArray success;
    } cases[] = {
        {socks, BraskProxyHandshake::ChannelFailureConnectionRefused, socksRefusal(5), kSocksSuccess},
        {socks, BraskProxyHandshake::ChannelFailureHostUnreachable, socksRefusal(4), kSocksSuccess},
        {connect, BraskProxyHandshake::ChannelFailureConnectionRefused, kBadGateway, kConnectSucceeded},
        {plain, BraskProxyHandshake::ChannelFailureHostUnreachable, kBadGateway, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        BraskProxyHandshake refused;
        const Action action = refused.feed(c.input);
        ASSERT_EQ(action.kind, Action::OpenChannel);
        // A success reply must never be written before the channel opens. A plain request has no
        // success reply, so a string that cannot appear in the reply stands in as the thing to
        // look for.
        EXPECT_FALSE(action.reply.contains(c.success.isEmpty() ? QByteArray("no success reply") : c.success));
        EXPECT_EQ(show(refused.channelRefused(c.failure)), show(c.refusal));
        // Decided once: no second answer, and no success after a refusal.
        EXPECT_TRUE(refused.channelRefused(c.failure).isEmpty());
        const BraskProxyHandshake::Opened late = refused.channelOpened();
        EXPECT_TRUE(late.toClient.isEmpty());
        EXPECT_TRUE(late.toChannel.isEmpty());

        // A second handshake takes the opened path, so success is checked on a handshake that has
        // not answered yet.
        BraskProxyHandshake opened;
        ASSERT_EQ(opened.feed(c.input).kind, Action::OpenChannel);
        EXPECT_EQ(show(opened.channelOpened().toClient), show(c.success));
        const BraskProxyHandshake::Opened again = opened.channelOpened();
        EXPECT_TRUE(again.toClient.isEmpty());
        EXPECT_TRUE(again.toChannel.isEmpty());
        EXPECT_TRUE(opened.channelRefused(c.failure).isEmpty());
    }
}

// Once a decision is made, more client bytes give Close with no reply, and they are neither
// buffered nor answered.
TEST(BraskProxyHandshake, TakesNoClientBytesOnceDecided)
{
    BraskProxyHandshake awaiting;
    ASSERT_EQ(awaiting.feed("CONNECT h.example:443 HTTP/1.1\r\n\r\n").kind, Action::OpenChannel);
    const Action late = awaiting.feed("more");
    EXPECT_EQ(late.kind, Action::Close);
    EXPECT_TRUE(late.reply.isEmpty());
    EXPECT_TRUE(awaiting.channelOpened().toClient.isEmpty());

    BraskProxyHandshake refused;
    // Input already refused at its first bytes stays closed; a well-formed greeting fed afterwards
    // is not parsed.
    ASSERT_EQ(refused.feed(hex("04 01")).kind, Action::Close);
    const Action again = refused.feed(hex("05 01 00"));
    EXPECT_EQ(again.kind, Action::Close);
    EXPECT_TRUE(again.reply.isEmpty());
}

// The first byte alone sets the proxy type: 05, 00 and '@' give SOCKS, while 'A', 'C', 'c' and ff
// give HTTP.
TEST(BraskProxyHandshake, FirstByteAndFixedReplies)
{
    const struct
    {
        char first;
        BraskProxyType type;
    } cases[] = {{'\x05', BraskProxyTypeSOCKS}, {'\x00', BraskProxyTypeSOCKS}, {'@', BraskProxyTypeSOCKS},
        {'A', BraskProxyTypeHTTP}, {'C', BraskProxyTypeHTTP}, {'c', BraskProxyTypeHTTP}, {'\xff', BraskProxyTypeHTTP}};
    for (const auto &c : cases) {
        BraskProxyHandshake handshake;
        // Fed through the pointer-and-length overload, one byte at a time.
        handshake.feed(&c.first, 1);
        EXPECT_EQ(handshake.firstChar(), static_cast<quint8>(c.first));
        EXPECT_EQ(handshake.proxyType(), c.type) << int(static_cast<quint8>(c.first));
    }

    // Response type 0 produces the same bytes as kSocksSuccess.
    EXPECT_EQ(show(BraskProxyHandshake::replyDataForResponseType(0)), show(kSocksSuccess));
    EXPECT_EQ(BraskProxyHandshake::connectSucceededReply(), kConnectSucceeded);
    const QByteArray badGateway = BraskProxyHandshake::badGatewayReply();
    EXPECT_EQ(badGateway, kBadGateway);
    // Counts the bytes after the first empty line, which must equal the 11 that Content-Length
    // declares.
    EXPECT_EQ(badGateway.size() - badGateway.indexOf("\r\n\r\n") - 4, 11);
    // Clients that have not decided within this time are expected to be dropped by the caller.
    EXPECT_EQ(BraskProxyHandshake::kHandshakeTimeout, std::chrono::seconds(30));
}

} // namespace
