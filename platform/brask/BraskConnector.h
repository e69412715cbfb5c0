#pragma once

#include "platform/brask/BraskSocket.h"
#include "platform/tvkit/TvError.h"

#include <QString>

#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// An upstream proxy in front of the SSH server. Types: 0 SOCKS5 (RFC 1929 login when a user is given;
// the proxy resolves the server's name), 1 SOCKS4 (the user goes in the user-id field), 2 HTTP CONNECT
// with Basic login, 3 SOCKS4A (the proxy resolves the name).
struct BraskProxySettings
{
    int type = 0;
    QString host;
    quint16 port = 0;
    bool hasLogin = false;
    QString user;
    QString password;

    // "SOCKS5", "SOCKS4", "HTTPS", "SOCKS4A"; empty for an unknown type.
    static QString typeName(int type);
};

// Opens the TCP connection to an SSH server for an engine thread: name resolution with the chosen
// address families (both: Happy Eyeballs), binding to a network interface, the proxy handshake, and
// one time-out over all of it. It runs libcurl's connect-only mode on the engine's io_context through
// curl's multi-socket interface, so the engine thread never blocks and a disconnect can cancel it at
// any point. Every socket it opens is close-on-exec.
class BraskConnector : public std::enable_shared_from_this<BraskConnector>
{
public:
    struct Target
    {
        QString host;
        quint16 port = 0;
        QString interfaceName; // empty: any
        bool ipv4 = true;
        bool ipv6 = true;
        std::chrono::milliseconds timeout{0}; // 0: no limit of ours
        std::optional<BraskProxySettings> proxy;
    };
    struct Connection
    {
        BraskFd fd; // the connected socket, owned by the receiver
        QString peerAddress; // numeric address of the server; empty through a proxy
    };
    using Completion = std::function<void(TvResult<Connection>)>;

    // Starts connecting; `completion` runs once on the io_context's thread, unless cancel() came first.
    static std::shared_ptr<BraskConnector> start(asio::io_context &io, Target target, Completion completion);
    ~BraskConnector();

    // Stops at once and closes every socket; the completion is not called. io_context thread only.
    void cancel();

private:
    struct Watch;
    struct CurlState;

    BraskConnector(asio::io_context &io, Target target, Completion completion);
    std::optional<TvError> begin();
    void arm(int fd, const std::shared_ptr<Watch> &watch);
    void socketAction(int fd, int events);
    void checkDone();
    void finish(TvResult<Connection> result);
    void releaseWatch(int fd);
    TvError errorFor(int curlCode, const char *curlMessage) const;
    void teardown();

    static int onSocket(CURL *easy, curl_socket_t fd, int what, void *userp, void *socketp);
    static int onTimer(CURLM *multi, long timeoutMs, void *userp);
    static curl_socket_t onOpenSocket(void *clientp, curlsocktype purpose, curl_sockaddr *address);
    static int onCloseSocket(void *clientp, curl_socket_t fd);

    asio::io_context &m_io;
    Target m_target;
    Completion m_completion;
    std::unique_ptr<CurlState> m_curl;
    std::map<int, std::shared_ptr<Watch>> m_watches;
    asio::steady_timer m_timer;
};
