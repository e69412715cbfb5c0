#include "session/BraskSessionController.h"

#include "platform/brask/BraskCoreError.h"
#include "platform/tvkit/TvKit.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "session/BraskPreferences.h"
#include "session/TvMMLogger.h"

#include <QCoreApplication>

#include <algorithm>
#include <limits>

namespace {

bool endsRetrying(const std::optional<TvError> &error)
{
    const int code = error ? error->code : 0;
    return code == 1 || code == 1006 || code == 1007 || code == 1008;
}

} // namespace

BraskSessionController::BraskSessionController()
    : m_logger(std::make_shared<TvMMLogger>()),
      m_sessionFactory([](std::weak_ptr<BraskSessionDelegate> delegate) {
          return BraskSession::initWithDelegate(std::move(delegate));
      }),
      m_scheduler(BraskRetryScheduler::mainThreadScheduler())
{
    m_logger->logHeader(QCoreApplication::applicationName());
}

BraskSessionController::~BraskSessionController()
{
    // The engine may still be inside a callback: it must find no delegate and no open question.
    TvQuestionQueue::shared().setRefusing(this, false);
    TvQuestionQueue::shared().withdraw(this);
    if (m_session) {
        m_session->setDelegate({});
        m_session->disconnect();
    }
}

// ---- status ------------------------------------------------------------------------------------

bool BraskSessionController::canTurnOn() const
{
    return m_statusCode == BraskStatusNotConnected || m_statusCode == BraskStatusInvalid;
}

bool BraskSessionController::canTurnOff() const
{
    switch (m_statusCode) {
    case BraskStatusWaiting:
    case BraskStatusConnecting:
    case BraskStatusEstablished:
    case BraskStatusAuthenticating:
    case BraskStatusRequesting:
    case BraskStatusConnected:
    case BraskStatusRetrying:
        return true;
    default:
        return false;
    }
}

void BraskSessionController::setStatusCode(qint64 code)
{
    // Every notice redraws the table row and the status icon: a status set again to the value it has
    // tells nobody anything.
    if (code == m_statusCode)
        return;
    const bool couldTurnOn = canTurnOn();
    const bool couldTurnOff = canTurnOff();
    m_statusCode = code;
    // The budget counts failures in a row: an attempt that got every forwarding up ends the run of
    // failures, so outages long apart never add up to turning the tunnel off. Not at login: a forwarding
    // the server keeps refusing must still use the budget up.
    if (code == BraskStatusConnected)
        resetRetryRemains();
    Q_EMIT statusCodeChanged();
    if (canTurnOn() != couldTurnOn)
        Q_EMIT canTurnOnChanged();
    if (canTurnOff() != couldTurnOff)
        Q_EMIT canTurnOffChanged();
}

