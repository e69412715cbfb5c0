/*
 * Checks the request-head parser and the URL helpers with tables of cases. Each row feeds bytes to
 * TvHTTPMessage::initRequestWithData, then compares the method, target, head length, version and
 * parsed TvURL, or else the error domain, code and description. Further tests pin the 64 KiB head
 * limit and exercise field lookup, removal and setting, followed by serialization and a reparse of
 * the result. They also cover TvURL's host, port, origin form and Host field. Byte results go
 * through show so that a failing comparison prints them as text.
 */
#include "platform/brask/TvHTTPMessage.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// Turns bytes into std::string so that a failing EXPECT_EQ prints both sides as readable text.
std::string show(const QByteArray &bytes)
{
    return bytes.toStdString();
}

// One request that must parse. urlHost is a null QString and urlPort is empty where the target has
// no authority (the CONNECT and origin-form rows), because the loop compares them directly with
// the parsed URL's host and port.
struct ParseCase
{
    const char *name;
    QByteArray data;
    QByteArray method;
    QByteArray target;
    QString urlHost;
    std::optional<int> urlPort;
};

TEST(TvHTTPMessage, ParsesRequestHeadsAndLeavesThePayload)
{
    // Six bytes that follow the CONNECT head as payload. The head-length check then shows that
    // parsing stops at the blank line and leaves these bytes out of the head.
    const QByteArray tlsHello("\x16\x03\x01\x02\x00\x01", 6);
    // Both body rows announce a body (100 MB, or chunked) that is never supplied or only partly
    // supplied, and still parse. The head alone decides success. Lowercase connect is kept as an
    // unknown method, while its authority-form target still yields no host.
    const std::vector<ParseCase> cases = {
        {"CONNECT with the first TLS bytes",
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n" + tlsHello, "CONNECT",
            "example.com:443", QString(), std::nullopt},
        {"absolute URL with IPv6 and port", "GET http://[::1]:8080/x?y=1 HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "GET",
            "http://[::1]:8080/x?y=1", "::1", 8080},
        {"COPY is its own method", "COPY http://h.example/a HTTP/1.1\r\nDestination: /b\r\n\r\n", "COPY",
            "http://h.example/a", "h.example", std::nullopt},
        {"lowercase connect is an unknown method", "connect h.example:443 HTTP/1.1\r\n\r\n", "connect", "h.example:443",
            QString(), std::nullopt},
        {"origin form has no host", "GET /index.html HTTP/1.0\r\nHost: h.example\r\n\r\n", "GET", "/index.html",
            QString(), std::nullopt},
        {"user info is not the host", "GET http://user:pw@h.example:81/ HTTP/1.1\r\n\r\n", "GET",
            "http://user:pw@h.example:81/", "h.example", 81},
        {"announced body of 100 MB is not read", "POST http://h/ HTTP/1.1\r\nContent-Length: 100000000\r\n\r\nBODY",
            "POST", "http://h/", "h", std::nullopt},
        {"chunked body is not read",
            "POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "POST", "http://h/",
            "h", std::nullopt},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Every row must parse; on failure, the parser's own error description is printed to show
        // why.
        TvResult<TvHTTPMessage> message = TvHTTPMessage::initRequestWithData(c.data);
        ASSERT_TRUE(message.ok()) << message.error().description.toStdString();
        EXPECT_EQ(show(message->method()), show(c.method));
        EXPECT_EQ(show(message->target()), show(c.target));
        // The head runs through the first blank line. For the origin-form row, the request line is
        // 26 bytes and "Host: h.example" is 15, so the blank line starts at 41 and headLength is
        // 45.
        EXPECT_EQ(message->headLength(), c.data.indexOf("\r\n\r\n") + 4);
        // Every row names either HTTP/1.0 or HTTP/1.1, so searching the whole input decides
        // between 10 and 11.
        EXPECT_EQ(message->version(), c.data.contains("HTTP/1.0") ? 10 : 11);
        // Even authority-form and origin-form targets yield a URL, and its absoluteString gives
        // the target back unchanged.
        const std::optional<TvURL> url = message->url();
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(show(url->absoluteString()), show(c.target));
        EXPECT_EQ(url->host(), c.urlHost);
        EXPECT_EQ(url->port(), c.urlPort);
    }
}

