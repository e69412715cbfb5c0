#include "tests/support/ScriptedSshServer.h"

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <vector>

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// The message-based server API is the one that lets a test answer each request as it comes; libssh marks
// parts of it deprecated in favour of callbacks.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// One deleter overloaded for several libssh handle types, so a single SshPtr template can own any
// of them; overload resolution picks the matching free function.
struct SshFree
{
    void operator()(ssh_session session) const { ssh_free(session); }
    void operator()(ssh_bind bind) const { ssh_bind_free(bind); }
    void operator()(ssh_key key) const { ssh_key_free(key); }
    void operator()(ssh_message message) const { ssh_message_free(message); }
    void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
    void operator()(ssh_string string) const { ssh_string_free(string); }
};
// Strips the pointer from the handle type, so SshPtr<ssh_session>::get() yields the plain libssh
// handle again.
template <typename T> using SshPtr = std::unique_ptr<std::remove_pointer_t<T>, SshFree>;

// Copies a libssh-allocated C string into a QString, then releases it with libssh's own free
// function.
QString takeLibsshString(char *text)
{
    const QString result = QString::fromUtf8(text);
    ssh_string_free_char(text);
    return result;
}

// Maps method names to libssh's bit flags; unknown names add nothing, so {"password", "gssapi"}
// yields only SSH_AUTH_METHOD_PASSWORD, and an empty list yields 0.
int methodMask(const QStringList &methods)
{
    int mask = 0;
    for (const QString &method : methods) {
        if (method == QLatin1String("password"))
            mask |= SSH_AUTH_METHOD_PASSWORD;
        else if (method == QLatin1String("publickey"))
            mask |= SSH_AUTH_METHOD_PUBLICKEY;
        else if (method == QLatin1String("keyboard-interactive"))
            mask |= SSH_AUTH_METHOD_INTERACTIVE;
    }
    return mask;
}

} // namespace

struct ScriptedSshServer::State
{
    explicit State(Script s) : script(std::move(s)) { }
    ~State()
    {
        // Closes only the descriptors start() managed to open; -1 marks one that was never opened.
        for (int fd : {listenFd, wakeFd})
            if (fd >= 0)
                ::close(fd);
    }

    const Script script;
    // Holds the host key file that the bind loads by path; it lives as long as State.
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/morvane-scripted-ssh-XXXXXX")};
    SshPtr<ssh_bind> bind;
    QString keyBase64;
    QString fingerprint;
    int listenFd = -1;
    int wakeFd = -1;
    quint16 port = 0;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    int currentFd = -1; // the connection being served, so stop() can cut it
    QList<Event> events;
    // Counted at accept, so silently held connections count too.
    int connections = 0;
    // Set on the first full login and never cleared, even for later connections.
    bool authenticated = false;

    // Called on the server thread; the lock matters because events() copies the list from the test
    // thread.
    void record(const QString &method, const QString &user, const QStringList &data, bool accepted)
    {
        std::lock_guard lock(mutex);
        events.append({method, user, data, accepted});
    }

    void run();
    void serve(int fd);
    void holdSilently(int fd);
    // The connection being served closes its socket itself: stop() must no longer cut that number.
    void forgetConnection()
    {
        std::lock_guard lock(mutex);
        currentFd = -1;
    }
};

namespace {

// Wraps one pending direct-tcpip open request for the script's callback. It lives on serve()'s
// stack only while the callback runs, so an accepted channel is handed back through takeChannel()
// to stay open afterwards.
class ScriptedDirectChannel final : public ScriptedSshServer::DirectChannel
{
public:
    ScriptedDirectChannel(
        ScriptedSshServer::State &state, ssh_session session, ssh_message message, const ssh_counter_struct &sent)
        : m_state(state), m_session(session), m_message(message), m_sent(sent)
    { }

