#include "forwarding/BraskBridgeConnection.h"

#include "platform/brask/BraskEngine.h"

#include <asio/connect.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <vector>

TvError BraskSocketError(const asio::error_code &error, const QString &what)
{
    const QString message = QString::fromStdString(error.message());
    return TvError::make(
        BraskSocketErrorDomain, error.value(), what.isEmpty() ? message : what + QStringLiteral(": ") + message);
}

namespace {

template <typename T> void storeMax(std::atomic<T> &maximum, T value)
{
    T seen = maximum.load();
    while (value > seen && !maximum.compare_exchange_weak(seen, value)) { }
}

// The most queued chunks handed to the socket in one write.
constexpr std::size_t kGatheredWrites = 16;

} // namespace

BraskBridgeConnection::BraskBridgeConnection(
    const std::shared_ptr<BraskEngine> &engine, std::weak_ptr<BraskBridgeConnectionDelegate> delegate)
    : m_engine(engine), m_io(engine ? &engine->ioContext() : nullptr)
{
    setDelegate(std::move(delegate));
}

BraskBridgeConnection::~BraskBridgeConnection()
{
    // Bridges end on the engine thread (their owner drops them there, or after the session closed and
    // every socket was let go). Should a socket still be open here on another thread, its loop closes it.
    if (m_channel) {
        m_channel->setDelegate({});
        m_channel->close();
    }
    if (m_clientSocket && !onEngineThread())
        if (const auto engine = m_engine.lock())
            engine->post([socket = std::shared_ptr<tcp::socket>(std::move(m_clientSocket))] {
                asio::error_code ignored;
                socket->close(ignored);
            });
}

bool BraskBridgeConnection::onEngineThread() const
{
    const auto engine = m_engine.lock();
    return engine && engine->isEngineThread();
}

asio::io_context *BraskBridgeConnection::ioContext() const
{
    return m_io;
}

void BraskBridgeConnection::runOnEngine(std::function<void()> task)
{
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    if (engine->isEngineThread()) {
        task();
        return;
    }
    engine->post([self = shared_from_this(), task = std::move(task)] { task(); });
}

void BraskBridgeConnection::setDelegate(std::weak_ptr<BraskBridgeConnectionDelegate> delegate)
{
    const auto strong = delegate.lock();
    std::lock_guard lock(m_delegateMutex);
    m_delegate = std::move(delegate);
    m_delegateFlags = strong ? strong->answeredBridgeOperations() : 0;
}

std::shared_ptr<BraskBridgeConnectionDelegate> BraskBridgeConnection::delegate() const
{
    std::lock_guard lock(m_delegateMutex);
    return m_delegate.lock();
}

std::shared_ptr<BraskBridgeConnectionDelegate> BraskBridgeConnection::delegate(int &answered) const
{
    std::lock_guard lock(m_delegateMutex);
    answered = m_delegateFlags;
    return m_delegate.lock();
}

void BraskBridgeConnection::disconnect(bool abortive)
{
    setDelegate({});
    runOnEngine([this, abortive] {
        // A stream cut before its end (the session was lost) ends with a reset: an orderly close would
        // pass a cut download off as complete.
        if (abortive && m_clientSocket && !m_channelEOF) {
            asio::error_code ignored;
            m_clientSocket->set_option(asio::socket_base::linger(true, 0), ignored);
        }
        m_ended = true;
        m_endedFlag = true;
        closeChannel();
        releaseSockets();
    });
}

void BraskBridgeConnection::setClientSocket(tcp::socket socket, bool connected)
{
    m_clientSocket = std::make_shared<tcp::socket>(std::move(socket));
    m_clientConnected = connected;
    if (connected)
        makeClientNonBlocking();
}

// The bridge's own reads and writes of the socket take only what it has at once (the loop's asynchronous
// operations do the waiting), so they must never block the engine thread.
void BraskBridgeConnection::makeClientNonBlocking()
{
    asio::error_code ignored;
    m_clientSocket->non_blocking(true, ignored);
}

void BraskBridgeConnection::setTargetChannel(std::shared_ptr<BraskChannel> channel)
{
    m_channel = std::move(channel);
    m_channelClosed = !m_channel;
    if (m_channel)
        m_channel->setDelegate(weak_from_this());
}

void BraskBridgeConnection::clientDidConnect()
{
    m_clientConnected = true;
    makeClientNonBlocking();
    startClientReads();
    pumpClientWrites();
}

