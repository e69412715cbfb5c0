#include "platform/brask/BraskChannel.h"
#include "platform/brask/BraskCoreError.h"
#include "tests/forwarding/ForwardingTestSupport.h"
#include "tests/support/ScriptedSshServer.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QScopeGuard>

#include <chrono>
#include <future>
#include <thread>

#include <poll.h>
#include <sys/ioctl.h>

using namespace fwdtest;

namespace {

using Script = ScriptedSshServer::Script;
using DirectChannel = ScriptedSshServer::DirectChannel;

constexpr auto kPeerWait = std::chrono::seconds(30);

template <typename T> bool arrives(std::future<T> &future)
{
    return future.wait_for(kPeerWait) == std::future_status::ready;
}

// Engine thread: waits until the session's socket holds at least `bytes` that nobody has read, i.e. the
// server's packets have arrived whole and are still waiting for the engine.
bool waitUntilUnread(const std::shared_ptr<BraskSession> &session, qint64 bytes)
{
    const auto engine = session->engine();
    const int fd = engine && engine->sshSession() ? ssh_get_fd(engine->sshSession()) : -1;
    if (fd < 0)
        return false;
    QDeadlineTimer deadline(std::chrono::duration_cast<std::chrono::milliseconds>(kPeerWait).count());
    for (;;) {
        int unread = 0;
        if (::ioctl(fd, FIONREAD, &unread) != 0)
            return false;
        if (unread >= bytes)
            return true;
        if (deadline.hasExpired())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Records the order of a channel's notices; may act on its first bytes (on the engine thread).
class OrderRecorder : public ChannelRecorder
{
public:
    void channelDidOpen(const std::shared_ptr<BraskChannel> &channel) override
    {
        note(QStringLiteral("open"));
        ChannelRecorder::channelDidOpen(channel);
    }
    void didReadStdoutData(const std::shared_ptr<BraskChannel> &channel, const QByteArray &data) override
    {
        note(QStringLiteral("data"));
        ChannelRecorder::didReadStdoutData(channel, data);
        if (auto first = std::exchange(onFirstData, nullptr))
            first();
    }
    QStringList order() const
    {
        std::lock_guard lock(m_orderMutex);
        return m_order;
    }

    std::function<void()> onFirstData; // engine thread

private:
    void note(const QString &what)
    {
        std::lock_guard lock(m_orderMutex);
        if (m_order.isEmpty() || m_order.last() != what)
            m_order << what;
    }
    mutable std::mutex m_orderMutex;
    QStringList m_order;
};

class BraskChannelScripted : public testing::Test
{
protected:
    void TearDown() override { endSession(); }

    void endSession()
    {
        if (session) {
            session->disconnect();
            EXPECT_TRUE(delegate->waitForDisconnect());
        }
        session.reset();
        EXPECT_TRUE(braskEnginesEnded());
    }

    // Logs in to `server` with its password. No keep-alives: nothing reaches the socket that the test did
    // not have the server send.
    bool connect(const ScriptedSshServer &server)
    {
        delegate->onAuthenticate
            = [](const std::shared_ptr<BraskSession> &session, const QStringList &, bool) -> TvStatus {
            session->authenticateByPasswordHandler([] { return std::optional<QString>(QStringLiteral("pw")); });
            return std::nullopt;
        };
        session = BraskSession::initWithDelegate(delegate);
        log = BraskTestLog::attachedTo(*session);
        session->setKeepAliveInterval(std::chrono::milliseconds(0));
        session->connectToHost("127.0.0.1", server.port(), "alice", 20);
        return delegate->waitFor("authenticated");
    }
    QString describe() const { return delegate->events().join(" | ") + "\n" + log->joined(); }

    qsizetype heldBytes(const std::shared_ptr<BraskChannel> &channel) const
    {
        qsizetype held = -1;
        onEngine(session, [&] { held = channel->heldBytes(); });
        return held;
    }

    static Script passwordScript()
    {
        Script script;
        script.password = QStringLiteral("pw");
        return script;
    }

    std::shared_ptr<SessionDelegate> delegate = std::make_shared<SessionDelegate>();
    std::shared_ptr<BraskSession> session;
    std::shared_ptr<BraskTestLog> log;
};

// The server confirms a channel and its service speaks first. The confirmation is read inside another
// channel's read, in a pass of the channel hub, so the channel counts as open while its open notice waits
// for the next pass; the service's first bytes then arrive and are read by the engine's own reads before
// that pass (a remote-forward request's step, or the input loop). Its delegate hears of the open first all
// the same: a proxy answers its client on the open, and the service's bytes must follow that answer.
TEST_F(BraskChannelScripted, bytesReadBeforeTheOpenNoticeWentOutComeAfterIt)
{
    const QByteArray head(4000, 'h');
    const QByteArray greeting("220 a service that speaks first\r\n");
    std::promise<void> secondAsked, confirmGo, greetingGo;
    std::promise<qint64> confirmSent, greetingSent;
    auto secondAskedFuture = secondAsked.get_future();
    auto confirmGoFuture = confirmGo.get_future();
    auto greetingGoFuture = greetingGo.get_future();
    auto confirmSentFuture = confirmSent.get_future();
    auto greetingSentFuture = greetingSent.get_future();

    Script script = passwordScript();
    script.onDirectChannel = [&](DirectChannel &channel) {
        if (channel.host() == QLatin1String("first")) {
            if (channel.accept())
                channel.write(head);
            return;
        }
        secondAsked.set_value();
        if (!arrives(confirmGoFuture))
            return;
        qint64 before = channel.bytesSent();
        if (!channel.accept())
            return;
        confirmSent.set_value(channel.bytesSent() - before);
        if (!arrives(greetingGoFuture))
            return;
        before = channel.bytesSent();
        if (channel.write(greeting))
            greetingSent.set_value(channel.bytesSent() - before);
    };
    ScriptedSshServer server(script);
    ASSERT_TRUE(server.start());
    std::atomic<bool> confirmWaited{false};
    std::atomic<bool> greetingWaited{false};
    std::atomic<int> forwardAnswers{0};
    // The session ends before what its engine thread and the server's handler use here goes away.
    const auto ended = qScopeGuard([this] { endSession(); });
    ASSERT_TRUE(connect(server)) << qPrintable(describe());

    auto firstRecorder = std::make_shared<OrderRecorder>();
    auto secondRecorder = std::make_shared<OrderRecorder>();
    std::shared_ptr<BraskChannel> first, second;
    // The first channel's bytes wait in libssh while its reading is paused.
    ASSERT_TRUE(onEngine(session, [&] {
        first = BraskChannel::directChannelFromSession(session, "first", 1, firstRecorder);
        first->setReadingPaused(true);
    }));
    ASSERT_TRUE(waitUntil([&] { return heldBytes(first) == head.size(); })) << qPrintable(describe());
    ASSERT_TRUE(onEngine(
        session, [&] { second = BraskChannel::directChannelFromSession(session, "second", 2, secondRecorder); }));
    ASSERT_TRUE(arrives(secondAskedFuture));

    firstRecorder->onFirstData = [&] {
        // Inside the hub's pass: the second channel's confirmation was read by the first channel's read
        // just now. The greeting arrives, and a step that reads the socket outside the channels' calls is
        // queued ahead of the pass that will tell the second channel's delegate that it is open.
        greetingGo.set_value();
        greetingWaited = arrives(greetingSentFuture) && waitUntilUnread(session, greetingSentFuture.get());
        session->engine()->post([&] {
            BraskChannel::requestRemoteForwardOnSession(session, QStringLiteral("127.0.0.1"), 4022,
                [&](bool, quint16, const std::optional<TvError> &) { ++forwardAnswers; });
        });
    };
    ASSERT_TRUE(onEngine(session, [&] {
        // The resume's pass is queued first; the confirmation then waits on the socket, unread.
        first->setReadingPaused(false);
        confirmGo.set_value();
        confirmWaited = arrives(confirmSentFuture) && waitUntilUnread(session, confirmSentFuture.get());
    }));
    ASSERT_TRUE(confirmWaited.load());

    ASSERT_TRUE(waitUntil([&] { return secondRecorder->data() == greeting; }, 30000))
        << secondRecorder->data().constData() << qPrintable(describe());
    EXPECT_TRUE(greetingWaited.load());
    EXPECT_EQ(firstRecorder->data(), head);
    EXPECT_EQ(secondRecorder->order().join(" then ").toStdString(), "open then data");
    EXPECT_TRUE(waitUntil([&] { return forwardAnswers.load() == 1; }));
    ASSERT_TRUE(onEngine(session, [&] {
        first->close();
        second->close();
    }));
    EXPECT_EQ(delegate->disconnects(), 0);
}

// A server that sends the last bytes of a stream, its EOF, its close and then ends the connection, all in
// one flight, while the engine is about to read what waits for the channel: the read that takes them in
// fails on the disconnect behind them, and the bytes it left in libssh can no longer be read. Such a stream
// is broken, never closed as if it had been whole; the same flight without the disconnect arrives whole.
// The flight fits in one read of the socket in every build: libssh reads 4096 bytes at a time as
// distributions build it (MORVANE_SYSTEM_LIBSSH), the project's own libssh more at once.
TEST_F(BraskChannelScripted, aStreamWhoseLastBytesTheSessionsEndLeftUnreadEndsBrokenNotClosed)
{
    constexpr qint64 kOneRead = 4096;
    const QByteArray head = randomBytes(16 * 1024, 5);
    const QByteArray tail = randomBytes(2 * 1024, 6);
    const struct
    {
        const char *name;
        bool disconnect;
    } cases[] = {
        {"the server ends the connection behind its close", true},
        {"the server keeps the connection", false},
    };
    for (const auto &test : cases) {
        SCOPED_TRACE(test.name);
        std::promise<void> go;
        std::promise<qint64> flight;
        auto goFuture = go.get_future();
        auto flightFuture = flight.get_future();
        Script script = passwordScript();
        script.onDirectChannel = [&](DirectChannel &channel) {
            if (!channel.accept() || !channel.write(head) || !arrives(goFuture))
                return;
            const qint64 before = channel.bytesSent();
            if (!channel.write(tail) || !channel.sendEOF() || !channel.close())
                return;
            if (test.disconnect)
                channel.disconnect();
            flight.set_value(channel.bytesSent() - before);
        };
        ScriptedSshServer server(script);
        ASSERT_TRUE(server.start());
        delegate = std::make_shared<SessionDelegate>();
        const auto ended = qScopeGuard([this] { endSession(); });
        ASSERT_TRUE(connect(server)) << qPrintable(describe());

        auto recorder = std::make_shared<ChannelRecorder>();
        std::shared_ptr<BraskChannel> channel;
        ASSERT_TRUE(onEngine(session, [&] {
            channel = BraskChannel::directChannelFromSession(session, "source", 9, recorder);
            channel->setReadingPaused(true);
        }));
        ASSERT_TRUE(waitUntil([&] { return heldBytes(channel) == head.size(); })) << qPrintable(describe());
        std::atomic<bool> arrived{false};
        std::atomic<qint64> flightBytes{0};
        ASSERT_TRUE(onEngine(session, [&] {
            // The resume's pass is queued first; the whole flight then waits on the socket, unread, for the
            // channel's own read.
            channel->setReadingPaused(false);
            go.set_value();
            if (arrives(flightFuture)) {
                flightBytes = flightFuture.get();
                arrived = waitUntilUnread(session, flightBytes);
            }
        }));
        ASSERT_TRUE(arrived.load());
        ASSERT_LE(flightBytes.load(), kOneRead) << "the flight no longer fits in one read of libssh";
        ASSERT_TRUE(waitUntil([&] { return recorder->closes.load() > 0; }, 30000)) << qPrintable(describe());

        if (test.disconnect) {
            ASSERT_TRUE(recorder->error()) << "a cut stream closed as if it were whole";
            EXPECT_EQ(recorder->error()->code, BraskChannelErrorBroken) << qPrintable(recorder->error()->description);
            EXPECT_FALSE(recorder->eof.load()) << "the EOF notice says every byte came";
            EXPECT_LT(recorder->data().size(), head.size() + tail.size());
            EXPECT_TRUE(delegate->waitForDisconnect());
            EXPECT_TRUE(delegate->error());
        } else {
            EXPECT_FALSE(recorder->error()) << qPrintable(recorder->error()->description);
            EXPECT_TRUE(recorder->eof.load());
            EXPECT_EQ(sha256(recorder->data()), sha256(head + tail));
            EXPECT_EQ(delegate->disconnects(), 0);
        }
        EXPECT_EQ(recorder->closes.load(), 1);
    }
}

} // namespace
