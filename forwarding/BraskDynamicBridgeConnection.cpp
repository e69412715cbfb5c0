/*
 * Runs a proxy handshake on an accepted socket before relaying. Client bytes go to m_handshake
 * until it names a target; a direct channel to that host and port is then opened through the
 * session, and once it opens the bridge hands the socket to the base class's relay. The phase
 * moves from Handshake to Opening to Relaying. A deadline armed when the socket is taken covers
 * the first two phases and is stopped when the handshake closes, is refused or the channel opens.
 * A refused, failed or timed-out open answers the client with the handshake's refusal before the
 * socket closes after its writes.
 */
#include "forwarding/BraskDynamicBridgeConnection.h"

#include "platform/brask/BraskSession.h"

#include <asio/steady_timer.hpp>
#include <libssh/ssh2.h>

namespace {

// The server's reason for this very channel, as text after the reason code ("Connection refused", "No
// route to host", "Name or service not known"...): a refusal by the target is told apart from a
// target that could not be reached. A channel that ended for another reason was not reached either.
BraskProxyHandshake::ChannelFailure failureOf(const BraskChannel &channel)
{
    // Both a missing refusal and a different reason code fall to HostUnreachable; only a connect
    // failure whose text mentions refusal counts as refused.
    const std::optional<BraskChannel::OpenRefusal> &refusal = channel.openRefusal();
    if (refusal && refusal->reasonCode == SSH2_OPEN_CONNECT_FAILED
        && refusal->reason.contains(QLatin1String("refused"), Qt::CaseInsensitive))
        return BraskProxyHandshake::ChannelFailureConnectionRefused;
    return BraskProxyHandshake::ChannelFailureHostUnreachable;
}

} // namespace

// The timer is handed back as an opaque pointer, so the caller only holds it; the wait lasts
// exactly as long as that pointer is kept.
std::shared_ptr<void> BraskDynamicBridgeConnection::steadyDeadline(
    asio::io_context &io, std::chrono::steady_clock::duration limit, std::function<void()> expired)
{
    // Letting the timer go cancels the wait: its handler then runs with an error and does nothing.
    auto timer = std::make_shared<asio::steady_timer>(io, limit);
    timer->async_wait([expired = std::move(expired)](const asio::error_code &error) {
        if (!error)
            expired();
    });
    return timer;
}

void BraskDynamicBridgeConnection::bridgeClientSocket(
    tcp::socket socket, std::weak_ptr<BraskSession> session, HandshakeDeadline deadline)
{
    // The move-only socket goes into a shared_ptr so the lambda stays copyable, as std::function
    // requires.
    runOnEngine([this, socket = std::make_shared<tcp::socket>(std::move(socket)), session = std::move(session),
                    deadline = std::move(deadline)]() mutable {
        m_session = std::move(session);
        setClientSocket(std::move(*socket), true);
        if (ioContext()) {
            // A caller-supplied deadline starter takes precedence over the steady timer; without
            // an io context no deadline is armed.
            const auto start = deadline ? deadline : HandshakeDeadline(&BraskDynamicBridgeConnection::steadyDeadline);
            // The bridge is held weakly, so a pending deadline never keeps it alive.
            m_deadline = start(*ioContext(), BraskProxyHandshake::kHandshakeTimeout, [weak = weak_from_this()] {
                if (const auto base = weak.lock())
                    static_cast<BraskDynamicBridgeConnection *>(base.get())->handshakeTimedOut();
            });
        }
        // Reads start at once, since the handshake needs the client's first bytes; they reach
        // clientDidRead in the Handshake phase.
        startClientReads();
    });
}

QString BraskDynamicBridgeConnection::description() const
{
    return QStringLiteral("<BraskDynamicBridgeConnection:0x%1 host:%2 port:%3>")
        .arg(QString::number(quintptr(this), 16), targetHost(), QString::number(targetPort()));
}

