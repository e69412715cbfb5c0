#include "platform/brask/BraskChannel.h"

#include "platform/brask/BraskChannelHub.h"
#include "platform/brask/BraskCoreError.h"
#include "platform/brask/BraskSession.h"
#include "platform/tvkit/TvKit.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <libssh/server.h>

#include <algorithm>

namespace {

TvError channelError(int code, const QString &description)
{
    return BraskCoreMakeError(code, description);
}

TvError sessionEndedError()
{
    return channelError(BraskChannelErrorSessionEnded, QStringLiteral("The SSH session is not connected"));
}

} // namespace

// ---- BraskChannel ----------------------------------------------------------------------------------

BraskChannel::BraskChannel(PrivateTag, std::weak_ptr<BraskEngine> engine) : m_engine(std::move(engine))
{
    ssh_callbacks_init(&m_callbacks);
    m_callbacks.userdata = this;
    m_callbacks.channel_data_function = &BraskChannel::onData;
    m_callbacks.channel_eof_function = &BraskChannel::onEOF;
    m_callbacks.channel_close_function = &BraskChannel::onClose;
    m_callbacks.channel_open_response_function = &BraskChannel::onOpenResponse;
}

// The hub holds every channel that still has a libssh handle and releases the handle on the engine
// thread before it lets go, so nothing is left to free here.
BraskChannel::~BraskChannel() = default;

std::shared_ptr<BraskChannel> BraskChannel::directChannelFromSession(const std::shared_ptr<BraskSession> &session,
    const QString &host, int port, std::weak_ptr<BraskChannelDelegate> delegate)
{
    const auto engine = session ? session->engine() : nullptr;
    auto channel = std::make_shared<BraskChannel>(PrivateTag{}, engine);
    channel->m_destinationHost = host;
    channel->m_destinationPort = port >= 0 && port <= 65535 ? quint16(port) : 0;
    channel->m_openHost = host.toUtf8();
    channel->m_delegate = std::move(delegate);
    if (!engine) {
        // No engine thread to report on: the channel is over before it began.
        channel->m_state = State::Closed;
        channel->m_closeError = sessionEndedError();
        channel->m_closeNoticeSent = true;
        return channel;
    }
    if (port < 1 || port > 65535) {
        channel->runOnEngine([port](BraskChannel &self) {
            self.finish(channelError(
                BraskChannelErrorOpenFailed, QStringLiteral("The port %1 cannot be connected to").arg(port)));
        });
        return channel;
    }
    channel->runOnEngine([](BraskChannel &self) { self.startOpening(BraskChannelHub::of(self.m_engine.lock())); });
    return channel;
}

void BraskChannel::requestRemoteForwardOnSession(const std::shared_ptr<BraskSession> &session,
    const std::optional<QString> &listenHost, quint16 listenPort, RemoteForwardCompletion completion)
{
    auto once = std::make_shared<BraskRemoteForwardCompletion>(std::move(completion));
    const auto engine = session ? session->engine() : nullptr;
    if (!engine) {
        (*once)(false, 0, sessionEndedError());
        return;
    }
    auto task = [weak = std::weak_ptr<BraskEngine>(engine), listenHost, listenPort, once]() mutable {
        const auto engine = weak.lock();
        if (const auto hub = BraskChannelHub::of(engine))
            hub->requestRemoteForward(listenHost, listenPort, std::move(once));
        // Otherwise the completion, dropped here, reports that the session ended.
    };
    if (engine->isEngineThread())
        task();
    else
        engine->post(std::move(task));
}

void BraskChannel::runOnEngine(std::function<void(BraskChannel &)> task)
{
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    if (engine->isEngineThread()) {
        task(*this);
        return;
    }
    engine->post([self = shared_from_this(), task = std::move(task)] { task(*self); });
}

void BraskChannel::setDelegate(std::weak_ptr<BraskChannelDelegate> delegate)
{
    std::lock_guard lock(m_delegateMutex);
    m_delegate = std::move(delegate);
}

std::shared_ptr<BraskChannelDelegate> BraskChannel::delegate() const
{
    std::lock_guard lock(m_delegateMutex);
    return m_delegate.lock();
}

bool BraskChannel::isOpen() const
{
    return m_state == State::Open && !m_closeRequested && !m_remoteClosed;
}

bool BraskChannel::isClosed() const
{
    return m_state == State::Closed || m_closeRequested || m_closeNoticeOwed || m_closeNoticeSent;
}

qsizetype BraskChannel::heldBytes() const
{
    qsizetype held = m_delivery.size() - m_deliveryOffset;
    const auto hub = m_hub.lock();
    if (m_channel && hub && m_bufferedInEngine) {
        BraskChannelHub::LibsshCall call(*hub);
        const int buffered = ssh_channel_poll(m_channel, 0);
        if (buffered > 0)
            held += buffered;
    }
    return held;
}

qsizetype BraskChannel::writableBytes() const
{
    if (m_state != State::Open || !m_channel || m_closeRequested || m_remoteClosed)
        return 0;
    // Only reads the window libssh last heard of; no socket I/O.
    qsizetype writable = qsizetype(ssh_channel_window_size(m_channel));
    for (const QByteArray &write : m_writes)
        writable -= write.size();
    return std::max<qsizetype>(writable + (m_writes.empty() ? 0 : m_writeOffset), 0);
}

