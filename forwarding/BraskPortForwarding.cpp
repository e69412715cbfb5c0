/*
 * Runs one forwarding rule on the session's engine thread through a shared Core, which can outlive
 * the public object until its teardown has run there. establishWithSession checks the rule, copies
 * it into Core, and then runs or posts Core::establish. Local and dynamic rules get one listener
 * per address that listenPlan yields; remote rules ask the server and learn the bound port in
 * remoteForwardCompletion. Each accepted socket or forwarded channel becomes a bridge, held in
 * m_bridges on the engine thread and mirrored in m_connections under m_mutex for other threads.
 * tearDown sets m_destroyed, so accept, timer and remote completions that arrive later do nothing.
 */
#include "forwarding/BraskPortForwarding.h"

#include "platform/brask/BraskChannel.h"
#include "platform/brask/BraskCoreError.h"
#include "platform/brask/BraskEngine.h"
#include "platform/brask/BraskSession.h"
#include "platform/model/BraskModelRegistry.h"
#include "platform/tvkit/TvKit.h"
#include "platform/tvkit/TvNetworkInterface.h"
#include "session/TvMMLogger.h"

#include <asio/ip/v6_only.hpp>
#include <asio/steady_timer.hpp>

#include <algorithm>
#include <vector>

namespace {

// Wait before a listener tries to accept again after the system ran out of descriptors or buffers.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

// A copy of the model's five values taken by establishWithSession; Core reads only this copy, so
// edits to the model after that do not reach the running forwarding.
struct Rule
{
    qint64 type = 0;
    QString bindAddress;
    qint64 port = 0;
    QString host;
    qint64 hostport = 0;
};

// allInterfaces and loopback mark the two forms that ask for both address families; only those let
// listen go on without the IPv6 side.
struct ListenPlan
{
    std::vector<asio::ip::address> addresses;
    bool allInterfaces = false;
    bool loopback = false;
};

// Tried in this order: empty or "localhost", then "*" or any unspecified address, then a numeric
// address, then an interface name. For example "[::1]" loses its brackets and yields the single
// address ::1, and an interface "eth0" holding "fe80::1" yields fe80::1%eth0.
TvResult<ListenPlan> listenPlan(const QString &bindAddress)
{
    QString text = bindAddress.trimmed();
    ListenPlan plan;
    if (text.isEmpty() || text.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        plan.loopback = true;
        plan.addresses = {asio::ip::address_v4::loopback(), asio::ip::address_v6::loopback()};
        return plan;
    }
    // Without this, "[::1]" would fail to parse and be looked up as an interface name.
    if (text.startsWith(QLatin1Char('[')) && text.endsWith(QLatin1Char(']')))
        text = text.mid(1, text.size() - 2);
    asio::error_code error;
    // A failed parse is not an error yet: it sends the text on to the interface lookup below.
    const asio::ip::address address = asio::ip::make_address(text.toStdString(), error);
    // However it is written ("0.0.0.0", "::", "[::]", "::0"...), the unspecified address is every
    // interface, as "*" is.
    if (text == QLatin1String("*") || (!error && address.is_unspecified())) {
        plan.allInterfaces = true;
        plan.addresses = {asio::ip::address_v4::any(), asio::ip::address_v6::any()};
        return plan;
    }
    if (!error) {
        plan.addresses = {address};
        return plan;
    }
    // The name must match exactly; the first matching interface decides, and later ones are not
    // looked at.
    for (const TvNetworkInterface &interface : TvNetworkInterface::allAvailableInterfaces()) {
        if (interface.name != text)
            continue;
        for (const QString &entry : interface.addresses) {
            QString numeric = entry;
            // A link-local IPv6 address is only usable with its interface.
            if (numeric.startsWith(QLatin1String("fe80"), Qt::CaseInsensitive) && !numeric.contains(QLatin1Char('%')))
                numeric += QLatin1Char('%') + interface.name;
            // Entries that do not parse are skipped, so an interface can yield fewer addresses
            // than it lists.
            const asio::ip::address parsed = asio::ip::make_address(numeric.toStdString(), error);
            if (!error)
                plan.addresses.push_back(parsed);
        }
        // An interface was found but none of its addresses parsed, which is told apart from an
        // unknown name (ENODEV).
        if (plan.addresses.empty())
            return TvError::make(BraskSocketErrorDomain, EADDRNOTAVAIL,
                QStringLiteral("The network interface \"%1\" has no address to listen on").arg(text));
        return plan;
    }
    return TvError::make(BraskSocketErrorDomain, ENODEV,
        QStringLiteral("\"%1\" is neither an address nor a network interface of this machine").arg(text));
}

QString endpointNotation(const asio::ip::tcp::endpoint &endpoint)
{
    return TvKitGetHostNotation(QString::fromStdString(endpoint.address().to_string()), endpoint.port());
}

// Only these four system errors count as a temporary shortage; accepted backs off for them instead
// of re-arming at once.
bool isResourceShortage(const asio::error_code &error)
{
    const int value = error.value();
    return error.category() == asio::system_category()
        && (value == EMFILE || value == ENFILE || value == ENOBUFS || value == ENOMEM);
}

} // namespace

