#pragma once

#include "platform/tvkit/TvError.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

// A URL as a proxy needs it: the text it was made from, and the host and port of its authority when it
// has one. The host of an IPv6 literal comes without its brackets (with "%zone" appended when the URL
// named a zone), ready to be handed to a resolver; a URL without an authority ("/path", "host:443") has
// an empty host. A URL with a host also gives what a proxy sends on to the origin server in its place:
// the origin form of the target and the Host field.
class TvURL
{
public:
    static TvURL URLWithString(const QByteArray &text);

    const QByteArray &absoluteString() const { return m_absoluteString; }
    // Empty when the URL has no authority or its host could not be read.
    const QString &host() const { return m_host; }
    // The port written in the URL (0 included), or none when the URL names no port.
    std::optional<int> port() const { return m_port; }
    // The path and query as written ("/" when there is no path; no fragment), for the request line an
    // origin server takes. Empty when the URL has no host.
    const QByteArray &originForm() const { return m_originForm; }
    // The authority without user info (an IPv6 host in brackets, without its zone) and the port when
    // the URL names one: the Host field of a request for this URL. Empty when the URL has no host.
    const QByteArray &hostField() const { return m_hostField; }

private:
    QByteArray m_absoluteString;
    QString m_host;
    std::optional<int> m_port;
    QByteArray m_originForm;
    QByteArray m_hostField;
};

// An HTTP/1.x request head: the request line and the header fields, parsed from the start of a byte
// stream that may go on with payload (a body, or the first TLS bytes after CONNECT). Fields can be set
// and removed and the head written out again.
class TvHTTPMessage
{
public:
    // Heads longer than this, the final empty line included, are refused.
    static constexpr qsizetype kMaximumHeadLength = 64 * 1024;

    static inline const QString kErrorDomain = QStringLiteral("TvHTTPMessage");
    enum ErrorCode {
        ErrorIncomplete = 1, // the data ends before the head does
        ErrorMalformed = 2, // not a request head; the description says why
        ErrorTooLarge = 3, // no complete head within kMaximumHeadLength bytes
    };

    // Parses the request head at the start of data; what follows the head is left alone (headLength()
    // says where it starts).
    static TvResult<TvHTTPMessage> initRequestWithData(const QByteArray &data);

    TvHTTPMessage(TvHTTPMessage &&) noexcept;
    TvHTTPMessage &operator=(TvHTTPMessage &&) noexcept;
    ~TvHTTPMessage();

    // The number of bytes of the data given to initRequestWithData that the head took.
    qsizetype headLength() const { return m_headLength; }

    QByteArray method() const;
    QByteArray target() const;
    // Replaces the request target. An empty target or one with a space or a control character is
    // refused: false, nothing changed.
    bool setTarget(const QByteArray &target);
    // The HTTP version as major * 10 + minor (11 for HTTP/1.1).
    int version() const;
    // The request target as a URL; none when there is no target.
    std::optional<TvURL> url() const;

    // The value of the first field of that name (compared without case), or none.
    std::optional<QByteArray> headerField(const QByteArray &name) const;
    // Replaces every field of that name by one with the value. A name that is not an HTTP token or a value
    // with a line break, NUL or other control character (tab aside) is refused: false, nothing changed.
    bool setHeaderField(const QByteArray &name, const QByteArray &value);
    // Removes every field of that name.
    void removeHeaderField(const QByteArray &name);

    // The head as it now stands, request line to the final empty line.
    QByteArray serializedData() const;

private:
    struct Impl;
    explicit TvHTTPMessage(std::unique_ptr<Impl> impl, qsizetype headLength);

    std::unique_ptr<Impl> m_impl;
    qsizetype m_headLength = 0;
};
