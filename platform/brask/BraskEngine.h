#pragma once

#include "platform/brask/BraskConnector.h"
#include "platform/brask/BraskKeepAlive.h"
#include "platform/brask/BraskLibssh.h"
#include "platform/brask/BraskSession.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

#include <libssh/callbacks.h>

// The delegate of a session, shared by the session handle and its engine: the handle detaches it when it
// is released, the engine reads it for every notice.
struct BraskDelegateSlot
{
    std::shared_ptr<BraskSessionDelegate> get() const
    {
        std::lock_guard lock(mutex);
        return delegate.lock();
    }
    void set(std::weak_ptr<BraskSessionDelegate> value)
    {
        std::lock_guard lock(mutex);
        delegate = std::move(value);
    }

    mutable std::mutex mutex;
    std::weak_ptr<BraskSessionDelegate> delegate;
};

struct BraskSession::Config
{
    std::optional<BraskProxySettings> proxy;
    bool compression = false;
    QString ciphers;
    QString hostKeyAlgorithms;
    QString keyExchangeAlgorithms;
    bool ipv4 = true;
    bool ipv6 = true;
    int serverAliveCountMax = 3;
    std::chrono::milliseconds keepAliveInterval{15000};
    LogSink logDebug, logInfo, logWarn, logError, logFatal;

    QString host;
    quint16 port = 0;
    QString interfaceName;
    QString user;
    double timeoutSeconds = 0;
};

// Code that lives on a session's engine thread beside the session: channels, remote-forward requests,
// the bridges' sockets. Register with BraskEngine::addParticipant (held weakly; engine thread only).
// Every call comes on the engine thread.
class BraskEngineParticipant
{
public:
    virtual ~BraskEngineParticipant() = default;

    // libssh has just read and processed what the server sent (channel callbacks fired inside). The
    // place to retry non-blocking libssh calls that answered SSH_AGAIN (e.g. ssh_channel_open_forward).
    virtual void engineDidProcessInput() { }

    // A message libssh's client side has no callback for (e.g. a server-opened forwarded-tcpip channel).
    // Answer it inside this call and return true when it was handled; when nobody handles it the engine
    // replies libssh's default (a refusal).
    virtual bool engineDidReceiveMessage(ssh_message message) { return false; }

    // A disconnect was asked for: send what is still held (EOF, close, wait for the peer's close) and
    // call `drained` once done. The engine waits for every participant, a bounded time, keeps reading
    // and writing meanwhile, then flushes libssh's output and closes.
    virtual void engineWillDisconnect(std::function<void()> drained) { drained(); }

    // The libssh session is about to be freed (after a disconnect or a failure): drop every libssh
    // handle (remove channel callbacks, free channels) now.
    virtual void engineDidClose(const std::optional<TvError> &error) { }
};

// The engine of one session: one thread running one Asio io_context. The thread owns the libssh
// session; the SSH socket is watched by the io_context (libssh runs non-blocking and is driven from
// there), so listeners, client sockets and timers of the same tunnel can share the loop without locks
// or thread hops. Other threads only post tasks. The thread ends by itself after its last callback.
class BraskEngine : public std::enable_shared_from_this<BraskEngine>
{
public:
    struct AuthRequest
    {
        enum class Kind { Password, PrivateKeyText, PrivateKeyParser, Interactive } kind = Kind::Password;
        BraskSession::PasswordHandler password;
        QString pemText;
        std::shared_ptr<BraskPrivateKeyParser> parser;
        BraskSession::InteractiveHandler interactive;
    };

    // ---- for the channel side -------------------------------------------------------------------
    asio::io_context &ioContext() { return m_io; }
    bool isEngineThread() const { return std::this_thread::get_id() == m_threadId.load(); }
    // Runs `task` on the engine thread (later, also when called there). Dropped once the engine ended;
    // a task that arrives while the engine ends is released on the engine thread without running.
    // Handlers given to ioContext() directly still run once after the end (with operation_aborted
    // for waits): check isFinished() in them.
    void post(std::function<void()> task);
    // The libssh session; engine thread only. Null before the handshake and after the close.
    ssh_session sshSession() const { return m_ssh.get(); }
    bool isAuthenticated() const { return m_state == State::Authenticated; }
    // Packets libssh has read from the server so far, in whichever call it read them. Engine thread only.
    quint64 packetsReceived() const { return m_received.in_packets; }
    bool isFinished() const { return m_state == State::Finished; }
    // True from the moment a disconnect was asked for (any thread).
    bool isDisconnecting() const { return m_disconnectRequested.load(); }
    std::shared_ptr<BraskSession> session() const { return m_session.lock(); }
    std::shared_ptr<BraskSessionDelegate> delegate() const { return m_delegate->get(); }
    void addParticipant(std::weak_ptr<BraskEngineParticipant> participant);
    // Global requests go one at a time (libssh keeps one pending): `step` is called when it is this
    // request's turn and again after each input until it answers something else than SSH_AGAIN (e.g. a
    // lambda around ssh_channel_listen_forward); `done` then gets that answer. Requests wait until the
    // session is authenticated; those still queued at the close get SSH_ERROR. Engine thread only.
    void enqueueGlobalRequest(std::function<int()> step, std::function<void(int rc)> done);
    // After libssh calls made outside the engine's own handlers (e.g. ssh_channel_write from a socket's
    // read handler): watch the socket for what libssh now needs. Engine thread only.
    void scheduleIo();
    void logDebug(const QString &line) const;
    void logInfo(const QString &line) const;
    void logWarn(const QString &line) const;
    void logError(const QString &line) const;