// ---- the working part ------------------------------------------------------------------------------

class BraskPortForwarding::Core : public BraskEngineParticipant,
                                  public BraskBridgeConnectionDelegate,
                                  public std::enable_shared_from_this<BraskPortForwarding::Core>
{
public:
    using tcp = asio::ip::tcp;

    // ---- any thread --------------------------------------------------------------------------
    void setDelegate(std::weak_ptr<BraskPortForwardingDelegate> delegate)
    {
        const auto strong = delegate.lock();
        std::lock_guard lock(m_mutex);
        // The two owner_before tests are both false only for the same control block; returning
        // keeps the flags of the first query, so a live delegate is asked answeredOperations once.
        // An expired or empty delegate falls through and leaves the flags at 0.
        if (!delegate.owner_before(m_delegate) && !m_delegate.owner_before(delegate) && strong)
            return; // the same object
        m_delegate = std::move(delegate);
        m_flags = strong ? strong->answeredOperations() : 0;
    }
    // The pointer and the flags are read under one lock, so a notice never pairs one delegate with
    // another's flags.
    std::shared_ptr<BraskPortForwardingDelegate> delegate(int *flags = nullptr) const
    {
        std::lock_guard lock(m_mutex);
        if (flags)
            *flags = m_flags;
        return m_delegate.lock();
    }
    void setLogSink(LogSink sink)
    {
        std::lock_guard lock(m_mutex);
        m_logSink = std::move(sink);
    }
    void setSession(const std::shared_ptr<BraskSession> &session)
    {
        std::lock_guard lock(m_mutex);
        m_session = session;
    }
    std::shared_ptr<BraskSession> session() const
    {
        std::lock_guard lock(m_mutex);
        return m_session.lock();
    }
    QList<std::shared_ptr<BraskBridgeConnection>> connections() const
    {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }

    // Atomics because the public getters read them from any thread while the engine thread writes
    // them.
    std::atomic<bool> established{false};
    std::atomic<quint16> boundPort{0};
    // armAccept compares the live bridge count with this; setMaximumBridges keeps it at 1 or more.
    std::atomic<int> maximumBridges{kMaximumBridges};
    void setHandshakeDeadline(BraskDynamicBridgeConnection::HandshakeDeadline deadline)
    {
        std::lock_guard lock(m_mutex);
        m_handshakeDeadline = std::move(deadline);
    }
    BraskDynamicBridgeConnection::HandshakeDeadline handshakeDeadline() const
    {
        std::lock_guard lock(m_mutex);
        return m_handshakeDeadline;
    }
    // Held weakly so Core never keeps the public object alive; every notice is skipped once it is
    // gone.
    std::weak_ptr<BraskPortForwarding> owner;
    // Set by establish (any thread) before the work is posted; read on the engine thread.
    Rule rule;
    std::optional<QString> remoteListenHost;

    // ---- notices ------------------------------------------------------------------------------
    void log(qint64 level, const QString &line) const
    {
        // The sink is copied under the lock and called outside it, so a sink that calls back into
        // setLogSink or log does not block on the non-recursive m_mutex.
        LogSink sink;
        {
            std::lock_guard lock(m_mutex);
            sink = m_logSink;
        }
        if (sink)
            sink(level, line);
    }
    // A notice goes out only when the delegate and the owner are both alive and the delegate's
    // flags include that operation.
    void notifyEstablished() const
    {
        int flags = 0;
        const auto delegate = this->delegate(&flags);
        const auto forwarding = owner.lock();
        if (delegate && forwarding && (flags & BraskPortForwardingDelegate::OperationDidEstablish))
            delegate->portForwardingDidEstablish(forwarding);
    }
    void notifyDistroy(const TvError &error) const
    {
        int flags = 0;
        const auto delegate = this->delegate(&flags);
        const auto forwarding = owner.lock();
        if (delegate && forwarding && (flags & BraskPortForwardingDelegate::OperationDidDistroyWithError))
            delegate->didDistroyWithError(forwarding, error);
    }
    void notifyBridge(const std::shared_ptr<BraskBridgeConnection> &bridge) const
    {
        int flags = 0;
        const auto delegate = this->delegate(&flags);
        const auto forwarding = owner.lock();
        if (delegate && forwarding && (flags & BraskPortForwardingDelegate::OperationDidBridgeConnection))
            delegate->didBridgeConnection(forwarding, bridge);
    }

    // ---- engine thread --------------------------------------------------------------------------
    // The engine the forwarding works on (set once it is established there).
    std::shared_ptr<BraskEngine> engine() const
    {
        std::lock_guard lock(m_mutex);
        return m_engine.lock();
    }

    // Returns at once when a teardown already ran, so a destroy that overtakes a posted establish
    // wins. The participant is added before either branch, so engineDidClose reaches a remote
    // forwarding too.
    TvStatus establish(const std::shared_ptr<BraskSession> &session, const std::shared_ptr<BraskEngine> &engine)
    {
        if (m_destroyed)
            return std::nullopt;
        {
            std::lock_guard lock(m_mutex);
            m_engine = engine;
        }
        engine->addParticipant(weak_from_this());
        if (rule.type == BraskForwardingModel::Remote) {
            std::weak_ptr<Core> weak = weak_from_this();
            // The completion captures Core weakly, so an answer that arrives after Core is gone is
            // dropped.
            BraskChannel::requestRemoteForwardOnSession(session, remoteListenHost, quint16(rule.port),
                [weak](bool success, quint16 port, const std::optional<TvError> &error) {
                    if (const auto core = weak.lock())
                        core->remoteForwardCompletion(success, port, error);
                });
            return std::nullopt;
        }
        // The listen error is both sent to the delegate and returned to the caller.
        if (auto error = listen(engine)) {
            established = false;
            notifyDistroy(*error);
            return error;
        }
        established = true;
        notifyEstablished();
        return std::nullopt;
    }

    // success and port come from the server's answer; a failure without an error is reported with
    // a generic refusal.
    void remoteForwardCompletion(bool success, quint16 port, const std::optional<TvError> &error)
    {
        if (m_destroyed)
            return;
        established = success;
        boundPort = port;
        if (success)
            notifyEstablished();
        else
            notifyDistroy(error.value_or(BraskCoreMakeError(
                BraskChannelErrorRemoteForwardRefused, QStringLiteral("The server refused the remote forwarding"))));
    }

    TvStatus listen(const std::shared_ptr<BraskEngine> &engine)
    {
        auto plan = listenPlan(rule.bindAddress);
        if (!plan)
            return plan.error();
        // establishWithSession refused ports outside 1-65535 for local and dynamic rules, so this
        // cast keeps the value.
        const quint16 port = quint16(rule.port);
        std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
        for (const asio::ip::address &address : plan->addresses) {
            const tcp::endpoint endpoint(address, port);
            auto acceptor = std::make_unique<tcp::acceptor>(engine->ioContext());
            asio::error_code error;
            acceptor->open(endpoint.protocol(), error);
            if (!error)
                acceptor->set_option(tcp::acceptor::reuse_address(true), error);
            // A dual-stack IPv6 socket would also cover IPv4, and its bind could collide with the
            // IPv4 listener that listenPlan orders first.
            if (!error && address.is_v6())
                acceptor->set_option(asio::ip::v6_only(true), error);
            if (!error)
                acceptor->bind(endpoint, error);
            if (!error)
                acceptor->listen(asio::socket_base::max_listen_connections, error);
            if (error) {
                // A machine without IPv6 still listens on its IPv4 side when both were asked for.
                const bool missingFamily = error == asio::error::address_family_not_supported
                    || error.value() == EAFNOSUPPORT || error.value() == EADDRNOTAVAIL;
                // Skipped only when an earlier listener exists, so a plan never ends with no
                // listener at all.
                if (address.is_v6() && (plan->loopback || plan->allInterfaces) && missingFamily && !acceptors.empty())
                    continue;
                for (auto &opened : acceptors) {
                    asio::error_code ignored;
                    opened->close(ignored);
                }
                return BraskSocketError(
                    error, QStringLiteral("Could not listen on %1").arg(endpointNotation(endpoint)));
            }
            acceptors.push_back(std::move(acceptor));
        }
        // Stored only after every address was handled, so a failed listen leaves m_acceptors as it
        // was.
        m_acceptors = std::move(acceptors);
        if (plan->allInterfaces)
            log(TvMMLogLevelWarning,
                QStringLiteral("Port %1 listens on all network interfaces: other machines on the network can connect "
                               "to it")
                    .arg(port));
        // Each listener runs its own accept loop, known by its position in m_acceptors.
        for (std::size_t i = 0; i < m_acceptors.size(); ++i)
            armAccept(i);
        return std::nullopt;
    }

    // Returns quietly for a closed or cleared listener, which ends that loop. At the limit no
    // accept is posted; the index waits in m_acceptPaused until removeBridge arms it again.
    void armAccept(std::size_t index)
    {
        if (m_destroyed || index >= m_acceptors.size() || !m_acceptors[index] || !m_acceptors[index]->is_open())
            return;
        if (int(m_bridges.size()) >= maximumBridges.load()) {
            // Connections wait in the listen queue until a bridge ends.
            if (!std::exchange(m_pauseLogged, true))
                log(TvMMLogLevelWarning,
                    QStringLiteral("Port %1 has %2 open connections: new connections wait until one ends")
                        .arg(rule.port)
                        .arg(m_bridges.size()));
            m_acceptPaused.push_back(index);
            return;
        }
        // The handler holds Core weakly; when Core is gone, the accepted socket closes as the
        // handler returns.
        m_acceptors[index]->async_accept(
            [weak = weak_from_this(), index](const asio::error_code &error, tcp::socket socket) {
                if (const auto core = weak.lock())
                    core->accepted(index, error, std::move(socket));
            });
    }

    // operation_aborted comes from closing a listener (tearDown, engineWillDisconnect) and ends
    // the loop without a new accept.
    void accepted(std::size_t index, const asio::error_code &error, tcp::socket socket)
    {
        if (m_destroyed || error == asio::error::operation_aborted)
            return;
        if (error) {
            if (isResourceShortage(error)) {
                // Out of descriptors or buffers: try again a little later instead of spinning, and say so
                // once until an accept works again.
                if (!std::exchange(m_acceptStarved, true))
                    log(TvMMLogLevelWarning,
                        QStringLiteral("Could not accept a connection on port %1: %2")
                            .arg(rule.port)
                            .arg(QString::fromStdString(error.message())));
                backOff(index);
                return;
            }
            // A connection that went away before it was taken, and the like: on to the next one. A
            // listener that no longer works stops.
            if (error != asio::error::bad_descriptor && error != asio::error::invalid_argument)
                armAccept(index);
            return;
        }
        // A successful accept resets the shortage notice, so the next shortage is logged again.
        m_acceptStarved = false;
        asio::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        makeBridge(std::move(socket));
        // Re-armed after makeBridge, so the count already includes the new bridge. With a maximum
        // of 1, the first accept makes a bridge, and the re-arm sees 1 >= 1 and pauses this
        // listener.
        armAccept(index);
    }

    // One timer per listener index, made on first need. expires_after cancels any wait still
    // pending on that timer, and a cancelled wait ends with an error and does not arm.
    void backOff(std::size_t index)
    {
        const auto engine = m_engine.lock();
        if (!engine)
            return;
        if (m_backoff.size() < m_acceptors.size())
            m_backoff.resize(m_acceptors.size());
        auto &timer = m_backoff[index];
        if (!timer)
            timer = std::make_unique<asio::steady_timer>(engine->ioContext());
        timer->expires_after(kAcceptBackoff);
        timer->async_wait([weak = weak_from_this(), index](const asio::error_code &error) {
            const auto core = weak.lock();
            if (core && !error)
                core->armAccept(index);
        });
    }

    // With no engine or session, or a rule type other than local or dynamic, the socket is
    // dropped. A local bridge opens its channel to host:hostport at once; a dynamic one learns its
    // destination from the client's handshake.
    void makeBridge(tcp::socket socket)
    {
        const auto engine = m_engine.lock();
        const auto session = this->session();
        if (!engine || !session)
            return; // the socket closes as it goes
        std::shared_ptr<BraskBridgeConnection> bridge;
        if (rule.type == BraskForwardingModel::Local) {
            auto local = std::make_shared<BraskLocalBridgeConnection>(engine, weak_from_this());
            auto channel = BraskChannel::directChannelFromSession(
                session, rule.host, int(rule.hostport), std::weak_ptr<BraskChannelDelegate>(local));
            local->bridgeClientSocket(std::move(socket), std::move(channel));
            bridge = std::move(local);
        } else if (rule.type == BraskForwardingModel::Dynamic) {
            auto dynamic = std::make_shared<BraskDynamicBridgeConnection>(engine, weak_from_this());
            dynamic->bridgeClientSocket(std::move(socket), session, handshakeDeadline());
            bridge = std::move(dynamic);
        } else {
            return;
        }
        addBridge(bridge);
        notifyBridge(bridge);
    }

    // Only remote forwardings take channels; false tells the caller the channel was not taken.
    bool acceptChannel(const std::shared_ptr<BraskChannel> &channel)
    {
        if (rule.type != BraskForwardingModel::Remote || m_destroyed || !channel)
            return false;
        const auto engine = m_engine.lock();
        if (!engine)
            return false;
        auto bridge = std::make_shared<BraskRemoteBridgeConnection>(engine, weak_from_this());
        addBridge(bridge);
        bridge->bridgeForwardChannel(channel, rule.host, int(rule.hostport));
        notifyBridge(bridge);
        return true;
    }

    // m_bridges is touched only on the engine thread and needs no lock; m_connections is its copy
    // for other threads, so it changes under m_mutex.
    void addBridge(const std::shared_ptr<BraskBridgeConnection> &bridge)
    {
        m_bridges.push_back(bridge);
        std::lock_guard lock(m_mutex);
        m_connections.append(bridge);
    }

    // A bridge not found (removed already, or cleared by tearDown) is ignored, so a second break
    // notice does nothing.
    void removeBridge(const std::shared_ptr<BraskBridgeConnection> &bridge)
    {
        const auto it = std::find(m_bridges.begin(), m_bridges.end(), bridge);
        if (it == m_bridges.end())
            return;
        m_bridges.erase(it);
        {
            std::lock_guard lock(m_mutex);
            m_connections.removeOne(bridge);
        }
        // Room again: listeners that waited take the next connection.
        for (const std::size_t index : std::exchange(m_acceptPaused, {}))
            armAccept(index);
    }

    // m_destroyed is set first so completions still queued return early. The bridges are moved out
    // before the loop, and each delegate is cleared before its disconnect, so no bridge reports
    // back into this Core while it is being emptied.
    void tearDown(bool abortive = false)
    {
        m_destroyed = true;
        established = false;
        for (auto &acceptor : m_acceptors)
            if (acceptor) {
                asio::error_code ignored;
                acceptor->close(ignored);
            }
        m_acceptors.clear();
        m_acceptPaused.clear();
        // Destroying a timer cancels its wait, whose handler then sees an error and does not arm.
        m_backoff.clear(); // cancels the waits
        auto bridges = std::exchange(m_bridges, {});
        {
            std::lock_guard lock(m_mutex);
            m_connections.clear();
        }
        for (const auto &bridge : bridges) {
            bridge->setDelegate({});
            bridge->disconnect(abortive);
        }
    }

    // BraskBridgeConnectionDelegate
    int answeredBridgeOperations() const override { return OperationDidBreakWithError | OperationBridgeModeOfHost; }
    // The bridge is captured strongly by the posted call, so it lives until removeBridge has run.
    void didBreakWithError(
        const std::shared_ptr<BraskBridgeConnection> &bridge, const std::optional<TvError> &) override
    {
        // A broken bridge never affects the forwarding: it is dropped from a fresh call stack, since the
        // bridge may still be inside its own handler.
        const auto engine = m_engine.lock();
        if (!engine)
            return;
        engine->post([weak = weak_from_this(), bridge] {
            if (const auto core = weak.lock())
                core->removeBridge(bridge);
        });
    }
    // Asks the forwarding's delegate when it answers this operation; otherwise every host is
    // tunnelled.
    int bridgeModeOfHost(const std::shared_ptr<BraskBridgeConnection> &, const QString &host) override
    {
        int flags = 0;
        const auto delegate = this->delegate(&flags);
        const auto forwarding = owner.lock();
        if (delegate && forwarding && (flags & BraskPortForwardingDelegate::OperationBridgeModeOfHost))
            return delegate->bridgeModeOfHost(forwarding, host);
        return BraskBridgeModeTunnel;
    }

    // BraskEngineParticipant
    void engineWillDisconnect(std::function<void()> drained) override
    {
        // Only the listeners close here, so no new connection comes in; live bridges are left for
        // engineDidClose. drained is called before returning.
        for (auto &acceptor : m_acceptors)
            if (acceptor) {
                asio::error_code ignored;
                acceptor->close(ignored);
            }
        drained();
    }
    // A session that was lost (an error, not a disconnect that was asked for) cut every live stream.
    void engineDidClose(const std::optional<TvError> &error) override { tearDown(error.has_value()); }

private:
    // Guards the fields from here through m_engine; the engine-thread fields below take no lock.
    mutable std::mutex m_mutex;
    std::weak_ptr<BraskPortForwardingDelegate> m_delegate;
    int m_flags = 0;
    LogSink m_logSink;
    std::weak_ptr<BraskSession> m_session;
    QList<std::shared_ptr<BraskBridgeConnection>> m_connections;
    BraskDynamicBridgeConnection::HandshakeDeadline m_handshakeDeadline;

    std::weak_ptr<BraskEngine> m_engine; // written on the engine thread, under m_mutex

    // Engine thread.
    bool m_destroyed = false;
    std::vector<std::unique_ptr<tcp::acceptor>> m_acceptors;
    // Indexes of listeners that hit the bridge limit and posted no accept.
    std::vector<std::size_t> m_acceptPaused;
    std::vector<std::unique_ptr<asio::steady_timer>> m_backoff; // one per listener, made when first needed
    bool m_acceptStarved = false;
    bool m_pauseLogged = false; // said once that connections wait
    // Holds each live bridge until removeBridge or tearDown drops it.
    std::vector<std::shared_ptr<BraskBridgeConnection>> m_bridges;
};

