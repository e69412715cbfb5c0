#include "platform/brask/BraskChannel.h"
#include "platform/brask/BraskCoreError.h"
#include "tests/forwarding/SshdSuite.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>

#include <chrono>
#include <thread>

#include <sys/ioctl.h>

using namespace fwdtest;

namespace {

class BraskChannelSshd : public SshdSuite
{ };

TEST_F(BraskChannelSshd, directChannelCarriesBytesBothWaysAndRelaysHalfClose)
{
    session = connectSession(*sshd);
    ASSERT_TRUE(session);
    auto recorder = std::make_shared<ChannelRecorder>();
    auto channel = BraskChannel::directChannelFromSession(session.session, "127.0.0.1", echo->port(), recorder);
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->forwardDestinationPort(), echo->port());
    EXPECT_FALSE(channel->isForwarded());

    // Written before the channel is open: kept and sent once it is.
    const QByteArray payload = randomBytes(3 * 1024 * 1024 + 17, 7);
    const int writes = 24;
    const qsizetype piece = payload.size() / writes + 1;
    for (int i = 0; i < writes; ++i)
        channel->writeData(payload.mid(i * piece, piece));
    channel->sendEOF();

    ASSERT_TRUE(waitUntil([&] { return recorder->closes.load() > 0; }, 60000)) << qPrintable(session.describe());
    EXPECT_TRUE(recorder->opened.load());
    EXPECT_EQ(recorder->writesDone.load(), writes) << "one notice per write";
    EXPECT_TRUE(recorder->eof.load()) << "the echo's half-close reaches us before the close";
    EXPECT_EQ(recorder->data().size(), payload.size());
    EXPECT_EQ(sha256(recorder->data()), sha256(payload));
    EXPECT_LE(recorder->largestDelivery.load(), BraskChannel::kMaxDelivery);
    EXPECT_FALSE(recorder->error()) << qPrintable(recorder->error()->description);
    EXPECT_EQ(recorder->closes.load(), 1);
}

TEST_F(BraskChannelSshd, refusedTargetGivesTheServersReasonAndTheSessionStaysUp)
{
    session = connectSession(*sshd);
    ASSERT_TRUE(session);
    const quint16 closedPort = freeLoopbackPort();
    auto refused = std::make_shared<ChannelRecorder>();
    auto channel = BraskChannel::directChannelFromSession(session.session, "127.0.0.1", closedPort, refused);
    ASSERT_TRUE(waitUntil([&] { return refused->closes.load() > 0; }));
    EXPECT_FALSE(refused->opened.load());
    ASSERT_TRUE(refused->error());
    EXPECT_EQ(refused->error()->domain, BraskCoreErrorDomain);
    EXPECT_EQ(refused->error()->code, BraskChannelErrorOpenFailed);
    EXPECT_TRUE(refused->error()->description.contains("refused", Qt::CaseInsensitive))
        << qPrintable(refused->error()->description);

    auto working = std::make_shared<ChannelRecorder>();
    auto second = BraskChannel::directChannelFromSession(session.session, "127.0.0.1", echo->port(), working);
    second->writeData("ping");
    ASSERT_TRUE(waitUntil([&] { return working->data() == "ping"; }));
    second->close();
    ASSERT_TRUE(waitUntil([&] { return working->closes.load() == 1; }));
    EXPECT_FALSE(working->error());
    EXPECT_EQ(session.delegate->disconnects(), 0);
}