void BraskBridgeConnection::releaseSockets()
{
    willRelease();
    if (m_clientSocket) {
        asio::error_code ignored;
        m_clientSocket->close(ignored);
        m_clientSocket.reset();
    }
}

// ---- socket -> channel -----------------------------------------------------------------------------

void BraskBridgeConnection::startClientReads()
{
    if (m_ended || m_readingClient || m_channelWritePending || m_clientEOF || m_closeAfterWrites || !m_clientSocket
        || !m_clientConnected)
        return;
    // A client that streams has usually sent more already: take it at once rather than through another
    // round of the loop's readiness wait.
    asio::error_code readError;
    const std::size_t wanted = nextReadSize();
    const std::size_t size = m_clientSocket->read_some(asio::buffer(m_clientReadBuffer.get(), wanted), readError);
    if (!readError) {
        m_lastReadFilled = size == wanted;
        clientDidRead(m_clientReadBuffer.get(), size);
        return;
    }
    if (readError == asio::error::eof) {
        clientDidReachEOF();
        return;
    }
    if (readError != asio::error::would_block && readError != asio::error::try_again) {
        clientEnded(BraskSocketError(readError));
        return;
    }
    m_readingClient = true;
    m_clientSocket->async_read_some(asio::buffer(m_clientReadBuffer.get(), wanted),
        [weak = weak_from_this(), socket = m_clientSocket, wanted](const asio::error_code &error, std::size_t size) {
            const auto self = weak.lock();
            if (!self)
                return;
            self->m_readingClient = false;
            if (self->m_ended || error == asio::error::operation_aborted)
                return;
            if (!error) {
                self->m_lastReadFilled = size == wanted;
                self->clientDidRead(self->m_clientReadBuffer.get(), size);
            } else if (error == asio::error::eof) {
                self->clientDidReachEOF();
            } else {
                self->clientEnded(BraskSocketError(error));
            }
        });
}

std::size_t BraskBridgeConnection::nextReadSize()
{
    // A client that sent less than it was offered gets the small read: most connections never stream,
    // and their buffer stays small.
    if (!m_lastReadFilled || !m_channel || m_channelClosed)
        return kReadBufferSize;
    // As much as the server's window takes now, so the chunk goes out whole in one channel write; a
    // closed window still gets the small read, which waits in the channel for the window to open.
    const auto writable = std::size_t(std::max<qsizetype>(m_channel->writableBytes(), 0));
    const std::size_t wanted = std::clamp(writable, kReadBufferSize, kMaxReadSize);
    if (wanted > m_clientReadCapacity) {
        // No chunk is in flight here (reads start only once the channel took the last one whole), so
        // nothing points into the old buffer.
        m_clientReadBuffer = std::make_unique_for_overwrite<char[]>(kMaxReadSize);
        m_clientReadCapacity = kMaxReadSize;
    }
    return wanted;
}

void BraskBridgeConnection::clientDidRead(const char *data, std::size_t size)
{
    writeChunkToChannel(data, size);
}

void BraskBridgeConnection::writeChunkToChannel(const char *data, std::size_t size)
{
    if (!m_channel || m_channelClosed)
        return; // the channel is gone; its close ends the bridge
    m_channelWritePending = true;
    storeMax(m_maxChannelWritesInFlight, ++m_channelWritesInFlight);
    storeMax(m_largestChannelWrite, qint64(size));
    m_bytesToChannel += size;
    // The chunk stays in the bridge's buffer until the channel took it all; no copy is made for that.
    m_channel->writeData(QByteArray::fromRawData(data, qsizetype(size)));
}

void BraskBridgeConnection::channelDidWriteData(const std::shared_ptr<BraskChannel> &channel)
{
    if (channel != m_channel)
        return;
    --m_channelWritesInFlight;
    m_channelWritePending = false;
    startClientReads();
}

void BraskBridgeConnection::clientDidReachEOF()
{
    m_clientEOF = true;
    if (m_channel && !m_channelClosed)
        m_channel->sendEOF();
}

// ---- channel -> socket -----------------------------------------------------------------------------

void BraskBridgeConnection::didReadStdoutData(const std::shared_ptr<BraskChannel> &channel, const QByteArray &data)
{
    if (channel != m_channel || m_ended)
        return;
    writeToClient(data);
}

