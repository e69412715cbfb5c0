/*
 * Turns a tunnel's enabled forwarding rules into running port forwardings once its session has
 * authenticated, and reports the result as connect completion and status texts.
 * connectWithCompletionBlock keeps a one-shot completion and turns the tunnel on.
 * didAuthenticateUser then leads to startForwardings, which builds the forwardings on the main
 * thread, records them under m_forwardingsMutex, and establishes each one with this controller as
 * its delegate. Delegate notices arrive on the engine thread and are ignored unless the forwarding
 * is still in the recorded list. The last forwarding to establish marks the tunnel Connected, a
 * failure either ends the attempt or turns the tunnel off, and a disconnect tears every forwarding
 * down.
 */
#include "forwarding/MorvaneController.h"

#include "platform/brask/BraskCoreError.h"
#include "platform/model/BraskModelRegistry.h"
#include "platform/tvkit/TvKit.h"
#include "session/BraskSessionModelClasses.h"
#include "session/TvMMLogger.h"

#include <QCoreApplication>

#include <utility>

namespace {

// Every user-facing string is looked up in the "Morvane" translation context.
QString text(const char *source)
{
    return QCoreApplication::translate("Morvane", source);
}

// Only local and dynamic forwardings open their port on this machine, so only they are checked:
// Local on port 22 gives true, while port 1024, port 0 and any remote forwarding give false.
bool needsRootToListen(const BraskPortForwarding &forwarding)
{
    const qint64 type = forwarding.type();
    const qint64 port = forwarding.port();
    // Ports outside 1-65535 are not privileged, just unusable: the forwarding refuses them itself.
    return (type == BraskForwardingModel::Local || type == BraskForwardingModel::Dynamic) && port >= 1 && port < 1024;
}

// A forwarding the server refused, or one that its session's end took along, may work on the next attempt:
// after an outage the server still holds the old session's remote-forward listener until it notices that
// session is gone. One that failed on our side (port in use, privileged port, unusable rule) would only
// fail again.
bool mayWorkOnTheNextAttempt(const TvError &error)
{
    // Only core-domain errors count: codes from BraskCoreErrorResolve to BraskCoreErrorProtocol
    // inclusive, or BraskCoreErrorConnectionLost and above. Errors in MorvaneErrorDomain or any
    // other domain are final.
    return error.domain == BraskCoreErrorDomain
        && ((error.code >= BraskCoreErrorResolve && error.code <= BraskCoreErrorProtocol)
            || error.code >= BraskCoreErrorConnectionLost);
}

} // namespace

const QString MorvaneController::ErrorDomain = QStringLiteral("MorvaneErrorDomain");

// Each rule becomes a plain BraskPortForwarding unless setForwardingFactory replaces the factory.
// The enabled list is computed here so it reflects the rules from the start.
MorvaneController::MorvaneController() : m_forwardingFactory([] { return std::make_shared<BraskPortForwarding>(); })
{
    updateEnabledForwardings();
}

MorvaneController::~MorvaneController()
{
    // The forwardings are stopped before the pending connect is failed, and they get no delegate
    // notice while that happens.
    tearDownForwardings();
    // Whoever waits on the connect (the connect queue) would otherwise wait forever. The last owner
    // may let go on an engine thread, and completions belong to the main thread.
    if (m_completionBlock) {
        // The lambda captures only the moved completion, never this, so it can run after the
        // controller is gone.
        TvKitDispatchAsyncOnMainQueue([completion = std::move(m_completionBlock)] {
            completion(false,
                TvError::make(MorvaneController::ErrorDomain, ErrorTunnelReleased,
                    text("The tunnel was removed while it connected")));
        });
    }
}

void MorvaneController::setForwardingFactory(ForwardingFactory factory)
{
    // Only forwardings built after this call use the new factory.
    m_forwardingFactory = std::move(factory);
}

std::shared_ptr<MorvaneController> MorvaneController::sharedSelf()
{
    // Requires the controller to be owned by a shared_ptr.
    return std::static_pointer_cast<MorvaneController>(shared_from_this());
}

// ---- rules ---------------------------------------------------------------------------------------

void MorvaneController::assignValue(const QString &key, const QVariant &value)
{
    // The base stores the value first, so forwardings() already returns the new list when the
    // enabled list is rebuilt.
    BraskSessionController::assignValue(key, value);
    if (key == QLatin1String("forwardings"))
        updateEnabledForwardings();
}

