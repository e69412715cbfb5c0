/*
 * Opens a TCP connection for an SSH session by driving one libcurl connect-only easy handle
 * through curl's multi-socket interface on an asio io_context. begin() checks the target and
 * configures curl. curl then names the descriptors to watch through onSocket and its deadlines
 * through onTimer, and arm() turns these into asio waits that lead back to socketAction(). After
 * each action, checkDone() reads curl's messages and passes either a duplicated socket or a mapped
 * error to finish(), which tears the curl state down before it calls the completion once. The
 * watches, the timer and CurlState are the shared state; teardown() clears all three and may run
 * more than once.
 */
#include "platform/brask/BraskConnector.h"

#include "platform/brask/BraskCoreError.h"
#include "platform/brask/BraskLibssh.h"
#include "platform/tvkit/TvKit.h"

#include <QHostAddress>

#include <asio/post.hpp>

#include <fcntl.h>
#include <mutex>
#include <sys/socket.h>

// begin() treats an empty result as an unknown type, so only 0 to 3 get past it, which also keeps
// the proxyTypes lookup in begin() in bounds.
QString BraskProxySettings::typeName(int type)
{
    switch (type) {
    case 0:
        return QStringLiteral("SOCKS5");
    case 1:
        return QStringLiteral("SOCKS4");
    case 2:
        return QStringLiteral("HTTPS");
    case 3:
        return QStringLiteral("SOCKS4A");
    default:
        return {};
    }
}

namespace {

// call_once makes the first connector in the process run curl_global_init, and a concurrent start
// on another engine thread waits until it is done.
void ensureCurlInitialised()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let the unique_ptr members of CurlState free each handle with curl's own cleanup
// call.
struct EasyDeleter
{
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter
{
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};
struct UrlDeleter
{
    void operator()(CURLU *url) const { curl_url_cleanup(url); }
};

} // namespace

// What holds curl's latest CURL_POLL_* mask for this socket. The reading and writing flags record
// that an asio wait of that kind is already queued, so arm() never queues a second one of the same
// kind.
struct BraskConnector::Watch
{
    Watch(asio::io_context &io, int fd) : descriptor(io, fd) { }
    asio::posix::stream_descriptor descriptor;
    int what = 0;
    bool reading = false;
    bool writing = false;
};

// Holds everything curl uses for one attempt; the byte arrays keep the strings whose pointers go
// to curl_easy_setopt alive for as long as the easy handle exists.
struct BraskConnector::CurlState
{
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, EasyDeleter> easy;
    std::unique_ptr<CURLU, UrlDeleter> url;
    bool attached = false; // easy handle added to the multi handle
    char errorBuffer[CURL_ERROR_SIZE] = {};
    QByteArray interfaceOption;
    QByteArray proxyHost;
    QByteArray proxyUser;
    QByteArray proxyPassword;