void BraskBridgeConnection::writeToClient(const QByteArray &bytes)
{
    if (m_ended || m_clientWriteShut || bytes.isEmpty())
        return;
    std::size_t sent = 0;
    if (m_clientWrites.empty() && !m_clientWriting && m_clientSocket && m_clientConnected) {
        // Nothing waits before these bytes: the socket takes what it has room for at once, with no copy
        // and no round of the loop. Only what it leaves is queued; an error is left to the queued write,
        // which reports it from its own handler.
        asio::error_code error;
        sent = m_clientSocket->send(asio::buffer(bytes.constData(), std::size_t(bytes.size())), 0, error);
        if (error)
            sent = 0;
        m_bytesToClient += sent;
        if (sent == std::size_t(bytes.size()))
            return;
    }
    const qint64 size = bytes.size() - qint64(sent);
    // A copy of our own: the caller's bytes may be a view of a buffer that is reused after this call.
    m_clientWrites.emplace_back(bytes.constData() + sent, size);
    storeMax(m_maxPendingClientBytes, m_pendingClientBytes += size);
    updateReadingPause();
    pumpClientWrites();
}

void BraskBridgeConnection::updateReadingPause()
{
    if (!m_channel || m_channelClosed)
        return;
    const qint64 pending = m_pendingClientBytes.load();
    // Paused before one more delivery could pass the cap.
    if (!m_channelPaused && pending > kClientWriteCap - BraskChannel::kMaxDelivery) {
        m_channelPaused = true;
        m_channel->setReadingPaused(true);
    } else if (m_channelPaused && pending <= kClientWriteCap / 2) {
        m_channelPaused = false;
        m_channel->setReadingPaused(false);
    }
}

void BraskBridgeConnection::pumpClientWrites()
{
    if (m_ended || m_clientWriting || !m_clientSocket || !m_clientConnected)
        return;
    if (m_clientWrites.empty()) {
        if (m_closeAfterWrites) {
            finishClose();
        } else if (m_channelEOF && !m_clientWriteShut) {
            m_clientWriteShut = true;
            asio::error_code ignored;
            m_clientSocket->shutdown(tcp::socket::shutdown_send, ignored);
        }
        return;
    }
    std::vector<asio::const_buffer> buffers;
    const std::size_t count = std::min(m_clientWrites.size(), kGatheredWrites);
    buffers.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        buffers.emplace_back(m_clientWrites[i].constData(), std::size_t(m_clientWrites[i].size()));
    m_clientWriting = true;
    asio::async_write(*m_clientSocket, buffers,
        [weak = weak_from_this(), socket = m_clientSocket, count](const asio::error_code &error, std::size_t written) {
            if (const auto self = weak.lock())
                self->clientWritesDone(error, written, count);
        });
}

void BraskBridgeConnection::clientWritesDone(const asio::error_code &error, std::size_t written, std::size_t buffers)
{
    m_clientWriting = false;
    if (m_ended || error == asio::error::operation_aborted)
        return;
    if (error) {
        // The peer is gone (reset, or closed while we were still writing).
        clientEnded(BraskSocketError(error));
        return;
    }
    for (std::size_t i = 0; i < buffers && !m_clientWrites.empty(); ++i)
        m_clientWrites.pop_front();
    m_pendingClientBytes -= qint64(written);
    m_bytesToClient += written;
    updateReadingPause();
    pumpClientWrites();
}

void BraskBridgeConnection::channelDidReceiveEOF(const std::shared_ptr<BraskChannel> &channel)
{
    if (channel != m_channel)
        return;
    m_channelEOF = true;
    pumpClientWrites();
}

void BraskBridgeConnection::channelDidClose(
    const std::shared_ptr<BraskChannel> &channel, const std::optional<TvError> &error)
{
    if (channel != m_channel)
        return;
    m_channelClosed = true;
    m_channel.reset();
    if (error && error->code != BraskChannelErrorOpenFailed) {
        // The stream was cut (the session ended or broke): an orderly close would tell the peer it
        // got everything, so it gets a reset instead.
        abortClient();
        return;
    }
    // Whatever the channel brought still reaches the socket; its own error goes no further.
    closeClientAfterWrites();
}

void BraskBridgeConnection::abortClient()
{
    if (m_ended)
        return;
    if (m_clientSocket) {
        asio::error_code ignored;
        m_clientSocket->set_option(asio::socket_base::linger(true, 0), ignored);
    }
    clientEnded(std::nullopt);
}

// ---- ending ----------------------------------------------------------------------------------------

void BraskBridgeConnection::closeClientAfterWrites(std::optional<TvError> error)
{
    if (m_ended || m_closeAfterWrites)
        return;
    m_closeAfterWrites = true;
    m_closeError = std::move(error);
    if (!m_clientSocket) {
        clientEnded(m_closeError);
        return;
    }
    pumpClientWrites();
}

