#include "platform/brask/BraskEngine.h"

#include "platform/brask/BraskCoreError.h"
#include "platform/brask/BraskHostKeyParser.h"
#include "platform/brask/BraskPrivateKeyParser.h"
#include "platform/tvkit/TvImmortal.h"
#include "platform/tvkit/TvKit.h"

#include <asio/post.hpp>
#include <libssh/server.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unordered_map>

#if MORVANE_LIBSSH_GLOBAL_REQUEST
// libssh's own global-request call, absent from its public headers; the static library has it.
extern "C" int ssh_global_request(ssh_session session, const char *request, ssh_buffer buffer, int reply);
#endif

namespace {

// Keep-alive replies are read through a request that can match no forwarding: while a keep-alive is
// pending it only collects that reply; should it ever be sent, the server just answers it too.
constexpr const char *kNoSuchForwardAddress = "keepalive.invalid";
// libssh reads known-hosts files to order the host key algorithms it offers; the engine checks host keys
// through its delegate alone, so libssh gets none to read.
constexpr const char *kNoKnownHosts = "/dev/null";
constexpr auto kDrainTimeout = BraskEngineDrainTimeout;
// The wait for a time-out given in seconds; none for zero, a negative value or not a number. Cut to the
// longest one, far enough from the limits of the clocks' nanoseconds that no conversion overflows,
// whatever a stored or imported profile carries.
std::optional<std::chrono::milliseconds> timeoutDuration(double seconds)
{
    if (!(seconds > 0))
        return std::nullopt;
    return std::chrono::milliseconds(qint64(std::min(seconds, double(BraskSession::LongestTimeout)) * 1000));
}

int refusePassphrase(const char *, char *buffer, size_t length, int, int, void *userdata)
{
    *static_cast<bool *>(userdata) = true;
    if (buffer && length > 0)
        buffer[0] = '\0';
    return SSH_ERROR;
}

QString latin1OrEmpty(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

QStringList methodNames(int mask)
{
    QStringList names;
    if (mask & SSH_AUTH_METHOD_PUBLICKEY)
        names << QStringLiteral("publickey");
    if (mask & SSH_AUTH_METHOD_PASSWORD)
        names << QStringLiteral("password");
    if (mask & SSH_AUTH_METHOD_INTERACTIVE)
        names << QStringLiteral("keyboard-interactive");
    if (mask & SSH_AUTH_METHOD_HOSTBASED)
        names << QStringLiteral("hostbased");
    if (mask & SSH_AUTH_METHOD_GSSAPI_MIC)
        names << QStringLiteral("gssapi-with-mic");
    return names;
}

} // namespace

// ---- registry ------------------------------------------------------------------------------------

namespace {
struct Registry
{
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<const BraskEngine *, std::weak_ptr<BraskEngine>> engines;
};

Registry &registry()
{
    // An engine thread reports its end here last of all, also when the process exits meanwhile.
    static TvImmortal<Registry> instance;
    return *instance;
}
} // namespace

void BraskEngineRegistry::added(const std::shared_ptr<BraskEngine> &engine)
{
    std::lock_guard lock(registry().mutex);
    registry().engines[engine.get()] = engine;
}

void BraskEngineRegistry::threadEnded(const BraskEngine *engine)
{
    {
        std::lock_guard lock(registry().mutex);
        registry().engines.erase(engine);
    }
    registry().changed.notify_all();
}

void BraskEngineRegistry::disconnectAll()
{
    std::vector<std::shared_ptr<BraskEngine>> engines;
    {
        std::lock_guard lock(registry().mutex);
        for (auto &[key, weak] : registry().engines)
            if (auto engine = weak.lock())
                engines.push_back(std::move(engine));
    }
    for (auto &engine : engines)
        engine->requestDisconnect();
}

bool BraskEngineRegistry::waitUntilNone(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(registry().mutex);
    return registry().changed.wait_for(lock, timeout, [] { return registry().engines.empty(); });
}

int BraskEngineRegistry::liveCount()
{
    std::lock_guard lock(registry().mutex);
    return int(registry().engines.size());
}

// ---- life of the engine --------------------------------------------------------------------------

BraskEngine::BraskEngine(
    std::weak_ptr<BraskSession> session, BraskSession::Config config, std::shared_ptr<BraskDelegateSlot> delegate)
    : m_session(std::move(session)),
      m_config(std::move(config)),
      m_delegate(std::move(delegate)),
      m_deadline(m_io),
      m_keepAliveTimer(m_io),
      m_drainTimer(m_io)
{
    m_work.emplace(asio::make_work_guard(m_io));
}

BraskEngine::~BraskEngine()
{
    clearSecrets();
    if (m_config.proxy)
        BraskWipe(m_config.proxy->password);
}

std::shared_ptr<BraskEngine> BraskEngine::start(
    std::weak_ptr<BraskSession> session, BraskSession::Config config, std::shared_ptr<BraskDelegateSlot> delegate)
{
    auto engine
        = std::shared_ptr<BraskEngine>(new BraskEngine(std::move(session), std::move(config), std::move(delegate)));
    BraskEngineRegistry::added(engine);
    try {
        std::thread(&BraskEngine::threadMain, engine).detach();
    } catch (const std::system_error &) {
        BraskEngineRegistry::threadEnded(engine.get());
        return nullptr;
    }
    return engine;
}

void BraskEngine::threadMain(std::shared_ptr<BraskEngine> self)
{
    self->m_threadId = std::this_thread::get_id();
    // The engine holds its own reference on libssh's global state, so a finalize elsewhere never pulls
    // the library out from under a running session. libssh's log settings are per thread: this
    // thread's lines reach this session's sinks.
    ssh_init();
    ssh_set_log_callback(&BraskEngine::libsshLog);
    ssh_set_log_userdata(self.get());

    asio::post(self->m_io, [raw = self.get()] { raw->begin(); });
    self->m_io.run();
    if (self->m_state != State::Finished)
        self->finish(BraskCoreMakeError(BraskCoreErrorConnectionLost, QStringLiteral("The session stopped")));

    // Tasks that came too late still hold what their senders gave them (often the engine itself): run
    // them once more - finished, they do nothing - so they let go, and take no more.
    {
        std::lock_guard lock(self->m_postMutex);
        self->m_acceptingPosts = false;
    }
    self->m_io.restart();
    self->m_io.poll();

    ssh_set_log_callback(nullptr);
    ssh_set_log_userdata(nullptr);
    ssh_finalize();
    const BraskEngine *key = self.get();
    self.reset();
    // OpenSSL would free this thread's own state only when the thread is gone, after the registry has said
    // that no engine runs: a process ending at that word would still hold it.
    OPENSSL_thread_stop();
    BraskEngineRegistry::threadEnded(key);
}

void BraskEngine::post(std::function<void()> task)
{
    std::lock_guard lock(m_postMutex);
    if (!m_acceptingPosts)
        return; // the thread is gone: nothing would ever run or release the task
    asio::post(m_io, [weak = weak_from_this(), task = std::move(task)] {
        if (auto self = weak.lock(); self && self->m_state != State::Finished)
            task();
    });
}

void BraskEngine::requestDisconnect()
{
    m_disconnectRequested = true;
    std::lock_guard lock(m_postMutex);
    if (!m_acceptingPosts)
        return;
    asio::post(m_io, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->beginDisconnect();
    });
}