TEST(TvHTTPMessage, RefusesWhatIsNotARequestHead)
{
    // Each row pairs a refused input with its exact code and description. An unfinished head and
    // empty input give ErrorIncomplete, broken syntax gives ErrorMalformed, and an overlong field
    // gives ErrorTooLarge. Bare line feeds fail at the version, so LF alone does not end the
    // request line.
    const struct
    {
        const char *name;
        QByteArray data;
        int code;
        QString description;
    } cases[] = {
        {"garbage", "\x01GET / HTTP/1.1\r\n\r\n", TvHTTPMessage::ErrorMalformed, "bad method"},
        {"bare line feeds", "GET / HTTP/1.1\n\n", TvHTTPMessage::ErrorMalformed, "bad version"},
        {"control character in a field", "GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n", TvHTTPMessage::ErrorMalformed,
            "bad value"},
        {"space before the colon", "GET / HTTP/1.1\r\nX : a\r\n\r\n", TvHTTPMessage::ErrorMalformed, "bad field"},
        {"two content lengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
            TvHTTPMessage::ErrorMalformed, "bad Content-Length"},
        {"head not finished", "GET / HTTP/1.1\r\nHost: x\r\n", TvHTTPMessage::ErrorIncomplete, "need more"},
        {"nothing", "", TvHTTPMessage::ErrorIncomplete, "need more"},
        {"70 KB field", "GET / HTTP/1.1\r\nX: " + QByteArray(70000, 'a') + "\r\n\r\n", TvHTTPMessage::ErrorTooLarge,
            "header limit exceeded"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TvResult<TvHTTPMessage> message = TvHTTPMessage::initRequestWithData(c.data);
        ASSERT_FALSE(message.ok());
        // All refusals share the parser's error domain, so callers can tell them apart from errors
        // from elsewhere.
        EXPECT_EQ(message.error().domain, TvHTTPMessage::kErrorDomain);
        EXPECT_EQ(message.error().code, c.code);
        EXPECT_EQ(message.error().description, c.description);
    }
}

// The limit counts the whole head, final empty line included: 64 KiB passes, one byte more does not,
// and payload after a small head does not count.
TEST(TvHTTPMessage, HeadLimitIsExactly64KiB)
{
    // Builds a head of exactly the given length by padding one field value. The fixed text before
    // the value is 27 bytes, so for 65536 the value gets 65536 - 27 - 4 = 65505 bytes before the
    // closing CRLF CRLF.
    const auto headOfLength = [](qsizetype length) {
        QByteArray head = "GET http://h/ HTTP/1.1\r\nX: ";
        head += QByteArray(length - head.size() - 4, 'a');
        head += "\r\n\r\n";
        return head;
    };
    // The size assertion pins kMaximumHeadLength at 65536, so both the constant and the padding
    // arithmetic are checked.
    const QByteArray largest = headOfLength(TvHTTPMessage::kMaximumHeadLength);
    ASSERT_EQ(largest.size(), 65536);
    // Payload after the head does not count towards the limit, so a 65536-byte head followed by
    // payload is still accepted.
    TvResult<TvHTTPMessage> accepted = TvHTTPMessage::initRequestWithData(largest + "payload");
    ASSERT_TRUE(accepted.ok()) << accepted.error().description.toStdString();
    EXPECT_EQ(accepted->headLength(), 65536);

    // One byte over the limit is refused as too large, not as malformed.
    TvResult<TvHTTPMessage> refused = TvHTTPMessage::initRequestWithData(headOfLength(65537));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, TvHTTPMessage::ErrorTooLarge);

    // 64 KiB of an unfinished head can never become a head within the limit.
    TvResult<TvHTTPMessage> unfinished = TvHTTPMessage::initRequestWithData(largest.left(65536 - 4) + "aaaa");
    // Expects ErrorTooLarge here, unlike a short unfinished head, which gives ErrorIncomplete.
    ASSERT_FALSE(unfinished.ok());
    EXPECT_EQ(unfinished.error().code, TvHTTPMessage::ErrorTooLarge);

    // The head is 27 bytes and the 200000 bytes after it are payload, so only the 27 count.
    TvResult<TvHTTPMessage> small
        = TvHTTPMessage::initRequestWithData("POST http://h/ HTTP/1.1\r\n\r\n" + QByteArray(200000, 'b'));
    ASSERT_TRUE(small.ok());
    EXPECT_EQ(small->headLength(), 27);
}