void BraskChannel::markAttention()
{
    const auto hub = m_hub.lock();
    if (hub && !m_inAttention) {
        m_inAttention = true;
        hub->addAttention(shared_from_this());
    }
}

void BraskChannel::markBlocked()
{
    const auto hub = m_hub.lock();
    if (hub && !m_inBlocked) {
        m_inBlocked = true;
        hub->addBlocked(shared_from_this());
    }
}

void BraskChannel::startOpening(const std::shared_ptr<BraskChannelHub> &hub)
{
    const auto engine = m_engine.lock();
    if (m_closeRequested || m_state != State::New)
        return;
    if (!hub || !engine) {
        // The session ended (or never connected): no hub can report, so report through the loop.
        m_state = State::Closed;
        m_closeError = sessionEndedError();
        m_closeNoticeSent = true;
        if (engine)
            engine->post([self = shared_from_this()] {
                if (const auto delegate = self->delegate())
                    delegate->channelDidClose(self, self->m_closeError);
            });
        return;
    }
    m_hub = hub;
    if (!engine->isAuthenticated()) {
        finish(channelError(BraskChannelErrorSessionEnded, QStringLiteral("The SSH session is not logged in")));
        return;
    }
    m_channel = ssh_channel_new(hub->sshSession());
    if (!m_channel) {
        finish(channelError(BraskChannelErrorOpenFailed, QStringLiteral("The channel could not be created")));
        return;
    }
    ssh_set_channel_callbacks(m_channel, &m_callbacks);
    hub->addLive(shared_from_this());
    m_state = State::Opening;
    int rc;
    {
        BraskChannelHub::LibsshCall call(*hub);
        rc = ssh_channel_open_forward(m_channel, m_openHost.constData(), m_destinationPort, "127.0.0.1", 0);
    }
    if (rc == SSH_AGAIN)
        hub->addOpening(shared_from_this());
    else
        checkOpening();
    hub->scheduleIo();
}

void BraskChannel::attachAccepted(const std::shared_ptr<BraskChannelHub> &hub, ssh_channel channel)
{
    m_hub = hub;
    m_channel = channel;
    ssh_set_channel_callbacks(m_channel, &m_callbacks);
    m_state = State::Open;
    hub->addLive(shared_from_this());
    // What the taker wrote while the channel was offered goes out from a fresh call stack.
    if (!m_writes.empty() || m_eofRequested) {
        markBlocked();
        hub->scheduleService();
    }
}

bool BraskChannel::checkOpening()
{
    if (m_state != State::Opening)
        return true;
    const auto hub = m_hub.lock();
    if (!hub || !m_channel)
        return true;
    int rc = SSH_OK;
    // The server sends its EOF or close only on a channel it confirmed; when both came before we asked,
    // libssh already counts the channel as closed again and would answer the open as failed.
    if (!ssh_channel_is_open(m_channel) && !m_remoteEOF && !m_remoteClosed) {
        // Only asks libssh again; the open request went out already.
        BraskChannelHub::LibsshCall call(*hub);
        rc = ssh_channel_open_forward(m_channel, m_openHost.constData(), m_destinationPort, "127.0.0.1", 0);
    }
    if (rc == SSH_AGAIN)
        return false;
    if (rc == SSH_OK) {
        m_state = State::Open;
        if (m_closeRequested) {
            releaseHandle();
            m_state = State::Closed;
            return true;
        }
        m_openNoticeOwed = true;
        markAttention();
        flushWrites();
        return true;
    }
    // Only this channel's own refusal counts: the session-wide error text may be another channel's.
    if (!m_openRefusal)
        m_openRefusal = OpenRefusal{};
    releaseHandle();
    if (m_closeRequested) {
        m_state = State::Closed;
        return true;
    }
    const QString where = TvKitGetHostNotation(m_destinationHost, m_destinationPort);
    finish(channelError(BraskChannelErrorOpenFailed,
        m_openRefusal->reason.isEmpty()
            ? QStringLiteral("The server could not open a channel to %1").arg(where)
            : QStringLiteral("The server could not open a channel to %1: %2").arg(where, m_openRefusal->reason)));
    return true;
}

void BraskChannel::writeData(const QByteArray &data)
{
    const auto engine = m_engine.lock();
    if (engine && !engine->isEngineThread()) {
        // The caller's bytes may be a view of a buffer it reuses: keep a copy of our own.
        runOnEngine([copy = QByteArray(data.constData(), data.size())](BraskChannel &self) { self.writeData(copy); });
        return;
    }
    if (m_closeRequested || m_state == State::Closed || m_eofRequested)
        return;
    const auto hub = m_hub.lock();
    if (m_state == State::Open && m_writes.empty() && hub && !m_remoteClosed) {
        int rc;
        {
            BraskChannelHub::LibsshCall call(*hub);
            rc = data.isEmpty() ? 0 : ssh_channel_write(m_channel, data.constData(), uint32_t(data.size()));
        }
        if (rc < 0) {
            if (!ssh_channel_is_open(m_channel) || m_remoteClosed)
                return; // the server closed the channel; its close notice follows
            finish(channelError(BraskChannelErrorBroken,
                QStringLiteral("Writing to the channel failed: %1")
                    .arg(QString::fromUtf8(ssh_get_error(hub->sshSession())))));
            return;
        }
        if (rc == data.size()) {
            ++m_writeNoticesOwed;
            markAttention();
        } else {
            m_writes.emplace_back(data.constData() + rc, data.size() - rc);
            markBlocked();
        }
        hub->scheduleIo();
        return;
    }
    m_writes.emplace_back(data.constData(), data.size());
    if (m_state == State::Open)
        flushWrites();
}