    ~CurlState()
    {
        // Detach before either handle goes; the multi handle closes what is left of the connection.
        if (attached)
            curl_multi_remove_handle(multi.get(), easy.get());
        // The easy handle goes before the multi handle, and the URL handle only after the easy
        // handle that was given it through CURLOPT_CURLU; the copy of the password is wiped last.
        easy.reset();
        multi.reset();
        url.reset();
        BraskWipe(proxyPassword);
    }
};

// Only stores its arguments; start() is the only way in, and it runs begin().
BraskConnector::BraskConnector(asio::io_context &io, Target target, Completion completion)
    : m_io(io), m_target(std::move(target)), m_completion(std::move(completion)), m_timer(io)
{ }

BraskConnector::~BraskConnector()
{
    // teardown() comes first so curl is done with its handles before the proxy password in the
    // target is wiped.
    teardown();
    if (m_target.proxy)
        BraskWipe(m_target.proxy->password);
}

// The connector is returned even when begin() fails. Because the post holds only a weak pointer, a
// caller that drops the connector before the post runs gets no completion.
std::shared_ptr<BraskConnector> BraskConnector::start(asio::io_context &io, Target target, Completion completion)
{
    auto connector = std::shared_ptr<BraskConnector>(new BraskConnector(io, std::move(target), std::move(completion)));
    if (auto error = connector->begin()) {
        // Reported like every other outcome: later, on the io_context's thread.
        connector->teardown();
        asio::post(io, [weak = std::weak_ptr<BraskConnector>(connector), error = *error] {
            if (auto self = weak.lock())
                self->finish(error);
        });
    }
    return connector;
}

// Returns an error for anything refused before curl starts and nullopt once the easy handle is
// attached. The checks run in this order: address families, proxy type, proxy host and port, then
// handle allocation and the URL.
std::optional<TvError> BraskConnector::begin()
{
    ensureCurlInitialised();
    if (!m_target.ipv4 && !m_target.ipv6)
        return BraskCoreMakeError(BraskCoreErrorRefused, QStringLiteral("Neither IPv4 nor IPv6 is enabled"),
            QStringLiteral("Choose an address family for the tunnel."));
    if (m_target.proxy && BraskProxySettings::typeName(m_target.proxy->type).isEmpty())
        return BraskCoreMakeError(
            BraskCoreErrorRefused, QStringLiteral("Unknown proxy type %1").arg(m_target.proxy->type));
    if (m_target.proxy && (m_target.proxy->host.isEmpty() || m_target.proxy->port == 0))
        return BraskCoreMakeError(BraskCoreErrorRefused, QStringLiteral("The proxy has no host or port"));

    m_curl = std::make_unique<CurlState>();
    m_curl->multi.reset(curl_multi_init());
    m_curl->easy.reset(curl_easy_init());
    m_curl->url.reset(curl_url());
    if (!m_curl->multi || !m_curl->easy || !m_curl->url)
        return BraskCoreMakeError(BraskCoreErrorConnect, QStringLiteral("Out of memory while connecting"));

    // The target as a URL: curl's URL API brackets IPv6 addresses and refuses malformed host names.
    const QByteArray host = m_target.host.toUtf8();
    // Any colon marks an IPv6 literal, so "fe80::1" is passed to curl as "[fe80::1]", while
    // "example.org" is passed unchanged.
    const QByteArray hostPart = m_target.host.contains(QLatin1Char(':')) ? "[" + host + "]" : host;
    const QByteArray port = QByteArray::number(m_target.port);
    CURLU *url = m_curl->url.get();
    if (curl_url_set(url, CURLUPART_SCHEME, "http", 0) != CURLUE_OK
        || curl_url_set(url, CURLUPART_HOST, hostPart.constData(), 0) != CURLUE_OK
        || curl_url_set(url, CURLUPART_PORT, port.constData(), 0) != CURLUE_OK)
        return BraskCoreMakeError(
            BraskCoreErrorRefused, QStringLiteral("\"%1\" is not a valid host").arg(m_target.host));

    CURL *easy = m_curl->easy.get();
    curl_easy_setopt(easy, CURLOPT_CURLU, url);
    // In connect-only mode curl stops after the TCP connect and the proxy handshake and sends no
    // HTTP request. The "http" scheme and the protocol list only give the URL a form that curl
    // accepts.
    curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_curl->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
    // For example, ipv4 alone gives CURL_IPRESOLVE_V4, and both give WHATEVER, where curl races
    // the two families. The case with neither was refused above.
    curl_easy_setopt(easy, CURLOPT_IPRESOLVE,
        m_target.ipv4 && m_target.ipv6 ? CURL_IPRESOLVE_WHATEVER
                                       : (m_target.ipv4 ? CURL_IPRESOLVE_V4 : CURL_IPRESOLVE_V6));
    // A zero timeout sets nothing, which leaves curl's own default connect timeout in force.
    if (m_target.timeout.count() > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_target.timeout.count()));
    if (!m_target.interfaceName.isEmpty()) {
        // The "if!" prefix makes curl take the value only as an interface name, never as an
        // address or host name.
        m_curl->interfaceOption = "if!" + m_target.interfaceName.toUtf8();
        curl_easy_setopt(easy, CURLOPT_INTERFACE, m_curl->interfaceOption.constData());
    }
    // Opening and closing sockets through the connector makes each socket close-on-exec and lets
    // the watch of a closing descriptor be dropped first.
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &BraskConnector::onOpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &BraskConnector::onCloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);

    if (m_target.proxy) {
        const BraskProxySettings &proxy = *m_target.proxy;
        // Indexed by proxy.type in the same order as typeName(). SOCKS5 uses the _HOSTNAME variant
        // so the proxy resolves the server's name. Index 2 is plain HTTP, and the tunnel for it is
        // switched on below.
        static const long proxyTypes[]
            = {CURLPROXY_SOCKS5_HOSTNAME, CURLPROXY_SOCKS4, CURLPROXY_HTTP, CURLPROXY_SOCKS4A};
        m_curl->proxyHost = proxy.host.toUtf8();
        curl_easy_setopt(easy, CURLOPT_PROXY, m_curl->proxyHost.constData());
        curl_easy_setopt(easy, CURLOPT_PROXYPORT, long(proxy.port));
        curl_easy_setopt(easy, CURLOPT_PROXYTYPE, proxyTypes[proxy.type]);
        // The profile alone decides: no_proxy in the environment must not bypass the chosen proxy.
        curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
        // For type 2, the CONNECT tunnel is forced and only Basic authentication is offered.
        if (proxy.type == 2) {
            curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
            curl_easy_setopt(easy, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
        }
        // The copies live in CurlState, where its destructor wipes the password copy.
        if (proxy.hasLogin) {
            m_curl->proxyUser = proxy.user.toUtf8();
            m_curl->proxyPassword = proxy.password.toUtf8();
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, m_curl->proxyUser.constData());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, m_curl->proxyPassword.constData());
        }
    } else {
        // An empty proxy switches off the proxies of the environment (all_proxy, http_proxy).
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    }

    CURLM *multi = m_curl->multi.get();
    // Both callbacks get the raw this pointer; teardown() frees the multi handle before the
    // connector goes, so curl never calls them with a dangling pointer.
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &BraskConnector::onSocket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &BraskConnector::onTimer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    // attached is set only after a successful add, so CurlState's destructor removes the handle
    // only if it was really added.
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        return BraskCoreMakeError(BraskCoreErrorConnect, QStringLiteral("The connection could not be started"));
    m_curl->attached = true;
    return std::nullopt;
}

