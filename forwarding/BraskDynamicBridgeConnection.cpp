#include "forwarding/BraskDynamicBridgeConnection.h"

#include "platform/brask/BraskSession.h"

namespace {

// The server gives its reason as text ("Connection refused", "No route to host", "name resolution
// failed"...): a refusal by the target is told apart from a target that could not be reached.
BraskProxyHandshake::ChannelFailure failureOf(const std::optional<TvError> &error)
{
    if (error && error->description.contains(QLatin1String("refused"), Qt::CaseInsensitive))
        return BraskProxyHandshake::ChannelFailureConnectionRefused;
    return BraskProxyHandshake::ChannelFailureHostUnreachable;
}

} // namespace

void BraskDynamicBridgeConnection::bridgeClientSocket(tcp::socket socket, std::weak_ptr<BraskSession> session)
{
    runOnEngine(
        [this, socket = std::make_shared<tcp::socket>(std::move(socket)), session = std::move(session)]() mutable {
            m_session = std::move(session);
            setClientSocket(std::move(*socket), true);
            if (ioContext()) {
                m_timer = std::make_unique<asio::steady_timer>(*ioContext());
                m_timer->expires_after(BraskProxyHandshake::kHandshakeTimeout);
                m_timer->async_wait([weak = weak_from_this()](const asio::error_code &error) {
                    const auto base = weak.lock();
                    if (base && !error)
                        static_cast<BraskDynamicBridgeConnection *>(base.get())->handshakeTimedOut();
                });
            }
            startClientReads();
        });
}

QString BraskDynamicBridgeConnection::description() const
{
    return QStringLiteral("<BraskDynamicBridgeConnection:0x%1 host:%2 port:%3>")
        .arg(quintptr(this), 0, 16)
        .arg(targetHost())
        .arg(targetPort());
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
    if (!action.reply.isEmpty())
        writeToClient(action.reply);
    switch (action.kind) {
    case BraskProxyHandshake::Action::NeedMore:
        startClientReads();
        break;
    case BraskProxyHandshake::Action::Close:
        if (m_timer)
            m_timer->cancel();
        closeClientAfterWrites();
        break;
    case BraskProxyHandshake::Action::OpenChannel:
        openChannel(action);
        break;
    }
}

void BraskDynamicBridgeConnection::openChannel(const BraskProxyHandshake::Action &action)
{
    m_phase = Phase::Opening;
    // Only a delegate that answers the question can choose another way; this system always tunnels.
    int answered = 0;
    if (const auto delegate = this->delegate(answered);
        delegate && (answered & BraskBridgeConnectionDelegate::OperationBridgeModeOfHost))
        m_bridgeMode = delegate->bridgeModeOfHost(shared_from_this(), action.host);
    const auto session = m_session.lock();
    if (m_bridgeMode != BraskBridgeModeTunnel || !session) {
        refuse(BraskProxyHandshake::ChannelFailureConnectionRefused);
        return;
    }
    setTargetChannel(BraskChannel::directChannelFromSession(
        session, action.host, action.port, std::weak_ptr<BraskChannelDelegate>(weak_from_this())));
}

void BraskDynamicBridgeConnection::refuse(BraskProxyHandshake::ChannelFailure failure)
{
    if (m_timer)
        m_timer->cancel();
    writeToClient(m_handshake.channelRefused(failure));
    closeChannel();
    closeClientAfterWrites();
}

void BraskDynamicBridgeConnection::channelDidOpen(const std::shared_ptr<BraskChannel> &channel)
{
    if (channel != targetChannel() || m_phase != Phase::Opening)
        return;
    m_phase = Phase::Relaying;
    if (m_timer)
        m_timer->cancel();
    const BraskProxyHandshake::Opened opened = m_handshake.channelOpened();
    writeToClient(opened.toClient);
    if (!opened.toChannel.isEmpty())
        writeChunkToChannel(opened.toChannel.constData(), std::size_t(opened.toChannel.size()));
    else
        startClientReads();
}

void BraskDynamicBridgeConnection::channelDidClose(
    const std::shared_ptr<BraskChannel> &channel, const std::optional<TvError> &error)
{
    if (channel == targetChannel() && m_phase == Phase::Opening) {
        if (m_timer)
            m_timer->cancel();
        writeToClient(m_handshake.channelRefused(failureOf(error)));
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
    if (ended())
        return;
    if (m_phase == Phase::Handshake)
        closeClientAfterWrites();
    else if (m_phase == Phase::Opening)
        refuse(BraskProxyHandshake::ChannelFailureHostUnreachable);
}

void BraskDynamicBridgeConnection::willRelease()
{
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
    }
}
