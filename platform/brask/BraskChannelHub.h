#pragma once

#include "platform/brask/BraskChannel.h"
#include "platform/brask/BraskEngine.h"

#include <unordered_map>
#include <vector>

// A remote-forward completion that runs exactly once: with the outcome, or, when it is dropped
// unanswered (the session ended before the request got its turn), with a "session ended" error.
class BraskRemoteForwardCompletion
{
public:
    explicit BraskRemoteForwardCompletion(BraskChannel::RemoteForwardCompletion handler) : m_handler(std::move(handler))
    { }
    ~BraskRemoteForwardCompletion();
    BraskRemoteForwardCompletion(const BraskRemoteForwardCompletion &) = delete;
    BraskRemoteForwardCompletion &operator=(const BraskRemoteForwardCompletion &) = delete;

    void operator()(bool success, quint16 port, const std::optional<TvError> &error);

private:
    BraskChannel::RemoteForwardCompletion m_handler;
};

// The channel side of one session, on its engine thread: keeps every channel that holds a libssh
// handle, retries what libssh answered "later" (opens, writes held back by the window), hands the
// server's forwarded channels to the session's delegate, serialises remote-forward requests with the
// engine's other global requests, and lets go of every handle before the session is freed.
//
// Channel callbacks from libssh never call a delegate while one of our own libssh calls is running
// (libssh may read the socket inside ssh_channel_write, open_forward and read): what arrives then
// stays in libssh and is delivered from a fresh call stack (service), in order.
class BraskChannelHub : public BraskEngineParticipant, public std::enable_shared_from_this<BraskChannelHub>
{
public:
    // Engine thread. The session's hub, made on first use; none before the SSH connection exists or
    // after it closed.
    static std::shared_ptr<BraskChannelHub> of(const std::shared_ptr<BraskEngine> &engine);

    explicit BraskChannelHub(std::weak_ptr<BraskEngine> engine);
    ~BraskChannelHub() override;

    std::shared_ptr<BraskEngine> engine() const { return m_engine.lock(); }
    ssh_session sshSession() const;

    // Brackets a libssh call made by channel code: callbacks that fire inside it are deferred.
    class LibsshCall
    {
    public:
        explicit LibsshCall(BraskChannelHub &hub) : m_hub(hub) { ++m_hub.m_depth; }
        ~LibsshCall() { --m_hub.m_depth; }
        LibsshCall(const LibsshCall &) = delete;
        LibsshCall &operator=(const LibsshCall &) = delete;

    private:
        BraskChannelHub &m_hub;
    };
    bool insideLibsshCall() const { return m_depth > 0; }

    void addLive(const std::shared_ptr<BraskChannel> &channel);
    void removeLive(BraskChannel *channel);
    void addOpening(const std::shared_ptr<BraskChannel> &channel);
    void addBlocked(const std::shared_ptr<BraskChannel> &channel);
    void addAttention(const std::shared_ptr<BraskChannel> &channel);
    void scheduleService();
    // Lets the engine wait for the socket to take what libssh now holds.
    void scheduleIo();

    void requestRemoteForward(std::optional<QString> listenHost, quint16 listenPort,
        std::shared_ptr<BraskRemoteForwardCompletion> completion);

    // BraskEngineParticipant
    void engineDidProcessInput() override;
    bool engineDidReceiveMessage(ssh_message message) override;
    void engineWillDisconnect(std::function<void()> drained) override;
    void engineDidClose(const std::optional<TvError> &error) override;

private:
    struct RemoteForward
    {
        QByteArray host; // empty: all addresses
        quint16 port = 0;
    };
    struct ForwardRequest;

    void service();
    void checkOpening();
    bool openingMayHaveBeenAnswered() const;
    void retryBlocked();
    void checkDrain();
    void enqueueForwardStep(const std::shared_ptr<ForwardRequest> &request, std::function<int(ssh_session)> call,
        std::function<void(BraskChannelHub &, int)> answered);
    void listenAnswered(const std::shared_ptr<ForwardRequest> &request, int rc);
    void tryChosenPort(const std::shared_ptr<ForwardRequest> &request);
    void completeForward(
        const std::shared_ptr<ForwardRequest> &request, bool success, quint16 port, std::optional<TvError> error);
    TvError forwardError(const std::shared_ptr<ForwardRequest> &request, const QString &what) const;
    bool isBoundForward(const QByteArray &host, quint16 port) const;

    std::weak_ptr<BraskEngine> m_engine;
    int m_depth = 0;
    bool m_servicePosted = false;
    bool m_closed = false;
    std::unordered_map<BraskChannel *, std::shared_ptr<BraskChannel>> m_live;
    std::vector<std::shared_ptr<BraskChannel>> m_opening;
    std::vector<std::shared_ptr<BraskChannel>> m_blocked;
    std::vector<std::shared_ptr<BraskChannel>> m_attention;
    std::vector<RemoteForward> m_remoteForwards;
    // The engine's count of packets read when the pending opens were last asked about.
    quint64 m_openingCheckedAt = 0;
    std::function<void()> m_drained;
    bool m_draining = false;
};
