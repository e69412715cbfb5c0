#pragma once

#include "platform/tvkit/TvError.h"

#include <QString>

#include <memory>
#include <optional>

class BraskBridgeConnection;

// How a bridge reaches its target: with a plain TCP connection of its own (never used by this
// system, and not built), or through an SSH direct channel of the session.
enum BraskBridgeMode : int {
    BraskBridgeModeDirect = 1,
    BraskBridgeModeTunnel = 2,
};

// What a bridge tells its owner (the forwarding), on the session's engine thread.
class BraskBridgeConnectionDelegate
{
public:
    // The operations a delegate answers; the bridge asks once, when the delegate is set, and sends
    // only those.
    enum Operation : int {
        OperationDidBreakWithError = 1 << 0,
        OperationBridgeModeOfHost = 1 << 1,
    };

    virtual ~BraskBridgeConnectionDelegate() = default;

    virtual int answeredBridgeOperations() const { return OperationDidBreakWithError; }

    // The bridge has ended (either side closed, a connect failed); the receiver drops it. Sent once.
    virtual void didBreakWithError(
        const std::shared_ptr<BraskBridgeConnection> &bridge, const std::optional<TvError> &error)
    { }
    // Asked by a dynamic bridge once it knows its target.
    virtual int bridgeModeOfHost(const std::shared_ptr<BraskBridgeConnection> &bridge, const QString &host)
    {
        return BraskBridgeModeTunnel;
    }
};
