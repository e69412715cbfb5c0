#include "platform/brask/BraskCoreFinalize.h"
#include "platform/brask/BraskEngine.h"
#include "platform/brask/BraskPrivateKeyParser.h"
#include "platform/brask/BraskSession.h"
#include "platform/tvkit/TvKit.h"
#include "platform/tvkit/TvQuestionQueue.h"
#include "tests/platform/BraskTestDelegate.h"
#include "tests/support/ScriptedSshServer.h"
#include "tests/support/SshdFixture.h"
#include "tests/support/TvScriptedAlertRunner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Polls without running the main thread's event loop: the main thread stays as busy as at quit.
bool spinUntil(const std::function<bool()> &done, int timeoutMs = 20000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(2);
    }
    return true;
}

TEST(BraskCoreFinalize, cancelsQuestionsEndsEverySessionAndLeavesNoThreadOrSocket)
{
    SshdFixture sshd;
    ASSERT_TRUE(sshd.start()) << qPrintable(sshd.log());
    ScriptedSshServer::Script silentScript;
    silentScript.silent = true;
    ScriptedSshServer silent(silentScript);
    ASSERT_TRUE(silent.start());
    ScriptedSshServer::Script passwordScript;
    passwordScript.password = QStringLiteral("pw");
    ScriptedSshServer passwords(passwordScript);
    ASSERT_TRUE(passwords.start());
    ScriptedSshServer morePasswords(passwordScript); // the scripted server serves one connection at a time
    ASSERT_TRUE(morePasswords.start());
    // A runner that would answer: only quitting keeps the question from being answered.
    auto runner = std::make_shared<TvScriptedAlertRunner>();
    runner->enqueue(TvScriptedAlertRunner::button(0));
    TvQuestionQueue::shared().setRunner(runner);

    const QString key = sshd.clientKey("ed25519");
    ASSERT_FALSE(key.isEmpty());
    const int threadsBefore = threadCount();
    const int socketsBefore = braskSocketCount();

    std::vector<std::shared_ptr<BraskTestDelegate>> delegates;
    std::vector<std::shared_ptr<BraskSession>> sessions;
    const auto open = [&](quint16 port, const QString &user, BraskTestDelegate::AuthAnswer onAuthenticate) {
        auto delegate = std::make_shared<BraskTestDelegate>();
        delegate->onAuthenticate = std::move(onAuthenticate);
        auto session = BraskSession::initWithDelegate(delegate);
        session->connectToHost("127.0.0.1", port, user, 60);
        delegates.push_back(delegate);
        sessions.push_back(session);
        return delegate;
    };

    // Connected and idle.
    auto connected
        = open(sshd.port(), sshd.user(), [key](const std::shared_ptr<BraskSession> &s, const QStringList &, bool) {
              s->authenticateByPrivateKeyParser(*BraskPrivateKeyParser::parserFromFilePath(key, {}));
              return TvStatus();
          });
    ASSERT_TRUE(connected->waitFor("authenticated"));
    // Waiting for a server that never answers.
    open(silent.port(), "alice", {});
    ASSERT_TRUE(waitUntil([&] { return silent.connectionCount() == 1; }));
    // Waiting for the user: a password question through the question queue...
    std::atomic<bool> asking{false};
    open(passwords.port(), "alice", [&](const std::shared_ptr<BraskSession> &s, const QStringList &, bool) {
        s->authenticateByPasswordHandler([&]() -> std::optional<QString> {
            TvAlert alert;
            alert.messageText = QStringLiteral("Password Authentication");
            alert.buttons = QStringList{"OK", "Cancel"};
            alert.cancelButton = 1;
            asking = true;
            const TvAlertResult result = TvQuestionQueue::shared().ask(&asking, alert);
            if (result.cancelled || result.response != TvAlert::FirstButtonReturn)
                return std::nullopt;
            return QStringLiteral("pw");
        });
        return TvStatus();
    });
    // From here on the main thread runs no events, as while it quits: the question stays queued.
    ASSERT_TRUE(spinUntil([&] { return asking.load() && TvQuestionQueue::shared().pendingCount() == 1; }));
    // ...and one waiting for a task on the main thread, which is busy quitting from now on.
    std::atomic<bool> dispatching{false};
    open(morePasswords.port(), "alice", [&](const std::shared_ptr<BraskSession> &s, const QStringList &, bool) {
        s->authenticateByPasswordHandler([&]() -> std::optional<QString> {
            dispatching = true;
            bool ran = false;
            if (!TvKitDispatchSyncOnMainQueue([&] { ran = true; }) || !ran)
                return std::nullopt;
            return QStringLiteral("pw");
        });
        return TvStatus();
    });
    ASSERT_TRUE(spinUntil([&] { return dispatching.load(); }));

    EXPECT_TRUE(BraskCoreFinalize(std::chrono::seconds(20)));
    EXPECT_EQ(BraskCoreLiveEngineCount(), 0);
    // The threads said their last word; the system takes a moment to reap them.
    EXPECT_TRUE(spinUntil([&] { return threadCount() == threadsBefore; })) << threadCount() << " vs " << threadsBefore;
    // The scripted servers run in this process: their ends close once they see ours close.
    EXPECT_TRUE(spinUntil([&] { return braskSocketCount() == socketsBefore; }))
        << braskSocketCount() << " vs " << socketsBefore;
    for (const auto &delegate : delegates) {
        EXPECT_EQ(delegate->disconnects(), 1) << qPrintable(delegate->events().join(" | "));
        if (const auto error = delegate->error(); error.has_value()) {
            EXPECT_EQ(error->code, 1) << qPrintable(error->description); // a cancelled question, never a failure
        }
    }
    EXPECT_FALSE(delegates[0]->error());
    EXPECT_FALSE(delegates[1]->error());

    // Leave the process as other tests expect it.
    sessions.clear();
    TvKitResetQuitForTesting();
    TvQuestionQueue::shared().resetCancelled();
    TvQuestionQueue::shared().setRunner(nullptr);
    EXPECT_TRUE(runner->asked().isEmpty());
}