void BraskChannel::flushWrites()
{
    const auto hub = m_hub.lock();
    if (!hub || m_state != State::Open || m_closeRequested)
        return;
    while (!m_writes.empty()) {
        if (m_remoteClosed) {
            m_writes.clear();
            m_writeOffset = 0;
            break;
        }
        const QByteArray &front = m_writes.front();
        const qsizetype remaining = front.size() - m_writeOffset;
        int rc = 0;
        if (remaining > 0) {
            BraskChannelHub::LibsshCall call(*hub);
            rc = ssh_channel_write(m_channel, front.constData() + m_writeOffset, uint32_t(remaining));
        }
        if (rc < 0) {
            if (!ssh_channel_is_open(m_channel) || m_remoteClosed) {
                m_writes.clear();
                m_writeOffset = 0;
                break;
            }
            finish(channelError(BraskChannelErrorBroken,
                QStringLiteral("Writing to the channel failed: %1")
                    .arg(QString::fromUtf8(ssh_get_error(hub->sshSession())))));
            return;
        }
        if (rc == remaining) {
            m_writes.pop_front();
            m_writeOffset = 0;
            ++m_writeNoticesOwed;
            continue;
        }
        m_writeOffset += rc;
        markBlocked();
        break;
    }
    if (m_writes.empty() && m_eofRequested && !m_eofSent && !m_remoteClosed) {
        m_eofSent = true;
        BraskChannelHub::LibsshCall call(*hub);
        ssh_channel_send_eof(m_channel);
    }
    if (m_writeNoticesOwed > 0)
        markAttention();
    hub->scheduleIo();
}

void BraskChannel::sendEOF()
{
    runOnEngine([](BraskChannel &self) {
        if (self.m_eofRequested || self.m_closeRequested || self.m_state == State::Closed)
            return;
        self.m_eofRequested = true;
        if (self.m_state == State::Open)
            self.flushWrites();
    });
}

void BraskChannel::close()
{
    runOnEngine([](BraskChannel &self) {
        if (self.m_closeRequested || self.m_closeNoticeSent || self.m_closeNoticeOwed)
            return;
        self.m_closeRequested = true;
        self.m_writes.clear();
        self.m_writeOffset = 0;
        self.m_writeNoticesOwed = 0;
        self.m_closeNoticeOwed = true;
        switch (self.m_state) {
        case State::New:
            // Never got to the engine thread's hub: nobody else will report.
            self.m_state = State::Closed;
            self.m_closeNoticeOwed = false;
            self.m_closeNoticeSent = true;
            if (const auto engine = self.m_engine.lock())
                engine->post([channel = self.shared_from_this()] {
                    if (const auto delegate = channel->delegate())
                        delegate->channelDidClose(channel, std::nullopt);
                });
            return;
        case State::AwaitingAccept:
            // The hub refuses it once the delegate has answered.
            self.m_state = State::Closed;
            break;
        case State::Opening:
            // The handle waits for the server's answer and is then closed; the notice goes out now.
        case State::Open:
        case State::Closed:
            break;
        }
        self.markAttention();
    });
}

void BraskChannel::setReadingPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    if (!paused && (m_bufferedInEngine || !m_delivery.isEmpty() || m_remoteEOF || m_remoteClosed))
        markAttention();
}

void BraskChannel::finish(std::optional<TvError> error)
{
    if (m_closeNoticeOwed || m_closeNoticeSent) {
        releaseHandle();
        m_state = State::Closed;
        return;
    }
    releaseHandle();
    m_state = State::Closed;
    m_closeError = std::move(error);
    m_closeNoticeOwed = true;
    m_writes.clear();
    m_writeOffset = 0;
    m_writeNoticesOwed = 0;
    if (m_hub.lock())
        markAttention();
    else if (const auto engine = m_engine.lock())
        engine->post([self = shared_from_this()] { self->service(); });
}

void BraskChannel::releaseHandle()
{
    const auto hub = m_hub.lock();
    if (m_channel) {
        ssh_remove_channel_callbacks(m_channel, &m_callbacks);
        // libssh sends our close when it is still owed and frees the channel now, or once the server's
        // close arrives.
        if (hub) {
            BraskChannelHub::LibsshCall call(*hub);
            ssh_channel_free(m_channel);
        } else {
            ssh_channel_free(m_channel);
        }
        m_channel = nullptr;
    }
    if (hub)
        hub->removeLive(this);
}