    QString host() const override { return QString::fromUtf8(ssh_message_channel_request_open_destination(m_message)); }
    quint16 port() const override { return quint16(ssh_message_channel_request_open_destination_port(m_message)); }
    bool accept() override
    {
        // A request can be accepted once, and not after the connection has been dropped.
        if (m_channel || m_disconnected)
            return false;
        m_channel.reset(ssh_message_channel_request_open_reply_accept(m_message));
        // The flush makes the reply reach the socket before the callback goes on, so the client
        // sees the open confirmed in order.
        return m_channel && flushed();
    }
    bool write(const QByteArray &bytes) override
    {
        // ssh_channel_write answers the byte count written; any shorter count counts as failure.
        return m_channel && !m_disconnected
            && ssh_channel_write(m_channel.get(), bytes.constData(), uint32_t(bytes.size())) == int(bytes.size())
            && flushed();
    }
    bool sendEOF() override
    {
        return m_channel && !m_disconnected && ssh_channel_send_eof(m_channel.get()) == SSH_OK && flushed();
    }
    bool close() override
    {
        return m_channel && !m_disconnected && ssh_channel_close(m_channel.get()) == SSH_OK && flushed();
    }
    void disconnect() override
    {
        if (m_disconnected)
            return;
        m_disconnected = true;
        // libssh frees the connection's channels in its disconnect.
        (void)m_channel.release();
        // libssh's disconnect writes its message at once only when it last saw the socket writable, and
        // closes the socket right behind it: one poll round lets it see that, so the message is not lost.
        if (ssh_event event = ssh_event_new()) {
            if (ssh_event_add_session(event, m_session) == SSH_OK) {
                ssh_event_dopoll(event, 0);
                ssh_event_remove_session(event, m_session);
            }
            ssh_event_free(event);
        }
        // Cleared before libssh closes the socket, so stop() cannot shut down a descriptor number
        // the system may have reused.
        m_state.forgetConnection();
        ssh_disconnect(m_session);
    }
    // Reads the outgoing byte count of the counter that serve() registered with this session.
    qint64 bytesSent() const override { return qint64(m_sent.out_bytes); }

    bool disconnected() const { return m_disconnected; }
    SshPtr<ssh_channel> takeChannel() { return std::move(m_channel); }

private:
    // Blocks up to 30 seconds until libssh's output buffer is written out.
    bool flushed() { return ssh_blocking_flush(m_session, 30000) == SSH_OK; }

    ScriptedSshServer::State &m_state;
    ssh_session m_session;
    ssh_message m_message;
    const ssh_counter_struct &m_sent;
    SshPtr<ssh_channel> m_channel;
    bool m_disconnected = false;
};

} // namespace

void ScriptedSshServer::State::run()
{
    // Both descriptors are polled with no timeout; only a connection or the eventfd written by
    // stop() wakes the loop.
    while (!stopping) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents || stopping)
            return;
        // A failed accept is skipped and the loop goes back to waiting.
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        {
            // stop() raises `stopping` before it looks for a connection to cut: checked under the same lock,
            // no connection can start unseen.
            std::lock_guard lock(mutex);
            if (stopping) {
                ::close(fd);
                return;
            }
            ++connections;
            // Published so stop() can shut this socket down to unblock the serving code.
            currentFd = fd;
        }
        // Connections are handled one after another: the next accept happens only after this
        // returns.
        if (script.silent)
            holdSilently(fd);
        else
            serve(fd);
    }
}

// Accepts the connection and never says a word; ends when the client closes or the server stops.
void ScriptedSshServer::State::holdSilently(int fd)
{
    // Whatever the client sends is read and thrown away, so the connection stays open without a
    // reply.
    char buffer[4096];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents || stopping)
            break;
        // recv answers 0 when the client closes, ending the hold.
        if (fds[0].revents && ::recv(fd, buffer, sizeof buffer, 0) <= 0)
            break;
    }
    // Cleared under the lock before closing, so stop() never shuts down a closed number.
    std::lock_guard lock(mutex);
    currentFd = -1;
    ::close(fd);
}