QString BraskEngine::hostIP() const
{
    std::lock_guard lock(m_infoMutex);
    return m_hostIP;
}

void BraskEngine::addParticipant(std::weak_ptr<BraskEngineParticipant> participant)
{
    m_participants.push_back(std::move(participant));
}

// ---- logging -------------------------------------------------------------------------------------

void BraskEngine::log(const BraskSession::LogSink &sink, const QString &line) const
{
    if (sink)
        sink(line);
}

void BraskEngine::logDebug(const QString &line) const
{
    log(m_config.logDebug, line);
}
void BraskEngine::logInfo(const QString &line) const
{
    log(m_config.logInfo, line);
}
void BraskEngine::logWarn(const QString &line) const
{
    log(m_config.logWarn, line);
}
void BraskEngine::logError(const QString &line) const
{
    log(m_config.logError, line);
}

void BraskEngine::libsshLog(int priority, const char *, const char *text, void *userdata)
{
    auto *self = static_cast<BraskEngine *>(userdata);
    if (!self || !text || (priority != SSH_LOG_WARN && !self->m_config.logDebug))
        return;
    // libssh's own diagnostics, finished text ("function: message"). Its warnings (a packet it could not
    // use, a socket that failed) are the tunnel's to see; its protocol, packet and function notes only
    // the debug sink's. Its complaint about the known-hosts files, which the engine itself points at
    // nothing, comes with every connect and tells nothing: it stays with the notes.
    static const QString knownHostsSkipped
        = QStringLiteral("The file %1 is not a regular file: skipping").arg(QLatin1String(kNoKnownHosts));
    const QString line = QStringLiteral("libssh: ") + QString::fromUtf8(text);
    if (priority == SSH_LOG_WARN && !line.endsWith(knownHostsSkipped))
        self->logWarn(line);
    else
        self->logDebug(line);
}

QString BraskEngine::serverNotation() const
{
    return TvKitGetHostNotation(m_config.host, m_config.port);
}

// ---- connecting ----------------------------------------------------------------------------------

void BraskEngine::begin()
{
    if (m_state != State::Idle)
        return;
    if (m_disconnectRequested) {
        finish(std::nullopt);
        return;
    }
    m_state = State::Connecting;
    if (auto error = configureLibssh()) {
        finish(*error);
        return;
    }
    const auto timeout = timeoutDuration(m_config.timeoutSeconds);
    if (timeout) {
        m_deadline.expires_after(*timeout);
        m_deadline.async_wait([weak = weak_from_this()](const asio::error_code &error) {
            if (auto self = weak.lock(); self && !error)
                self->onDeadline();
        });
    }
    BraskConnector::Target target;
    target.host = m_config.host;
    target.port = m_config.port;
    target.interfaceName = m_config.interfaceName;
    target.ipv4 = m_config.ipv4;
    target.ipv6 = m_config.ipv6;
    target.timeout = timeout.value_or(std::chrono::milliseconds(0));
    target.proxy = m_config.proxy;
    m_connector = BraskConnector::start(
        m_io, std::move(target), [weak = weak_from_this()](TvResult<BraskConnector::Connection> result) {
            if (auto self = weak.lock())
                self->onConnected(std::move(result));
        });
}