    // ---- for BraskSession ------------------------------------------------------------------------
    static std::shared_ptr<BraskEngine> start(
        std::weak_ptr<BraskSession> session, BraskSession::Config config, std::shared_ptr<BraskDelegateSlot> delegate);
    void requestDisconnect(); // any thread
    void setAuthentication(AuthRequest request); // engine thread
    QString hostIP() const;
    // Fixed once the engine started; host, port and user may be read from any thread.
    const BraskSession::Config &config() const { return m_config; }
    ~BraskEngine();

private:
    enum class State { Idle, Connecting, Handshake, AuthQuery, AuthMethod, Authenticated, Draining, Finished };

    BraskEngine(
        std::weak_ptr<BraskSession> session, BraskSession::Config config, std::shared_ptr<BraskDelegateSlot> delegate);
    static void threadMain(std::shared_ptr<BraskEngine> self);
    static void libsshLog(int priority, const char *function, const char *text, void *userdata);
    static int libsshMessage(ssh_session session, ssh_message message, void *userdata);

    void begin();
    std::optional<TvError> configureLibssh();
    void onConnected(TvResult<BraskConnector::Connection> result);
    void onDeadline();
    void stepHandshake();
    void handshakeDone();
    void stepAuthNone();
    void askForMethod(bool partialSuccess);
    void beginMethod();
    void stepMethod();
    bool answerInteractiveRound();
    void handleAuthResult(int rc);
    void authenticated();
    void deliverBanner();
    void armWait();
    void endWait();
    void pump();
    void processInput();
    void requestQuickAcks();
    void afterInput();
    void armIo();
    void pumpGlobalRequests();
    int keepAliveStep(bool &sent);
    void startKeepAlive();
    void noteInput();
    void armKeepAlive();
    void onKeepAliveTick();
    void beginDisconnect();
    void participantDrained();
    void checkDrained();
    void finish(std::optional<TvError> error);
    void clearSecrets();
    bool connectionClosed() const;
    TvError connectionError(const QString &when) const;
    QString serverNotation() const;
    void log(const BraskSession::LogSink &sink, const QString &line) const;

    asio::io_context m_io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
    std::atomic<std::thread::id> m_threadId{};
    std::weak_ptr<BraskSession> m_session;
    BraskSession::Config m_config;
    std::shared_ptr<BraskDelegateSlot> m_delegate;

    std::atomic<State> m_state{State::Idle};
    std::atomic<bool> m_disconnectRequested{false};
    std::shared_ptr<BraskConnector> m_connector;
    std::optional<asio::posix::stream_descriptor> m_socket; // our own descriptor of the SSH socket
    int m_libsshFd = -1; // the duplicate handed to libssh
    bool m_readWaiting = false;
    bool m_writeWaiting = false;
    bool m_inPump = false;
    bool m_waitArmed = false;
    int m_inputRoundsPerWake = 64;
    bool m_quickAck = true; // cleared if the SSH socket refuses TCP_QUICKACK

    struct SessionDeleter
    {
        void operator()(ssh_session session) const { ssh_free(session); }
    };
    struct EventDeleter
    {
        void operator()(ssh_event event) const { ssh_event_free(event); }
    };
    std::unique_ptr<ssh_session_struct, SessionDeleter> m_ssh;
    std::unique_ptr<ssh_event_struct, EventDeleter> m_event;
    ssh_counter_struct m_sent{};
    ssh_counter_struct m_received{};
    asio::steady_timer m_deadline;
    asio::steady_timer m_keepAliveTimer;
    asio::steady_timer m_drainTimer;

    std::optional<AuthRequest> m_pendingAuth;
    std::optional<AuthRequest> m_auth;
    std::unique_ptr<BraskSecretBytes> m_password;
    BraskKeyHandle m_textKey;
    QString m_authMethodName;
    int m_interactiveRound = 0;
    bool m_bannerDelivered = false;

    quint64 m_lastInPackets = 0;
    std::optional<BraskKeepAlive> m_keepAlive;
    bool m_keepAliveQueued = false;
    // Set when libssh tells, in its own words, that it took the answer to a keep-alive.
    bool m_globalStepPosted = false;

    struct GlobalRequest
    {
        std::function<int()> step;
        std::function<void(int)> done;
    };
    std::deque<GlobalRequest> m_globalRequests;
    std::vector<std::weak_ptr<BraskEngineParticipant>> m_participants;
    int m_drainPending = 0;
    bool m_drainTimedOut = false;

    std::mutex m_postMutex;
    bool m_acceptingPosts = true;
    mutable std::mutex m_infoMutex;
    QString m_hostIP;
};

// The longest a disconnect waits for the session's channels to finish sending before it closes anyway.
inline constexpr std::chrono::seconds BraskEngineDrainTimeout{10};

// Engine threads alive in the process; BraskCoreFinalize waits for them.
namespace BraskEngineRegistry {
void added(const std::shared_ptr<BraskEngine> &engine);
void threadEnded(const BraskEngine *engine);
void disconnectAll();
bool waitUntilNone(std::chrono::milliseconds timeout);
int liveCount();
} // namespace BraskEngineRegistry
