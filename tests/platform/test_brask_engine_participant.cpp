/*
 * Checks that a session's disconnect waits until an engine participant has flushed its channel.
 * EchoParticipant drives a raw libssh direct channel on the engine thread: every
 * engineDidProcessInput calls step, which opens the channel, writes the payload in chunks, and
 * reads the echo. engineWillDisconnect hands it a drained callback; step then sends EOF after the
 * last byte and calls the callback once the echo's EOF is seen. The test checks the order of
 * events and that the whole payload came back.
 */
#include "platform/brask/BraskEngine.h"
#include "platform/brask/BraskPrivateKeyParser.h"
#include "platform/brask/BraskSession.h"
#include "tests/platform/BraskTestDelegate.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/SshdFixture.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Channel code as the engine sees it, written on raw libssh: a direct channel to an echo server that
// sends a block of bytes and reads the echo. On disconnect it sends what is left, then EOF, and reports
// drained only once the echo server's EOF came back.
class EchoParticipant : public BraskEngineParticipant
{
public:
    EchoParticipant(std::weak_ptr<BraskEngine> engine, quint16 echoPort, QByteArray payload)
        : m_engine(std::move(engine)), m_echoPort(echoPort), m_payload(std::move(payload))
    { }

    // Engine thread.
    void start()
    {
        auto engine = m_engine.lock();
        // Runs on the engine thread, so the test posts it there; the channel is only created here
        // and opened by step.
        m_channel = ssh_channel_new(engine->sshSession());
        step();
    }

    void engineDidProcessInput() override { step(); }
    void engineWillDisconnect(std::function<void()> drained) override
    {
        record("will disconnect");
        m_drained = std::move(drained);
        step();
    }
    void engineDidClose(const std::optional<TvError> &) override
    {
        record("closed");
        if (m_channel)
            ssh_channel_free(m_channel);
        m_channel = nullptr;
    }

    qint64 sent() const { return m_sentCount.load(); }
    QByteArray received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    QStringList order() const
    {
        std::lock_guard lock(m_mutex);
        return m_order;
    }
    bool failed() const { return m_failed.load(); }

private:
    void record(const char *what)
    {
        std::lock_guard lock(m_mutex);
        m_order << QString::fromLatin1(what);
    }

    void step()
    {
        auto engine = m_engine.lock();
        if (!engine || !m_channel || m_failed)
            return;
        if (!m_open) {
            // SSH_AGAIN means the open is still in flight; the next engineDidProcessInput calls
            // step again and retries it.
            const int rc = ssh_channel_open_forward(m_channel, "127.0.0.1", m_echoPort, "127.0.0.1", 0);
            if (rc == SSH_AGAIN)
                return;
            if (rc != SSH_OK) {
                m_failed = true;
                return;
            }
            m_open = true;
        }
        while (m_sent < m_payload.size()) {
            // Chunks are at most 32768 bytes, so the 4 MiB payload takes 128 full chunks if the
            // window never runs short.
            const int chunk = int(std::min<qsizetype>(32768, m_payload.size() - m_sent));
            const int written = ssh_channel_write(m_channel, m_payload.constData() + m_sent, uint32_t(chunk));
            if (written <= 0)
                break; // the window is full: input will reopen it
            m_sent += written;
            m_sentCount = m_sent;
        }
        char buffer[65536];
        int count;
        // Reads everything libssh already holds on each pass; the mutex is needed because the test
        // thread reads m_received through received().
        while ((count = ssh_channel_read_nonblocking(m_channel, buffer, sizeof buffer, 0)) > 0) {
            std::lock_guard lock(m_mutex);
            m_received.append(buffer, count);
        }
        // EOF goes out only once disconnect has been announced and every payload byte is written,
        // and only once.
        if (m_drained && m_sent == m_payload.size() && !m_eofSent) {
            ssh_channel_send_eof(m_channel);
            m_eofSent = true;
        }
        if (m_drained && m_eofSent && ssh_channel_is_eof(m_channel)) {
            record("drained");
            // std::exchange empties m_drained before the call, so later passes of step cannot
            // report drained a second time.
            std::exchange(m_drained, nullptr)();
        }
        engine->scheduleIo();
    }

    std::weak_ptr<BraskEngine> m_engine;
    quint16 m_echoPort;
    QByteArray m_payload;
    ssh_channel m_channel = nullptr;
    bool m_open = false;
    bool m_eofSent = false;
    qsizetype m_sent = 0;
    std::function<void()> m_drained;
    // Atomic copy of m_sent for the test thread; m_sent itself is touched only on the engine
    // thread.
    std::atomic<qint64> m_sentCount{0};
    std::atomic<bool> m_failed{false};
    mutable std::mutex m_mutex;
    QByteArray m_received;
    QStringList m_order;
};

TEST(BraskEngineParticipant, disconnectWaitsUntilChannelsFlushedEverything)
{
    SshdFixture sshd;
    ASSERT_TRUE(sshd.start()) << qPrintable(sshd.log());
    EchoServer echo;
    ASSERT_TRUE(echo.start());

    auto delegate = std::make_shared<BraskTestDelegate>();
    const QString key = sshd.clientKey("ed25519");
    delegate->onAuthenticate
        = [key](const std::shared_ptr<BraskSession> &session, const QStringList &, bool) -> TvStatus {
        session->authenticateByPrivateKeyParser(*BraskPrivateKeyParser::parserFromFilePath(key, {}));
        return std::nullopt;
    };
    auto session = BraskSession::initWithDelegate(delegate);
    session->connectToHost("127.0.0.1", sshd.port(), sshd.user(), 60);
    ASSERT_TRUE(delegate->waitFor("authenticated"));

    QByteArray payload(4 * 1024 * 1024, Qt::Uninitialized);
    // Fills payload.size() / 4 words, 1,048,576 for 4 MiB, from a fixed seed so the echo can be
    // compared byte for byte.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(payload.data()), payload.size() / 4);
    const auto engine = session->engine();
    ASSERT_TRUE(engine);
    auto participant = std::make_shared<EchoParticipant>(engine, echo.port(), payload);
    // Registration and start are posted so both run on the engine thread before any input reaches
    // the participant.
    engine->post([engine, participant] {
        engine->addParticipant(participant);
        participant->start();
    });
    // Disconnect while most of the payload is still to be sent.
    ASSERT_TRUE(waitUntil([&] { return participant->sent() > 0 || participant->failed(); }));
    ASSERT_FALSE(participant->failed());
    // Disconnect must arrive while payload is still unsent, or the drain path would have nothing
    // left to flush.
    EXPECT_LT(participant->sent(), payload.size());
    session->disconnect();

    ASSERT_TRUE(delegate->waitForDisconnect());
    ASSERT_TRUE(braskEnginesEnded());
    EXPECT_FALSE(delegate->error());
    EXPECT_EQ(delegate->disconnects(), 1);
    // "drained" before "closed" shows the engine waited for the callback before closing the
    // session.
    EXPECT_EQ(participant->order(), (QStringList{"will disconnect", "drained", "closed"}));
    EXPECT_EQ(participant->received().size(), payload.size());
    EXPECT_TRUE(participant->received() == payload);
}

} // namespace