// Models that are not BraskForwardingModel are dropped. The signal is emitted even when the list
// did not change.
void MorvaneController::updateEnabledForwardings()
{
    BraskModelList enabled;
    for (const BraskModelPtr &model : forwardings()) {
        const auto rule = std::dynamic_pointer_cast<BraskForwardingModel>(model);
        if (rule && rule->enabled())
            enabled << model;
    }
    m_enabledForwardings = enabled;
    Q_EMIT enabledForwardingsChanged();
}

// Builds a new forwarding for each enabled rule on every call, which is why startForwardings calls
// it only once per session.
QList<std::shared_ptr<BraskPortForwarding>> MorvaneController::allEnabledForwardingControllers() const
{
    QList<std::shared_ptr<BraskPortForwarding>> result;
    for (const BraskModelPtr &model : forwardings()) {
        const auto rule = std::dynamic_pointer_cast<BraskForwardingModel>(model);
        if (!rule || !rule->enabled())
            continue;
        auto forwarding = m_forwardingFactory();
        forwarding->mergeValuesForKeysFromModel(*rule);
        result << forwarding;
    }
    return result;
}

QList<std::shared_ptr<BraskPortForwarding>> MorvaneController::forwardingControllers() const
{
    // Returns a copy made under the lock, so callers can iterate it while forwardings keep
    // notifying from other threads.
    std::lock_guard lock(m_forwardingsMutex);
    return m_forwardingControllers;
}

bool MorvaneController::isCurrentForwarding(const std::shared_ptr<BraskPortForwarding> &forwarding) const
{
    std::lock_guard lock(m_forwardingsMutex);
    return m_forwardingControllers.contains(forwarding);
}

void MorvaneController::tearDownForwardings()
{
    // The list is emptied under the lock before any forwarding is destroyed, so a late notice
    // fails isCurrentForwarding. Destroying outside the lock keeps the mutex free for those
    // checks.
    QList<std::shared_ptr<BraskPortForwarding>> ending;
    {
        std::lock_guard lock(m_forwardingsMutex);
        ending.swap(m_forwardingControllers);
    }
    for (const auto &forwarding : ending) {
        // Without a delegate the teardown sends no notice back into a tunnel that may be going away.
        forwarding->setDelegate({});
        forwarding->destroy();
    }
}

// ---- connecting ----------------------------------------------------------------------------------

void MorvaneController::connectWithCompletionBlock(CompletionBlock completion)
{
    // If the tunnel cannot start, turnOn returns false and the connect fails at once with no
    // error.
    m_completionBlock = std::move(completion);
    // A tunnel that cannot start now never reaches a disconnect: its connect ends here, so whoever
    // waits on it moves on.
    if (!turnOn())
        complete(false, std::nullopt);
}

void MorvaneController::complete(bool success, const std::optional<TvError> &error)
{
    if (!m_completionBlock)
        return;
    // The block is cleared before it runs, so it fires at most once. A completion that starts a
    // new connect keeps its own fresh block.
    const CompletionBlock completion = std::exchange(m_completionBlock, nullptr);
    completion(success, error);
}

void MorvaneController::attemptDidEnd(const std::optional<TvError> &error)
{
    // Every ended attempt counts as a failed connect. A successful connect has already cleared the
    // block through complete(true), so this then does nothing.
    complete(false, error);
}

void MorvaneController::didAuthenticateUser(const std::shared_ptr<BraskSession> &session, const QString &user)
{
    BraskSessionController::didAuthenticateUser(session, user);
    // A session that was replaced or turned off meanwhile gets no forwardings.
    if (!isCurrentSession(session))
        return;
    startForwardings(session);
}