// Channel code that never finishes sending: the engine closes without it once its drain limit passed.
class NeverDrained : public BraskEngineParticipant
{
public:
    void engineWillDisconnect(std::function<void()> drained) override
    {
        m_drained = std::move(drained);
        askedToDrain = true;
    }
    void engineDidClose(const std::optional<TvError> &) override
    {
        m_drained = nullptr;
        closed = true;
    }

    std::atomic<bool> added{false};
    std::atomic<bool> askedToDrain{false};
    std::atomic<bool> closed{false};

private:
    std::function<void()> m_drained;
};

TEST(BraskCoreFinalize, waitsAsLongAsAnEngineMayTakeToEnd)
{
    SshdFixture sshd;
    ASSERT_TRUE(sshd.start()) << qPrintable(sshd.log());
    const QString key = sshd.clientKey("ed25519");
    ASSERT_FALSE(key.isEmpty());
    auto delegate = std::make_shared<BraskTestDelegate>();
    delegate->onAuthenticate = [key](const std::shared_ptr<BraskSession> &s, const QStringList &, bool) {
        s->authenticateByPrivateKeyParser(*BraskPrivateKeyParser::parserFromFilePath(key, {}));
        return TvStatus();
    };
    auto session = BraskSession::initWithDelegate(delegate);
    session->connectToHost("127.0.0.1", sshd.port(), sshd.user(), 60);
    ASSERT_TRUE(delegate->waitFor("authenticated"));
    const auto engine = session->engine();
    ASSERT_TRUE(engine);
    auto participant = std::make_shared<NeverDrained>();
    engine->post([engine, participant] {
        engine->addParticipant(participant);
        participant->added = true;
    });
    ASSERT_TRUE(waitUntil([&] { return participant->added.load(); }));

    // The wait the application uses at quit covers the engine's own limit for a disconnect.
    EXPECT_TRUE(BraskCoreFinalize());
    EXPECT_EQ(BraskCoreLiveEngineCount(), 0);
    EXPECT_TRUE(participant->askedToDrain);
    EXPECT_TRUE(participant->closed);
    EXPECT_EQ(delegate->disconnects(), 1);

    session.reset();
    TvKitResetQuitForTesting();
    TvQuestionQueue::shared().resetCancelled();
}

TEST(BraskCoreFinalize, keyReadingStillWorksAfterwards)
{
    // libssh's global state is released at quit only for the reference the process took at load time.
    SshdFixture sshd;
    const QString key = sshd.clientKey("ecdsa");
    ASSERT_FALSE(key.isEmpty());
    EXPECT_TRUE(BraskCoreFinalize(std::chrono::seconds(5)));
    TvKitResetQuitForTesting();
    TvQuestionQueue::shared().resetCancelled();
    auto parser = BraskPrivateKeyParser::parserFromFilePath(key, {});
    ASSERT_TRUE(parser.ok()) << qPrintable(parser.error().description);
    EXPECT_EQ((*parser)->typeName(), QStringLiteral("ECDSA"));
}

} // namespace