TEST(TvHTTPMessage, SetAndRemoveFieldsThenSerialize)
{
    // The head holds a Proxy-Connection field, two Connection fields that differ only in case, and
    // an X-Folded value continued on a second line.
    TvResult<TvHTTPMessage> message = TvHTTPMessage::initRequestWithData(
        "GET http://o.example:8080/f HTTP/1.1\r\nHost: o.example:8080\r\nProxy-Connection: keep-alive\r\n"
        "Connection: keep-alive\r\nUser-Agent: t\r\nconnection: Upgrade\r\nX-Folded: a\r\n b\r\n\r\nBODY");
    ASSERT_TRUE(message.ok());
    // Lookup ignores case and returns the first of duplicate fields. The continued line is joined
    // to the value with a single space.
    EXPECT_EQ(show(message->headerField("CONNECTION").value_or("none")), "keep-alive");
    EXPECT_EQ(show(message->headerField("X-Folded").value_or("none")), "a b");
    EXPECT_FALSE(message->headerField("Absent").has_value());

    // Removal ignores case, and removing a field that is not there changes nothing.
    message->removeHeaderField("proxy-connection");
    message->removeHeaderField("Not-There");
    // Setting drops every field of that name, in any case (here both Connection lines), and
    // appends one field at the end of the head, as the expected text shows. A tab inside a value
    // is allowed.
    EXPECT_TRUE(message->setHeaderField("Connection", "Close"));
    EXPECT_TRUE(message->setHeaderField("X-New", "1\t2"));
    // Refused: a name with a space, an empty name, a value with CR LF, which would start a new
    // line, and a value with NUL.
    EXPECT_FALSE(message->setHeaderField("Bad Name", "x"));
    EXPECT_FALSE(message->setHeaderField("", "x"));
    EXPECT_FALSE(message->setHeaderField("X-Injected", "a\r\nHost: evil"));
    EXPECT_FALSE(message->setHeaderField("X-Nul", QByteArray("a\0b", 3)));

    // In the expected head, Proxy-Connection is gone, X-Folded is written on one line, the
    // replaced Connection and the new X-New come last, and the BODY payload is left out.
    const QByteArray expected = "GET http://o.example:8080/f HTTP/1.1\r\nHost: o.example:8080\r\nUser-Agent: t\r\n"
                                "X-Folded: a b\r\nConnection: Close\r\nX-New: 1\t2\r\n\r\n";
    EXPECT_EQ(show(message->serializedData()), show(expected));

    // What is written out reads back as the same head.
    TvResult<TvHTTPMessage> again = TvHTTPMessage::initRequestWithData(message->serializedData());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->headLength(), expected.size());
    EXPECT_EQ(show(again->serializedData()), show(expected));

    // An HTTP/1.0 head with no fields serializes back byte for byte.
    TvResult<TvHTTPMessage> old = TvHTTPMessage::initRequestWithData("GET / HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(show(old->serializedData()), "GET / HTTP/1.0\r\n\r\n");
}