// Refusals that reach the session together each keep the server's reason for their own channel.
TEST_F(BraskChannelSshd, concurrentRefusalsEachKeepTheirOwnChannelsReason)
{
    session = connectSession(*sshd);
    ASSERT_TRUE(session);
    // An empty label: the server's resolver fails on it at once, without asking any name server.
    const QString unresolvable = QStringLiteral("unresolvable..example");
    const quint16 closedPort = freeLoopbackPort();
    std::vector<std::shared_ptr<ChannelRecorder>> recorders;
    std::vector<std::shared_ptr<BraskChannel>> channels;
    for (int i = 0; i < 20; ++i) {
        recorders.push_back(std::make_shared<ChannelRecorder>());
        channels.push_back(i % 2 == 0
                ? BraskChannel::directChannelFromSession(session.session, unresolvable, 80, recorders.back())
                : BraskChannel::directChannelFromSession(session.session, "127.0.0.1", closedPort, recorders.back()));
    }
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(waitUntil([&] { return recorders[i]->closes.load() > 0; }));
        EXPECT_FALSE(recorders[i]->opened.load());
        const std::optional<BraskChannel::OpenRefusal> refusal = recorders[i]->refusal();
        const std::optional<TvError> error = recorders[i]->error();
        ASSERT_TRUE(refusal);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, BraskChannelErrorOpenFailed);
        EXPECT_EQ(refusal->reasonCode, 2u) << "SSH_OPEN_CONNECT_FAILED";
        EXPECT_TRUE(error->description.endsWith(": " + refusal->reason)) << qPrintable(error->description);
        if (i % 2 == 0) {
            EXPECT_TRUE(error->description.contains(unresolvable)) << qPrintable(error->description);
            EXPECT_FALSE(refusal->reason.contains("refused", Qt::CaseInsensitive)) << qPrintable(refusal->reason);
        } else {
            EXPECT_EQ(refusal->reason, QStringLiteral("Connection refused"));
        }
    }
    EXPECT_EQ(session.delegate->disconnects(), 0);
}

TEST_F(BraskChannelSshd, pausedReadingHoldsTheServerBackAndLosesNothing)
{
    session = connectSession(*sshd);
    ASSERT_TRUE(session);
    const qint64 total = 24 * 1024 * 1024;
    SourceTarget source(total);
    ASSERT_TRUE(source.start());
    auto recorder = std::make_shared<ChannelRecorder>();
    std::shared_ptr<BraskChannel> channel;
    ASSERT_TRUE(onEngine(session.session, [&] {
        channel = BraskChannel::directChannelFromSession(session.session, "127.0.0.1", source.port(), recorder);
        channel->setReadingPaused(true);
    }));
    // Held back by the window: the source stops far short of its total while nothing is read.
    ASSERT_TRUE(waitUntil([&] { return recorder->opened.load() && source.sent() > 0; }));
    ASSERT_TRUE(waitUntilSteady([&] { return source.sent(); }));
    EXPECT_LT(source.sent(), total);
    EXPECT_TRUE(recorder->data().isEmpty());

    ASSERT_TRUE(onEngine(session.session, [&] { channel->setReadingPaused(false); }));
    // The source half-closes once it sent everything; its EOF comes after the last byte.
    ASSERT_TRUE(waitUntil([&] { return recorder->eof.load(); }, 60000)) << recorder->data().size();
    EXPECT_EQ(recorder->data().size(), total);
    EXPECT_EQ(sha256(recorder->data()), sha256(SourceTarget::pattern(total)));
    channel->close();
    ASSERT_TRUE(waitUntil([&] { return recorder->closes.load() > 0; }));
    EXPECT_FALSE(recorder->error());
}

// A target that sends a head, waits for the test's word, then trickles the rest in small pieces (so the
// server sends many small packets) and closes.
class TrickleTarget
{
public:
    static constexpr qsizetype kHead = 16 * 1024;
    static constexpr qsizetype kPiece = 1000;