void BraskSessionController::setLastError(const std::optional<TvError> &error)
{
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

qint64 BraskSessionController::retryBudget() const
{
    // What the sheet and import accept; a profile set up in code gets no further, so the budget's own
    // arithmetic (reactivate's + 1) never overflows and a negative count means no retry.
    return std::clamp<qint64>(connection_attempts(), 0, std::numeric_limits<int>::max());
}

void BraskSessionController::resetRetryRemains()
{
    m_retryRemains = retryBudget();
}

bool BraskSessionController::decreaseRetryRemains()
{
    if (m_retryRemains < 1)
        return false;
    --m_retryRemains;
    return true;
}

// ---- log ---------------------------------------------------------------------------------------

void BraskSessionController::logDebug(const QString &line) const
{
    m_logger->logWithLevel(TvMMLogLevelDebug, line);
}
void BraskSessionController::logInfo(const QString &line) const
{
    m_logger->logWithLevel(TvMMLogLevelInfo, line);
}
void BraskSessionController::logWarn(const QString &line) const
{
    m_logger->logWithLevel(TvMMLogLevelWarning, line);
}
void BraskSessionController::logError(const QString &line) const
{
    m_logger->logWithLevel(TvMMLogLevelError, line);
}
void BraskSessionController::logFatal(const QString &line) const
{
    m_logger->logWithLevel(TvMMLogLevelFatal, line);
}

QString BraskSessionController::newLogRisedNotificationName()
{
    return TvMMLogger::newLogNotificationName();
}

// ---- turning on and off --------------------------------------------------------------------------

bool BraskSessionController::schedule()
{
    if (!canTurnOn())
        return false;
    setStatusCode(BraskStatusWaiting);
    setLastError(std::nullopt);
    return true;
}

bool BraskSessionController::turnOn()
{
    switch (m_statusCode) {
    case BraskStatusConnecting:
        logWarn(QStringLiteral("Could not open connection, the session is in connecting state"));
        return false;
    case BraskStatusEstablished:
        logWarn(QStringLiteral("Could not open connection, connection already established"));
        return false;
    case BraskStatusAuthenticating:
        logWarn(QStringLiteral("Could not open connection, the session is in authenticating state"));
        return false;
    case BraskStatusRequesting:
    case BraskStatusConnected:
        logWarn(QStringLiteral("Could not open connection, the session is already connected"));
        return false;
    case BraskStatusDisconnecting:
        logWarn(QStringLiteral("Could not open connection, the session is in disconnecting state"));
        return false;
    default:
        resetRetryRemains();
        _doTurnOn();
        return true;
    }
}

void BraskSessionController::_doTurnOn()
{
    ++m_attempt;
    m_endingError.reset();
    setLastError(std::nullopt);
    TvKitDispatchSyncOnMainQueue([this] { setStatusCode(BraskStatusConnecting); });

    // The engine thread reads this snapshot, never the live profile the user may be editing.
    auto profile = std::make_shared<BraskSessionModel>();
    profile->mergeValuesForKeysFromModel(*this);
    if (m_session)
        m_session->setDelegate({});
    auto session = m_sessionFactory(std::weak_ptr<BraskSessionDelegate>(shared_from_this()));
    m_session = session;
    {
        std::lock_guard lock(m_attemptMutex);
        m_currentSession = session.get();
        m_attemptProfile = profile;
        m_attemptTurnedOff = false;
    }
    TvQuestionQueue::shared().setRefusing(this, false);

    const QString host = profile->ssh_host();
    const QString portText = QString::number(profile->ssh_port());
    if (profile->proxy_command()) {
        const int type = int(profile->proxy_command_type());
        const quint16 proxyPort = quint16(profile->proxy_command_port());
        if (profile->proxy_command_auth())
            session->enableProxyWithType(type, profile->proxy_command_host(), proxyPort,
                profile->proxy_command_username(), profile->proxy_command_password());
        else
            session->enableProxyWithType(type, profile->proxy_command_host(), proxyPort);
        logInfo(QStringLiteral("Connecting to %1 port %2 through %3 proxy (%4:%5)")
                    .arg(host, portText, BraskSessionModel::proxyCommandTypeName(type), profile->proxy_command_host(),
                        QString::number(profile->proxy_command_port())));
    } else {
        logInfo(QStringLiteral("Connecting to %1 port %2").arg(host, portText));
    }

    session->setEnableCompression(profile->compression());
    if (!profile->ciphers().isEmpty())
        session->setCiphers(profile->ciphers());
    if (!profile->hostkey_algorithms().isEmpty())
        session->setHostKeyAlgorithms(profile->hostkey_algorithms());
    if (!profile->key_exchange_algorithms().isEmpty())
        session->setKeyExchangeAlgorithms(profile->key_exchange_algorithms());
    switch (profile->address_familly()) {
    case 0:
        session->setEnableIPv4(true);
        session->setEnableIPv6(false);
        break;
    case 1:
        session->setEnableIPv4(false);
        session->setEnableIPv6(true);
        break;
    default:
        session->setEnableIPv4(true);
        session->setEnableIPv6(true);
        break;
    }
    session->setServerAliveCountMax(int(profile->server_alive_count_max()));

    const std::weak_ptr<TvMMLogger> log = m_logger;
    auto sink = [log](TvMMLogLevel level) {
        return [log, level](const QString &line) {
            if (auto logger = log.lock())
                logger->logWithLevel(level, line);
        };
    };
    // Only the engine's warnings and errors reach the tunnel's log. Its debug and info lines (libssh's own
    // protocol messages among them) would push, at 1000 lines, what a user looks for out of it: when the
    // tunnel connected and why it dropped.
    session->setLogWarn(sink(TvMMLogLevelWarning));
    session->setLogError(sink(TvMMLogLevelError));
    session->setLogFatal(sink(TvMMLogLevelFatal));

    const quint16 port = quint16(profile->ssh_port());
    const double timeout = double(profile->connection_timeout());
    if (!profile->connect_interface().isEmpty()) {
        logInfo(QStringLiteral("Via network interface %1").arg(profile->connect_interface()));
        session->connectToHost(host, port, profile->connect_interface(), profile->ssh_user(), timeout);
    } else {
        session->connectToHost(host, port, profile->ssh_user(), timeout);
    }
}

void BraskSessionController::_doTurnOff()
{
    {
        std::lock_guard lock(m_attemptMutex);
        m_attemptTurnedOff = true;
    }
    setStatusCode(BraskStatusDisconnecting);
    logInfo(QStringLiteral("Disconnecting…"));
    // An open host-key question or prompt of this tunnel has no one left to answer for, nor has one that
    // its engine thread is about to ask.
    TvQuestionQueue::shared().setRefusing(this, true);
    if (m_session)
        m_session->disconnect();
}

bool BraskSessionController::turnOff()
{
    m_reconectAfterDisconnected = false;
    switch (m_statusCode) {
    case BraskStatusConnecting:
    case BraskStatusEstablished:
    case BraskStatusAuthenticating:
    case BraskStatusRequesting:
    case BraskStatusConnected:
        m_retryRemains = 0;
        _doTurnOff();
        return true;
    case BraskStatusRetrying:
        // The pending retry belongs to the attempt that is over now: a new attempt number retires it.
        ++m_attempt;
        setStatusCode(BraskStatusNotConnected);
        m_retryRemains = -1;
        return true;
    case BraskStatusWaiting:
        setStatusCode(BraskStatusNotConnected);
        setLastError(std::nullopt);
        return true;
    default:
        return false;
    }
}

bool BraskSessionController::turnOffWithError(const TvError &error)
{
    bool result = false;
    TvKitDispatchSyncOnMainQueue([&] {
        if (m_statusCode == BraskStatusDisconnecting)
            return;
        setLastError(error);
        result = turnOff();
    });
    return result;
}

void BraskSessionController::reactivate()
{
    switch (m_statusCode) {
    case BraskStatusConnecting:
    case BraskStatusEstablished:
    case BraskStatusAuthenticating:
    case BraskStatusRequesting:
    case BraskStatusConnected:
    case BraskStatusDisconnecting:
        m_reconectAfterDisconnected = true;
        m_retryRemains = retryBudget() + 1;
        _doTurnOff();
        break;
    default:
        break;
    }
}

// ---- engine notices ------------------------------------------------------------------------------

std::shared_ptr<const BraskSessionModel> BraskSessionController::attemptProfile() const
{
    std::lock_guard lock(m_attemptMutex);
    return m_attemptProfile;
}

bool BraskSessionController::isCurrentSession(const std::shared_ptr<BraskSession> &session) const
{
    std::lock_guard lock(m_attemptMutex);
    return session && session.get() == m_currentSession;
}

bool BraskSessionController::onMainForSession(
    const std::shared_ptr<BraskSession> &session, const std::function<void()> &task)
{
    bool ran = false;
    TvKitDispatchSyncOnMainQueue([&] {
        // Checked on the main thread: a session replaced meanwhile must not touch the new attempt.
        if (m_session != session)
            return;
        task();
        ran = true;
    });
    return ran;
}

bool BraskSessionController::isAttemptGoingOn(const std::shared_ptr<BraskSession> &session) const
{
    std::lock_guard lock(m_attemptMutex);
    return session && session.get() == m_currentSession && !m_attemptTurnedOff;
}

bool BraskSessionController::onMainForLiveAttempt(
    const std::shared_ptr<BraskSession> &session, const std::function<void()> &task)
{
    bool ran = false;
    TvKitDispatchSyncOnMainQueue([&] {
        // Checked on the main thread, where turning off happens: a notice already on its way when the
        // user turned the tunnel off must not move "Disconnecting…" forward again.
        if (m_session != session || !isAttemptGoingOn(session))
            return;
        task();
        ran = true;
    });
    return ran;
}

bool BraskSessionController::endAttemptWithError(const std::shared_ptr<BraskSession> &session, const TvError &error)
{
    return onMainForLiveAttempt(session, [this, &error] {
        m_endingError = error;
        setLastError(error);
        _doTurnOff();
    });
}

void BraskSessionController::didConnectToHost(
    const std::shared_ptr<BraskSession> &session, const QString &host, quint16 port)
{
    if (!isAttemptGoingOn(session))
        return;
    logInfo(QStringLiteral("Connection established"));
    onMainForLiveAttempt(session, [this] {
        setLastError(std::nullopt);
        setStatusCode(BraskStatusEstablished);
    });
}

void BraskSessionController::didReceiveIssueBanner(const std::shared_ptr<BraskSession> &session, const QString &text)
{
    if (!isCurrentSession(session))
        return;
    logInfo(QStringLiteral("Issue banner:\n%1").arg(text));
}

void BraskSessionController::didAuthenticateUser(const std::shared_ptr<BraskSession> &session, const QString &user)
{
    if (!isCurrentSession(session))
        return;
    const auto profile = attemptProfile();
    if (profile && profile->proxy_command())
        logInfo(QStringLiteral("Authenticated to %1 (via proxy)").arg(session->host()));
    else
        logInfo(QStringLiteral("Authenticated to %1 ([%2]:%3)")
                    .arg(session->host(), session->hostIP(), QString::number(session->port())));
    // What the user typed with "remember" ticked has proved right now.
    rememberPendingSecrets();
    onMainForLiveAttempt(session, [this] {
        setLastError(std::nullopt);
        setStatusCode(BraskStatusRequesting);
    });
}

void BraskSessionController::didDisconnectWithError(
    const std::shared_ptr<BraskSession> &session, const std::optional<TvError> &error)
{
    if (!isCurrentSession(session))
        return;
    forgetPendingSecrets();
    onMainForSession(session, [this, &error] { attemptDidEnd(settleDisconnect(error)); });
}

std::optional<TvError> BraskSessionController::settleDisconnect(const std::optional<TvError> &reported)
{
    // An attempt the tunnel ended itself ends with its reason, which was logged and shown back then; the
    // engine reports none for a disconnect that was asked for.
    const std::optional<TvError> error = reported ? reported : m_endingError;
    m_endingError.reset();
    setStatusCode(BraskStatusNotConnected);
    if (reported) {
        setLastError(reported);
        logError(reported->description);
    }
    logInfo(QStringLiteral("Disconnected from server"));
    if (m_session)
        m_session->setDelegate({});
    m_session.reset();
    {
        std::lock_guard lock(m_attemptMutex);
        m_currentSession = nullptr;
    }

    if (endsRetrying(error)) {
        m_reconectAfterDisconnected = false;
        return error;
    }
    if (m_reconectAfterDisconnected) {
        m_reconectAfterDisconnected = false;
        const quint64 attempt = m_attempt;
        std::weak_ptr<BraskSessionController> weak = weakSelf();
        TvKitDispatchAsyncOnMainQueue([weak, attempt] {
            auto self = weak.lock();
            if (self && self->m_attempt == attempt && self->m_statusCode == BraskStatusNotConnected)
                self->_doTurnOn();
        });
        return error;
    }
    if (!decreaseRetryRemains())
        return error;
    setStatusCode(BraskStatusRetrying);
    logInfo(QCoreApplication::translate("Morvane", "Connection failed, retry after 3 seconds…"));
    scheduleRetry();
    return error;
}

void BraskSessionController::scheduleRetry()
{
    const quint64 attempt = m_attempt;
    std::weak_ptr<BraskSessionController> weak = weakSelf();
    m_scheduler->schedule(RetryDelay, [weak, attempt] {
        auto self = weak.lock();
        // Only the attempt that scheduled the retry may start the next one: a turn-off in status 8,
        // or a turn-on meanwhile, retired it.
        if (!self || self->m_attempt != attempt || self->m_statusCode != BraskStatusRetrying)
            return;
        if (self->m_retryRemains >= 0)
            self->_doTurnOn();
    });
}

void BraskSessionController::assignValue(const QString &key, const QVariant &value)
{
    BraskSessionModel::assignValue(key, value);
    if (key == QLatin1String("ssh_host") || key == QLatin1String("ssh_port")) {
        Q_EMIT sshHostNotationChanged();
        Q_EMIT knownHostChanged();
    }
}