// Drives one connection: key exchange, then a loop that answers each libssh message according to
// the script until the session ends, the script disconnects or closeDuringAuth cuts it.
void ScriptedSshServer::State::serve(int fd)
{
    SshPtr<ssh_session> session(ssh_new());
    // Unpublishes the descriptor on every exit path from this method.
    auto finish = [&] {
        std::lock_guard lock(mutex);
        currentFd = -1;
    };
    // When the bind does not accept the descriptor, it stays ours and is closed here.
    if (!session || ssh_bind_accept_fd(bind.get(), session.get(), fd) != SSH_OK) {
        finish();
        ::close(fd);
        return;
    }
    // From here the session owns the descriptor and closes it when freed.
    ssh_counter_struct sent{};
    // These counters must outlive the session, since libssh updates them through the pointers
    // given here and ScriptedDirectChannel reads `sent`.
    ssh_counter_struct received{};
    ssh_set_counters(session.get(), &sent, &received);
    // The session owns the descriptor by now, so freeing it on return closes the socket.
    if (ssh_handle_key_exchange(session.get()) != SSH_OK) {
        finish();
        return;
    }
    const QByteArray expectedUser = script.user.toUtf8();
    // The methods named in failure replies; replaced after a partial success.
    QStringList offered = script.allowedMethods;
    // An empty banner counts as already sent, so none goes out.
    bool bannerSent = script.banner.isEmpty();
    bool partialGiven = false;
    bool loggedIn = false;
    int round = -1; // the keyboard-interactive round in progress
    QString kbdUser; // answers to a round do not repeat the user name
    SshPtr<ssh_channel> channel;
    std::vector<SshPtr<ssh_channel>> directChannels;

    // Pointers into `texts` are taken only after it is complete, and `texts` outlives the request
    // call; echo flags are passed as one char per prompt.
    auto sendRound = [&](ssh_message message, int index) {
        const KbdRound &kbd = script.kbdRounds[index];
        std::vector<QByteArray> texts;
        std::vector<const char *> prompts;
        std::vector<char> echo;
        for (const auto &[text, echoed] : kbd.prompts) {
            texts.push_back(text.toUtf8());
            echo.push_back(echoed ? 1 : 0);
        }
        for (const QByteArray &text : texts)
            prompts.push_back(text.constData());
        ssh_message_auth_interactive_request(message, kbd.name.toUtf8().constData(),
            kbd.instruction.toUtf8().constData(), unsigned(prompts.size()), prompts.data(), echo.data());
    };
    // Refuses with the methods currently offered, so the client knows what it may still try.
    auto deny = [&](ssh_message message) {
        ssh_message_auth_set_methods(message, methodMask(offered));
        ssh_message_reply_default(message);
    };
    auto succeed = [&](ssh_message message) {
        // With partialSuccessThen set, the first success is only partial. For example, allowed
        // {password} and partialSuccessThen {keyboard-interactive}: a correct password answers
        // partial success listing keyboard-interactive, and completing the rounds then logs in.
        if (!partialGiven && !script.partialSuccessThen.isEmpty()) {
            partialGiven = true;
            offered = script.partialSuccessThen;
            ssh_message_auth_set_methods(message, methodMask(offered));
            ssh_message_auth_reply_success(message, 1);
            return;
        }
        loggedIn = true;
        {
            // Before the reply: a client that sees success may ask at once.
            std::lock_guard lock(mutex);
            authenticated = true;
        }
        ssh_message_auth_reply_success(message, 0);
    };

    // The loop ends when ssh_message_get answers null: the client left, an error came, or stop()
    // shut the socket down.
    while (SshPtr<ssh_message> message{ssh_message_get(session.get())}) {
        ssh_message m = message.get();
        const int type = ssh_message_type(m);
        const int subtype = ssh_message_subtype(m);
        if (type == SSH_REQUEST_SERVICE) {
            ssh_message_service_reply_success(m);
            continue;
        }
        // Auth requests after login are not handled here and get the default reply at the end of
        // the loop.
        if (type == SSH_REQUEST_AUTH && !loggedIn) {
            if (script.closeDuringAuth) {
                // Cut the connection without a disconnect message, as a crashing server would.
                ::shutdown(fd, SHUT_RDWR);
                break;
            }
            // The banner goes out once, just before the first answer to an auth request.
            if (!bannerSent) {
                SshPtr<ssh_string> banner(ssh_string_from_char(script.banner.toUtf8().constData()));
                ssh_send_issue_banner(session.get(), banner.get());
                bannerSent = true;
            }
            const QString user = QString::fromUtf8(ssh_message_auth_user(m));
            const bool userOk = user.toUtf8() == expectedUser;
            switch (subtype) {
            case SSH_AUTH_METHOD_PASSWORD: {
                const QString password = QString::fromUtf8(ssh_message_auth_password(m));
                // A script with an empty password accepts no password at all.
                const bool ok = offered.contains(QLatin1String("password")) && userOk && !script.password.isEmpty()
                    && password == script.password;
                record(QStringLiteral("password"), user, {password}, ok);
                ok ? succeed(m) : deny(m);
                break;
            }
            case SSH_AUTH_METHOD_PUBLICKEY: {
                char *base64 = nullptr;
                ssh_pki_export_pubkey_base64(ssh_message_auth_pubkey(m), &base64);
                const QString key = base64 ? takeLibsshString(base64) : QString();
                const ssh_publickey_state_e state = ssh_message_auth_publickey_state(m);
                const bool known = offered.contains(QLatin1String("publickey")) && userOk
                    && !script.authorizedPublicKeyBase64.isEmpty() && key == script.authorizedPublicKeyBase64;
                // State NONE is a probe without a signature: a known key gets PK_OK but no login.
                if (state == SSH_PUBLICKEY_STATE_NONE) {
                    record(QStringLiteral("publickey"), user, {key, QStringLiteral("probe")}, known);
                    known ? (void)ssh_message_auth_reply_pk_ok_simple(m) : deny(m);
                } else {
                    // VALID means libssh verified the signature made with the offered key.
                    const bool ok = known && state == SSH_PUBLICKEY_STATE_VALID;
                    record(QStringLiteral("publickey"), user, {key, QStringLiteral("signed")}, ok);
                    ok ? succeed(m) : deny(m);
                }
                break;
            }
            case SSH_AUTH_METHOD_INTERACTIVE: {
                if (!ssh_message_auth_kbdint_is_response(m)) {
                    const bool ok = offered.contains(QLatin1String("keyboard-interactive")) && userOk
                        && !script.kbdRounds.isEmpty();
                    if (!ok) {
                        record(QStringLiteral("keyboard-interactive"), user, {}, false);
                        deny(m);
                        break;
                    }
                    // The first round starts; the user is kept because the responses carry no user
                    // name.
                    round = 0;
                    kbdUser = user;
                    sendRound(m, round);
                    break;
                }
                QStringList answers;
                const int count = ssh_userauth_kbdint_getnanswers(session.get());
                for (int i = 0; i < count; ++i)
                    answers << QString::fromUtf8(ssh_userauth_kbdint_getanswer(session.get(), unsigned(i)));
                // round >= 0 refuses responses when no round is in progress; the answers must
                // match in count, order and text.
                const bool ok = round >= 0 && answers == script.kbdRounds[round].expectedAnswers;
                record(QStringLiteral("keyboard-interactive"), kbdUser, answers, ok);
                if (!ok) {
                    round = -1;
                    deny(m);
                } else if (++round < script.kbdRounds.size()) {
                    sendRound(m, round);
                } else {
                    round = -1;
                    succeed(m);
                }
                break;
            }
            default:
                // The none method and unknown methods are logged as refused and denied.
                record(subtype == SSH_AUTH_METHOD_NONE ? QStringLiteral("none") : QStringLiteral("other"), user, {},
                    false);
                deny(m);
                break;
            }
            continue;
        }
        // Only the first session channel is accepted; later ones fall through to the default
        // refusal.
        if (loggedIn && script.acceptSessionChannel && type == SSH_REQUEST_CHANNEL_OPEN
            && subtype == SSH_CHANNEL_SESSION && !channel) {
            channel.reset(ssh_message_channel_request_open_reply_accept(m));
            continue;
        }
        if (loggedIn && script.onDirectChannel && type == SSH_REQUEST_CHANNEL_OPEN
            && subtype == SSH_CHANNEL_DIRECT_TCPIP) {
            ScriptedDirectChannel direct(*this, session.get(), m, sent);
            script.onDirectChannel(direct);
            // The script dropped the connection, and libssh freed its channels with it; releasing
            // keeps these owners from freeing them a second time.
            if (direct.disconnected()) {
                // Freed by libssh with the connection.
                for (auto &accepted : directChannels)
                    (void)accepted.release();
                (void)channel.release();
                break;
            }
            // An open the callback did not accept is refused with the default reply.
            if (SshPtr<ssh_channel> accepted = direct.takeChannel())
                directChannels.push_back(std::move(accepted));
            else
                ssh_message_reply_default(m);
            continue;
        }
        // Each global request is answered twice, for tests of how a client treats the extra reply.
        if (script.answerGlobalRequestsTwice && type == SSH_REQUEST_GLOBAL) {
            ssh_message_reply_default(m);
            ssh_message_reply_default(m);
            continue;
        }
        // An exec or shell request succeeds, then the channel reports exit status 0, sends EOF and
        // closes at once.
        if (channel && type == SSH_REQUEST_CHANNEL
            && (subtype == SSH_CHANNEL_REQUEST_EXEC || subtype == SSH_CHANNEL_REQUEST_SHELL)) {
            ssh_message_channel_request_reply_success(m);
            ssh_channel_request_send_exit_status(channel.get(), 0);
            ssh_channel_send_eof(channel.get());
            ssh_channel_close(channel.get());
            continue;
        }
        ssh_message_reply_default(m);
    }
    // Channels are freed before the session that owns their connection.
    directChannels.clear();
    channel.reset();
    finish();
}