void BraskChannel::service()
{
    const auto self = shared_from_this();
    const auto hub = m_hub.lock();

    if (m_closeRequested && m_state != State::Opening && m_channel)
        releaseHandle();
    if (m_closeRequested && m_state != State::Opening)
        m_state = State::Closed;

    if (m_openNoticeOwed) {
        m_openNoticeOwed = false;
        if (!m_closeRequested && m_state == State::Open)
            if (const auto delegate = this->delegate())
                delegate->channelDidOpen(self);
    }
    // Only the notices owed when the service began: a delegate that writes again on hearing its last write
    // went out (a bridge whose client keeps sending) is owed another at once whenever the server's window
    // has room, and libssh reads the window's growth inside those very writes. Serving that one too would
    // keep the engine here for as long as the upload lasts, and nothing posted to it would run meanwhile
    // (a new forwarding, the step that reads a global request's answer, a disconnect). The write marked
    // the channel again, so the next pass has it.
    for (int notices = m_writeNoticesOwed; notices > 0 && m_writeNoticesOwed > 0; --notices) {
        if (m_state != State::Open || m_closeRequested)
            break;
        --m_writeNoticesOwed;
        if (const auto delegate = this->delegate())
            delegate->channelDidWriteData(self);
    }
    if (m_writeNoticesOwed > 0 && m_state == State::Open && !m_closeRequested)
        markAttention();

    // What the server sent while we were busy or paused waits in libssh. Every read lets libssh reopen
    // the window to the server whatever it still buffers, so it is taken out whole and read again only
    // once all of it was handed over: what waits for this channel stays within about two windows
    // instead of growing with every pause.
    bool readThisPass = false;
    while (m_state == State::Open && !m_closeRequested && !m_paused && m_channel && hub) {
        if (!m_delivery.isEmpty()) {
            const qsizetype length = std::min(kMaxDelivery, m_delivery.size() - m_deliveryOffset);
            // The notice carries a view of the read buffer, which is kept alive (and unchanged) until the
            // delegate returns, even when this is its last chunk.
            QByteArray buffer = m_delivery;
            const QByteArray chunk = QByteArray::fromRawData(buffer.constData() + m_deliveryOffset, length);
            m_deliveryOffset += length;
            if (m_deliveryOffset >= m_delivery.size()) {
                m_delivery.clear();
                m_deliveryOffset = 0;
            }
            if (const auto delegate = this->delegate())
                delegate->didReadStdoutData(self, chunk);
            continue;
        }
        if (!m_bufferedInEngine)
            break;
        if (readThisPass) {
            // More came while the last read was delivered: the next pass takes it, so a stream that
            // keeps coming never keeps the engine from what else was posted to it.
            markAttention();
            break;
        }
        readThisPass = true;
        // Both calls below read the socket too, and one read can bring several of the server's packets
        // for this channel: onData then marks the channel again, and what those packets left in libssh
        // behind the bytes taken here is read in the next round. The mark is cleared before the calls,
        // never after them: cleared after, the last packets of a stream (read in here, with nothing for
        // this channel coming behind them) stayed in libssh while the EOF and the close went out.
        m_bufferedInEngine = false;
        int rc;
        {
            BraskChannelHub::LibsshCall call(*hub);
            rc = ssh_channel_poll(m_channel, 0);
            if (rc > 0) {
                m_delivery.resize(rc);
                rc = ssh_channel_read_nonblocking(m_channel, m_delivery.data(), uint32_t(rc), 0);
            }
        }
        if (rc <= 0) {
            m_delivery.clear();
            m_bufferedInEngine = false;
            // An error that follows the server's EOF or close ends a whole stream only when libssh holds
            // none of its bytes: a session that failed in the very read that brought the last data, the EOF
            // and the close (a disconnect right behind them) leaves those bytes in libssh, where they can no
            // longer be read. A cut stream is broken, never closed as if it were complete.
            if (rc < 0 && rc != SSH_EOF && ssh_channel_is_eof(m_channel) != 1)
                finish(channelError(BraskChannelErrorBroken,
                    QStringLiteral("Reading from the channel failed: %1")
                        .arg(QString::fromUtf8(ssh_get_error(hub->sshSession())))));
            break;
        }
        m_delivery.truncate(rc);
        m_deliveryOffset = 0;
    }

    const bool drained = !m_bufferedInEngine && m_delivery.isEmpty();
    if (m_state == State::Open && !m_closeRequested && drained && !m_paused) {
        if (m_remoteEOF && !m_remoteEOFDelivered) {
            m_remoteEOFDelivered = true;
            if (const auto delegate = this->delegate())
                delegate->channelDidReceiveEOF(self);
        }
        if (m_remoteClosed && m_state == State::Open && !m_closeRequested)
            finish(std::nullopt);
    }

    if (m_closeNoticeOwed && !m_closeNoticeSent) {
        m_closeNoticeOwed = false;
        m_closeNoticeSent = true;
        if (const auto delegate = this->delegate())
            delegate->channelDidClose(self, m_closeError);
    }
}