// ---- the forwarding --------------------------------------------------------------------------------

BraskPortForwarding::BraskPortForwarding() : m_core(std::make_shared<Core>()) { }

// The delegate is cleared first, so the teardown that follows sends no notice; Core lives on in
// any posted teardown.
BraskPortForwarding::~BraskPortForwarding()
{
    m_core->setDelegate({});
    destroy();
}

void BraskPortForwarding::setDelegate(std::weak_ptr<BraskPortForwardingDelegate> delegate)
{
    m_core->setDelegate(std::move(delegate));
}

std::shared_ptr<BraskPortForwardingDelegate> BraskPortForwarding::delegate() const
{
    return m_core->delegate();
}

void BraskPortForwarding::setLogSink(LogSink sink)
{
    m_core->setLogSink(std::move(sink));
}

void BraskPortForwarding::setMaximumBridges(int maximum)
{
    // Kept at 1 or more: with 0, armAccept would pause every listener and no bridge could ever end
    // to wake them.
    m_core->maximumBridges = std::max(1, maximum);
}

int BraskPortForwarding::maximumBridges() const
{
    return m_core->maximumBridges.load();
}

void BraskPortForwarding::setHandshakeDeadline(BraskDynamicBridgeConnection::HandshakeDeadline deadline)
{
    m_core->setHandshakeDeadline(std::move(deadline));
}