std::optional<TvError> BraskEngine::configureLibssh()
{
    const auto refused = [](const QString &description, const QString &recovery = {}) {
        return BraskCoreMakeError(BraskCoreErrorRefused, description, recovery);
    };
    if (m_config.host.trimmed().isEmpty())
        return refused(QStringLiteral("No server host name is set"));
    // libssh reads "user@host" as a user too; the profile's user field is the only place for one.
    if (m_config.host.contains(QLatin1Char('@')))
        return refused(QStringLiteral("The host name \"%1\" contains \"@\"").arg(m_config.host),
            QStringLiteral("Put the user name in the user field."));
    if (m_config.port == 0)
        return refused(QStringLiteral("The server port 0 cannot be connected to"));

    m_ssh.reset(ssh_new());
    if (!m_ssh)
        return refused(QStringLiteral("The SSH session could not be created"));
    ssh_session s = m_ssh.get();
    const int verbosity = SSH_LOG_PROTOCOL;
    const bool no = false;
    const int yes = 1;
    const unsigned int port = m_config.port;
    const QByteArray host = m_config.host.toUtf8();
    const QByteArray user = m_config.user.toUtf8();
    ssh_options_set(s, SSH_OPTIONS_LOG_VERBOSITY, &verbosity);
    // The profile alone configures a session: no ssh_config, no known_hosts of OpenSSH.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, kNoKnownHosts);
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, kNoKnownHosts);
    ssh_options_set(s, SSH_OPTIONS_NODELAY, &yes);
    if (ssh_options_set(s, SSH_OPTIONS_HOST, host.constData()) != SSH_OK)
        return refused(QStringLiteral("\"%1\" is not a valid host").arg(m_config.host));
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    if (!user.isEmpty() && ssh_options_set(s, SSH_OPTIONS_USER, user.constData()) != SSH_OK)
        return refused(QStringLiteral("\"%1\" is not a valid user name").arg(m_config.user));
    ssh_options_set(s, SSH_OPTIONS_COMPRESSION, m_config.compression ? "yes" : "no");

    struct List
    {
        const QString &value;
        std::initializer_list<ssh_options_e> options;
        const char *what;
    };
    const List lists[] = {
        {m_config.ciphers, {SSH_OPTIONS_CIPHERS_C_S, SSH_OPTIONS_CIPHERS_S_C}, "cipher"},
        {m_config.hostKeyAlgorithms, {SSH_OPTIONS_HOSTKEYS}, "host key algorithm"},
        {m_config.keyExchangeAlgorithms, {SSH_OPTIONS_KEY_EXCHANGE}, "key exchange algorithm"},
    };
    for (const List &list : lists) {
        const QByteArray value = list.value.simplified().remove(QLatin1Char(' ')).toUtf8();
        if (value.isEmpty())
            continue;
        for (ssh_options_e option : list.options)
            if (ssh_options_set(s, option, value.constData()) != SSH_OK)
                return refused(QStringLiteral("The %1 list \"%2\" names no %1 the engine supports")
                                   .arg(QString::fromLatin1(list.what), list.value),
                    QStringLiteral("Correct the list or leave it empty for the defaults."));
    }
    return std::nullopt;
}

void BraskEngine::endWait()
{
    m_waitArmed = false;
    m_deadline.cancel();
}

void BraskEngine::onDeadline()
{
    m_waitArmed = false;
    if (m_state == State::Connecting)
        finish(BraskCoreMakeError(
            BraskCoreErrorTimeout, QStringLiteral("Connection to %1 timed out").arg(serverNotation())));
    else if (m_state == State::Handshake)
        finish(BraskCoreMakeError(
            BraskCoreErrorTimeout, QStringLiteral("The SSH handshake with %1 timed out").arg(serverNotation())));
    else if (m_state == State::AuthQuery || m_state == State::AuthMethod)
        finish(BraskCoreMakeError(BraskCoreErrorTimeout,
            QStringLiteral("%1 did not answer during authentication in time").arg(serverNotation())));
}

