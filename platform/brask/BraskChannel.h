#pragma once

#include "platform/tvkit/TvError.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

class BraskChannel;
class BraskChannelHub;
class BraskEngine;
class BraskSession;

// Channel errors share the engine's domain ("Brask.Core"); the session itself is not affected by them.
enum BraskChannelErrorCode : int {
    BraskChannelErrorOpenFailed = 1010, // the server would not open the channel; the description is its reason
    BraskChannelErrorRemoteForwardRefused = 1011, // the server would not listen for a remote forwarding
    BraskChannelErrorSessionEnded = 1012, // the session ended (or never started) before the channel could work
    BraskChannelErrorBroken = 1013, // a read or write on an open channel failed
};

// What a channel reports, always on its session's engine thread and never from inside a call the
// delegate made on the channel. Every operation is optional.
class BraskChannelDelegate
{
public:
    virtual ~BraskChannelDelegate() = default;

    // A direct channel is open: writes go out from now on (those made before were kept). Nothing the
    // server sent comes before it.
    virtual void channelDidOpen(const std::shared_ptr<BraskChannel> &channel) { }
    // Bytes the server sent, at most BraskChannel::kMaxDelivery at a time. `data` is a view of the
    // engine's buffer, valid only during the call: a delegate copies what it keeps. While reading is
    // paused nothing comes: the bytes wait in the engine and the channel's window holds the server back.
    virtual void didReadStdoutData(const std::shared_ptr<BraskChannel> &channel, const QByteArray &data) { }
    // One writeData call's bytes were all taken into the channel (within the server's window).
    virtual void channelDidWriteData(const std::shared_ptr<BraskChannel> &channel) { }
    // The server will send nothing more (half-close); every byte it sent was delivered before.
    virtual void channelDidReceiveEOF(const std::shared_ptr<BraskChannel> &channel) { }
    // The channel ended: closed by either side (no error; every byte the server sent was delivered
    // before), refused when opening (the server's reason), broken (also when bytes the server sent could
    // no longer be read), or its session ended. The last notice.
    virtual void channelDidClose(const std::shared_ptr<BraskChannel> &channel, const std::optional<TvError> &error) { }
};

// One SSH channel of a session: a direct-tcpip channel the client opens, or a forwarded-tcpip channel
// the server opened for a remote forwarding. Channels live on their session's engine thread: the
// engine keeps a channel alive until it is closed, and the calls below may come from any thread
// (from another one they are posted to the engine thread, in order).
//
//     auto channel = BraskChannel::directChannelFromSession(session, "db", 5432, bridge);  // opens later
//       -> channelDidOpen, then didReadStdoutData ..., channelDidReceiveEOF, channelDidClose
//     channel->writeData(bytes);     // -> channelDidWriteData once the bytes are in the channel
//     channel->sendEOF();            // after the writes before it
//     channel->close();              // -> channelDidClose (no error)
//
// Bytes from the server are handed over as they come unless reading is paused; a paused channel
// leaves them in the engine, whose window then stops the server (at most about 2 MiB wait there).
class BraskChannel : public std::enable_shared_from_this<BraskChannel>
{
public:
    // The most bytes one didReadStdoutData notice carries.
    static constexpr qsizetype kMaxDelivery = 32 * 1024;

    using RemoteForwardCompletion
        = std::function<void(bool success, quint16 boundPort, const std::optional<TvError> &error)>;

    // Why the server would not open a direct channel, as it answered that channel's request: the reason
    // code of its open failure (SSH_OPEN_CONNECT_FAILED and the like; 0 when it gave none we could read)
    // and its text ("Connection refused", "Name or service not known"...).
    struct OpenRefusal
    {
        quint32 reasonCode = 0;
        QString reason;
    };

    // A direct-tcpip channel to host:port, resolved and connected by the server. Returns at once; the
    // outcome comes through the delegate (channelDidOpen, or channelDidClose with the server's reason).
    // Without a connected session the channel reports channelDidClose with BraskChannelErrorSessionEnded.
    static std::shared_ptr<BraskChannel> directChannelFromSession(const std::shared_ptr<BraskSession> &session,
        const QString &host, int port, std::weak_ptr<BraskChannelDelegate> delegate);

    // Asks the server to listen on listenHost (none: all its addresses) at listenPort (0: the server
    // chooses) and to hand every connection over as a forwarded channel (see
    // BraskSessionDelegate::didAcceptForwardChannel). The completion runs exactly once, on the engine
    // thread (at once on the caller's thread when the session has no engine), with the port the server
    // bound on success and an error on failure. Requests go out one at a time, after authentication.
    static void requestRemoteForwardOnSession(const std::shared_ptr<BraskSession> &session,
        const std::optional<QString> &listenHost, quint16 listenPort, RemoteForwardCompletion completion);

    ~BraskChannel();
    BraskChannel(const BraskChannel &) = delete;
    BraskChannel &operator=(const BraskChannel &) = delete;