std::shared_ptr<BraskSession> BraskPortForwarding::session() const
{
    return m_core->session();
}

void BraskPortForwarding::setSession(const std::shared_ptr<BraskSession> &session)
{
    m_core->setSession(session);
}

QList<std::shared_ptr<BraskBridgeConnection>> BraskPortForwarding::connections() const
{
    return m_core->connections();
}

quint16 BraskPortForwarding::boundPort() const
{
    return m_core->boundPort.load();
}

void BraskPortForwarding::setBoundPort(quint16 port)
{
    m_core->boundPort = port;
}

bool BraskPortForwarding::isEstablished() const
{
    return m_core->established.load();
}

void BraskPortForwarding::setEstablished(bool established)
{
    m_core->established = established;
}

std::optional<QString> BraskPortForwarding::remoteListenHost() const
{
    const QString bind = bind_address();
    if (bind == QLatin1String("*"))
        return std::nullopt;
    if (bind.isEmpty())
        return QStringLiteral("localhost");
    return bind;
}

// The rule is checked before any engine work, and each refusal goes through fail, so the delegate
// hears it as well as the caller. The rule and the remote host are copied into Core on the calling
// thread, before any work is posted.
TvStatus BraskPortForwarding::establishWithSession(const std::shared_ptr<BraskSession> &session)
{
    setSession(session);
    m_core->owner = weak_from_this();
    Rule rule{type(), bind_address(), port(), host(), hostport()};

    const auto fail = [this](const TvError &error) -> TvStatus {
        m_core->established = false;
        m_core->notifyDistroy(error);
        return error;
    };
    if (rule.type != Local && rule.type != Remote && rule.type != Dynamic)
        return fail(BraskCoreMakeError(1008, QStringLiteral("Unknown port forwarding type: %1").arg(rule.type)));
    // Remote rules accept port 0, which asks the server to choose; boundPort later holds its
    // choice.
    const qint64 lowest = rule.type == Remote ? 0 : 1;
    if (rule.port < lowest || rule.port > 65535)
        return fail(BraskCoreMakeError(BraskCoreErrorRefused,
            QStringLiteral("The listening port %1 is not a port number from %2 to 65535").arg(rule.port).arg(lowest)));
    // Stored rules are read leniently (a hand-edited or old file): the destination is checked here as an
    // imported one is, so that no port beyond 65535 is cut down to another one.
    if ((rule.type == Local || rule.type == Remote) && (rule.hostport < 1 || rule.hostport > 65535))
        return fail(BraskCoreMakeError(BraskCoreErrorRefused,
            QStringLiteral("The destination port %1 is not a port number from 1 to 65535").arg(rule.hostport)));
    const auto engine = session ? session->engine() : nullptr;
    if (!engine)
        return fail(
            BraskCoreMakeError(BraskChannelErrorSessionEnded, QStringLiteral("The SSH session is not connected")));

    m_core->rule = rule;
    m_core->remoteListenHost = remoteListenHost();
    // On the engine thread the outcome is returned at once; elsewhere the posted work holds
    // session and engine weakly and does nothing if either is gone by then.
    if (engine->isEngineThread())
        return m_core->establish(session, engine);
    engine->post([core = m_core, weakSession = std::weak_ptr<BraskSession>(session),
                     weakEngine = std::weak_ptr<BraskEngine>(engine)] {
        const auto session = weakSession.lock();
        const auto engine = weakEngine.lock();
        if (session && engine)
            core->establish(session, engine);
    });
    return std::nullopt;
}