void BraskEngine::onConnected(TvResult<BraskConnector::Connection> result)
{
    m_connector.reset();
    if (m_state != State::Connecting)
        return;
    if (!result) {
        finish(result.error());
        return;
    }
    {
        std::lock_guard lock(m_infoMutex);
        m_hostIP = result->peerAddress;
    }
    logDebug(m_config.proxy
            ? QStringLiteral("TCP connection to %1 through the proxy is open").arg(serverNotation())
            : QStringLiteral("TCP connection to %1 (%2) is open").arg(serverNotation(), result->peerAddress));

    // libssh sets TCP_NODELAY only on sockets it opens itself; without it every small request waits for
    // Nagle and delayed acknowledgements.
    const int noDelay = 1;
    ::setsockopt(result->fd.get(), IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);

    // libssh gets a duplicate of the socket; the io_context watches a descriptor of its own, so neither
    // closes the other's and the number is never reused under a pending wait.
    BraskFd libsshFd(::fcntl(result->fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!libsshFd.valid()) {
        finish(BraskCoreMakeError(BraskCoreErrorConnect, QStringLiteral("Out of file descriptors")));
        return;
    }
    asio::error_code error;
    m_socket.emplace(m_io);
    m_socket->assign(result->fd.release(), error);
    if (error) {
        finish(BraskCoreMakeError(BraskCoreErrorConnect, QString::fromStdString(error.message())));
        return;
    }
    socket_t fd = libsshFd.get();
    if (ssh_options_set(m_ssh.get(), SSH_OPTIONS_FD, &fd) != SSH_OK) {
        finish(BraskCoreMakeError(BraskCoreErrorConnect, QStringLiteral("The SSH session could not take the socket")));
        return;
    }
    m_libsshFd = libsshFd.release();
    ssh_set_blocking(m_ssh.get(), 0);
    ssh_set_counters(m_ssh.get(), &m_sent, &m_received);
    ssh_set_message_callback(m_ssh.get(), &BraskEngine::libsshMessage, this);
    m_state = State::Handshake;
    stepHandshake();
    armIo();
}

void BraskEngine::stepHandshake()
{
    const int rc = ssh_connect(m_ssh.get());
    if (rc == SSH_AGAIN) {
        if (!m_event) {
            // From now on libssh polls the socket through this event (only ever with a zero time-out,
            // when the io_context says the socket is ready).
            m_event.reset(ssh_event_new());
            if (!m_event || ssh_event_add_session(m_event.get(), m_ssh.get()) != SSH_OK) {
                finish(
                    BraskCoreMakeError(BraskCoreErrorProtocol, QStringLiteral("The SSH session could not be driven")));
                return;
            }
        }
        return;
    }
    if (rc == SSH_OK) {
        handshakeDone();
        return;
    }
    finish(connectionClosed() ? BraskCoreMakeError(BraskCoreErrorConnectionLost,
               QStringLiteral("%1 closed the connection during the SSH handshake: %2")
                   .arg(serverNotation(), latin1OrEmpty(ssh_get_error(m_ssh.get()))))
                              : BraskCoreMakeError(BraskCoreErrorProtocol,
                                  QStringLiteral("The SSH handshake with %1 failed: %2")
                                      .arg(serverNotation(), latin1OrEmpty(ssh_get_error(m_ssh.get())))));
}

void BraskEngine::handshakeDone()
{
    m_deadline.cancel();
    ssh_session s = m_ssh.get();
    logDebug(QStringLiteral("Server software: %1").arg(latin1OrEmpty(ssh_get_serverbanner(s))));
    logDebug(QStringLiteral("Key exchange %1, cipher %2 in / %3 out, MAC %4 in / %5 out")
                 .arg(latin1OrEmpty(ssh_get_kex_algo(s)), latin1OrEmpty(ssh_get_cipher_in(s)),
                     latin1OrEmpty(ssh_get_cipher_out(s)), latin1OrEmpty(ssh_get_hmac_in(s)),
                     latin1OrEmpty(ssh_get_hmac_out(s))));

    // A disconnect asked for meanwhile ends the attempt before any notice or question of the next step.
    if (m_disconnectRequested) {
        finish(std::nullopt);
        return;
    }
    const auto session = m_session.lock();
    auto delegate = m_delegate->get();
    if (delegate && session)
        delegate->didConnectToHost(session, m_config.host, m_config.port);

    ssh_key rawKey = nullptr;
    if (ssh_get_server_publickey(s, &rawKey) != SSH_OK || !rawKey) {
        finish(BraskCoreMakeError(BraskCoreErrorProtocol, QStringLiteral("The server sent no host key")));
        return;
    }
    BraskKeyHandle hostKey(rawKey);
    auto parser = BraskHostKeyParser::parserFromKey(hostKey.get());
    if (!parser) {
        finish(parser.error());
        return;
    }
    if (m_disconnectRequested) {
        finish(std::nullopt);
        return;
    }
    delegate = m_delegate->get();
    const bool accepted = delegate && session && delegate->shouldConnectWithHostKey(session, *parser);
    if (m_disconnectRequested) {
        finish(std::nullopt);
        return;
    }
    if (!accepted) {
        finish(BraskCoreMakeError(BraskCoreErrorRefused,
            QStringLiteral("The %1 host key %2 of %3 was not accepted")
                .arg((*parser)->typeName(), (*parser)->fingerprint(), serverNotation())));
        return;
    }
    m_state = State::AuthQuery;
    stepAuthNone();
}

// ---- authentication ------------------------------------------------------------------------------

void BraskEngine::stepAuthNone()
{
    const int rc = ssh_userauth_none(m_ssh.get(), nullptr);
    deliverBanner();
    switch (rc) {
    case SSH_AUTH_AGAIN:
        armWait();
        return;
    case SSH_AUTH_SUCCESS:
        endWait();
        authenticated();
        return;
    case SSH_AUTH_DENIED:
    case SSH_AUTH_PARTIAL:
        endWait();
        askForMethod(rc == SSH_AUTH_PARTIAL);
        return;
    default:
        finish(connectionError(QStringLiteral("at the start of authentication")));
    }
}

void BraskEngine::armWait()
{
    // One deadline per wait for the server's answer; the answer cancels it.
    const auto timeout = timeoutDuration(m_config.timeoutSeconds);
    if (!timeout || m_waitArmed)
        return;
    m_waitArmed = true;
    m_deadline.expires_after(*timeout);
    m_deadline.async_wait([weak = weak_from_this()](const asio::error_code &error) {
        if (auto self = weak.lock(); self && !error)
            self->onDeadline();
    });
}

void BraskEngine::deliverBanner()
{
    if (m_bannerDelivered || !m_ssh)
        return;
    BraskCString banner(ssh_get_issue_banner(m_ssh.get()));
    if (!banner || !*banner.get())
        return;
    m_bannerDelivered = true;
    const auto session = m_session.lock();
    if (auto delegate = m_delegate->get(); delegate && session)
        delegate->didReceiveIssueBanner(session, QString::fromUtf8(banner.get()));
}

void BraskEngine::setAuthentication(AuthRequest request)
{
    m_pendingAuth = std::move(request);
}

void BraskEngine::askForMethod(bool partialSuccess)
{
    clearSecrets();
    m_state = State::AuthQuery;
    const QStringList methods = methodNames(ssh_userauth_list(m_ssh.get(), nullptr));
    m_pendingAuth.reset();
    if (m_disconnectRequested) {
        finish(std::nullopt);
        return;
    }
    const auto session = m_session.lock();
    auto delegate = m_delegate->get();
    TvStatus status = BraskCoreMakeError(BraskCoreErrorRefused, QStringLiteral("Nobody is there to authenticate"));
    if (delegate && session)
        status = delegate->authenticateWithAllowedMethods(session, methods, partialSuccess);
    if (m_disconnectRequested) {
        finish(std::nullopt);
        return;
    }
    if (status) {
        finish(*status);
        return;
    }
    if (!m_pendingAuth) {
        finish(BraskCoreMakeError(BraskCoreErrorRefused, QStringLiteral("No authentication method was started")));
        return;
    }
    m_auth = std::move(m_pendingAuth);
    m_pendingAuth.reset();
    beginMethod();
}

void BraskEngine::beginMethod()
{
    using Kind = AuthRequest::Kind;
    AuthRequest &auth = *m_auth;
    switch (auth.kind) {
    case Kind::Password: {
        m_authMethodName = QStringLiteral("password");
        std::optional<QString> answer = auth.password ? auth.password() : std::nullopt;
        if (m_disconnectRequested) {
            if (answer)
                BraskWipe(*answer);
            finish(std::nullopt);
            return;
        }
        if (!answer) {
            finish(BraskCoreMakeError(BraskCoreErrorRefused, QStringLiteral("Password entry was cancelled")));
            return;
        }
        m_password = std::make_unique<BraskSecretBytes>(*answer);
        BraskWipe(*answer);
        break;
    }
    case Kind::PrivateKeyText: {
        m_authMethodName = QStringLiteral("publickey");
        const BraskSecretBytes pem(auth.pemText);
        BraskWipe(auth.pemText);
        bool askedForPassphrase = false;
        ssh_key rawKey = nullptr;
        const int rc
            = ssh_pki_import_privkey_base64(pem.constData(), nullptr, refusePassphrase, &askedForPassphrase, &rawKey);
        m_textKey.reset(rawKey);
        if (rc != SSH_OK || !m_textKey) {
            m_textKey.reset();
            finish(BraskCoreMakeError(BraskCoreErrorRefused,
                askedForPassphrase ? QStringLiteral("The private key text is encrypted")
                                   : QStringLiteral("The private key text could not be read")));
            return;
        }
        break;
    }
    case Kind::PrivateKeyParser:
        m_authMethodName = QStringLiteral("publickey");
        if (!auth.parser || !auth.parser->key()) {
            finish(BraskCoreMakeError(BraskCoreErrorRefused, QStringLiteral("No private key was given")));
            return;
        }
        break;
    case Kind::Interactive:
        m_authMethodName = QStringLiteral("keyboard-interactive");
        m_interactiveRound = 0;
        break;
    }
    m_state = State::AuthMethod;
    stepMethod();
}

void BraskEngine::stepMethod()
{
    using Kind = AuthRequest::Kind;
    ssh_session s = m_ssh.get();
    int rc = SSH_AUTH_ERROR;
    switch (m_auth->kind) {
    case Kind::Password:
        rc = ssh_userauth_password(s, nullptr, m_password->constData());
        break;
    case Kind::PrivateKeyText:
        rc = ssh_userauth_publickey(s, nullptr, m_textKey.get());
        break;
    case Kind::PrivateKeyParser:
        rc = ssh_userauth_publickey(s, nullptr, m_auth->parser->key());
        break;
    case Kind::Interactive:
        rc = ssh_userauth_kbdint(s, nullptr, nullptr);
        while (rc == SSH_AUTH_INFO) {
            if (!answerInteractiveRound())
                return;
            rc = ssh_userauth_kbdint(s, nullptr, nullptr);
        }
        break;
    }
    handleAuthResult(rc);
}

bool BraskEngine::answerInteractiveRound()
{
    ssh_session s = m_ssh.get();
    const int count = ssh_userauth_kbdint_getnprompts(s);
    if (count <= 0)
        return true; // nothing to ask: the empty answer goes back at once, uncounted
    // Rounds are counted as the user sees them, so stored answers keep their index whether or not a
    // server slips in an empty round.
    const int round = m_interactiveRound++;
    QList<BraskInteractivePrompt> prompts;
    for (int i = 0; i < count; ++i) {
        char echo = 0;
        const char *text = ssh_userauth_kbdint_getprompt(s, unsigned(i), &echo);
        prompts.append({latin1OrEmpty(text), echo != 0});
    }
    const QString name = latin1OrEmpty(ssh_userauth_kbdint_getname(s));
    const QString instruction = latin1OrEmpty(ssh_userauth_kbdint_getinstruction(s));
    std::optional<QStringList> answers
        = m_auth->interactive ? m_auth->interactive(round, name, instruction, prompts) : std::nullopt;
    const auto wipeAnswers = [&answers] {
        if (answers)
            for (QString &answer : *answers)
                BraskWipe(answer);
    };
    if (m_disconnectRequested) {
        wipeAnswers();
        finish(std::nullopt);
        return false;
    }
    if (!answers) {
        finish(BraskCoreMakeError(BraskCoreErrorRefused, QStringLiteral("Interactive authentication was cancelled")));
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // A missing answer goes as an empty one; libssh copies each and wipes its copies.
        const BraskSecretBytes answer(answers->value(i));
        ssh_userauth_kbdint_setanswer(s, unsigned(i), answer.constData());
    }
    wipeAnswers();
    return true;
}

void BraskEngine::handleAuthResult(int rc)
{
    deliverBanner();
    switch (rc) {
    case SSH_AUTH_AGAIN:
        armWait();
        return;
    case SSH_AUTH_SUCCESS:
        endWait();
        clearSecrets();
        authenticated();
        return;
    case SSH_AUTH_PARTIAL:
        endWait();
        askForMethod(true);
        return;
    case SSH_AUTH_DENIED:
        finish(BraskCoreMakeError(BraskCoreErrorAuthDenied,
            QStringLiteral("Permission denied (%1) by %2").arg(m_authMethodName, serverNotation())));
        return;
    default:
        finish(connectionError(QStringLiteral("during authentication")));
    }
}

void BraskEngine::authenticated()
{
    m_state = State::Authenticated;
    m_auth.reset();
    const auto session = m_session.lock();
    if (auto delegate = m_delegate->get(); delegate && session)
        delegate->didAuthenticateUser(session, m_config.user);
    if (m_state != State::Authenticated)
        return;
    if (m_disconnectRequested) {
        beginDisconnect();
        return;
    }
    startKeepAlive();
    pumpGlobalRequests();
}

void BraskEngine::clearSecrets()
{
    m_password.reset();
    m_textKey.reset();
    if (m_auth)
        BraskWipe(m_auth->pemText);
    if (m_pendingAuth)
        BraskWipe(m_pendingAuth->pemText);
}

// ---- the running connection ----------------------------------------------------------------------

void BraskEngine::armIo()
{
    if (!m_socket || m_state == State::Finished)
        return;
    if (!m_readWaiting) {
        m_readWaiting = true;
        m_socket->async_wait(
            asio::posix::stream_descriptor::wait_read, [weak = weak_from_this()](const asio::error_code &error) {
                auto self = weak.lock();
                if (!self)
                    return;
                self->m_readWaiting = false;
                if (!error)
                    self->pump();
            });
    }
    if (m_ssh && (ssh_get_poll_flags(m_ssh.get()) & SSH_WRITE_PENDING) && !m_writeWaiting) {
        m_writeWaiting = true;
        m_socket->async_wait(
            asio::posix::stream_descriptor::wait_write, [weak = weak_from_this()](const asio::error_code &error) {
                auto self = weak.lock();
                if (!self)
                    return;
                self->m_writeWaiting = false;
                if (!error)
                    self->pump();
            });
    }
}

void BraskEngine::scheduleIo()
{
    noteInput(); // libssh reads what came while it writes
    // A channel write lets libssh read what waits on the socket, the answer to a pending global request
    // included. The socket then shows nothing new, so on a session that goes quiet the request would wait
    // for a packet that never comes: step the requests again, from a fresh stack.
    if (!m_globalRequests.empty() && !m_globalStepPosted) {
        m_globalStepPosted = true;
        post([weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->m_globalStepPosted = false;
                if (!self->m_inPump)
                    self->pumpGlobalRequests();
            }
        });
    }
    armIo();
}