    void setDelegate(std::weak_ptr<BraskChannelDelegate> delegate);
    std::shared_ptr<BraskChannelDelegate> delegate() const;

    // A forwarded channel: the address and port the connection came in on, as the server reports them
    // (the listen host of the request and the bound port), and the peer that connected there.
    // A direct channel: the host and port it was opened to; no originator.
    QString forwardDestinationHost() const { return m_destinationHost; }
    quint16 forwardDestinationPort() const { return m_destinationPort; }
    QString originatorHost() const { return m_originatorHost; }
    quint16 originatorPort() const { return m_originatorPort; }
    bool isForwarded() const { return m_forwarded; }

    // Queues the bytes after those written before; channelDidWriteData follows once they are all in
    // the channel. The bytes are copied when they cannot be taken at once, so a caller on the engine
    // thread may pass a view (QByteArray::fromRawData) of its own buffer.
    void writeData(const QByteArray &data);
    // Half-close: no more bytes from us, after the writes queued before. Reading goes on.
    void sendEOF();
    // Ends the channel at once (queued writes are dropped); channelDidClose follows. Idempotent.
    void close();
    // Engine thread only. While paused, nothing is delivered and the server is held back.
    void setReadingPaused(bool paused);
    bool isReadingPaused() const { return m_paused; }

    // Engine thread: whether the channel is open (opened and not yet closed by either side or ended).
    bool isOpen() const;
    // Engine thread: whether channelDidClose was (or is about to be) sent.
    bool isClosed() const;
    // Engine thread: how many bytes the server's window takes now, less what waits in the channel for
    // it; 0 while the channel is not open.
    qsizetype writableBytes() const;
    // Engine thread: the server's bytes held for this channel and not yet delivered (in libssh and
    // taken out of it). Bounded by about two windows however reading is paused and resumed.
    qsizetype heldBytes() const;
    // Engine thread: the server's refusal of this channel, once channelDidClose reported it.
    const std::optional<OpenRefusal> &openRefusal() const { return m_openRefusal; }

    struct PrivateTag
    { };
    BraskChannel(PrivateTag, std::weak_ptr<BraskEngine> engine);

private:
    friend class BraskChannelHub;

    enum class State {
        New, // created, not yet on the engine thread
        Opening, // direct-tcpip open sent, waiting for the server's answer
        AwaitingAccept, // forwarded channel offered to the session's delegate, not yet accepted
        Open,
        Closed, // ended; the libssh handle is gone (or handed to libssh to free on the server's close)
    };

    void runOnEngine(std::function<void(BraskChannel &)> task);
    // Engine thread.
    void startOpening(const std::shared_ptr<BraskChannelHub> &hub);
    void attachAccepted(const std::shared_ptr<BraskChannelHub> &hub, ssh_channel channel);
    bool checkOpening();
    void didOpen();
    void flushWrites();
    void service();
    void finish(std::optional<TvError> error);
    void releaseHandle();
    void markAttention();
    void markBlocked();

    static int onData(ssh_session, ssh_channel, void *data, uint32_t length, int isStderr, void *userdata);
    static void onEOF(ssh_session, ssh_channel, void *userdata);
    static void onClose(ssh_session, ssh_channel, void *userdata);
    static void onOpenResponse(ssh_session session, ssh_channel, bool isSuccess, void *userdata);

    std::weak_ptr<BraskEngine> m_engine;
    std::weak_ptr<BraskChannelHub> m_hub;

    mutable std::mutex m_delegateMutex;
    std::weak_ptr<BraskChannelDelegate> m_delegate;

    // Fixed before the channel is handed out.
    bool m_forwarded = false;
    QString m_destinationHost;
    quint16 m_destinationPort = 0;
    QString m_originatorHost;
    quint16 m_originatorPort = 0;

    // Engine thread only from here on.
    State m_state = State::New;
    ssh_channel m_channel = nullptr;
    std::optional<OpenRefusal> m_openRefusal;
    ssh_channel_callbacks_struct m_callbacks{};
    QByteArray m_openHost;
    std::deque<QByteArray> m_writes;
    qsizetype m_writeOffset = 0;
    int m_writeNoticesOwed = 0;
    bool m_eofRequested = false;
    bool m_eofSent = false;
    bool m_closeRequested = false;
    bool m_paused = false;
    bool m_bufferedInEngine = false; // the server's bytes wait in libssh
    // Bytes taken out of libssh in one read and not yet delivered, from m_deliveryOffset on.
    QByteArray m_delivery;
    qsizetype m_deliveryOffset = 0;
    bool m_remoteEOF = false;
    bool m_remoteEOFDelivered = false;
    bool m_remoteClosed = false;
    bool m_openNoticeOwed = false;
    bool m_closeNoticeOwed = false;
    bool m_closeNoticeSent = false;
    std::optional<TvError> m_closeError;
    bool m_inAttention = false;
    bool m_inBlocked = false;
    bool m_closingForDrain = false;
};