int BraskChannel::onData(ssh_session, ssh_channel, void *data, uint32_t length, int isStderr, void *userdata)
{
    auto *self = static_cast<BraskChannel *>(userdata);
    if (isStderr || self->m_closeRequested || (self->m_state != State::Open && self->m_state != State::Opening))
        return int(length); // nobody reads it: let it go, so the window stays open
    const auto hub = self->m_hub.lock();
    // The server may send right behind its open confirmation: such bytes wait until the open notice went
    // out, also once the confirmation was seen and the notice is only owed (the engine's own reads, which
    // run outside our calls, can take them in before the pass that tells the delegate), so that a
    // delegate that answers its client on the open (a proxy's success reply) has answered before the
    // server's first bytes follow.
    if (!hub || hub->insideLibsshCall() || self->m_paused || self->m_bufferedInEngine || !self->m_delivery.isEmpty()
        || self->m_state == State::Opening || self->m_openNoticeOwed) {
        self->m_bufferedInEngine = true;
        if (!self->m_paused)
            self->markAttention();
        return 0;
    }
    const auto delegate = self->delegate();
    if (!delegate)
        return int(length);
    const auto keep = self->shared_from_this();
    // Views of libssh's buffer, valid for the call: the delegate copies what it keeps.
    uint32_t taken = 0;
    while (taken < length && !self->m_paused && !self->m_closeRequested && self->m_state == State::Open) {
        const uint32_t piece = std::min<uint32_t>(length - taken, uint32_t(kMaxDelivery));
        delegate->didReadStdoutData(
            keep, QByteArray::fromRawData(static_cast<const char *>(data) + taken, qsizetype(piece)));
        taken += piece;
    }
    if (taken < length) {
        self->m_bufferedInEngine = true;
        if (!self->m_paused)
            self->markAttention();
    }
    return int(taken);
}

void BraskChannel::onEOF(ssh_session, ssh_channel, void *userdata)
{
    auto *self = static_cast<BraskChannel *>(userdata);
    self->m_remoteEOF = true;
    self->markAttention();
}

void BraskChannel::onClose(ssh_session, ssh_channel, void *userdata)
{
    auto *self = static_cast<BraskChannel *>(userdata);
    self->m_remoteEOF = true;
    self->m_remoteClosed = true;
    self->markAttention();
}