    explicit TrickleTarget(qsizetype rest)
        : m_rest(rest), m_target([this](asiopeer::tcp::socket socket) { return serve(std::move(socket)); })
    { }
    bool start() { return m_target.start(); }
    quint16 port() const { return m_target.port(); }
    qsizetype total() const { return kHead + m_rest; }
    void go() { m_go = true; }
    bool finished() const { return m_finished.load(); }

private:
    asiopeer::awaitable<void> serve(asiopeer::tcp::socket socket)
    {
        const QByteArray bytes = SourceTarget::pattern(total());
        asio::steady_timer timer(socket.get_executor());
        try {
            socket.set_option(asiopeer::tcp::no_delay(true));
            co_await asio::async_write(socket, asio::buffer(bytes.constData(), kHead), asiopeer::use_awaitable);
            while (!m_go) {
                timer.expires_after(std::chrono::milliseconds(1));
                co_await timer.async_wait(asiopeer::use_awaitable);
            }
            for (qsizetype offset = kHead; offset < bytes.size(); offset += kPiece) {
                const auto size = std::size_t(std::min(kPiece, bytes.size() - offset));
                co_await asio::async_write(
                    socket, asio::buffer(bytes.constData() + offset, size), asiopeer::use_awaitable);
                // Apart in time, so the server reads and sends each piece on its own.
                timer.expires_after(std::chrono::microseconds(700));
                co_await timer.async_wait(asiopeer::use_awaitable);
            }
        } catch (const std::exception &) { }
        asio::error_code ignored;
        socket.close(ignored);
        m_finished = true;
    }

    qsizetype m_rest;
    std::atomic<bool> m_go{false};
    std::atomic<bool> m_finished{false};
    TcpTarget m_target;
};