TEST(TvURL, HostAndPortOfTheAuthority)
{
    // The host comes back without IPv6 brackets, and with the zone's %25 read as %. Leading zeros
    // in the port are read as its number, and an empty port means none. A UTF-8 host is decoded. A
    // port above 65535 or with a sign, a space, an encoded line feed, invalid UTF-8 or NUL in the
    // host, or an empty host all leave no host and no port.
    const struct
    {
        QByteArray text;
        QString host;
        std::optional<int> port;
    } cases[] = {
        {"http://example.com:8080/x", "example.com", 8080},
        {"HTTP://H.EXAMPLE/", "H.EXAMPLE", std::nullopt},
        {"http://[::1]:8080/", "::1", 8080},
        {"http://[fe80::1%25eth0]:80/", "fe80::1%eth0", 80},
        {"http://u:p@h.example/", "h.example", std::nullopt},
        {"http://1.2.3.4", "1.2.3.4", std::nullopt},
        {"ftp://files.example/", "files.example", std::nullopt},
        {"http://h.example:0080/", "h.example", 80},
        {"http://h.example:0/", "h.example", 0},
        {"http://h.example:/", "h.example", std::nullopt},
        {"http://b\xc3\xbc"
         "cher.example/",
            QString::fromUtf8("b\xc3\xbc"
                              "cher.example"),
            std::nullopt},
        // No authority, or one that cannot be read: no host.
        {"example.com:443", QString(), std::nullopt},
        {"[::1]:443", QString(), std::nullopt},
        {"/path", QString(), std::nullopt},
        {"http:///path", QString(), std::nullopt},
        {"http:/h.example/", QString(), std::nullopt},
        {"http://:80/", QString(), std::nullopt},
        {"http://h.example:65536/", QString(), std::nullopt},
        {"http://h.example:+80/", QString(), std::nullopt},
        {"http://ho st/", QString(), std::nullopt},
        {"http://a%0ab/", QString(), std::nullopt},
        {"http://\xff\xfe/", QString(), std::nullopt},
        {QByteArray("http://a\0b/", 11), QString(), std::nullopt},
        {"", QString(), std::nullopt},
    };
    // In every row, absoluteString returns the input bytes unchanged, whether or not the authority
    // could be read.
    for (const auto &c : cases) {
        SCOPED_TRACE(show(c.text));
        const TvURL url = TvURL::URLWithString(c.text);
        EXPECT_EQ(show(url.absoluteString()), show(c.text));
        EXPECT_EQ(url.host(), c.host);
        EXPECT_EQ(url.port(), c.port);
    }
}

// What a proxy sends the origin server instead of the absolute URL: the path and query as written, and
// the Host field from the authority without user info.
TEST(TvURL, OriginFormAndHostField)
{
    // The origin form keeps dot segments and percent escapes as written, drops the fragment, and
    // becomes "/" when the path is empty. The Host field keeps IPv6 brackets but drops the zone,
    // user info and an empty port.
    const struct
    {
        QByteArray text;
        QByteArray originForm;
        QByteArray hostField;
    } cases[] = {
        {"http://example.com:8080/x", "/x", "example.com:8080"},
        {"http://h.example", "/", "h.example"},
        {"http://h.example?q=1&r", "/?q=1&r", "h.example"},
        {"http://h.example/a/../b/./c?x#fragment", "/a/../b/./c?x", "h.example"},
        {"http://h.example/%7Euser/a%20b?%41=%2F", "/%7Euser/a%20b?%41=%2F", "h.example"},
        {"http://u:p@h.example:81/", "/", "h.example:81"},
        {"http://[::1]:8080/x", "/x", "[::1]:8080"},
        {"http://[fe80::1%25eth0]/", "/", "[fe80::1]"},
        {"http://h.example:/x", "/x", "h.example"},
        // Without a host there is nothing to send on.
        {"/path", {}, {}},
        {"example.com:443", {}, {}},
        {"http:///path", {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(show(c.text));
        const TvURL url = TvURL::URLWithString(c.text);
        EXPECT_EQ(show(url.originForm()), show(c.originForm));
        EXPECT_EQ(show(url.hostField()), show(c.hostField));
    }
}

TEST(TvHTTPMessage, SetTargetRefusesWhatWouldBreakTheRequestLine)
{
    TvResult<TvHTTPMessage> message = TvHTTPMessage::initRequestWithData("GET http://h/x HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(message.ok());
    // An empty target, a space, CR LF and a DEL byte are each refused.
    for (const QByteArray &bad : {QByteArray(), QByteArray("/a b"), QByteArray("/a\r\nX: y"), QByteArray("/\x7f")}) {
        SCOPED_TRACE(show(bad));
        EXPECT_FALSE(message->setTarget(bad));
    }
    // A valid origin-form target then replaces the absolute one in the serialized request line.
    EXPECT_TRUE(message->setTarget("/x?y"));
    EXPECT_EQ(show(message->serializedData()), "GET /x?y HTTP/1.1\r\n\r\n");
}

} // namespace
