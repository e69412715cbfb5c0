#pragma once

#include "forwarding/BraskBridgeConnectionDelegate.h"
#include "platform/brask/BraskChannel.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <mutex>

class BraskEngine;

// Errors of the sockets of forwardings and bridges: the code is the system's error number.
inline const QString BraskSocketErrorDomain = QStringLiteral("Brask.Socket");
TvError BraskSocketError(const asio::error_code &error, const QString &what = {});

// One TCP connection joined to one SSH channel, relaying both ways until either side ends; then the
// other side is closed and the delegate (the forwarding) hears that the bridge broke.
//
// Everything runs on the session's engine thread, whose loop also serves the socket: a chunk read from
// the socket goes into the channel in the same handler. Relay discipline:
// - socket -> channel: one read into the bridge's one buffer, handed to the channel; the next read starts
//   once the channel took the whole chunk (channelDidWriteData). A read takes kReadBufferSize bytes, or,
//   once a read filled its buffer (a client that streams), as much as the server's window takes, up to
//   kMaxReadSize: each chunk then leaves in one channel write instead of many rounds of the loop;
// - channel -> socket: written as it arrives, but while more than kClientWriteCap bytes wait to be
//   written to the socket the channel's reading is paused, so the server is held back by its window;
// - half-close: the socket's EOF becomes the channel's EOF (the channel is still read); the channel's
//   EOF shuts the socket's sending side once the bytes before it are written;
// - the channel closing: the socket is closed once its pending writes are done, then the break is
//   reported; the socket ending (error, or closed while we still write): the channel is closed and the
//   break reported.
// Calls from other threads are posted to the engine thread.
class BraskBridgeConnection : public BraskChannelDelegate, public std::enable_shared_from_this<BraskBridgeConnection>
{
public:
    using tcp = asio::ip::tcp;

    static constexpr std::size_t kReadBufferSize = 16384;
    // The largest read of a streaming client: one chunk in flight towards the channel.
    static constexpr std::size_t kMaxReadSize = 256 * 1024;
    // Bytes from the channel allowed to wait for the socket before the channel is held back.
    static constexpr qint64 kClientWriteCap = 1024 * 1024;

    // initWithDelegate: the bridge works on the engine's loop.
    BraskBridgeConnection(
        const std::shared_ptr<BraskEngine> &engine, std::weak_ptr<BraskBridgeConnectionDelegate> delegate);
    ~BraskBridgeConnection() override;
    BraskBridgeConnection(const BraskBridgeConnection &) = delete;
    BraskBridgeConnection &operator=(const BraskBridgeConnection &) = delete;

    // Stores the delegate (weakly) and asks it once which operations it answers; none detaches.
    void setDelegate(std::weak_ptr<BraskBridgeConnectionDelegate> delegate);
    std::shared_ptr<BraskBridgeConnectionDelegate> delegate() const;
    // The delegate with the operations it said it answers when it was set.
    std::shared_ptr<BraskBridgeConnectionDelegate> delegate(int &answered) const;

    // Teardown without any notice: the channel (detached) is closed and the socket closed at once;
    // `abortive` (the session was lost) resets it unless the stream from the server had ended.
    void disconnect(bool abortive = false);

    // Engine thread.
    std::shared_ptr<BraskChannel> targetChannel() const { return m_channel; }
    bool hasClientSocket() const { return m_clientSocket != nullptr; }

    // Counters, readable from any thread.
    qint64 pendingClientWriteBytes() const { return m_pendingClientBytes.load(); }
    qint64 maxPendingClientWriteBytes() const { return m_maxPendingClientBytes.load(); }
    qint64 largestChannelWrite() const { return m_largestChannelWrite.load(); }
    int maxChannelWritesInFlight() const { return m_maxChannelWritesInFlight.load(); }
    quint64 bytesToChannel() const { return m_bytesToChannel.load(); }
    quint64 bytesToClient() const { return m_bytesToClient.load(); }
    bool hasEnded() const { return m_endedFlag.load(); }

    // BraskChannelDelegate
    void didReadStdoutData(const std::shared_ptr<BraskChannel> &channel, const QByteArray &data) override;
    void channelDidWriteData(const std::shared_ptr<BraskChannel> &channel) override;
    void channelDidReceiveEOF(const std::shared_ptr<BraskChannel> &channel) override;
    void channelDidClose(const std::shared_ptr<BraskChannel> &channel, const std::optional<TvError> &error) override;

protected:
    void runOnEngine(std::function<void()> task);
    bool onEngineThread() const;
    asio::io_context *ioContext() const;

    // Takes the socket; the bridge relays through it once startClientReads / the writes begin.
    void setClientSocket(tcp::socket socket, bool connected);
    void makeClientNonBlocking();
    tcp::socket *clientSocket() { return m_clientSocket.get(); }
    std::shared_ptr<tcp::socket> sharedClientSocket() const { return m_clientSocket; }
    void setTargetChannel(std::shared_ptr<BraskChannel> channel);
    void clientDidConnect();