void MorvaneController::startForwardings(const std::shared_ptr<BraskSession> &session)
{
    // A new authentication replaces any forwardings left from an earlier session.
    tearDownForwardings();
    // The rules are edited on the main thread; read them there. A tunnel turned off meanwhile opens nothing.
    QList<std::shared_ptr<BraskPortForwarding>> forwardings;
    bool requesting = false;
    // Returns without opening anything when the dispatch reports failure or the tunnel has left
    // Requesting, for example because it was turned off.
    if (!TvKitDispatchSyncOnMainQueue([&] {
            requesting = statusCode() == BraskStatusRequesting;
            if (requesting)
                forwardings = allEnabledForwardingControllers();
        })
        || !requesting)
        return;
    {
        std::lock_guard lock(m_forwardingsMutex);
        // Recorded before any establishWithSession call, because local and dynamic forwardings can
        // notify from inside it and must already pass isCurrentForwarding.
        m_forwardingControllers = forwardings;
    }

    if (forwardings.isEmpty()) {
        // Nothing would ever be established: without this the tunnel stayed at "Requesting…" for good.
        const TvError error
            = TvError::make(ErrorDomain, ErrorNoEnabledForwarding, text("The tunnel has no enabled port forwarding"),
                text("Enable or add a port forwarding in the tunnel's settings."));
        logError(error.description);
        turnOffWithError(error);
        return;
    }

    // Weak pointers, so a forwarding keeps neither the controller nor its logger alive.
    const std::weak_ptr<BraskPortForwardingDelegate> delegate
        = std::static_pointer_cast<BraskPortForwardingDelegate>(sharedSelf());
    const std::weak_ptr<TvMMLogger> log = logger();
    for (const auto &forwarding : forwardings) {
        // The first privileged rule turns the whole tunnel off, even though forwardings earlier in
        // the list have already started establishing. For example, a Dynamic rule on 1080 passes,
        // but a Local rule on 80 without root ends with ErrorPrivilegedPort.
        if (needsRootToListen(*forwarding) && !TvKitIsRunAsRoot()) {
            logError(QStringLiteral("%1 port forwarding listening port (%2) should be ranging from 1024 to 65535. "
                                    "Ports below 1024 are privileged and only root can open listening")
                         .arg(forwarding->typeName(), QString::number(forwarding->port())));
            turnOffWithError(TvError::make(
                ErrorDomain, ErrorPrivilegedPort, text("Privileged ports can only be forwarded by root")));
            return;
        }
        forwarding->setDelegate(delegate);
        // Each line is dropped once the logger is gone.
        forwarding->setLogSink([log](qint64 level, const QString &line) {
            if (const auto logger = log.lock())
                logger->logWithLevel(level, line);
        });
        // Outcomes arrive through the delegate, also for the forwardings that fail at once.
        forwarding->establishWithSession(session);
    }
}

void MorvaneController::portForwardingDidEstablish(const std::shared_ptr<BraskPortForwarding> &forwarding)
{
    // Notices from forwardings that were torn down or replaced are ignored.
    if (!isCurrentForwarding(forwarding))
        return;
    logInfo(QStringLiteral("%1 port forwarding (listen port %2) established")
                .arg(forwarding->typeName(), QString::number(forwarding->port())));
    // Only the forwarding that finds every forwarding established goes on to mark the tunnel
    // Connected. The list is never empty here, because startForwardings turns off a tunnel that
    // has no enabled rules.
    const auto forwardings = forwardingControllers();
    for (const auto &each : forwardings) {
        if (!each->isEstablished())
            return;
    }
    logInfo(QStringLiteral("All port forwarding are established"));
    const auto session = forwarding->session();
    // The status change and the completion run on the main thread.
    onMainForSession(session, [this] {
        // A forwarding finishing after a turn-off must not make a disconnecting tunnel "Connected".
        if (statusCode() != BraskStatusRequesting)
            return;
        setStatusCode(BraskStatusConnected);
        complete(true, std::nullopt);
    });
}

void MorvaneController::didDistroyWithError(
    const std::shared_ptr<BraskPortForwarding> &forwarding, const TvError &error)
{
    // Stale forwardings cannot end or turn off a newer attempt.
    if (!isCurrentForwarding(forwarding))
        return;
    if (!error.description.isEmpty())
        logError(error.description);
    logError(QStringLiteral("%1 port forwarding failed for listen port %2")
                 .arg(forwarding->typeName(), QString::number(forwarding->port())));
    // A remote forward the server refused, or one lost with its session, ends only this attempt so
    // the base can retry. A local port already in use turns the tunnel off.
    if (mayWorkOnTheNextAttempt(error))
        endAttemptWithError(forwarding->session(), error);
    else
        turnOffWithError(error);
}

// Bridges need nothing from the tunnel.
void MorvaneController::didBridgeConnection(
    const std::shared_ptr<BraskPortForwarding> &forwarding, const std::shared_ptr<BraskBridgeConnection> &bridge)
{ }

bool MorvaneController::didAcceptForwardChannel(
    const std::shared_ptr<BraskSession> &session, const std::shared_ptr<BraskChannel> &channel)
{
    // Answers false for a channel from a stale session or one that no current forwarding takes, so
    // the engine refuses it.
    if (!isCurrentSession(session))
        return false;
    // One forwarding at most takes the channel; one that matches none is refused by the engine.
    const auto forwarding = BraskPortForwarding::forwardingForChannel(forwardingControllers(), channel);
    return forwarding && forwarding->acceptNewForwardChannel(channel);
}