void BraskEngine::processInput()
{
    if (!m_event)
        return;
    // libssh reads at most one buffer per poll round (4 KiB in a stock build, more in ours); while data
    // keeps coming, several rounds per wake keep the loop's overhead low.
    for (int i = 0; i < m_inputRoundsPerWake; ++i) {
        if (ssh_event_dopoll(m_event.get(), 0) != SSH_OK)
            break;
        requestQuickAcks();
    }
}

void BraskEngine::requestQuickAcks()
{
    // Acknowledge what comes at once. On delayed acknowledgements a server whose congestion control paces
    // by the delivery rate it sees in them (BBR) rates the path far below what it carries and holds its
    // sending back. The kernel goes back to delaying them by itself whenever we send (a window adjust
    // inside the read just done is enough), so this follows every read, not every wake: a wake can read
    // for many rounds.
    if (!m_quickAck || !m_socket)
        return;
    const int quickAck = 1;
    if (::setsockopt(m_socket->native_handle(), IPPROTO_TCP, TCP_QUICKACK, &quickAck, sizeof quickAck) != 0)
        m_quickAck = false;
}

void BraskEngine::pump()
{
    if (m_state == State::Finished || m_inPump)
        return;
    m_inPump = true;
    processInput();
    noteInput();
    // A connection that broke while reading (libssh then closes its side) ends the attempt here: the
    // pending authentication calls of libssh would only answer "again".
    if ((m_state == State::Handshake || m_state == State::AuthQuery || m_state == State::AuthMethod)
        && connectionClosed()) {
        m_inPump = false;
        finish(m_state == State::Handshake ? BraskCoreMakeError(BraskCoreErrorConnectionLost,
                   QStringLiteral("%1 closed the connection during the SSH handshake").arg(serverNotation()))
                                           : connectionError(QStringLiteral("during authentication")));
        return;
    }
    switch (m_state) {
    case State::Handshake:
        stepHandshake();
        break;
    case State::AuthQuery:
        stepAuthNone();
        break;
    case State::AuthMethod:
        stepMethod();
        break;
    case State::Authenticated:
    case State::Draining:
        afterInput();
        break;
    default:
        break;
    }
    m_inPump = false;
    armIo();
}

