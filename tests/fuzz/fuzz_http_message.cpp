// Fuzzes the HTTP request head parser and the URL reader. A head that parses must end where its empty
// line ends, within the limit; what serializedData writes must read back as the same request, also
// after a field was set and others removed; and reading a URL never fails in any other way than
// giving no host.

#include "platform/brask/TvHTTPMessage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "check failed: %s (line %d)\n", #condition, __LINE__);                                \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

void checkURL(const QByteArray &text)
{
    const TvURL url = TvURL::URLWithString(text);
    FUZZ_CHECK(url.absoluteString() == text);
    if (url.host().isEmpty())
        FUZZ_CHECK(!url.port().has_value());
    if (const std::optional<int> port = url.port())
        FUZZ_CHECK(*port >= 0 && *port <= 65535);
}

void checkSameRequest(const TvHTTPMessage &a, const TvHTTPMessage &b)
{
    FUZZ_CHECK(a.method() == b.method());
    FUZZ_CHECK(a.target() == b.target());
    FUZZ_CHECK(a.version() == b.version());
    FUZZ_CHECK(a.serializedData() == b.serializedData());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    checkURL(input.left(2048));

    TvResult<TvHTTPMessage> message = TvHTTPMessage::initRequestWithData(input);
    if (!message.ok()) {
        const int code = message.error().code;
        FUZZ_CHECK(code == TvHTTPMessage::ErrorIncomplete || code == TvHTTPMessage::ErrorMalformed
            || code == TvHTTPMessage::ErrorTooLarge);
        FUZZ_CHECK(!message.error().description.isEmpty());
        return 0;
    }

    const qsizetype headLength = message->headLength();
    FUZZ_CHECK(headLength > 0 && headLength <= input.size() && headLength <= TvHTTPMessage::kMaximumHeadLength);
    FUZZ_CHECK(input.left(headLength).endsWith("\r\n\r\n"));
    FUZZ_CHECK(!input.left(headLength - 1).contains("\r\n\r\n"));
    if (const std::optional<TvURL> url = message->url())
        checkURL(url->absoluteString());

    const QByteArray serialized = message->serializedData();
    // Writing out may lengthen a head ("X:a" becomes "X: a"); past the limit it cannot be read back.
    if (serialized.size() + 32 > TvHTTPMessage::kMaximumHeadLength)
        return 0;
    TvResult<TvHTTPMessage> again = TvHTTPMessage::initRequestWithData(serialized + input.mid(headLength));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again->headLength() == serialized.size());
    checkSameRequest(*message, *again);

    // The proxy's rewrite of a plain request.
    FUZZ_CHECK(message->setHeaderField("Connection", "Close"));
    message->removeHeaderField("Proxy-Authorization");
    message->removeHeaderField("Proxy-Connection");
    const QByteArray rewritten = message->serializedData();
    TvResult<TvHTTPMessage> reread = TvHTTPMessage::initRequestWithData(rewritten);
    FUZZ_CHECK(reread.ok());
    FUZZ_CHECK(reread->headLength() == rewritten.size());
    FUZZ_CHECK(reread->headerField("connection") == QByteArray("Close"));
    FUZZ_CHECK(!reread->headerField("Proxy-Authorization").has_value());
    FUZZ_CHECK(!reread->headerField("Proxy-Connection").has_value());
    checkSameRequest(*message, *reread);
    return 0;
}
