#pragma once

#include "forwarding/BraskBridgeConnection.h"
#include "forwarding/BraskProxyHandshake.h"

#include <chrono>
#include <functional>

class BraskSession;

// A connection accepted by a dynamic forwarding: it first speaks the client's proxy protocol (SOCKS5,
// HTTP CONNECT or a plain HTTP proxy request, told apart by BraskProxyHandshake), opens a direct
// channel to the place the client named (the server resolves names, never this machine), answers
// success only once the channel is open (or the protocol's refusal when it is not), and then relays
// as every bridge does. A handshake that has not reached an open channel within
// BraskProxyHandshake::kHandshakeTimeout is ended (with the refusal when the channel was being opened).
class BraskDynamicBridgeConnection : public BraskBridgeConnection
{
public:
    using BraskBridgeConnection::BraskBridgeConnection;

    // Times the handshake limit: runs `expired` once on the engine thread when `limit` has passed, unless
    // the handle it answers was let go before. steadyDeadline (an Asio timer) unless a test sets another.
    using HandshakeDeadline = std::function<std::shared_ptr<void>(
        asio::io_context &io, std::chrono::steady_clock::duration limit, std::function<void()> expired)>;
    static std::shared_ptr<void> steadyDeadline(
        asio::io_context &io, std::chrono::steady_clock::duration limit, std::function<void()> expired);

    // Takes the accepted socket and the session (held weakly) and starts reading the handshake, whose
    // limit `deadline` times (steadyDeadline when none).
    void bridgeClientSocket(
        tcp::socket socket, std::weak_ptr<BraskSession> session, HandshakeDeadline deadline = nullptr);

    // Engine thread: what the handshake learned (empty / 0 before).
    QString targetHost() const { return m_handshake.targetHost(); }
    quint16 targetPort() const { return m_handshake.targetPort(); }
    BraskProxyType proxyType() const { return m_handshake.proxyType(); }
    int bridgeMode() const { return m_bridgeMode; }
    // "<BraskDynamicBridgeConnection:ADDRESS host:HOST port:PORT>"
    QString description() const;

    void channelDidOpen(const std::shared_ptr<BraskChannel> &channel) override;
    void channelDidClose(const std::shared_ptr<BraskChannel> &channel, const std::optional<TvError> &error) override;

protected:
    void clientDidRead(const char *data, std::size_t size) override;
    void clientDidReachEOF() override;
    void willRelease() override;

private:
    enum class Phase { Handshake, Opening, Relaying };

    void openChannel(const BraskProxyHandshake::Action &action);
    void refuse(BraskProxyHandshake::ChannelFailure failure);
    void handshakeTimedOut();

    Phase m_phase = Phase::Handshake;
    BraskProxyHandshake m_handshake;
    int m_bridgeMode = BraskBridgeModeTunnel;
    void stopHandshakeLimit() { m_deadline.reset(); }

    std::weak_ptr<BraskSession> m_session;
    std::shared_ptr<void> m_deadline; // the handshake limit, while it runs
};