void BraskDynamicBridgeConnection::clientDidRead(const char *data, std::size_t size)
{
    if (m_phase == Phase::Relaying) {
        BraskBridgeConnection::clientDidRead(data, size);
        return;
    }
    if (m_phase != Phase::Handshake)
        return;
    BraskProxyHandshake::Action action = m_handshake.feed(data, size);
    // The reply is queued first so that a following close still delivers it.
    if (!action.reply.isEmpty())
        writeToClient(action.reply);
    switch (action.kind) {
    case BraskProxyHandshake::Action::NeedMore:
        startClientReads();
        break;
    case BraskProxyHandshake::Action::Close:
        stopHandshakeLimit();
        closeClientAfterWrites();
        break;
    case BraskProxyHandshake::Action::OpenChannel:
        openChannel(action);
        break;
    }
}

void BraskDynamicBridgeConnection::openChannel(const BraskProxyHandshake::Action &action)
{
    // The phase is set first, so a timeout or channel callback during the open sees Opening.
    m_phase = Phase::Opening;
    // Only a delegate that answers the question can choose another way; this system always tunnels.
    int answered = 0;
    if (const auto delegate = this->delegate(answered);
        delegate && (answered & BraskBridgeConnectionDelegate::OperationBridgeModeOfHost))
        m_bridgeMode = delegate->bridgeModeOfHost(shared_from_this(), action.host);
    const auto session = m_session.lock();
    // Any mode other than tunnelling, or a session already gone, is answered as a refusal.
    if (m_bridgeMode != BraskBridgeModeTunnel || !session) {
        refuse(BraskProxyHandshake::ChannelFailureConnectionRefused);
        return;
    }
    // This bridge, held weakly, becomes the channel's delegate; channelDidOpen or channelDidClose
    // then moves the phase on.
    setTargetChannel(BraskChannel::directChannelFromSession(
        session, action.host, action.port, std::weak_ptr<BraskChannelDelegate>(weak_from_this())));
}

void BraskDynamicBridgeConnection::refuse(BraskProxyHandshake::ChannelFailure failure)
{
    stopHandshakeLimit();
    writeToClient(m_handshake.channelRefused(failure));
    closeChannel();
    closeClientAfterWrites();
}

void BraskDynamicBridgeConnection::channelDidOpen(const std::shared_ptr<BraskChannel> &channel)
{
    // Opens that arrive after a refusal or timeout, or for another channel, are ignored.
    if (channel != targetChannel() || m_phase != Phase::Opening)
        return;
    m_phase = Phase::Relaying;
    stopHandshakeLimit();
    const BraskProxyHandshake::Opened opened = m_handshake.channelOpened();
    writeToClient(opened.toClient);
    // Bytes the handshake held for the channel go first; their write completion resumes reading.
    if (!opened.toChannel.isEmpty())
        writeChunkToChannel(opened.toChannel.constData(), std::size_t(opened.toChannel.size()));
    else
        startClientReads();
}

void BraskDynamicBridgeConnection::channelDidClose(
    const std::shared_ptr<BraskChannel> &channel, const std::optional<TvError> &error)
{
    // A close while still Opening means the open failed.
    if (channel == targetChannel() && m_phase == Phase::Opening) {
        stopHandshakeLimit();
        writeToClient(m_handshake.channelRefused(failureOf(*channel)));
        // The refusal is the whole answer: it must reach the client before the close.
        BraskBridgeConnection::channelDidClose(channel, std::nullopt);
        return;
    }
    BraskBridgeConnection::channelDidClose(channel, error);
}

void BraskDynamicBridgeConnection::clientDidReachEOF()
{
    if (m_phase == Phase::Relaying) {
        BraskBridgeConnection::clientDidReachEOF();
        return;
    }
    // Gone before its request was answered.
    clientEnded(std::nullopt);
}

void BraskDynamicBridgeConnection::handshakeTimedOut()
{
    stopHandshakeLimit();
    // A deadline that fires after the bridge ended does nothing.
    if (ended())
        return;
    if (m_phase == Phase::Handshake)
        closeClientAfterWrites();
    else if (m_phase == Phase::Opening)
        refuse(BraskProxyHandshake::ChannelFailureHostUnreachable);
}

void BraskDynamicBridgeConnection::willRelease()
{
    // Dropping the deadline on release cancels its wait.
    stopHandshakeLimit();
}