void BraskChannel::onOpenResponse(ssh_session session, ssh_channel, bool isSuccess, void *userdata)
{
    if (isSuccess)
        return;
    // libssh keeps no refusal per channel: it writes each into the session-wide error text, which the next
    // refusal overwrites (often in the same read). It has just written this channel's, and this callback
    // runs before anything else can overwrite it.
    auto *self = static_cast<BraskChannel *>(userdata);
    static const QRegularExpression pattern(
        QStringLiteral("^Channel opening failure: channel \\d+ error \\((\\d+)\\) (.*)$"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(ssh_get_error(session)));
    bool coded = false;
    const quint32 code = match.hasMatch() ? match.captured(1).toUInt(&coded) : 0;
    self->m_openRefusal = coded ? BraskChannel::OpenRefusal{code, match.captured(2)} : BraskChannel::OpenRefusal{};
}

// ---- BraskRemoteForwardCompletion ------------------------------------------------------------------

BraskRemoteForwardCompletion::~BraskRemoteForwardCompletion()
{
    if (m_handler)
        m_handler(false, 0, sessionEndedError());
}

void BraskRemoteForwardCompletion::operator()(bool success, quint16 port, const std::optional<TvError> &error)
{
    if (auto handler = std::exchange(m_handler, nullptr))
        handler(success, port, error);
}

// ---- BraskChannelHub -------------------------------------------------------------------------------

namespace {
// The hub of the session whose engine runs on this thread (an engine thread serves one session for
// its whole life). Set on first use, cleared when the session closes.
thread_local std::shared_ptr<BraskChannelHub> t_engineHub;
} // namespace

std::shared_ptr<BraskChannelHub> BraskChannelHub::of(const std::shared_ptr<BraskEngine> &engine)
{
    if (!engine || !engine->isEngineThread() || !engine->sshSession())
        return nullptr;
    if (!t_engineHub || t_engineHub->m_closed || t_engineHub->engine() != engine) {
        t_engineHub = std::make_shared<BraskChannelHub>(engine);
        engine->addParticipant(t_engineHub);
    }
    return t_engineHub;
}

BraskChannelHub::BraskChannelHub(std::weak_ptr<BraskEngine> engine) : m_engine(std::move(engine)) { }

BraskChannelHub::~BraskChannelHub() = default;

ssh_session BraskChannelHub::sshSession() const
{
    const auto engine = m_engine.lock();
    return engine ? engine->sshSession() : nullptr;
}

void BraskChannelHub::addLive(const std::shared_ptr<BraskChannel> &channel)
{
    m_live[channel.get()] = channel;
}

void BraskChannelHub::removeLive(BraskChannel *channel)
{
    // Dropped later from a fresh stack: the caller may be the channel itself.
    if (auto it = m_live.find(channel); it != m_live.end()) {
        auto keep = std::move(it->second);
        m_live.erase(it);
        if (const auto engine = m_engine.lock())
            engine->post([keep = std::move(keep)] {});
    }
}

void BraskChannelHub::addOpening(const std::shared_ptr<BraskChannel> &channel)
{
    m_opening.push_back(channel);
}

void BraskChannelHub::addBlocked(const std::shared_ptr<BraskChannel> &channel)
{
    m_blocked.push_back(channel);
}

void BraskChannelHub::addAttention(const std::shared_ptr<BraskChannel> &channel)
{
    m_attention.push_back(channel);
    scheduleService();
}

void BraskChannelHub::scheduleService()
{
    if (m_servicePosted || m_closed)
        return;
    const auto engine = m_engine.lock();
    if (!engine)
        return;
    m_servicePosted = true;
    engine->post([weak = weak_from_this()] {
        if (const auto hub = weak.lock()) {
            hub->m_servicePosted = false;
            hub->service();
        }
    });
}

void BraskChannelHub::service()
{
    if (m_closed)
        return;
    const auto keep = shared_from_this();
    retryBlocked();
    // A pass serves the channels marked before it began, in the order they were marked. One marked again
    // while the pass runs - a bridge whose client keeps sending writes again as soon as it hears that its
    // last write went out - waits for the next pass, posted behind whatever else the engine has to do:
    // serving it in this pass kept the engine here for as long as one upload lasted, and nothing posted
    // to it (a new forwarding, a keep-alive, a disconnect) ran until the client paused.
    const std::size_t marked = m_attention.size();
    for (std::size_t i = 0; i < marked && !m_closed; ++i) {
        const auto channel = m_attention[i];
        channel->m_inAttention = false;
        channel->service();
    }
    // A close during the pass took the whole list, the unserved rest included, for its last notices.
    if (!m_closed)
        m_attention.erase(m_attention.begin(), m_attention.begin() + std::ptrdiff_t(marked));
    // The reads and writes of this pass may have read the server's answer to a pending open.
    if (!m_closed && openingMayHaveBeenAnswered())
        checkOpening();
    checkDrain();
    scheduleIo();
}

void BraskChannelHub::scheduleIo()
{
    // The engine may hand libssh its output here; what that reads in is delivered from a fresh stack.
    if (const auto engine = m_engine.lock()) {
        LibsshCall call(*this);
        engine->scheduleIo();
    }
    // libssh reads the socket inside every channel call, so the answer to a pending open is often read
    // inside another channel's write or read and leaves nothing on the socket for the engine to see:
    // without a pass of our own, that channel (and a client waiting for it to speak first) would wait
    // for whatever the server sends next, which may be nothing.
    if (openingMayHaveBeenAnswered())
        scheduleService();
}

bool BraskChannelHub::openingMayHaveBeenAnswered() const
{
    const auto engine = m_engine.lock();
    return !m_opening.empty() && engine && engine->packetsReceived() != m_openingCheckedAt;
}

void BraskChannelHub::retryBlocked()
{
    if (m_blocked.empty())
        return;
    auto blocked = std::exchange(m_blocked, {});
    for (const auto &channel : blocked) {
        channel->m_inBlocked = false;
        channel->flushWrites();
    }
}

void BraskChannelHub::checkOpening()
{
    if (const auto engine = m_engine.lock())
        m_openingCheckedAt = engine->packetsReceived();
    if (m_opening.empty())
        return;
    auto opening = std::exchange(m_opening, {});
    for (const auto &channel : opening) {
        if (m_closed)
            return;
        if (!channel->checkOpening())
            m_opening.push_back(channel);
    }
}

void BraskChannelHub::engineDidProcessInput()
{
    if (m_closed)
        return;
    const auto keep = shared_from_this();
    checkOpening();
    service();
}

bool BraskChannelHub::engineDidReceiveMessage(ssh_message message)
{
    if (m_closed || ssh_message_type(message) != SSH_REQUEST_CHANNEL_OPEN
        || ssh_message_subtype(message) != SSH_CHANNEL_FORWARDED_TCPIP)
        return false;
    const auto engine = m_engine.lock();
    auto channel = std::make_shared<BraskChannel>(BraskChannel::PrivateTag{}, m_engine);
    channel->m_forwarded = true;
    channel->m_destinationHost = QString::fromUtf8(ssh_message_channel_request_open_destination(message));
    channel->m_destinationPort = quint16(ssh_message_channel_request_open_destination_port(message));
    channel->m_originatorHost = QString::fromUtf8(ssh_message_channel_request_open_originator(message));
    channel->m_originatorPort = quint16(ssh_message_channel_request_open_originator_port(message));
    channel->m_state = BraskChannel::State::AwaitingAccept;
    channel->m_hub = weak_from_this();

    bool taken = false;
    const auto session = engine ? engine->session() : nullptr;
    if (const auto delegate = engine ? engine->delegate() : nullptr; delegate && session && !m_draining)
        taken = delegate->didAcceptForwardChannel(session, channel);
    if (!taken || channel->m_closeRequested || m_closed) {
        // Nobody took it (or its taker gave it up at once): the server hears a refusal, not an open
        // channel that no one reads.
        if (engine)
            engine->logDebug(QStringLiteral("Refused a forwarded connection to %1 from %2")
                                 .arg(TvKitGetHostNotation(channel->m_destinationHost, channel->m_destinationPort),
                                     TvKitGetHostNotation(channel->m_originatorHost, channel->m_originatorPort)));
        ssh_message_reply_default(message);
        if (channel->m_closeRequested && !channel->m_closeNoticeSent)
            channel->service();
        channel->m_state = BraskChannel::State::Closed;
        return true;
    }
    ssh_channel accepted = ssh_message_channel_request_open_reply_accept(message);
    if (!accepted) {
        channel->m_state = BraskChannel::State::Closed;
        channel->m_closeError = channelError(BraskChannelErrorBroken,
            QStringLiteral("The forwarded channel could not be accepted: %1")
                .arg(QString::fromUtf8(ssh_get_error(sshSession()))));
        channel->m_closeNoticeOwed = true;
        channel->markAttention();
        return true;
    }
    channel->attachAccepted(shared_from_this(), accepted);
    return true;
}

void BraskChannelHub::engineWillDisconnect(std::function<void()> drained)
{
    m_draining = true;
    m_drained = std::move(drained);
    checkDrain();
}

void BraskChannelHub::checkDrain()
{
    if (!m_draining || !m_drained)
        return;
    // Every channel first hands libssh what it still holds, then closes; the connection ends once the
    // server answered every close, so what we sent reaches the far side.
    bool waiting = false;
    std::vector<std::shared_ptr<BraskChannel>> live;
    live.reserve(m_live.size());
    for (const auto &[key, channel] : m_live)
        live.push_back(channel);
    for (const auto &channel : live) {
        switch (channel->m_state) {
        case BraskChannel::State::Opening:
            waiting = true;
            break;
        case BraskChannel::State::Open:
            if (!channel->m_writes.empty()) {
                waiting = true;
            } else if (!channel->m_remoteClosed) {
                if (!channel->m_closingForDrain && channel->m_channel) {
                    channel->m_closingForDrain = true;
                    LibsshCall call(*this);
                    ssh_channel_close(channel->m_channel);
                }
                waiting = true;
            }
            break;
        default:
            break;
        }
    }
    if (!waiting)
        std::exchange(m_drained, nullptr)();
}

void BraskChannelHub::engineDidClose(const std::optional<TvError> &error)
{
    if (m_closed)
        return;
    const auto keep = shared_from_this();
    m_closed = true;
    if (t_engineHub.get() == this)
        t_engineHub.reset();
    std::vector<std::shared_ptr<BraskChannel>> live;
    for (const auto &[key, channel] : m_live)
        live.push_back(channel);
    // No callback may fire into a channel being let go: first every callback goes, then the handles.
    for (const auto &[key, channel] : m_live)
        if (channel->m_channel)
            ssh_remove_channel_callbacks(channel->m_channel, &channel->m_callbacks);
    for (const auto &[key, channel] : m_live)
        if (channel->m_channel) {
            LibsshCall call(*this);
            ssh_channel_free(channel->m_channel);
            channel->m_channel = nullptr;
        }
    m_live.clear();
    m_opening.clear();
    m_blocked.clear();
    auto attention = std::exchange(m_attention, {});
    // Each channel's last notice: the loop stops after this, so it goes out now.
    for (const auto &channel : attention)
        live.push_back(channel);
    std::sort(live.begin(), live.end());
    live.erase(std::unique(live.begin(), live.end()), live.end());
    const TvError ended = error ? channelError(BraskChannelErrorSessionEnded,
                              QStringLiteral("The SSH session ended: %1").arg(error->description))
                                : channelError(BraskChannelErrorSessionEnded, QStringLiteral("The SSH session ended"));
    for (const auto &channel : live) {
        channel->m_inAttention = false;
        channel->m_inBlocked = false;
        const bool owed = !channel->m_closeNoticeSent;
        const auto closeError = channel->m_closeNoticeOwed ? channel->m_closeError : std::optional<TvError>(ended);
        channel->m_state = BraskChannel::State::Closed;
        channel->m_closeNoticeOwed = false;
        channel->m_closeNoticeSent = true;
        channel->m_writes.clear();
        if (owed)
            if (const auto delegate = channel->delegate())
                delegate->channelDidClose(channel, closeError);
    }
    if (m_drained)
        std::exchange(m_drained, nullptr)();
}

// ---- remote forwards -------------------------------------------------------------------------------

struct BraskChannelHub::ForwardRequest
{
    std::optional<QString> listenHost;
    QByteArray host; // the listen host as sent; none when listenHost is none (all addresses)
    quint16 requestedPort = 0;
    int bound = 0;
    int explicitTries = 0;
    std::shared_ptr<BraskRemoteForwardCompletion> completion;

    const char *wireHost() const { return listenHost ? host.constData() : nullptr; }
};

namespace {
// Ports tried when the server's own choice cannot be read: its dynamic range.
constexpr int kLowestChosenPort = 49152;
constexpr int kChosenPortTries = 8;
} // namespace

void BraskChannelHub::requestRemoteForward(
    std::optional<QString> listenHost, quint16 listenPort, std::shared_ptr<BraskRemoteForwardCompletion> completion)
{
    auto request = std::make_shared<ForwardRequest>();
    request->listenHost = std::move(listenHost);
    request->host = request->listenHost ? request->listenHost->toUtf8() : QByteArray();
    request->requestedPort = listenPort;
    request->completion = std::move(completion);
    enqueueForwardStep(
        request,
        [request](ssh_session session) {
            return ssh_channel_listen_forward(session, request->wireHost(), request->requestedPort, &request->bound);
        },
        [request](BraskChannelHub &hub, int rc) { hub.listenAnswered(request, rc); });
}

void BraskChannelHub::enqueueForwardStep(const std::shared_ptr<ForwardRequest> &request,
    std::function<int(ssh_session)> call, std::function<void(BraskChannelHub &, int)> answered)
{
    const auto engine = m_engine.lock();
    if (!engine)
        return; // the completion reports the end when it is dropped
    std::weak_ptr<BraskChannelHub> weak = weak_from_this();
    engine->enqueueGlobalRequest(
        [weak, call = std::move(call)] {
            const auto hub = weak.lock();
            const ssh_session session = hub ? hub->sshSession() : nullptr;
            return session ? call(session) : SSH_ERROR;
        },
        [weak, request, answered = std::move(answered)](int rc) {
            const auto hub = weak.lock();
            const auto engine = hub ? hub->engine() : nullptr;
            if (!hub || hub->m_closed || !engine || !hub->sshSession() || engine->isDisconnecting()) {
                (*request->completion)(false, 0, sessionEndedError());
                return;
            }
            answered(*hub, rc);
        });
}

TvError BraskChannelHub::forwardError(const std::shared_ptr<ForwardRequest> &request, const QString &what) const
{
    const QString where = request->listenHost
        ? TvKitGetHostNotation(*request->listenHost, request->requestedPort)
        : QStringLiteral("port %1 of all its addresses").arg(request->requestedPort);
    return channelError(BraskChannelErrorRemoteForwardRefused, what.arg(where));
}

bool BraskChannelHub::isBoundForward(const QByteArray &host, quint16 port) const
{
    return std::any_of(m_remoteForwards.begin(), m_remoteForwards.end(),
        [&](const RemoteForward &forward) { return forward.port == port && forward.host == host; });
}

void BraskChannelHub::listenAnswered(const std::shared_ptr<ForwardRequest> &request, int rc)
{
    if (rc != SSH_OK && request->requestedPort == 0) {
        // libssh also answers an error when the server accepted but the port it chose could not be read
        // (the last packet received was another one): the request cannot be told from a refusal, so
        // ports are asked for by number, which a refusing server refuses as well.
        tryChosenPort(request);
        return;
    }
    if (rc != SSH_OK) {
        completeForward(request, false, 0, forwardError(request, QStringLiteral("The server refused to listen on %1")));
        return;
    }
    if (request->requestedPort != 0) {
        completeForward(request, true, request->requestedPort, std::nullopt);
        return;
    }
    // libssh reads the chosen port from the last packet it received, which under traffic is often
    // another one. A reading is believed only once cancelling that port succeeded (which it does only
    // for a listener of this session at exactly that port) and the port was bound again by its number.
    const int candidate = request->bound;
    if (candidate <= 0 || candidate > 65535 || isBoundForward(request->host, quint16(candidate))) {
        tryChosenPort(request);
        return;
    }
    enqueueForwardStep(
        request,
        [request, candidate](
            ssh_session session) { return ssh_channel_cancel_forward(session, request->wireHost(), candidate); },
        [request, candidate](BraskChannelHub &hub, int rc) {
            if (rc != SSH_OK) {
                hub.tryChosenPort(request);
                return;
            }
            hub.enqueueForwardStep(
                request,
                [request, candidate](ssh_session session) {
                    return ssh_channel_listen_forward(session, request->wireHost(), candidate, nullptr);
                },
                [request, candidate](BraskChannelHub &hub, int rc) {
                    if (rc == SSH_OK)
                        hub.completeForward(request, true, quint16(candidate), std::nullopt);
                    else
                        hub.tryChosenPort(request);
                });
        });
}

void BraskChannelHub::tryChosenPort(const std::shared_ptr<ForwardRequest> &request)
{
    // The server's choice could not be read back (a listener it made stays until the session ends and
    // takes no connection of ours): a free port of its dynamic range is asked for by number instead.
    if (++request->explicitTries > kChosenPortTries) {
        completeForward(request, false, 0, forwardError(request, QStringLiteral("The server refused to listen on %1")));
        return;
    }
    quint16 port;
    do
        port = quint16(QRandomGenerator::global()->bounded(kLowestChosenPort, 65536));
    while (isBoundForward(request->host, port));
    if (const auto engine = m_engine.lock())
        engine->logDebug(
            QStringLiteral("The port the server chose could not be read back; asking for port %1").arg(port));
    enqueueForwardStep(
        request,
        [request, port](
            ssh_session session) { return ssh_channel_listen_forward(session, request->wireHost(), port, nullptr); },
        [request, port](BraskChannelHub &hub, int rc) {
            if (rc == SSH_OK)
                hub.completeForward(request, true, port, std::nullopt);
            else
                hub.tryChosenPort(request);
        });
}

void BraskChannelHub::completeForward(
    const std::shared_ptr<ForwardRequest> &request, bool success, quint16 port, std::optional<TvError> error)
{
    if (success)
        m_remoteForwards.push_back({request->host, port});
    (*request->completion)(success, port, error);
}
