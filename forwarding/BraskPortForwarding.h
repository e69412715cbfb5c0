#pragma once

#include "forwarding/BraskBridgeConnection.h"
#include "forwarding/BraskDynamicBridgeConnection.h"
#include "forwarding/BraskPortForwardingDelegate.h"
#include "session/BraskForwardingModel.h"

#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class BraskChannel;
class BraskSession;

// One forwarding rule of a connected tunnel at work, and at the same time a plain rule (its six
// persisted values are those of BraskForwardingModel; a rule object that is never established is just
// that). TsPortForwarding in stored data reads as this class (registerForwardingModelClasses).
//
// For the tunnel, on an authenticated session and on its engine thread (didAuthenticateUser):
//
//     auto forwarding = rule.copyAs<BraskPortForwarding>();   // or make_shared + mergeValuesForKeysFromModel
//     forwarding->setDelegate(tunnel);                         // BraskPortForwardingDelegate, held weakly
//     forwarding->setLogSink([log](qint64 level, const QString &line) { ... });
//     forwarding->establishWithSession(session);
//       local (0) / dynamic (2): listens on bind_address:port; portForwardingDidEstablish or
//         didDistroyWithError before the call returns;
//       remote (1): asks the server; the notice comes with its answer, and boundPort() then holds the
//         port the server bound (the one it chose for port 0).
//     ... each accepted connection or forwarded channel: didBridgeConnection(forwarding, bridge).
//     A channel the server opens (BraskSessionDelegate::didAcceptForwardChannel) is offered with
//       BraskPortForwarding::forwardingForChannel(forwardings, channel)->acceptNewForwardChannel(channel);
//       the answer is whether it was taken (an untaken channel is refused by the engine).
//     forwarding->setDelegate({}); forwarding->destroy();       // listeners closed, bridges ended
//
// Bind addresses (local and dynamic): empty or "localhost" listens on 127.0.0.1 and ::1; "*",
// "0.0.0.0" and "::" on every address of both families (with a warning line in the tunnel's log, since
// the port is then open to the network); an address on that address; anything else names a network
// interface, whose addresses are used. Remote: "*" asks the server for all its addresses, empty for
// "localhost", anything else is passed as it is. Listening ports are 1-65535 (0, "the server chooses",
// only for remote rules); others are refused with an error, never truncated.
//
// The forwarding works on the session's engine thread (its "queue"): the listeners, the bridges and
// the changes of connections() happen there. Calls from other threads are posted there, so a
// destroy from the main thread returns at once and the teardown follows on the engine thread (no
// notice is sent once the delegate was set to none). connections(), isEstablished() and boundPort()
// may be read from any thread.
class BraskPortForwarding : public BraskForwardingModel,
                            public BraskBridgeConnectionDelegate,
                            public std::enable_shared_from_this<BraskPortForwarding>
{
    Q_OBJECT

public:
    // Live bridges per forwarding; past it, accepting waits until one ends.
    static constexpr int kMaximumBridges = 1024;
    using LogSink = std::function<void(qint64 level, const QString &line)>;

    BraskPortForwarding();
    ~BraskPortForwarding() override;

    // Stores the delegate weakly and asks once which operations it answers; none clears them.
    void setDelegate(std::weak_ptr<BraskPortForwardingDelegate> delegate);
    std::shared_ptr<BraskPortForwardingDelegate> delegate() const;
    // Where lines for the tunnel's log go (TvMMLogLevel levels).
    void setLogSink(LogSink sink);

    // For tests, before establishWithSession: the most live bridges (kMaximumBridges unless set), and how
    // a dynamic bridge times its handshake limit (BraskDynamicBridgeConnection::steadyDeadline unless set).
    void setMaximumBridges(int maximum);
    int maximumBridges() const;
    void setHandshakeDeadline(BraskDynamicBridgeConnection::HandshakeDeadline deadline);

    // Starts the forwarding on the session. On the engine thread (where the tunnel calls it): the
    // outcome of a local or dynamic forwarding (also sent to the delegate) is returned; none for a
    // remote one, whose outcome comes later. From another thread the work is posted and none returned.
    virtual TvStatus establishWithSession(const std::shared_ptr<BraskSession> &session);

    // A channel the server forwarded: a remote forwarding makes a bridge for it and answers true;
    // other types answer false and do nothing. Engine thread.
    virtual bool acceptNewForwardChannel(const std::shared_ptr<BraskChannel> &channel);

    // Among established remote forwardings, the one a forwarded channel belongs to: the bound port must
    // match; the address only tells apart two forwardings on one port. None when no forwarding matches.
    static std::shared_ptr<BraskPortForwarding> forwardingForChannel(
        const QList<std::shared_ptr<BraskPortForwarding>> &forwardings, const std::shared_ptr<BraskChannel> &channel);

    // Stops listening, ends every bridge without further notice, and is no longer established.
    void destroy();

    QList<std::shared_ptr<BraskBridgeConnection>> connections() const;
    // The port the server bound for a remote forwarding; 0 for local and dynamic ones.
    quint16 boundPort() const;
    void setBoundPort(quint16 port);
    bool isEstablished() const;
    void setEstablished(bool established);
    std::shared_ptr<BraskSession> session() const;
    void setSession(const std::shared_ptr<BraskSession> &session);
    // The listen host sent to the server with a remote request (none: all addresses).
    std::optional<QString> remoteListenHost() const;

    // BraskBridgeConnectionDelegate: the forwarding's answers for its bridges.
    int answeredBridgeOperations() const override;
    void didBreakWithError(
        const std::shared_ptr<BraskBridgeConnection> &bridge, const std::optional<TvError> &error) override;
    int bridgeModeOfHost(const std::shared_ptr<BraskBridgeConnection> &bridge, const QString &host) override;

    class Core;

private:
    // The working part, on the engine thread; it outlives this object until its teardown has run there.
    std::shared_ptr<Core> m_core;
};

// TsPortForwarding, a name older archives use, decodes to BraskPortForwarding.
void registerForwardingModelClasses();
