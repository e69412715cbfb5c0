#pragma once

#include "forwarding/BraskBridgeConnectionDelegate.h"
#include "platform/tvkit/TvError.h"

#include <QString>

#include <memory>

class BraskPortForwarding;

// What a forwarding tells its tunnel. The notices come on the session's engine thread: from inside
// establishWithSession for local and dynamic forwardings, from the remote-forward completion for
// remote ones, from the accept of a connection or the hand-over of a forwarded channel for bridges.
class BraskPortForwardingDelegate
{
public:
    // The operations a delegate answers; asked once, when the delegate is set, and only those are
    // sent. The tunnel answers the first three and leaves the mode question unanswered.
    enum Operation : int {
        OperationDidEstablish = 1 << 0,
        OperationDidDistroyWithError = 1 << 1,
        OperationDidBridgeConnection = 1 << 2,
        OperationBridgeModeOfHost = 1 << 3,
    };

    virtual ~BraskPortForwardingDelegate() = default;

    virtual int answeredOperations() const
    {
        return OperationDidEstablish | OperationDidDistroyWithError | OperationDidBridgeConnection;
    }

    // Listening started (local, dynamic) or the server accepted the remote request.
    virtual void portForwardingDidEstablish(const std::shared_ptr<BraskPortForwarding> &forwarding) { }
    // Listening could not start, the type or a port is unusable, or the server refused the request.
    virtual void didDistroyWithError(const std::shared_ptr<BraskPortForwarding> &forwarding, const TvError &error) { }
    // A bridge was made for an accepted connection or a forwarded channel.
    virtual void didBridgeConnection(
        const std::shared_ptr<BraskPortForwarding> &forwarding, const std::shared_ptr<BraskBridgeConnection> &bridge)
    { }
    // How a dynamic bridge should reach the host it was given (BraskBridgeMode).
    virtual int bridgeModeOfHost(const std::shared_ptr<BraskPortForwarding> &forwarding, const QString &host)
    {
        return BraskBridgeModeTunnel;
    }
};