ScriptedSshServer::ScriptedSshServer(Script script) : m_script(std::move(script)) { }

ScriptedSshServer::~ScriptedSshServer()
{
    stop();
}

bool ScriptedSshServer::start()
{
    // While a State exists, start() does nothing and reports success.
    if (m_state)
        return true;
    // State is built fully before being published; any early return drops it, closing whatever
    // descriptors it had opened.
    auto state = std::make_unique<State>(m_script);
    if (!state->dir.isValid())
        return false;
    ssh_key generated = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &generated) != SSH_OK)
        return false;
    SshPtr<ssh_key> key(generated);
    const QByteArray keyPath = QFile::encodeName(state->dir.filePath(QStringLiteral("host_ed25519_key")));
    // Written without a passphrase so the bind can load it by path.
    if (ssh_pki_export_privkey_file(key.get(), nullptr, nullptr, nullptr, keyPath.constData()) != SSH_OK)
        return false;
    char *base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK)
        return false;
    state->keyBase64 = takeLibsshString(base64);
    unsigned char *hash = nullptr;
    size_t hashLength = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &hashLength) != SSH_OK)
        return false;
    // The host key's SHA-256 fingerprint, formatted by libssh, for tests checking host key
    // verification.
    state->fingerprint = takeLibsshString(ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hashLength));
    ssh_clean_pubkey_hash(&hash);

    state->bind.reset(ssh_bind_new());
    if (!state->bind
        || ssh_bind_options_set(state->bind.get(), SSH_BIND_OPTIONS_HOSTKEY, keyPath.constData()) != SSH_OK)
        return false;

    state->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    state->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (state->wakeFd < 0 || state->listenFd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(state->listenFd, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(state->listenFd, 64) != 0
        || ::getsockname(state->listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    state->port = ntohs(address.sin_port);
    m_state = std::move(state);
    // The thread uses a raw pointer; State outlives it because the destructor calls stop(), which
    // joins before m_state goes away.
    m_thread = std::thread([state = m_state.get()] { state->run(); });
    return true;
}

void ScriptedSshServer::stop()
{
    if (!m_state)
        return;
    // Raised before the eventfd write and the shutdown, so the server thread sees it however it
    // wakes.
    m_state->stopping = true;
    const uint64_t one = 1;
    // Any write makes the eventfd readable, which ends run()'s and holdSilently()'s polls.
    [[maybe_unused]] const ssize_t written = ::write(m_state->wakeFd, &one, sizeof one);
    {
        // Unblocks whatever libssh is waiting for on the connection being served.
        std::lock_guard lock(m_state->mutex);
        // Shutdown, not close: the descriptor still belongs to the session or holdSilently, which
        // closes it.
        if (m_state->currentFd >= 0)
            ::shutdown(m_state->currentFd, SHUT_RDWR);
    }
    if (m_thread.joinable())
        m_thread.join();
}

quint16 ScriptedSshServer::port() const
{
    // Answers 0 before start(); afterwards the port stays readable even after stop().
    return m_state ? m_state->port : 0;
}

QString ScriptedSshServer::hostKeyBase64() const
{
    return m_state ? m_state->keyBase64 : QString();
}

QString ScriptedSshServer::hostKeyFingerprint() const
{
    return m_state ? m_state->fingerprint : QString();
}

QList<ScriptedSshServer::Event> ScriptedSshServer::events() const
{
    if (!m_state)
        return {};
    std::lock_guard lock(m_state->mutex);
    // Returns a copy made under the lock, so the server thread can go on appending.
    return m_state->events;
}

int ScriptedSshServer::connectionCount() const
{
    if (!m_state)
        return 0;
    std::lock_guard lock(m_state->mutex);
    return m_state->connections;
}

bool ScriptedSshServer::authenticated() const
{
    if (!m_state)
        return false;
    std::lock_guard lock(m_state->mutex);
    return m_state->authenticated;
}
