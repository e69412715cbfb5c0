/*
 * Implements the session front. Setters edit a mutex-guarded Config until connectToHost moves it
 * into a new BraskEngine; after that m_config is null and later setters and connects do nothing.
 * Authentication calls are packed as AuthRequest tasks and run on the engine thread, directly when
 * already there and posted otherwise. The delegate lives in a shared BraskDelegateSlot that is
 * also handed to the engine, so clearing it in the destructor silences later notices. The host,
 * port and user accessors read the engine's own config and are empty before connecting.
 */
#include "platform/brask/BraskSession.h"

#include "platform/brask/BraskCoreError.h"
#include "platform/brask/BraskEngine.h"
#include "platform/brask/BraskPrivateKeyParser.h"

TvStatus BraskSessionDelegate::authenticateWithAllowedMethods(
    const std::shared_ptr<BraskSession> &, const QStringList &, bool)
{
    return BraskCoreMakeError(BraskCoreErrorRefused, QStringLiteral("No authentication method is configured"));
}

// Every session starts with an empty Config and its own delegate slot, a separate shared object
// that connectToHost passes on to BraskEngine::start.
BraskSession::BraskSession(PrivateTag)
    : m_config(std::make_unique<Config>()), m_delegate(std::make_shared<BraskDelegateSlot>())
{ }

BraskSession::BraskSession(TestDouble) : BraskSession(PrivateTag{}) { }

// Built through make_shared, so shared_from_this and weak_from_this work later in connectToHost.
std::shared_ptr<BraskSession> BraskSession::initWithDelegate(std::weak_ptr<BraskSessionDelegate> delegate)
{
    auto session = std::make_shared<BraskSession>(PrivateTag{});
    session->setDelegate(std::move(delegate));
    return session;
}

BraskSession::~BraskSession()
{
    // No notice follows a release; the engine winds down on its own thread.
    m_delegate->set({});
    if (m_engine)
        m_engine->requestDisconnect();
    // m_config is still set only when connectToHost never ran; the proxy password is wiped before
    // the Config is freed.
    if (m_config && m_config->proxy)
        BraskWipe(m_config->proxy->password);
}

void BraskSession::setDelegate(std::weak_ptr<BraskSessionDelegate> delegate)
{
    m_delegate->set(std::move(delegate));
}

std::shared_ptr<BraskSessionDelegate> BraskSession::delegate() const
{
    return m_delegate->get();
}

// Every setter goes through here: a change applies only while m_config exists, that is, before
// connectToHost took it.
template <typename Change> void BraskSession::configure(Change change)
{
    std::lock_guard lock(m_mutex);
    if (m_config)
        change(*m_config);
}

void BraskSession::enableProxyWithType(int type, const QString &host, quint16 port)
{
    // Replaces any earlier proxy setting; this form carries no user name or password.
    configure([&](Config &config) { config.proxy = BraskProxySettings{type, host, port, false, {}, {}}; });
}

void BraskSession::enableProxyWithType(
    int type, const QString &host, quint16 port, const QString &user, const QString &password)
{
    configure([&](Config &config) { config.proxy = BraskProxySettings{type, host, port, true, user, password}; });
}

void BraskSession::setEnableCompression(bool enable)
{
    configure([&](Config &config) { config.compression = enable; });
}
void BraskSession::setCiphers(const QString &ciphers)
{
    configure([&](Config &config) { config.ciphers = ciphers; });
}
void BraskSession::setHostKeyAlgorithms(const QString &algorithms)
{
    configure([&](Config &config) { config.hostKeyAlgorithms = algorithms; });
}
void BraskSession::setKeyExchangeAlgorithms(const QString &algorithms)
{
    configure([&](Config &config) { config.keyExchangeAlgorithms = algorithms; });
}
void BraskSession::setEnableIPv4(bool enable)
{
    configure([&](Config &config) { config.ipv4 = enable; });
}
void BraskSession::setEnableIPv6(bool enable)
{
    configure([&](Config &config) { config.ipv6 = enable; });
}
void BraskSession::setServerAliveCountMax(int count)
{
    configure([&](Config &config) { config.serverAliveCountMax = count; });
}
void BraskSession::setKeepAliveInterval(std::chrono::milliseconds interval)
{
    configure([&](Config &config) { config.keepAliveInterval = interval; });
}
void BraskSession::setLogDebug(LogSink sink)
{
    configure([&](Config &config) { config.logDebug = std::move(sink); });
}
void BraskSession::setLogInfo(LogSink sink)
{
    configure([&](Config &config) { config.logInfo = std::move(sink); });
}
void BraskSession::setLogWarn(LogSink sink)
{
    configure([&](Config &config) { config.logWarn = std::move(sink); });
}
void BraskSession::setLogError(LogSink sink)
{
    configure([&](Config &config) { config.logError = std::move(sink); });
}
void BraskSession::setLogFatal(LogSink sink)
{
    configure([&](Config &config) { config.logFatal = std::move(sink); });
}