void BraskBridgeConnection::finishClose()
{
    // Bytes the peer sent that nobody will read would turn the close into a reset, which can make its
    // system drop what we wrote last: they are read away first.
    if (m_clientSocket) {
        asio::error_code ignored;
        m_clientSocket->shutdown(tcp::socket::shutdown_send, ignored);
        for (int round = 0; round < 64; ++round) {
            asio::error_code error;
            m_clientSocket->read_some(asio::buffer(m_clientReadBuffer.get(), kReadBufferSize), error);
            if (error)
                break;
        }
    }
    const auto error = m_closeError;
    clientEnded(error);
}

void BraskBridgeConnection::clientEnded(std::optional<TvError> error)
{
    if (m_ended)
        return;
    closeChannel();
    releaseSockets();
    reportBreak(std::move(error));
}

void BraskBridgeConnection::closeChannel()
{
    m_channelClosed = true;
    if (auto channel = std::exchange(m_channel, nullptr)) {
        channel->setDelegate({});
        channel->close();
    }
}

void BraskBridgeConnection::reportBreak(std::optional<TvError> error)
{
    if (m_ended)
        return;
    m_ended = true;
    m_endedFlag = true;
    int flags = 0;
    const auto delegate = this->delegate(flags);
    if (delegate && (flags & BraskBridgeConnectionDelegate::OperationDidBreakWithError))
        delegate->didBreakWithError(shared_from_this(), error);
}

// ---- local -----------------------------------------------------------------------------------------

void BraskLocalBridgeConnection::bridgeClientSocket(tcp::socket socket, std::shared_ptr<BraskChannel> channel)
{
    runOnEngine([this, socket = std::make_shared<tcp::socket>(std::move(socket)), channel]() mutable {
        setClientSocket(std::move(*socket), true);
        setTargetChannel(std::move(channel));
        if (channelClosed())
            closeClientAfterWrites();
        else if (targetChannel()->isOpen())
            startClientReads();
    });
}

void BraskLocalBridgeConnection::channelDidOpen(const std::shared_ptr<BraskChannel> &channel)
{
    if (channel == targetChannel())
        startClientReads();
}

// ---- remote ----------------------------------------------------------------------------------------

void BraskRemoteBridgeConnection::bridgeForwardChannel(
    std::shared_ptr<BraskChannel> channel, const QString &host, int port)
{
    runOnEngine([this, channel = std::move(channel), host, port]() mutable {
        setTargetChannel(std::move(channel));
        if (host.isEmpty() || port < 1 || port > 65535 || !ioContext()) {
            const QString what = host.isEmpty() ? QStringLiteral("The forwarding has no destination host")
                                                : QStringLiteral("The destination port %1 is not usable").arg(port);
            closeChannel();
            reportBreak(TvError::make(BraskSocketErrorDomain, EINVAL, what));
            return;
        }
        setClientSocket(tcp::socket(*ioContext()), false);
        m_resolver = std::make_unique<tcp::resolver>(*ioContext());
        m_resolver->async_resolve(host.toStdString(), std::to_string(port),
            [weak = std::weak_ptr<BraskBridgeConnection>(weak_from_this()), host](
                const asio::error_code &error, tcp::resolver::results_type results) {
                const auto base = weak.lock();
                auto *self = static_cast<BraskRemoteBridgeConnection *>(base.get());
                if (!self || self->ended() || error == asio::error::operation_aborted)
                    return;
                if (error) {
                    self->clientEnded(BraskSocketError(error, QStringLiteral("Could not resolve %1").arg(host)));
                    return;
                }
                asio::async_connect(*self->clientSocket(), results,
                    [weak, host, socket = self->sharedClientSocket()](
                        const asio::error_code &error, const tcp::endpoint &) {
                        const auto base = weak.lock();
                        auto *self = static_cast<BraskRemoteBridgeConnection *>(base.get());
                        if (!self || self->ended() || error == asio::error::operation_aborted)
                            return;
                        if (error) {
                            self->clientEnded(
                                BraskSocketError(error, QStringLiteral("Could not connect to %1").arg(host)));
                            return;
                        }
                        asio::error_code ignored;
                        self->clientSocket()->set_option(tcp::no_delay(true), ignored);
                        self->clientDidConnect();
                    });
            });
    });
}

void BraskRemoteBridgeConnection::willRelease()
{
    if (m_resolver) {
        m_resolver->cancel();
        m_resolver.reset();
    }
}