void BraskEngine::afterInput()
{
    if (connectionClosed()) {
        if (m_state == State::Draining || m_disconnectRequested)
            finish(std::nullopt);
        else
            finish(connectionError(QString()));
        return;
    }
    pumpGlobalRequests();
    const auto participants = m_participants;
    for (const auto &weak : participants)
        if (auto participant = weak.lock(); participant && m_state != State::Finished)
            participant->engineDidProcessInput();
    if (m_state == State::Draining)
        checkDrained();
}

bool BraskEngine::connectionClosed() const
{
    if (!m_ssh)
        return true;
    const int status = ssh_get_status(m_ssh.get());
    return (status & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0 || !ssh_is_connected(m_ssh.get());
}

TvError BraskEngine::connectionError(const QString &when) const
{
    const QString libsshError = m_ssh ? latin1OrEmpty(ssh_get_error(m_ssh.get())) : QString();
    const QString disconnectMessage = m_ssh ? latin1OrEmpty(ssh_get_disconnect_message(m_ssh.get())) : QString();
    QString description = when.isEmpty()
        ? QStringLiteral("The connection to %1 was lost").arg(serverNotation())
        : QStringLiteral("The connection to %1 was lost %2").arg(serverNotation(), when);
    if (!disconnectMessage.isEmpty())
        description += QStringLiteral(": ") + disconnectMessage;
    else if (!libsshError.isEmpty())
        description += QStringLiteral(": ") + libsshError;
    return BraskCoreMakeError(connectionClosed() ? BraskCoreErrorConnectionLost : BraskCoreErrorProtocol, description);
}

int BraskEngine::libsshMessage(ssh_session, ssh_message message, void *userdata)
{
    auto *self = static_cast<BraskEngine *>(userdata);
    const auto participants = self->m_participants;
    for (const auto &weak : participants)
        if (auto participant = weak.lock(); participant && participant->engineDidReceiveMessage(message))
            return 0;
    return 1; // libssh answers with its default: a refusal
}

// ---- global requests and keep-alive --------------------------------------------------------------

void BraskEngine::enqueueGlobalRequest(std::function<int()> step, std::function<void(int)> done)
{
    if (m_state == State::Finished) {
        if (done)
            done(SSH_ERROR);
        return;
    }
    m_globalRequests.push_back({std::move(step), std::move(done)});
    if (m_globalRequests.size() == 1) {
        pumpGlobalRequests();
        armIo();
    }
}

void BraskEngine::pumpGlobalRequests()
{
    while (m_state == State::Authenticated && !m_globalRequests.empty()) {
        const int rc = m_globalRequests.front().step();
        if (rc == SSH_AGAIN || m_state == State::Finished)
            return;
        auto done = std::move(m_globalRequests.front().done);
        m_globalRequests.pop_front();
        if (done)
            done(rc);
    }
}

int BraskEngine::keepAliveStep(bool &sent)
{
    ssh_session s = m_ssh.get();
    if (!sent) {
        sent = true;
#if MORVANE_LIBSSH_GLOBAL_REQUEST
        // keepalive@openssh.com goes out with want-reply. libssh reads what already waits on the socket
        // inside this call, so on a fast link the answer is taken here: then nothing is pending and
        // collecting it below would send a cancel-tcpip-forward of its own for the server to refuse, once
        // per keep-alive. ssh_send_keepalive drops this answer; the request call it wraps returns it.
        const int rc = ssh_global_request(s, "keepalive@openssh.com", nullptr, 1);
        if (rc != SSH_AGAIN)
            return rc;
#else
        // A shared libssh hides the request call: the answer taken inside ssh_send_keepalive cannot be
        // told from a pending one, and the collection below may send a cancel-tcpip-forward of its own.
        ssh_send_keepalive(s);
#endif
    }
    // While a global request is pending (or its answer was read inside another libssh call) this only
    // collects the answer, returning SSH_AGAIN until it came, so the next request starts from a clean
    // state. A server's answer, success or failure, only proves it alive; neither is a failure of the
    // tunnel's.
    return ssh_channel_cancel_forward(s, kNoSuchForwardAddress, 0);
}

void BraskEngine::startKeepAlive()
{
    if (m_config.keepAliveInterval.count() <= 0)
        return;
    m_keepAlive.emplace(m_config.keepAliveInterval, m_config.serverAliveCountMax);
    m_lastInPackets = m_received.in_packets;
    m_keepAlive->inputReceived(BraskKeepAlive::Clock::now());
    armKeepAlive();
}

void BraskEngine::noteInput()
{
    if (!m_keepAlive || m_received.in_packets == m_lastInPackets)
        return;
    m_lastInPackets = m_received.in_packets;
    m_keepAlive->inputReceived(BraskKeepAlive::Clock::now());
}

void BraskEngine::armKeepAlive()
{
    m_keepAliveTimer.expires_at(m_keepAlive->nextCheck());
    m_keepAliveTimer.async_wait([weak = weak_from_this()](const asio::error_code &error) {
        if (auto self = weak.lock(); self && !error)
            self->onKeepAliveTick();
    });
}

void BraskEngine::onKeepAliveTick()
{
    if (m_state != State::Authenticated || !m_keepAlive)
        return;
    // What the server sent and nobody has read yet counts: read it before judging the silence.
    pump();
    if (m_state != State::Authenticated)
        return;
    switch (m_keepAlive->check(BraskKeepAlive::Clock::now())) {
    case BraskKeepAlive::Action::GiveUp: {
        const int unanswered = m_config.serverAliveCountMax;
        const QString description = (unanswered == 1 ? QStringLiteral("%1 did not answer %2 keep-alive request")
                                                     : QStringLiteral("%1 did not answer %2 keep-alive requests"))
                                        .arg(serverNotation(), QString::number(unanswered));
        // The tunnel logs the error that ends the attempt; a line here would say it twice.
        finish(BraskCoreMakeError(BraskCoreErrorConnectionLost, description));
        return;
    }
    case BraskKeepAlive::Action::Probe:
        if (!m_keepAliveQueued) {
            m_keepAliveQueued = true;
            auto sent = std::make_shared<bool>(false);
            enqueueGlobalRequest(
                [this, sent] { return keepAliveStep(*sent); }, [this](int) { m_keepAliveQueued = false; });
        }
        break;
    case BraskKeepAlive::Action::Wait:
        break;
    }
    armKeepAlive();
}

// ---- the end -------------------------------------------------------------------------------------

void BraskEngine::beginDisconnect()
{
    switch (m_state) {
    case State::Finished:
    case State::Draining:
        return;
    case State::Authenticated:
        break;
    default:
        // Not connected yet: nothing is held that could be lost.
        finish(std::nullopt);
        return;
    }
    m_state = State::Draining;
    m_keepAliveTimer.cancel();
    m_drainTimer.expires_after(kDrainTimeout);
    m_drainTimer.async_wait([weak = weak_from_this()](const asio::error_code &error) {
        if (auto self = weak.lock(); self && !error) {
            self->m_drainTimedOut = true;
            self->logWarn(QStringLiteral("Closing before every channel finished sending"));
            self->finish(std::nullopt);
        }
    });
    std::vector<std::shared_ptr<BraskEngineParticipant>> participants;
    for (const auto &weak : m_participants)
        if (auto participant = weak.lock())
            participants.push_back(std::move(participant));
    m_drainPending = int(participants.size());
    for (const auto &participant : participants) {
        auto once = std::make_shared<bool>(false);
        participant->engineWillDisconnect([weak = weak_from_this(), once] {
            if (*once)
                return;
            *once = true;
            if (auto self = weak.lock())
                self->participantDrained();
        });
        if (m_state == State::Finished)
            return;
    }
    checkDrained();
    armIo();
}

void BraskEngine::participantDrained()
{
    --m_drainPending;
    if (m_state == State::Draining && !m_inPump) {
        checkDrained();
        armIo();
    }
}

void BraskEngine::checkDrained()
{
    if (m_state != State::Draining || m_drainPending > 0)
        return;
    // What the channels handed to libssh is written before the connection closes.
    if (m_ssh && !connectionClosed() && (ssh_get_poll_flags(m_ssh.get()) & SSH_WRITE_PENDING)) {
        ssh_blocking_flush(m_ssh.get(), 0);
        if (ssh_get_poll_flags(m_ssh.get()) & SSH_WRITE_PENDING)
            return; // armIo waits until the socket takes more
    }
    finish(std::nullopt);
}

void BraskEngine::finish(std::optional<TvError> error)
{
    if (m_state == State::Finished)
        return;
    m_state = State::Finished;
    m_deadline.cancel();
    m_keepAliveTimer.cancel();
    m_drainTimer.cancel();
    if (m_connector) {
        m_connector->cancel();
        m_connector.reset();
    }
    clearSecrets();
    m_auth.reset();
    m_pendingAuth.reset();

    // Channel code lets go of its libssh handles before the session is freed.
    const auto participants = std::exchange(m_participants, {});
    for (const auto &weak : participants)
        if (auto participant = weak.lock())
            participant->engineDidClose(error);
    auto requests = std::exchange(m_globalRequests, {});
    for (auto &request : requests)
        if (request.done)
            request.done(SSH_ERROR);

    if (m_event && m_ssh)
        ssh_event_remove_session(m_event.get(), m_ssh.get());
    m_event.reset();
    // libssh closes the descriptor it was given when the connection fails, but not on ssh_disconnect.
    // Our own descriptor keeps the socket alive until after the check, so the number still naming
    // this socket can only be libssh's copy, never a newer file of another thread.
    struct stat ours
    { };
    const bool haveOurs = m_socket && ::fstat(m_socket->native_handle(), &ours) == 0;
    if (m_ssh) {
        ssh_set_message_callback(m_ssh.get(), nullptr, nullptr);
        ssh_disconnect(m_ssh.get()); // tells the server when the socket is still open
        m_ssh.reset();
    }
    if (m_libsshFd >= 0 && haveOurs) {
        struct stat theirs
        { };
        if (::fstat(m_libsshFd, &theirs) == 0 && theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino)
            ::close(m_libsshFd);
    }
    m_libsshFd = -1;
    if (m_socket) {
        asio::error_code ignored;
        m_socket->close(ignored);
        m_socket.reset();
    }

    const auto session = m_session.lock();
    if (auto delegate = m_delegate->get(); delegate && session)
        delegate->didDisconnectWithError(session, error);

    m_work.reset();
    m_io.stop();
}