void MorvaneController::didDisconnectWithError(
    const std::shared_ptr<BraskSession> &session, const std::optional<TvError> &error)
{
    // Only the current session's disconnect tears down forwardings. The base call runs in every
    // case.
    if (isCurrentSession(session))
        tearDownForwardings();
    // The base settles status and retry on the main thread, then attemptDidEnd completes the connect.
    BraskSessionController::didDisconnectWithError(session, error);
}

// ---- status presentation -------------------------------------------------------------------------

void MorvaneController::setStatusCode(qint64 code)
{
    // Status texts are announced only when the code actually changes. setLastError below always
    // announces them.
    const qint64 before = statusCode();
    BraskSessionController::setStatusCode(code);
    if (statusCode() != before)
        announceStatusTexts();
}

void MorvaneController::setLastError(const std::optional<TvError> &error)
{
    BraskSessionController::setLastError(error);
    announceStatusTexts();
}

void MorvaneController::announceStatusTexts()
{
    Q_EMIT statusImageChanged();
    Q_EMIT statusTitleChanged();
    Q_EMIT statusSummaryChanged();
    Q_EMIT statusDetailsChanged();
}

// The states between being turned on and Connected. Disconnecting, NotConnected and Invalid are
// not included.
bool MorvaneController::isOnItsWay(qint64 statusCode)
{
    switch (statusCode) {
    case BraskStatusWaiting:
    case BraskStatusConnecting:
    case BraskStatusEstablished:
    case BraskStatusAuthenticating:
    case BraskStatusRequesting:
    case BraskStatusRetrying:
        return true;
    default:
        return false;
    }
}

MorvaneStatusImage MorvaneController::statusImage() const
{
    // Any on-the-way state shows as partially available, ahead of the switch.
    if (isOnItsWay(statusCode()))
        return MorvaneStatusImage::PartiallyAvailable;
    switch (statusCode()) {
    case BraskStatusNotConnected:
        return MorvaneStatusImage::Unavailable;
    case BraskStatusConnected:
        return MorvaneStatusImage::Available;
    default:
        return MorvaneStatusImage::None;
    }
}

QString MorvaneController::statusTitle() const
{
    switch (statusCode()) {
    case BraskStatusNotConnected:
        return text("Not Connected");
    case BraskStatusWaiting:
        return text("Waiting…");
    case BraskStatusConnecting:
    case BraskStatusEstablished:
        return text("Connecting…");
    case BraskStatusAuthenticating:
        return text("Authenticating…");
    case BraskStatusRequesting:
        return text("Requesting…");
    case BraskStatusConnected:
        return text("Connected");
    case BraskStatusDisconnecting:
        return text("Disconnecting…");
    case BraskStatusRetrying:
        return text("Retrying…");
    case BraskStatusInvalid:
        return text("Invalid Status");
    default:
        return {};
    }
}

QString MorvaneController::statusSummary() const
{
    const auto error = lastError();
    switch (statusCode()) {
    case BraskStatusNotConnected:
        if (error)
            return error->recoverySuggestion.isEmpty() ? error->description : error->recoverySuggestion;
        return statusTitle();
    case BraskStatusRetrying:
        // Fixed text; no retry delay is read here.
        return text("Connection failed, retry after 3 seconds…");
    default:
        return statusTitle();
    }
}

QString MorvaneController::statusDetails() const
{
    const auto error = lastError();
    switch (statusCode()) {
    case BraskStatusNotConnected:
        // The error's description is shown with a period added.
        return error ? QStringLiteral("%1.").arg(error->description) : text("Tunnel is not connected.");
    case BraskStatusWaiting:
        return text("Tunnel is waiting to be turned on.");
    case BraskStatusConnecting:
    case BraskStatusEstablished:
    case BraskStatusAuthenticating:
    case BraskStatusRequesting:
        return text("Tunnel is turned on but is not connected.");
    case BraskStatusConnected:
        return text("Tunnel is connected, all port forwarding are established.");
    case BraskStatusDisconnecting:
        return text("Tunnel is disconnecting from server.");
    case BraskStatusRetrying:
        return error ? QStringLiteral("%1. Please check log for details.").arg(error->description)
                     : text("Tunnel is retrying connection.");
    case BraskStatusInvalid:
        return text("Invalid status.");
    default:
        return {};
    }
}

// Session and forwarding model classes are registered before the controller. The alias lets data
// that names "TsTunnel" resolve to MorvaneController.
void registerTunnelClasses()
{
    registerSessionModelClasses();
    registerForwardingModelClasses();
    BraskModelRegistry::registerClass<MorvaneController>();
    BraskModelRegistry::registerAlias(QStringLiteral("TsTunnel"), QStringLiteral("MorvaneController"));
}