bool BraskSession::connectToHost(const QString &host, quint16 port, const QString &user, double timeout)
{
    return connectToHost(host, port, QString(), user, timeout);
}

bool BraskSession::connectToHost(
    const QString &host, quint16 port, const QString &interfaceName, const QString &user, double timeout)
{
    // Taking the Config out under the lock makes connecting one-shot: a second or concurrent call
    // finds m_config null and returns false.
    std::unique_ptr<Config> config;
    {
        std::lock_guard lock(m_mutex);
        if (!m_config)
            return false;
        config = std::move(m_config);
    }
    config->host = host;
    config->port = port;
    config->interfaceName = interfaceName;
    config->user = user;
    config->timeoutSeconds = timeout;
    // The engine gets the config by value, the shared delegate slot and only a weak reference to
    // the session.
    auto engine = BraskEngine::start(weak_from_this(), std::move(*config), m_delegate);
    // The attempt still counts as started, so true is returned and the delegate gets its single
    // didDisconnectWithError.
    if (!engine) {
        // No thread for the engine: the attempt ends here, still with its one notice.
        if (auto delegate = m_delegate->get())
            delegate->didDisconnectWithError(shared_from_this(),
                BraskCoreMakeError(BraskCoreErrorConnect, QStringLiteral("The session could not be started")));
        return true;
    }
    // m_engine is set only after start returns, so engine() can still be null while the engine
    // thread is already running.
    std::lock_guard lock(m_mutex);
    m_engine = std::move(engine);
    return true;
}

void BraskSession::runOnEngine(std::function<void(BraskEngine &)> task)
{
    // Before connectToHost there is no engine and the task is dropped.
    const auto engine = this->engine();
    if (!engine)
        return;
    // Inside a delegate call, which runs on the engine thread, the task runs at once. From
    // elsewhere it is posted with only a weak reference, so a task that runs after the engine is
    // gone does nothing.
    if (engine->isEngineThread()) {
        task(*engine);
        return;
    }
    engine->post([weak = std::weak_ptr<BraskEngine>(engine), task = std::move(task)] {
        if (auto engine = weak.lock())
            task(*engine);
    });
}

void BraskSession::authenticateByPasswordHandler(PasswordHandler handler)
{
    // Each authenticateBy... method packs its method into one AuthRequest kind and hands it to the
    // engine through runOnEngine. The request is moved into a mutable lambda so setAuthentication
    // can take it by move.
    BraskEngine::AuthRequest request;
    request.kind = BraskEngine::AuthRequest::Kind::Password;
    request.password = std::move(handler);
    runOnEngine(
        [request = std::move(request)](BraskEngine &engine) mutable { engine.setAuthentication(std::move(request)); });
}

void BraskSession::authenticateByPrivateKeyBase64(const QString &pemText)
{
    BraskEngine::AuthRequest request;
    request.kind = BraskEngine::AuthRequest::Kind::PrivateKeyText;
    request.pemText = pemText;
    runOnEngine(
        [request = std::move(request)](BraskEngine &engine) mutable { engine.setAuthentication(std::move(request)); });
}

void BraskSession::authenticateByPrivateKeyParser(std::shared_ptr<BraskPrivateKeyParser> parser)
{
    BraskEngine::AuthRequest request;
    request.kind = BraskEngine::AuthRequest::Kind::PrivateKeyParser;
    request.parser = std::move(parser);
    runOnEngine(
        [request = std::move(request)](BraskEngine &engine) mutable { engine.setAuthentication(std::move(request)); });
}

void BraskSession::authenticateByInteractiveHandler(InteractiveHandler handler)
{
    BraskEngine::AuthRequest request;
    request.kind = BraskEngine::AuthRequest::Kind::Interactive;
    request.interactive = std::move(handler);
    runOnEngine(
        [request = std::move(request)](BraskEngine &engine) mutable { engine.setAuthentication(std::move(request)); });
}

QString BraskSession::host() const
{
    std::lock_guard lock(m_mutex);
    // Read from the engine's config, so this is empty before connectToHost whatever the setters
    // did.
    return m_engine ? m_engine->config().host : QString();
}

QString BraskSession::hostIP() const
{
    const auto engine = this->engine();
    return engine ? engine->hostIP() : QString();
}

quint16 BraskSession::port() const
{
    std::lock_guard lock(m_mutex);
    return m_engine ? m_engine->config().port : 0;
}

QString BraskSession::user() const
{
    std::lock_guard lock(m_mutex);
    return m_engine ? m_engine->config().user : QString();
}

void BraskSession::disconnect()
{
    if (const auto engine = this->engine())
        engine->requestDisconnect();
}

// Returns a shared copy taken under the lock, so a caller may keep using the engine after the
// mutex is released.
std::shared_ptr<BraskEngine> BraskSession::engine() const
{
    std::lock_guard lock(m_mutex);
    return m_engine;
}