    // socket -> channel relay: asks for the next read unless one is running or the channel still holds
    // the previous chunk.
    void startClientReads();
    // How much the next read of the socket asks for; grows the buffer when that is more than it holds.
    std::size_t nextReadSize();
    // What a completed read brought; the base class hands it to the channel.
    virtual void clientDidRead(const char *data, std::size_t size);
    // The socket's EOF; the base class sends the channel's EOF.
    virtual void clientDidReachEOF();
    void writeChunkToChannel(const char *data, std::size_t size);

    // channel -> socket: bytes for the socket, after those queued before; what the socket does not take
    // at once is copied and queued (counted against the cap).
    void writeToClient(const QByteArray &bytes);
    // Close the socket once its queued writes are done, then report the break.
    // Ends the client connection with a reset, dropping pending writes.
    void abortClient();
    void closeClientAfterWrites(std::optional<TvError> error = std::nullopt);
    // The socket ended: close the channel, close the socket, report the break.
    void clientEnded(std::optional<TvError> error);
    // Detaches and closes the channel.
    void closeChannel();
    void reportBreak(std::optional<TvError> error);
    bool ended() const { return m_ended; }
    bool channelClosed() const { return m_channelClosed; }
    void releaseSockets();
    virtual void willRelease() { }

    std::weak_ptr<BraskEngine> m_engine;
    // The one buffer of the socket -> channel direction; its pages are only touched as reads fill them,
    // so an idle bridge costs little. It grows to kMaxReadSize for a client that streams.
    std::unique_ptr<char[]> m_clientReadBuffer = std::make_unique_for_overwrite<char[]>(kReadBufferSize);
    std::size_t m_clientReadCapacity = kReadBufferSize;
    // The last read of the socket filled what it asked for: the client has more to send.
    bool m_lastReadFilled = false;

private:
    void pumpClientWrites();
    void clientWritesDone(const asio::error_code &error, std::size_t written, std::size_t buffers);
    void finishClose();
    void updateReadingPause();

    mutable std::mutex m_delegateMutex;
    std::weak_ptr<BraskBridgeConnectionDelegate> m_delegate;
    int m_delegateFlags = 0;

    asio::io_context *m_io = nullptr;
    // Shared with the socket's pending operations: a composed write or connect may still go on with the
    // socket after the bridge let it go (it then fails at once on the closed socket).
    std::shared_ptr<tcp::socket> m_clientSocket;
    std::shared_ptr<BraskChannel> m_channel;

    bool m_clientConnected = false;
    bool m_readingClient = false;
    bool m_channelWritePending = false;
    bool m_clientEOF = false;
    bool m_channelEOF = false;
    bool m_channelClosed = false;
    bool m_clientWriteShut = false;
    bool m_closeAfterWrites = false;
    bool m_clientWriting = false;
    bool m_channelPaused = false;
    bool m_ended = false;
    std::optional<TvError> m_closeError;
    std::deque<QByteArray> m_clientWrites;
    int m_channelWritesInFlight = 0;

    std::atomic<qint64> m_pendingClientBytes{0};
    std::atomic<qint64> m_maxPendingClientBytes{0};
    std::atomic<qint64> m_largestChannelWrite{0};
    std::atomic<int> m_maxChannelWritesInFlight{0};
    std::atomic<quint64> m_bytesToChannel{0};
    std::atomic<quint64> m_bytesToClient{0};
    std::atomic<bool> m_endedFlag{false};
};

// A connection accepted by a local forwarding, joined to a new direct channel to the rule's target.
class BraskLocalBridgeConnection : public BraskBridgeConnection
{
public:
    using BraskBridgeConnection::BraskBridgeConnection;

    // Takes the accepted socket and the channel (whose delegate is already this bridge); reading the
    // socket starts when the channel opens.
    void bridgeClientSocket(tcp::socket socket, std::shared_ptr<BraskChannel> channel);

    void channelDidOpen(const std::shared_ptr<BraskChannel> &channel) override;
};

// A channel the server forwarded, joined to a new connection to the rule's target on this machine.
class BraskRemoteBridgeConnection : public BraskBridgeConnection
{
public:
    using BraskBridgeConnection::BraskBridgeConnection;

    // Keeps the (open) channel, becomes its delegate, then resolves and connects to host:port. An
    // unusable target (empty host, port outside 1-65535) closes the channel and reports the break at
    // once; a failed connect does so later. The channel's bytes wait for the connection.
    void bridgeForwardChannel(std::shared_ptr<BraskChannel> channel, const QString &host, int port);

protected:
    void willRelease() override;

private:
    std::unique_ptr<tcp::resolver> m_resolver;
};