bool BraskPortForwarding::acceptNewForwardChannel(const std::shared_ptr<BraskChannel> &channel)
{
    return m_core->acceptChannel(channel);
}

std::shared_ptr<BraskPortForwarding> BraskPortForwarding::forwardingForChannel(
    const QList<std::shared_ptr<BraskPortForwarding>> &forwardings, const std::shared_ptr<BraskChannel> &channel)
{
    if (!channel)
        return nullptr;
    std::shared_ptr<BraskPortForwarding> portMatch;
    int portMatches = 0;
    for (const auto &forwarding : forwardings) {
        if (!forwarding || forwarding->type() != Remote || !forwarding->isEstablished()
            || forwarding->boundPort() != channel->forwardDestinationPort())
            continue;
        if (forwarding->remoteListenHost().value_or(QString()) == channel->forwardDestinationHost())
            return forwarding;
        portMatch = forwarding;
        ++portMatches;
    }
    // Without an address match, the port alone decides only when it is unambiguous.
    return portMatches == 1 ? portMatch : nullptr;
}

// established turns false at once, so readers on any thread see it before the teardown runs. The
// engine comes from Core or, failing that, from the session, for a posted establish that has not
// run yet.
void BraskPortForwarding::destroy()
{
    m_core->established = false;
    auto engine = m_core->engine();
    if (!engine)
        if (const auto session = this->session())
            engine = session->engine(); // an establish may still be on its way there
    if (!engine || engine->isEngineThread()) {
        // No engine (never established, or its session already let every socket go): nothing runs
        // elsewhere, so the teardown can run here.
        m_core->tearDown();
        return;
    }
    // The post captures Core strongly, so the teardown runs even when the forwarding itself is
    // destroyed meanwhile, as in the destructor.
    engine->post([core = m_core] { core->tearDown(); });
}

// The bridge delegate calls only pass on to Core, which holds the working state.
int BraskPortForwarding::answeredBridgeOperations() const
{
    return m_core->answeredBridgeOperations();
}

void BraskPortForwarding::didBreakWithError(
    const std::shared_ptr<BraskBridgeConnection> &bridge, const std::optional<TvError> &error)
{
    m_core->didBreakWithError(bridge, error);
}

int BraskPortForwarding::bridgeModeOfHost(const std::shared_ptr<BraskBridgeConnection> &bridge, const QString &host)
{
    return m_core->bridgeModeOfHost(bridge, host);
}

// Stored data that names the class TsPortForwarding is read as a BraskPortForwarding.
void registerForwardingModelClasses()
{
    BraskModelRegistry::registerClass<BraskPortForwarding>();
    BraskModelRegistry::registerAlias(QStringLiteral("TsPortForwarding"), QStringLiteral("BraskPortForwarding"));
}