curl_socket_t BraskConnector::onOpenSocket(void *, curlsocktype, curl_sockaddr *address)
{
    // SOCK_CLOEXEC is put into the type itself, so the descriptor is close-on-exec from the moment
    // it exists.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int BraskConnector::onCloseSocket(void *clientp, curl_socket_t fd)
{
    // Stop watching before the number can be reused by the next socket.
    static_cast<BraskConnector *>(clientp)->releaseWatch(fd);
    return ::close(fd);
}

// curl calls this from inside curl_multi_socket_action. On removal the watch is released;
// otherwise the watch for the fd is made on first sight, its mask is updated, and arm() queues
// whichever wait is missing.
int BraskConnector::onSocket(CURL *, curl_socket_t fd, int what, void *userp, void *)
{
    auto *self = static_cast<BraskConnector *>(userp);
    if (what == CURL_POLL_REMOVE) {
        self->releaseWatch(fd);
        return 0;
    }
    auto &watch = self->m_watches[fd];
    if (!watch)
        watch = std::make_shared<Watch>(self->m_io, fd);
    watch->what = what;
    self->arm(fd, watch);
    return 0;
}

int BraskConnector::onTimer(CURLM *, long timeoutMs, void *userp)
{
    auto *self = static_cast<BraskConnector *>(userp);
    // curl keeps a single deadline that each call replaces, so the old wait is cancelled first. A
    // value of -1 means no deadline, and the timer then stays cancelled. A cancelled wait sees an
    // error and does nothing.
    self->m_timer.cancel();
    if (timeoutMs < 0)
        return 0;
    // Never call back into curl from inside its own callback: even a zero time-out goes through the loop.
    self->m_timer.expires_after(std::chrono::milliseconds(timeoutMs));
    self->m_timer.async_wait([weak = self->weak_from_this()](const asio::error_code &error) {
        if (error)
            return;
        if (auto connector = weak.lock())
            connector->socketAction(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
}

// An unknown fd is ignored, because both onCloseSocket and a CURL_POLL_REMOVE can arrive for the
// same socket, in either order.
void BraskConnector::releaseWatch(int fd)
{
    auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    // Give the descriptor back without closing it (curl closes its own sockets); waits end as aborted.
    it->second->descriptor.release();
    m_watches.erase(it);
}

// The handlers hold only weak pointers, so a watch that was released or a connector that was
// destroyed before the wait ends calls nothing in curl. The flag is cleared before these checks so
// that a surviving watch can be armed again.
void BraskConnector::arm(int fd, const std::shared_ptr<Watch> &watch)
{
    auto weakSelf = weak_from_this();
    std::weak_ptr<Watch> weakWatch = watch;
    if ((watch->what & CURL_POLL_IN) && !watch->reading) {
        watch->reading = true;
        watch->descriptor.async_wait(
            asio::posix::stream_descriptor::wait_read, [weakSelf, weakWatch, fd](const asio::error_code &error) {
                auto w = weakWatch.lock();
                if (w)
                    w->reading = false;
                auto self = weakSelf.lock();
                if (error || !w || !self)
                    return;
                self->socketAction(fd, CURL_CSELECT_IN);
            });
    }
    if ((watch->what & CURL_POLL_OUT) && !watch->writing) {
        watch->writing = true;
        watch->descriptor.async_wait(
            asio::posix::stream_descriptor::wait_write, [weakSelf, weakWatch, fd](const asio::error_code &error) {
                auto w = weakWatch.lock();
                if (w)
                    w->writing = false;
                auto self = weakSelf.lock();
                if (error || !w || !self)
                    return;
                self->socketAction(fd, CURL_CSELECT_OUT);
            });
    }
}

// Does nothing after teardown. checkDone() may finish the attempt and tear curl down, so m_curl is
// checked again before re-arming, and the lookup skips any socket curl removed during the action.
void BraskConnector::socketAction(int fd, int events)
{
    if (!m_curl)
        return;
    int running = 0;
    curl_multi_socket_action(m_curl->multi.get(), fd, events, &running);
    checkDone();
    if (!m_curl)
        return;
    // Level-triggered waits: a socket curl still watches is armed again for what it still wants.
    auto it = m_watches.find(fd);
    if (it != m_watches.end())
        arm(fd, it->second);
}

// Only the first DONE message counts. Each branch calls finish(), which frees the multi handle
// being read, and returns at once; messages that are not DONE are skipped.
void BraskConnector::checkDone()
{
    if (!m_curl)
        return;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_curl->multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        const CURLcode code = message->data.result;
        if (code != CURLE_OK) {
            finish(errorFor(code, m_curl->errorBuffer));
            return;
        }
        curl_socket_t active = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(m_curl->easy.get(), CURLINFO_ACTIVESOCKET, &active) != CURLE_OK
            || active == CURL_SOCKET_BAD) {
            finish(BraskCoreMakeError(BraskCoreErrorConnect, QStringLiteral("The connection was lost at once")));
            return;
        }
        // The socket outlives curl's handles: a duplicate goes to the caller, curl closes its own.
        Connection connection;
        connection.fd.reset(::fcntl(active, F_DUPFD_CLOEXEC, 0));
        if (!connection.fd.valid()) {
            finish(BraskCoreMakeError(BraskCoreErrorConnect, QStringLiteral("Out of file descriptors")));
            return;
        }
        // The peer address is read only on a direct connection, because through a proxy
        // getpeername would give the proxy's address.
        if (!m_target.proxy) {
            sockaddr_storage storage{};
            socklen_t length = sizeof(storage);
            if (::getpeername(connection.fd.get(), reinterpret_cast<sockaddr *>(&storage), &length) == 0) {
                QHostAddress address(reinterpret_cast<const sockaddr *>(&storage));
                // Clearing the scope id turns a link-local "fe80::1%eth0" into "fe80::1".
                address.setScopeId(QString());
                connection.peerAddress = address.toString();
            }
        }
        finish(std::move(connection));
        return;
    }
}

// curl's error buffer is used when it is not empty, and curl's generic text otherwise. A timeout
// is checked first, so it reads the same with or without a proxy. With a proxy, a failed login
// (HTTP 407 or 401, or a SOCKS refusal) is checked before resolve, interface and status failures;
// for example, a CONNECT answered with 403 gives "refused to connect ... (HTTP 403)".
TvError BraskConnector::errorFor(int curlCode, const char *curlMessage) const
{
    const QString detail
        = QString::fromUtf8(curlMessage && *curlMessage ? curlMessage : curl_easy_strerror(CURLcode(curlCode)));
    const QString server = TvKitGetHostNotation(m_target.host, m_target.port);
    if (curlCode == CURLE_OPERATION_TIMEDOUT)
        return BraskCoreMakeError(BraskCoreErrorTimeout, QStringLiteral("Connection to %1 timed out").arg(server));

    if (m_target.proxy) {
        const BraskProxySettings &proxy = *m_target.proxy;
        const QString proxyName
            = QStringLiteral("%1 proxy %2")
                  .arg(BraskProxySettings::typeName(proxy.type), TvKitGetHostNotation(proxy.host, proxy.port));
        // These start values mean that a failed getinfo counts as no HTTP status and no SOCKS
        // error.
        long connectCode = 0;
        long proxyCode = CURLPX_OK;
        curl_easy_getinfo(m_curl->easy.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode);
        curl_easy_getinfo(m_curl->easy.get(), CURLINFO_PROXY_ERROR, &proxyCode);
        // Some proxies (tinyproxy) answer a failed login with 401 instead of 407.
        if (connectCode == 407 || connectCode == 401 || proxyCode == CURLPX_USER_REJECTED || proxyCode == CURLPX_NO_AUTH
            || proxyCode == CURLPX_IDENTD || proxyCode == CURLPX_IDENTD_DIFFER)
            return BraskCoreMakeError(BraskCoreErrorAuthDenied,
                QStringLiteral("The %1 refused the login: %2").arg(proxyName, detail),
                QStringLiteral("Check the proxy's user name and password."));
        if (curlCode == CURLE_COULDNT_RESOLVE_PROXY)
            return BraskCoreMakeError(
                BraskCoreErrorProxy, QStringLiteral("Could not resolve the proxy host \"%1\"").arg(proxy.host));
        if (curlCode == CURLE_INTERFACE_FAILED)
            return BraskCoreMakeError(BraskCoreErrorConnect,
                QStringLiteral("Could not use the network interface \"%1\": %2").arg(m_target.interfaceName, detail));
        if (connectCode >= 300)
            return BraskCoreMakeError(BraskCoreErrorProxy,
                QStringLiteral("The %1 refused to connect to %2 (HTTP %3)")
                    .arg(proxyName, server, QString::number(connectCode)));
        return BraskCoreMakeError(BraskCoreErrorProxy,
            QStringLiteral("Could not connect to %1 through the %2: %3").arg(server, proxyName, detail));
    }

    switch (curlCode) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return BraskCoreMakeError(
            BraskCoreErrorResolve, QStringLiteral("Could not resolve the host name \"%1\"").arg(m_target.host));
    case CURLE_INTERFACE_FAILED:
        return BraskCoreMakeError(BraskCoreErrorConnect,
            QStringLiteral("Could not use the network interface \"%1\": %2").arg(m_target.interfaceName, detail),
            QStringLiteral("Check that the interface exists and is up."));
    default:
        return BraskCoreMakeError(
            BraskCoreErrorConnect, QStringLiteral("Could not connect to %1: %2").arg(server, detail));
    }
}

// teardown() runs before the completion. std::exchange clears the member, so a second finish()
// calls nothing, and the local copy lets the completion run even if it destroys the connector.
void BraskConnector::finish(TvResult<Connection> result)
{
    teardown();
    auto completion = std::exchange(m_completion, nullptr);
    if (completion)
        completion(std::move(result));
}

void BraskConnector::cancel()
{
    // The completion is dropped first so that nothing set off by teardown() can report a result.
    m_completion = nullptr;
    teardown();
}

// Cancelling the timer aborts its wait. Resetting m_curl runs CurlState's destructor, which may
// close sockets through onCloseSocket and so release their watches; the loop then releases the
// rest.
void BraskConnector::teardown()
{
    m_timer.cancel();
    m_curl.reset();
    // Whatever curl did not report as removed is given back unclosed; curl closed its sockets itself.
    while (!m_watches.empty())
        releaseWatch(m_watches.begin()->first);
}
