// Fuzzes the proxy handshake of dynamic forwardings. The input is two control bytes and then the
// client's byte stream. The stream is fed once whole and once cut into pieces (sizes drawn from the
// first control byte); both runs must come to the same decision, the same replies and the same bytes
// for the channel, nothing may be lost or invented, and no success may be answered before the channel
// opened. The second control byte says whether the channel then opens or is refused.

#include "forwarding/BraskProxyHandshake.h"
#include "platform/brask/TvHTTPMessage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Action = BraskProxyHandshake::Action;

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__);                                \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

struct Run
{
    Action::Kind kind = Action::NeedMore;
    QByteArray replies;
    QString host;
    quint16 port = 0;
    BraskProxyType type = BraskProxyTypeSOCKS;
    QByteArray toChannel; // with the stream's bytes not fed because the decision came first
    QByteArray afterDecision; // what the client gets when the channel opens or is refused
};

Run run(const QByteArray &stream, const std::vector<qsizetype> &pieces, bool channelOpens)
{
    BraskProxyHandshake handshake;
    Run result;
    qsizetype from = 0;
    for (qsizetype piece : pieces) {
        const Action action = handshake.feed(stream.constData() + from, static_cast<std::size_t>(piece));
        from += piece;
        result.kind = action.kind;
        result.replies += action.reply;
        // Before the channel exists, the only thing said to a SOCKS client is the method selection.
        if (action.kind != Action::Close)
            FUZZ_CHECK(action.reply.isEmpty() || action.reply == QByteArray("\x05\x00", 2));
        if (action.kind == Action::OpenChannel) {
            result.host = action.host;
            result.port = action.port;
        }
        if (action.kind != Action::NeedMore)
            break;
    }
    result.type = handshake.proxyType();
    if (result.kind == Action::OpenChannel) {
        if (channelOpens) {
            const BraskProxyHandshake::Opened opened = handshake.channelOpened();
            result.afterDecision = opened.toClient;
            result.toChannel = opened.toChannel + stream.mid(from);
            FUZZ_CHECK(handshake.channelOpened().toChannel.isEmpty());
        } else {
            result.afterDecision = handshake.channelRefused(BraskProxyHandshake::ChannelFailureHostUnreachable);
            FUZZ_CHECK(handshake.channelOpened().toClient.isEmpty());
        }
    } else {
        FUZZ_CHECK(handshake.channelOpened().toClient.isEmpty());
        FUZZ_CHECK(handshake.channelRefused().isEmpty());
    }
    return result;
}

bool hasControlCharacter(const QString &text)
{
    for (QChar c : text) {
        if (c.isNull() || c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

void checkDecision(const QByteArray &stream, const Run &result, bool channelOpens)
{
    const QByteArray socksSuccess = BraskProxyHandshake::replyDataForResponseType(0);
    switch (result.kind) {
    case Action::NeedMore:
        FUZZ_CHECK(result.afterDecision.isEmpty());
        break;
    case Action::Close: {
        // A refusal in the protocol's own form: 05 FF, a ten-byte SOCKS reply, or the 502.
        const QByteArray &reply = result.replies;
        if (result.type == BraskProxyTypeSOCKS) {
            const bool noMethod = reply == QByteArray("\x05\xff", 2);
            // A refused request follows the method selection.
            const QByteArray last = reply.mid(2);
            const bool refused = reply.size() == 12 && reply.startsWith(QByteArray("\x05\x00", 2)) && last[0] == '\x05'
                && last[1] != '\0' && last.mid(2) == socksSuccess.mid(2);
            FUZZ_CHECK(noMethod || refused);
        } else {
            FUZZ_CHECK(reply == BraskProxyHandshake::badGatewayReply());
        }
        break;
    }
    case Action::OpenChannel:
        FUZZ_CHECK(!result.host.isEmpty());
        FUZZ_CHECK(!hasControlCharacter(result.host));
        FUZZ_CHECK(result.port != 0);
        if (!channelOpens) {
            FUZZ_CHECK(result.afterDecision
                == (result.type == BraskProxyTypeSOCKS ? BraskProxyHandshake::replyDataForResponseType(4)
                                                       : BraskProxyHandshake::badGatewayReply()));
            break;
        }
        if (result.type == BraskProxyTypeSOCKS) {
            FUZZ_CHECK(result.afterDecision == socksSuccess);
            FUZZ_CHECK(stream.endsWith(result.toChannel));
        } else if (result.type == BraskProxyTypeHTTPS) {
            FUZZ_CHECK(result.afterDecision == BraskProxyHandshake::connectSucceededReply());
            FUZZ_CHECK(stream.endsWith(result.toChannel));
        } else {
            // The rewritten head reads back as a head in origin form with a Host field, without the
            // proxy's fields, closing after one response, and is followed by everything the client sent
            // after its own head.
            FUZZ_CHECK(result.afterDecision.isEmpty());
            TvResult<TvHTTPMessage> head = TvHTTPMessage::initRequestWithData(result.toChannel);
            FUZZ_CHECK(head.ok());
            FUZZ_CHECK(head->target().startsWith('/'));
            FUZZ_CHECK(head->headerField("Host").has_value() && !head->headerField("Host")->isEmpty());
            FUZZ_CHECK(head->headerField("Connection") == QByteArray("Close"));
            FUZZ_CHECK(!head->headerField("Proxy-Authorization").has_value());
            FUZZ_CHECK(!head->headerField("Proxy-Connection").has_value());
            FUZZ_CHECK(stream.endsWith(result.toChannel.mid(head->headLength())));
        }
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    std::uint32_t seed = data[0] | 1u;
    const bool channelOpens = (data[1] & 1) != 0;
    const QByteArray stream(reinterpret_cast<const char *>(data + 2), static_cast<qsizetype>(size - 2));

    const Run whole = run(stream, {stream.size()}, channelOpens);
    checkDecision(stream, whole, channelOpens);

    std::vector<qsizetype> pieces;
    for (qsizetype left = stream.size(); left > 0;) {
        seed = seed * 1103515245u + 12345u;
        const qsizetype piece = std::min<qsizetype>(left, 1 + (seed >> 16) % 24);
        pieces.push_back(piece);
        left -= piece;
    }
    const Run cut = run(stream, pieces, channelOpens);
    FUZZ_CHECK(cut.kind == whole.kind);
    FUZZ_CHECK(cut.replies == whole.replies);
    FUZZ_CHECK(cut.type == whole.type);
    FUZZ_CHECK(cut.host == whole.host);
    FUZZ_CHECK(cut.port == whole.port);
    FUZZ_CHECK(cut.toChannel == whole.toChannel);
    FUZZ_CHECK(cut.afterDecision == whole.afterDecision);
    return 0;
}