// libssh reads the socket inside the calls a channel makes to take what waits for it. When the last
// packets of a stream (and the EOF behind them) come in there, in the read that follows the
// count of what waits, they must still be delivered before the end: nothing for this channel comes
// after them to tell that they are there. The server's last packets are made to wait on the socket
// while the engine thread is busy, so that the channel's own read finds them; the sizes of the pile
// cover socket reads of 4, 64, 128 and 256 KiB (the pile must be more than one read and at most two).
TEST_F(BraskChannelSshd, theLastPacketsReadInsideTheChannelsOwnReadAreDeliveredBeforeTheEnd)
{
    session = connectSession(*sshd);
    ASSERT_TRUE(session);
    for (const qsizetype pile : {6000, 96 * 1024, 192 * 1024, 384 * 1024}) {
        SCOPED_TRACE(pile);
        TrickleTarget target(pile);
        ASSERT_TRUE(target.start());
        auto recorder = std::make_shared<ChannelRecorder>();
        std::shared_ptr<BraskChannel> channel;
        ASSERT_TRUE(onEngine(session.session, [&] {
            channel = BraskChannel::directChannelFromSession(session.session, "127.0.0.1", target.port(), recorder);
            channel->setReadingPaused(true);
        }));
        // The head waits in libssh while reading is paused.
        qsizetype held = 0;
        ASSERT_TRUE(waitUntil([&] {
            onEngine(session.session, [&] { held = channel->heldBytes(); });
            return held == TrickleTarget::kHead;
        })) << held;
        ASSERT_TRUE(onEngine(session.session, [&] {
            // The resume's pass is queued first; then the engine thread stays busy while the rest and the
            // EOF pile up on the socket, unread.
            channel->setReadingPaused(false);
            target.go();
            QDeadlineTimer deadline(15000);
            while (!target.finished() && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The server relays what the target sent at its own pace: the pile is in once nothing more has
            // come onto the socket for a while, counted from the last arrival, not from the target's end.
            const int fd = ssh_get_fd(session.session->engine()->sshSession());
            int waiting = -1;
            QDeadlineTimer quiet(300);
            while (!quiet.hasExpired() && !deadline.hasExpired()) {
                int now = -1;
                ::ioctl(fd, FIONREAD, &now);
                if (now != waiting)
                    quiet.setRemainingTime(300);
                waiting = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }));
        // The EOF is reported only after every byte before it.
        ASSERT_TRUE(waitUntil([&] { return recorder->eof.load(); }, 60000)) << recorder->data().size();
        EXPECT_EQ(recorder->data().size(), target.total());
        EXPECT_EQ(sha256(recorder->data()), sha256(SourceTarget::pattern(target.total())));
        channel->close();
        ASSERT_TRUE(waitUntil([&] { return recorder->closes.load() > 0; }));
        EXPECT_FALSE(recorder->error());
    }
    EXPECT_EQ(session.delegate->disconnects(), 0);
}

// A reader that takes a little and pauses again, as a bridge does whose client reads slowly: what
// waits for the channel must not grow with every resume.
class SippingRecorder : public ChannelRecorder
{
public:
    void didReadStdoutData(const std::shared_ptr<BraskChannel> &channel, const QByteArray &data) override
    {
        ChannelRecorder::didReadStdoutData(channel, data);
        sinceResume += data.size();
        if (sinceResume >= kSip)
            channel->setReadingPaused(true);
    }
    static constexpr qsizetype kSip = 64 * 1024;
    qsizetype sinceResume = 0; // engine thread
};

TEST_F(BraskChannelSshd, pausingAgainAndAgainKeepsWhatWaitsWithinTwoWindows)
{
    session = connectSession(*sshd);
    ASSERT_TRUE(session);
    const qint64 total = 256 * 1024 * 1024;
    SourceTarget source(total);
    ASSERT_TRUE(source.start());
    auto recorder = std::make_shared<SippingRecorder>();
    std::shared_ptr<BraskChannel> channel;
    ASSERT_TRUE(onEngine(session.session, [&] {
        channel = BraskChannel::directChannelFromSession(session.session, "127.0.0.1", source.port(), recorder);
        channel->setReadingPaused(true);
    }));
    ASSERT_TRUE(waitUntil([&] { return recorder->opened.load(); }));

    const auto held = [&]() -> qint64 {
        qsizetype bytes = -1;
        onEngine(session.session, [&] { bytes = channel->heldBytes(); });
        return bytes;
    };
    qint64 most = 0;
    for (int round = 0; round < 12; ++round) {
        // Wait until the server is held back, then take a sip.
        qint64 steady = 0;
        ASSERT_TRUE(waitUntilSteady(held, &steady, 150));
        most = std::max(most, steady);
        ASSERT_TRUE(onEngine(session.session, [&] {
            recorder->sinceResume = 0;
            channel->setReadingPaused(false);
        }));
        ASSERT_TRUE(waitUntil([&] {
            bool paused = false;
            onEngine(session.session, [&] { paused = channel->isReadingPaused(); });
            return paused;
        }));
    }
    // libssh's window is 2 MiB (64 packets of 32 KiB, as OpenSSH's): one window waiting in libssh and at
    // most one taken out of it.
    EXPECT_LE(most, 2 * 2048 * 1024 + BraskChannel::kMaxDelivery);
    EXPECT_GT(most, 0);
    EXPECT_EQ(sha256(recorder->data()), sha256(SourceTarget::pattern(recorder->data().size())));
    channel->close();
    ASSERT_TRUE(waitUntil([&] { return recorder->closes.load() > 0; }));
}

// Writes again each time it hears that its last write went out, as a bridge does whose client keeps
// sending. On the first notice it posts a probe to the engine, which notes how many notices had come
// when it ran.
class EagerWriter : public ChannelRecorder
{
public:
    struct Probe
    {
        std::atomic<int> notices{0};
        std::atomic<int> noticesWhenRun{-1};
    };

    EagerWriter(std::weak_ptr<BraskEngine> engine, int writes) : m_engine(std::move(engine)), m_writes(writes) { }

    void channelDidOpen(const std::shared_ptr<BraskChannel> &channel) override
    {
        ChannelRecorder::channelDidOpen(channel);
        channel->writeData("x");
    }
    void channelDidWriteData(const std::shared_ptr<BraskChannel> &channel) override
    {
        ChannelRecorder::channelDidWriteData(channel);
        if (++probe->notices == 1)
            if (const auto engine = m_engine.lock())
                engine->post([probe = probe] { probe->noticesWhenRun = probe->notices.load(); });
        if (writesDone.load() < m_writes)
            channel->writeData("x");
    }

    const std::shared_ptr<Probe> probe = std::make_shared<Probe>();

private:
    std::weak_ptr<BraskEngine> m_engine;
    const int m_writes;
};

TEST_F(BraskChannelSshd, aWriterThatKeepsWritingNeverHoldsTheEngineFromWhatIsPostedToIt)
{
    session = connectSession(*sshd);
    ASSERT_TRUE(session);
    // One byte a write: the server's window never runs short, so every write is taken at once and its
    // notice is owed straight away.
    const int writes = 2000;
    auto writer = std::make_shared<EagerWriter>(session.session->engine(), writes);
    auto channel = BraskChannel::directChannelFromSession(session.session, "127.0.0.1", echo->port(), writer);
    ASSERT_TRUE(waitUntil([&] { return writer->probe->noticesWhenRun.load() >= 0; }, 60000));
    // Each notice comes in a pass of its own, posted behind what waits for the engine: the probe runs once
    // the few handlers queued ahead of it have, not once the writer has finished.
    EXPECT_LE(writer->probe->noticesWhenRun.load(), 8);
    ASSERT_TRUE(waitUntil([&] { return writer->data().size() == writes; }, 60000)) << writer->data().size();
    EXPECT_EQ(writer->writesDone.load(), writes) << "one notice per write";
    EXPECT_EQ(writer->data(), QByteArray(writes, 'x'));
    channel->close();
    ASSERT_TRUE(waitUntil([&] { return writer->closes.load() > 0; }));
    EXPECT_FALSE(writer->error());
}

TEST_F(BraskChannelSshd, remoteForwardOnPortZeroReportsAReachablePortWhileTrafficFlows)
{
    session = connectSession(*sshd);
    ASSERT_TRUE(session);
    auto forwarded = std::make_shared<ChannelRecorder>();
    std::atomic<int> forwardedPort{-1};
    session.delegate->onForwardChannel
        = [&](const std::shared_ptr<BraskSession> &, const std::shared_ptr<BraskChannel> &channel) {
              forwardedPort = channel->forwardDestinationPort();
              // The server names the listen address as it was asked for, and the peer that connected.
              EXPECT_EQ(channel->forwardDestinationHost(), QStringLiteral("127.0.0.1"));
              EXPECT_EQ(channel->originatorHost(), QStringLiteral("127.0.0.1"));
              EXPECT_TRUE(channel->isForwarded());
              channel->setDelegate(forwarded);
              channel->writeData("hello from the forwarded channel");
              channel->sendEOF();
              return true;
          };

    // Traffic on the session while the request is answered: a stream from a source target.
    SourceTarget source(64 * 1024 * 1024);
    ASSERT_TRUE(source.start());
    auto stream = std::make_shared<ChannelRecorder>();
    auto streamChannel = BraskChannel::directChannelFromSession(session.session, "127.0.0.1", source.port(), stream);
    ASSERT_TRUE(waitUntil([&] { return stream->data().size() > 1024 * 1024; }));

    std::atomic<int> calls{0};
    std::atomic<bool> success{false};
    std::atomic<int> bound{0};
    std::atomic<bool> onEngineThread{false};
    auto engine = session.session->engine();
    // An explicit address: a port sshd holds on 127.0.0.1 is no other process's there, while one it chose
    // for "localhost" may be held on ::1 alone, with another listener owning the number on 127.0.0.1.
    BraskChannel::requestRemoteForwardOnSession(session.session, QStringLiteral("127.0.0.1"), 0,
        [&](bool ok, quint16 port, const std::optional<TvError> &error) {
            onEngineThread = engine->isEngineThread();
            success = ok;
            bound = port;
            ++calls;
            EXPECT_FALSE(error) << qPrintable(error->description);
        });
    ASSERT_TRUE(waitUntil([&] { return calls.load() > 0; })) << qPrintable(session.describe());
    EXPECT_TRUE(onEngineThread.load());
    ASSERT_TRUE(success.load());
    ASSERT_GT(bound.load(), 0);

    QStringList listening;
    BraskFd client = connectToServerListener(*sshd, quint16(bound.load()), &listening);
    ASSERT_EQ(listening, QStringList{QStringLiteral("127.0.0.1")}) << "the reported port is not the one sshd bound";
    ASSERT_TRUE(client.valid());
    bool eof = false;
    const QByteArray greeting = readUntilEOF(client.get(), -1, 60000, &eof);
    EXPECT_EQ(greeting, "hello from the forwarded channel");
    EXPECT_TRUE(eof);
    EXPECT_EQ(forwardedPort.load(), bound.load());
    EXPECT_EQ(calls.load(), 1);
    streamChannel->close();
}

TEST_F(BraskChannelSshd, aForwardedChannelNobodyTakesIsRefused)
{
    session = connectSession(*sshd);
    ASSERT_TRUE(session);
    std::atomic<int> bound{0};
    BraskChannel::requestRemoteForwardOnSession(session.session, QStringLiteral("127.0.0.1"), 0,
        [&](bool ok, quint16 port, const std::optional<TvError> &) { bound = ok ? port : -1; });
    ASSERT_TRUE(waitUntil([&] { return bound.load() != 0; }));
    ASSERT_GT(bound.load(), 0);
    session.delegate->onForwardChannel = [](const auto &, const auto &) { return false; };

    BraskFd client = connectTcp("127.0.0.1", quint16(bound.load()));
    ASSERT_TRUE(client.valid());
    bool eof = false;
    EXPECT_TRUE(readUntilEOF(client.get(), -1, 60000, &eof).isEmpty());
    EXPECT_TRUE(eof) << "the server closes the connection it could not forward";
    EXPECT_EQ(session.delegate->offeredChannels.load(), 1);
    EXPECT_EQ(session.delegate->disconnects(), 0);
}

TEST_F(BraskChannelSshd, refusedRemoteForwardFailsWithAnError)
{
    SshdFixture::Options options;
    options.extraConfig << "PermitListen none";
    SshdFixture strict(options);
    ASSERT_TRUE(strict.start()) << qPrintable(strict.log());
    session = connectSession(strict);
    ASSERT_TRUE(session);
    std::atomic<int> calls{0};
    std::optional<TvError> failure;
    bool succeeded = true;
    BraskChannel::requestRemoteForwardOnSession(
        session.session, std::nullopt, 0, [&](bool ok, quint16, const std::optional<TvError> &error) {
            succeeded = ok;
            failure = error;
            ++calls;
        });
    ASSERT_TRUE(waitUntil([&] { return calls.load() > 0; }));
    EXPECT_FALSE(succeeded);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, BraskChannelErrorRemoteForwardRefused);
    EXPECT_EQ(calls.load(), 1);
    session.session->disconnect();
    EXPECT_TRUE(session.delegate->waitForDisconnect());
    session = {};
}

TEST_F(BraskChannelSshd, theSessionsEndClosesOpenChannelsAndAnswersPendingRequests)
{
    session = connectSession(*sshd);
    ASSERT_TRUE(session);
    auto recorder = std::make_shared<ChannelRecorder>();
    auto channel = BraskChannel::directChannelFromSession(session.session, "127.0.0.1", echo->port(), recorder);
    ASSERT_TRUE(waitUntil([&] { return recorder->opened.load(); }));

    session.session->disconnect();
    ASSERT_TRUE(waitUntil([&] { return recorder->closes.load() > 0; }));
    EXPECT_TRUE(session.delegate->waitForDisconnect());
    EXPECT_EQ(recorder->closes.load(), 1);

    // Asked after the end: answered at once, exactly once, with an error.
    std::atomic<int> calls{0};
    BraskChannel::requestRemoteForwardOnSession(
        session.session, std::nullopt, 0, [&](bool ok, quint16, const std::optional<TvError> &error) {
            EXPECT_FALSE(ok);
            EXPECT_TRUE(error);
            ++calls;
        });
    // The request can no longer run; it is answered when the engine lets go of it at the latest.
    session = {};
    EXPECT_TRUE(waitUntil([&] { return calls.load() > 0; }));
    EXPECT_TRUE(braskEnginesEnded());
    EXPECT_EQ(calls.load(), 1);
}

} // namespace
