/*
 * Parses and rewrites the head of an HTTP request. initRequestWithData feeds at most
 * kMaximumHeadLength bytes to a Boost.Beast request parser with an empty body, stops once the head
 * is done and records how many bytes it used. The resulting message exposes method, target,
 * version and fields, lets the target and fields be replaced after their characters are checked,
 * and serialises the head back with CRLF line ends. TvURL splits an absolute target with libcurl
 * into host, port, Host field text and an origin-form path with query; any failure leaves only the
 * absolute string set.
 */
#include "platform/brask/TvHTTPMessage.h"

#include <QStringDecoder>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <curl/curl.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace http = boost::beast::http;

namespace {

struct CurlUrlDeleter
{
    void operator()(CURLU *url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter
{
    void operator()(char *text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// Returns null both when the URL lacks the part and when curl fails to give it, so callers treat
// the two alike.
CurlString urlPart(CURLU *url, CURLUPart part)
{
    char *text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK)
        return nullptr;
    return CurlString(text);
}

// curl reads "http:///path" as the host "path"; a URL has an authority only when "scheme://" is
// followed by something other than a slash.
bool hasAuthority(const QByteArray &text)
{
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (text.isEmpty() || !isAlpha(text.front()))
        return false;
    qsizetype i = 1;
    while (
        i < text.size() && (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    return text.mid(i, 3) == "://" && i + 3 < text.size() && text[i + 3] != '/';
}

std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    // Stateless decoding checked with hasError rejects invalid UTF-8 instead of accepting a text
    // with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Field names must be non-empty and made only of letters, digits and this punctuation, the HTTP
// token characters.
bool isToken(const QByteArray &name)
{
    static constexpr std::string_view kPunctuation = "!#$%&'*+-.^_`|~";
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || kPunctuation.find(c) != std::string_view::npos;
    });
}

// Values may hold any byte except control characters other than tab, and DEL; this keeps CR and LF
// out, so a value cannot start a new line in serializedData.
bool isFieldValue(const QByteArray &value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7f;
    });
}

boost::beast::string_view view(const QByteArray &bytes)
{
    return boost::beast::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QByteArray bytes(boost::beast::string_view text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

TvError parseError(int code, const QString &description)
{
    return TvError::make(TvHTTPMessage::kErrorDomain, code, description);
}

} // namespace

TvURL TvURL::URLWithString(const QByteArray &text)
{
    TvURL url;
    url.m_absoluteString = text;
    // Without an authority, as in the origin form "/x", or with an embedded NUL that a C string
    // would cut short, only the absolute string is kept and the host stays empty.
    if (!hasAuthority(text) || text.contains('\0'))
        return url;

    // The path is taken as written: a proxy passes "/a/../b" on, it does not resolve it.
    std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
    // CURLU_NON_SUPPORT_SCHEME accepts schemes curl itself does not speak; CURLU_PATH_AS_IS keeps
    // dot segments in the path.
    if (!parsed
        || curl_url_set(parsed.get(), CURLUPART_URL, text.constData(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS)
            != CURLUE_OK)
        return url;

    const CurlString host = urlPart(parsed.get(), CURLUPART_HOST);
    if (!host)
        return url;
    QByteArray hostBytes(host.get());
    // An IPv6 literal loses its brackets in m_host, so "[::1]" becomes "::1"; a zone id, when curl
    // reports one, is appended after '%'.
    if (hostBytes.startsWith('[') && hostBytes.endsWith(']')) {
        hostBytes = hostBytes.mid(1, hostBytes.size() - 2);
        if (const CurlString zone = urlPart(parsed.get(), CURLUPART_ZONEID))
            hostBytes += '%' + QByteArray(zone.get());
    }
    const std::optional<QString> decoded = decodeUtf8(hostBytes);
    if (!decoded)
        return url;
    url.m_host = *decoded;

    // m_hostField keeps curl's form of the host, brackets included, plus ":port" only when the URL
    // named a port, e.g. "[::1]:8080".
    url.m_hostField = host.get();
    if (const CurlString port = urlPart(parsed.get(), CURLUPART_PORT)) {
        bool ok = false;
        const int number = QByteArray(port.get()).toInt(&ok);
        // A port text that does not parse leaves m_port unchanged but is still copied into
        // m_hostField.
        if (ok)
            url.m_port = number;
        url.m_hostField += ':' + QByteArray(port.get());
    }

    const CurlString path = urlPart(parsed.get(), CURLUPART_PATH);
    url.m_originForm = path ? QByteArray(path.get()) : QByteArray();
    if (!url.m_originForm.startsWith('/'))
        url.m_originForm.prepend('/');
    if (const CurlString query = urlPart(parsed.get(), CURLUPART_QUERY))
        url.m_originForm += '?' + QByteArray(query.get());
    return url;
}

struct TvHTTPMessage::Impl
{
    http::request<http::empty_body> request;
};

TvHTTPMessage::TvHTTPMessage(std::unique_ptr<Impl> impl, qsizetype headLength)
    : m_impl(std::move(impl)), m_headLength(headLength)
{ }

TvHTTPMessage::TvHTTPMessage(TvHTTPMessage &&) noexcept = default;
TvHTTPMessage &TvHTTPMessage::operator=(TvHTTPMessage &&) noexcept = default;
TvHTTPMessage::~TvHTTPMessage() = default;

TvResult<TvHTTPMessage> TvHTTPMessage::initRequestWithData(const QByteArray &data)
{
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(kMaximumHeadLength));
    // Only the head is parsed; a body of any announced length is the caller's business. (Boost 1.74 reads
    // an empty optional as a limit below every length, so the limit is set to the largest value instead.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // With eager off, put returns once the head is parsed instead of going on into body bytes.
    parser.eager(false);

    // The parser never sees more than the longest head allowed, so the limit is exact whatever the
    // parser's own accounting does.
    const auto available = static_cast<std::size_t>(std::min(data.size(), kMaximumHeadLength));
    std::size_t consumed = 0;
    while (!parser.is_header_done()) {
        boost::beast::error_code error;
        const std::size_t used
            = parser.put(boost::asio::const_buffer(data.constData() + consumed, available - consumed), error);
        consumed += used;
        // If the parser made progress and bytes are left, it stopped after a piece such as the
        // request line and is called again on the rest. Otherwise the input ran out: when the
        // caller already gave the maximum length the head is too long, else more bytes may still
        // complete it; a 10-byte fragment without its blank line gives ErrorIncomplete.
        if (error == http::error::need_more) {
            if (used > 0 && consumed < available)
                continue; // the request line was taken; the fields follow
            if (data.size() >= kMaximumHeadLength)
                return parseError(ErrorTooLarge, QStringLiteral("header limit exceeded"));
            return parseError(ErrorIncomplete, QStringLiteral("need more"));
        }
        if (error == http::error::header_limit)
            return parseError(ErrorTooLarge, QString::fromStdString(error.message()));
        if (error)
            return parseError(ErrorMalformed, QString::fromStdString(error.message()));
    }

    auto impl = std::make_unique<Impl>();
    impl->request = parser.release();
    // consumed is the length of the head; any bytes after it, such as a body, are left to the
    // caller.
    return TvHTTPMessage(std::move(impl), static_cast<qsizetype>(consumed));
}

QByteArray TvHTTPMessage::method() const
{
    return bytes(m_impl->request.method_string());
}

QByteArray TvHTTPMessage::target() const
{
    return bytes(m_impl->request.target());
}

bool TvHTTPMessage::setTarget(const QByteArray &target)
{
    // A target must be non-empty and free of spaces, control characters and DEL, so the request
    // line keeps exactly three space-separated parts.
    const bool usable = !target.isEmpty() && std::none_of(target.begin(), target.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
    });
    if (!usable)
        return false;
    m_impl->request.target(view(target));
    return true;
}

int TvHTTPMessage::version() const
{
    return static_cast<int>(m_impl->request.version());
}

std::optional<TvURL> TvHTTPMessage::url() const
{
    const QByteArray text = target();
    if (text.isEmpty())
        return std::nullopt;
    return TvURL::URLWithString(text);
}

std::optional<QByteArray> TvHTTPMessage::headerField(const QByteArray &name) const
{
    const auto found = m_impl->request.find(view(name));
    if (found == m_impl->request.end())
        return std::nullopt;
    return bytes(found->value());
}

bool TvHTTPMessage::setHeaderField(const QByteArray &name, const QByteArray &value)
{
    if (!isToken(name) || !isFieldValue(value))
        return false;
    // set replaces every existing field of that name with this single one.
    m_impl->request.set(view(name), view(value));
    return true;
}

void TvHTTPMessage::removeHeaderField(const QByteArray &name)
{
    // Removes every field of that name; a name that is absent changes nothing.
    m_impl->request.erase(view(name));
}

QByteArray TvHTTPMessage::serializedData() const
{
    const auto &request = m_impl->request;
    QByteArray head;
    head += bytes(request.method_string());
    head += ' ';
    head += bytes(request.target());
    head += " HTTP/";
    // Beast stores the version as major × 10 + minor, so 11 prints as "HTTP/1.1".
    head += QByteArray::number(request.version() / 10);
    head += '.';
    head += QByteArray::number(request.version() % 10);
    head += "\r\n";
    // Fields go out in their stored order with names as stored; the empty line after them ends the
    // head.
    for (const auto &field : request) {
        head += bytes(field.name_string());
        head += ": ";
        head += bytes(field.value());
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}
