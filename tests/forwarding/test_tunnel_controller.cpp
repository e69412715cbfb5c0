/*
 * Tests MorvaneController, which takes a tunnel through its status codes from connecting through
 * authenticating and requesting to connected, disconnecting or retrying. It starts the enabled
 * forwardings once the session authenticates and completes the caller's connect block.
 * FakeTunnelFactory builds controllers whose sessions, forwardings and retry scheduler the test
 * plays by hand: notify* calls stand in for the engine, answerRemote for the server's reply to a
 * remote request, and fire() for a queued retry. Completion records each call of the completion
 * block, and lines() reads the controller's log. Other tests check the status texts and image,
 * their change signals, and decoding from the model registry.
 */
#include "forwarding/MorvaneController.h"
#include "platform/brask/BraskChannel.h"
#include "platform/brask/BraskCoreError.h"
#include "platform/model/BraskModelRegistry.h"
#include "platform/tvkit/TvKit.h"
#include "session/TvMMLogger.h"
#include "tests/forwarding/FakeTunnel.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The block captures this, so the object must outlive every block it handed out. Resetting with
// completion = {} keeps the same object, so earlier blocks still write into it. Each call
// overwrites success and error and adds one to calls.
struct Completion
{
    int calls = 0;
    bool success = false;
    std::optional<TvError> error;

    MorvaneController::CompletionBlock block()
    {
        return [this](bool ok, const std::optional<TvError> &e) {
            ++calls;
            success = ok;
            error = e;
        };
    }
};

class TunnelControllerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        registerTunnelClasses();
        // Running as non-root is forced so the privileged-port checks give the same result for any
        // user. TearDown lifts the override.
        TvKitSetRunAsRootOverride(false);
    }
    void TearDown() override { TvKitSetRunAsRootOverride(std::nullopt); }

    // Connects the tunnel and plays the engine up to a successful authentication.
    std::shared_ptr<FakeEngineSession> authenticate(const std::shared_ptr<MorvaneController> &tunnel)
    {
        tunnel->connectWithCompletionBlock(completion.block());
        auto session = factory.sessionOf(tunnel);
        EXPECT_TRUE(session);
        if (!session)
            return nullptr;
        session->notifyConnected();
        session->notifyAuthenticated();
        return session;
    }

    // Only entries from index 4 on are kept, and only their content.
    static QStringList lines(const std::shared_ptr<MorvaneController> &tunnel)
    {
        QStringList result;
        const auto entries = tunnel->logger()->entries();
        for (int i = 4; i < entries.size(); ++i)
            result << entries[i].content();
        return result;
    }

    FakeTunnelFactory factory;
    Completion completion;
};

TEST_F(TunnelControllerTest, everyEnabledForwardingEstablishedMakesTheTunnelConnectedAndCompletesOnce)
{
    // The disabled Dynamic rule is left out of enabledForwardings, which keeps the rules' order,
    // so its second entry is the third rule.
    auto tunnel = factory.make("a.example",
        {makeRule(BraskForwardingModel::Local, 20001), makeRule(BraskForwardingModel::Dynamic, 20002, false),
            makeRule(BraskForwardingModel::Local, 20003)});
    ASSERT_EQ(tunnel->enabledForwardings().size(), 2);
    EXPECT_EQ(tunnel->enabledForwardings()[1], tunnel->forwardings()[2]);

    // Both Local forwardings are established during authenticate, so the tunnel is Connected and
    // the block runs once, with success and no error.
    auto session = authenticate(tunnel);
    ASSERT_TRUE(session);
    EXPECT_EQ(tunnel->statusCode(), BraskStatusConnected);
    EXPECT_EQ(completion.calls, 1);
    EXPECT_TRUE(completion.success);
    EXPECT_FALSE(completion.error);

    const auto forwardings = tunnel->forwardingControllers();
    ASSERT_EQ(forwardings.size(), 2);
    EXPECT_EQ(forwardings[0]->port(), 20001);
    EXPECT_EQ(forwardings[1]->port(), 20003);
    const QStringList log = lines(tunnel);
    EXPECT_EQ(log.count("Local port forwarding (listen port 20001) established"), 1);
    EXPECT_EQ(log.count("Local port forwarding (listen port 20003) established"), 1);
    EXPECT_EQ(log.count("All port forwarding are established"), 1);

    // The session ending later tears the forwardings down but completes nothing a second time.
    session->notifyDisconnected(BraskCoreMakeError(1009, "Connection lost"));
    EXPECT_EQ(completion.calls, 1);
    EXPECT_TRUE(tunnel->forwardingControllers().isEmpty());
    EXPECT_EQ(tunnel->statusCode(), BraskStatusRetrying);
    // The retry runs outside the connect that completed, and builds the forwardings afresh.
    ASSERT_EQ(factory.scheduler->fire(), 1);
    auto retried = factory.sessionOf(tunnel);
    ASSERT_NE(retried, session);
    retried->notifyAuthenticated();
    EXPECT_EQ(tunnel->statusCode(), BraskStatusConnected);
    EXPECT_EQ(tunnel->forwardingControllers().size(), 2);
    EXPECT_EQ(completion.calls, 1);
}

TEST_F(TunnelControllerTest, aRemoteForwardingKeepsTheTunnelRequestingUntilTheServerAnswers)
{
    // A Remote rule waits for the server, so after authentication the tunnel stays Requesting and
    // the block is not called.
    auto tunnel = factory.make(
        "a.example", {makeRule(BraskForwardingModel::Remote, 0), makeRule(BraskForwardingModel::Local, 20001)});
    ASSERT_TRUE(authenticate(tunnel));
    EXPECT_EQ(tunnel->statusCode(), BraskStatusRequesting);
    EXPECT_EQ(completion.calls, 0);
    EXPECT_EQ(lines(tunnel).count("All port forwarding are established"), 0);

    auto remote = std::static_pointer_cast<FakePortForwarding>(tunnel->forwardingControllers()[0]);
    // 41234 is the port the server chose. Once it arrives every forwarding is established, the
    // tunnel becomes Connected and the block runs.
    remote->answerRemote(41234);
    EXPECT_EQ(tunnel->statusCode(), BraskStatusConnected);
    EXPECT_EQ(completion.calls, 1);
    // The line names the rule's port, not the one the server chose.
    EXPECT_TRUE(lines(tunnel).contains("Remote port forwarding (listen port 0) established"));
}

TEST_F(TunnelControllerTest, aForwardingThatFinishesAfterATurnOffDoesNotMakeTheTunnelConnected)
{
    auto tunnel = factory.make("a.example", {makeRule(BraskForwardingModel::Remote, 2222)});
    auto session = authenticate(tunnel);
    ASSERT_TRUE(session);
    auto remote = std::static_pointer_cast<FakePortForwarding>(tunnel->forwardingControllers()[0]);
    // The tunnel is turned off while the remote request is still pending.
    ASSERT_TRUE(tunnel->turnOff());
    EXPECT_EQ(tunnel->statusCode(), BraskStatusDisconnecting);

    // A late answer leaves the status Disconnecting and completes nothing. Completion waits for
    // the disconnect and then reports failure.
    remote->answerRemote(2222);
    EXPECT_EQ(tunnel->statusCode(), BraskStatusDisconnecting);
    EXPECT_EQ(completion.calls, 0);

    session->notifyDisconnected(std::nullopt);
    EXPECT_EQ(tunnel->statusCode(), BraskStatusNotConnected);
    EXPECT_EQ(completion.calls, 1);
    EXPECT_FALSE(completion.success);
}

TEST_F(TunnelControllerTest, aTunnelTurnedOffAsItAuthenticatesOpensNoForwarding)
{
    auto tunnel = factory.make("a.example", {makeRule(BraskForwardingModel::Local, 20001)});
    // The user turns the tunnel off the moment it shows "Requesting…".
    QObject::connect(tunnel.get(), &MorvaneController::statusCodeChanged, [&] {
        if (tunnel->statusCode() == BraskStatusRequesting)
            tunnel->turnOff();
    });
    auto session = authenticate(tunnel);
    ASSERT_TRUE(session);
    EXPECT_TRUE(factory.script->started.empty());
    EXPECT_TRUE(tunnel->forwardingControllers().isEmpty());
    EXPECT_EQ(tunnel->statusCode(), BraskStatusDisconnecting);
    session->notifyDisconnected(std::nullopt);
    EXPECT_EQ(completion.calls, 1);
    EXPECT_FALSE(completion.success);
    EXPECT_FALSE(tunnel->lastError());
}

TEST_F(TunnelControllerTest, aPrivilegedPortWithoutRootTurnsTheTunnelOffWithoutRetrying)
{
    // The second rule listens on 80 without root. The first rule is started before the check
    // fails, and the third is never reached.
    auto tunnel = factory.make("a.example",
        {makeRule(BraskForwardingModel::Local, 20001), makeRule(BraskForwardingModel::Local, 80),
            makeRule(BraskForwardingModel::Dynamic, 20002)});
    auto session = authenticate(tunnel);
    ASSERT_TRUE(session);

    // The one before stays started until the disconnect; the one after is never started.
    ASSERT_EQ(factory.script->started.size(), 1u);
    EXPECT_EQ(factory.script->started[0]->port(), 20001);
    EXPECT_TRUE(lines(tunnel).contains("Local port forwarding listening port (80) should be ranging from 1024 to "
                                       "65535. Ports below 1024 are privileged and only root can open listening"));
    EXPECT_EQ(tunnel->statusCode(), BraskStatusDisconnecting);
    // The check failure asks for a disconnect, and the block waits for it.
    EXPECT_TRUE(session->disconnectRequested);
    EXPECT_EQ(completion.calls, 0);

    session->notifyDisconnected(std::nullopt);
    EXPECT_EQ(tunnel->statusCode(), BraskStatusNotConnected);
    // After the disconnect the error is set and the summary and details come from it. With no
    // retry task queued, the block reports failure.
    ASSERT_TRUE(tunnel->lastError());
    EXPECT_EQ(tunnel->lastError()->domain, "MorvaneErrorDomain");
    EXPECT_EQ(tunnel->lastError()->code, 0);
    EXPECT_EQ(tunnel->statusSummary(), "Privileged ports can only be forwarded by root");
    EXPECT_EQ(tunnel->statusDetails(), "Privileged ports can only be forwarded by root.");
    EXPECT_TRUE(factory.scheduler->tasks.empty());
    EXPECT_EQ(completion.calls, 1);
    EXPECT_FALSE(completion.success);
}

// Which rules the privileged-port check lets through: remote rules and root never meet it.
TEST_F(TunnelControllerTest, thePrivilegedPortCheckAppliesToLocalAndDynamicListenersBelow1024WithoutRoot)
{
    struct Case
    {
        qint64 type;
        qint64 port;
        bool root;
        bool started;
    };
    // Expected status: 5 (Requesting) for a started Remote rule, 6 (Connected) for a started Local
    // or Dynamic one, 7 (Disconnecting) when the check stops the rule. For example, Dynamic 1023
    // with root starts and gives 6, while Local 1023 without root gives 7. Local 1024 passes
    // because the check covers only ports below 1024.
    const Case cases[] = {
        {BraskForwardingModel::Local, 1023, false, false},
        {BraskForwardingModel::Dynamic, 1, false, false},
        {BraskForwardingModel::Local, 1024, false, true},
        {BraskForwardingModel::Dynamic, 1023, true, true},
        {BraskForwardingModel::Remote, 80, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " port " << c.port << " root " << c.root);
        // Each case sets its own root override, and started is cleared so the count covers this
        // tunnel alone.
        TvKitSetRunAsRootOverride(c.root);
        factory.script->started.clear();
        auto tunnel = factory.make("a.example", {makeRule(c.type, c.port)});
        ASSERT_TRUE(authenticate(tunnel));
        EXPECT_EQ(factory.script->started.size(), c.started ? 1u : 0u);
        EXPECT_EQ(tunnel->statusCode(), c.started ? qint64(c.type == BraskForwardingModel::Remote ? 5 : 6) : 7);
    }
}

TEST_F(TunnelControllerTest, aFailingForwardingTurnsTheTunnelOffWithItsError)
{
    const TvError refused = BraskCoreMakeError(1, "Address already in use");
    // failingPorts makes the fake forwarding on 20002 fail with refused.
    factory.script->failingPorts.emplace(20002, refused);
    auto tunnel = factory.make("a.example",
        {makeRule(BraskForwardingModel::Local, 20001), makeRule(BraskForwardingModel::Dynamic, 20002),
            makeRule(BraskForwardingModel::Local, 20003)});
    auto session = authenticate(tunnel);
    ASSERT_TRUE(session);

    // A failure does not stop the others from starting; they end with the session.
    EXPECT_EQ(factory.script->started.size(), 3u);
    const QStringList log = lines(tunnel);
    const qsizetype failed = log.indexOf("Dynamic port forwarding failed for listen port 20002");
    ASSERT_GT(failed, 0);
    // The error's own text is logged on the line just before the failure line.
    EXPECT_EQ(log[failed - 1], "Address already in use");
    EXPECT_EQ(log.count("All port forwarding are established"), 0);
    EXPECT_EQ(tunnel->statusCode(), BraskStatusDisconnecting);
    // The failure becomes the tunnel's last error at once and is kept through the disconnect. No
    // retry is queued.
    EXPECT_EQ(tunnel->lastError(), refused);

    session->notifyDisconnected(std::nullopt);
    EXPECT_EQ(tunnel->statusCode(), BraskStatusNotConnected);
    EXPECT_EQ(tunnel->lastError(), refused);
    EXPECT_TRUE(factory.scheduler->tasks.empty());
    EXPECT_EQ(completion.calls, 1);
    EXPECT_FALSE(completion.success);
    EXPECT_TRUE(tunnel->forwardingControllers().isEmpty());
}

// A forwarding the server refused ends the attempt to be retried within the budget (after an outage the
// server may still hold the old session's listener); one that failed on our side ends retrying.
TEST_F(TunnelControllerTest, aForwardingTheServerRefusedIsRetriedAndOneThatFailedOnOurSideIsNot)
{
    struct Row
    {
        const char *name;
        TvError error;
        bool retried;
    };
    // Only the first two rows, a refusal by the server and a session that ended, expect a retry.
    // The other three come from the client side or the rule and end the tunnel.
    const Row rows[] = {
        {"the server would not listen",
            BraskCoreMakeError(BraskChannelErrorRemoteForwardRefused, "The server refused to listen on localhost:2222"),
            true},
        {"the session ended under it",
            BraskCoreMakeError(BraskChannelErrorSessionEnded, "The SSH session is not connected"), true},
        {"local port in use", TvError::make(BraskSocketErrorDomain, EADDRINUSE, "Could not listen on 127.0.0.1:2222"),
            false},
        {"unusable rule", BraskCoreMakeError(1, "The listening port 70000 is not a port number from 0 to 65535"),
            false},
        {"unknown type", BraskCoreMakeError(1008, "Unknown port forwarding type: 7"), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        completion = {};
        auto tunnel = factory.make(
            "a.example", {makeRule(BraskForwardingModel::Local, 20001), makeRule(BraskForwardingModel::Remote, 2222)});
        auto session = authenticate(tunnel);
        ASSERT_TRUE(session);
        QList<qint64> statuses;
        // The handler is connected after authentication, so statuses records only the changes that
        // follow the failure.
        QObject::connect(
            tunnel.get(), &MorvaneController::statusCodeChanged, [&] { statuses << tunnel->statusCode(); });
        // The retry budget is read before the failure so a retried row can check that exactly one
        // retry was spent.
        const qint64 budget = tunnel->retryRemains();

        // The Remote rule's answer carries the row's error instead of a port.
        std::static_pointer_cast<FakePortForwarding>(tunnel->forwardingControllers()[1])->answerRemote(0, row.error);
        EXPECT_EQ(tunnel->statusCode(), BraskStatusDisconnecting);
        EXPECT_TRUE(session->disconnectRequested);
        EXPECT_EQ(tunnel->lastError(), row.error);
        session->notifyDisconnected(std::nullopt);

        EXPECT_EQ(tunnel->lastError(), row.error);
        EXPECT_EQ(completion.calls, 1);
        EXPECT_FALSE(completion.success);
        // A retried row passes through Disconnecting, Not Connected and Retrying. Its block
        // reports the error, and the retry message is logged.
        if (row.retried) {
            EXPECT_EQ(completion.error, row.error);
            EXPECT_EQ(
                statuses, (QList<qint64>{BraskStatusDisconnecting, BraskStatusNotConnected, BraskStatusRetrying}));
            EXPECT_EQ(tunnel->retryRemains(), budget - 1);
            EXPECT_TRUE(lines(tunnel).contains("Connection failed, retry after 3 seconds…"));
            // The retry is a whole new attempt with every forwarding.
            const size_t startedBefore = factory.script->started.size();
            ASSERT_EQ(factory.scheduler->fire(), 1);
            auto again = factory.sessionOf(tunnel);
            ASSERT_NE(again, session);
            again->notifyConnected();
            again->notifyAuthenticated();
            // The retry starts both rules again, so two more entries are added to started.
            EXPECT_EQ(factory.script->started.size(), startedBefore + 2);
            std::static_pointer_cast<FakePortForwarding>(tunnel->forwardingControllers()[1])->answerRemote(2222);
            EXPECT_EQ(tunnel->statusCode(), BraskStatusConnected);
            // A retry that succeeds clears the error it recovered from.
            EXPECT_FALSE(tunnel->lastError().has_value());
        } else {
            EXPECT_EQ(statuses, (QList<qint64>{BraskStatusDisconnecting, BraskStatusNotConnected}));
            EXPECT_TRUE(factory.scheduler->tasks.empty());
        }
        // Queued tasks are dropped so the next row starts with an empty scheduler, as the
        // empty-task check of the rows that are not retried needs.
        factory.scheduler->tasks.clear();
    }
}

TEST_F(TunnelControllerTest, aTunnelWithoutEnabledForwardingEndsWithAClearErrorAndNoRetry)
{
    // The only rule is disabled, so authentication leads straight to Disconnecting.
    auto tunnel = factory.make("a.example", {makeRule(BraskForwardingModel::Local, 20001, false)});
    auto session = authenticate(tunnel);
    ASSERT_TRUE(session);
    EXPECT_EQ(tunnel->statusCode(), BraskStatusDisconnecting);
    session->notifyDisconnected(std::nullopt);

    EXPECT_EQ(tunnel->statusCode(), BraskStatusNotConnected);
    ASSERT_TRUE(tunnel->lastError());
    // The no-enabled-forwarding error is set, its description is logged, and no retry is queued.
    EXPECT_EQ(tunnel->lastError()->code, MorvaneController::ErrorNoEnabledForwarding);
    EXPECT_TRUE(lines(tunnel).contains(tunnel->lastError()->description));
    EXPECT_TRUE(factory.scheduler->tasks.empty());
    EXPECT_EQ(completion.calls, 1);
    EXPECT_FALSE(completion.success);
}

TEST_F(TunnelControllerTest, aConnectThatCannotStartCompletesAtOnceWithFailure)
{
    auto tunnel = factory.make("a.example", {makeRule(BraskForwardingModel::Local, 20001)});
    ASSERT_TRUE(authenticate(tunnel));
    ASSERT_EQ(tunnel->statusCode(), BraskStatusConnected);

    // A second connect while already Connected cannot start. Its block runs at once with failure,
    // and the status and first completion are left alone.
    Completion second;
    tunnel->connectWithCompletionBlock(second.block());
    EXPECT_EQ(second.calls, 1);
    EXPECT_FALSE(second.success);
    EXPECT_EQ(tunnel->statusCode(), BraskStatusConnected);
}

TEST_F(TunnelControllerTest, forwardedChannelsGoOnlyToTheRemoteForwardingBoundOnTheirPort)
{
    auto tunnel = factory.make(
        "a.example", {makeRule(BraskForwardingModel::Remote, 0), makeRule(BraskForwardingModel::Local, 20001)});
    auto session = authenticate(tunnel);
    ASSERT_TRUE(session);
    std::static_pointer_cast<FakePortForwarding>(tunnel->forwardingControllers()[0])->answerRemote(41234);

    // A channel that came in on a port no forwarding of this tunnel was bound to is not taken.
    const auto stray = std::make_shared<BraskChannel>(BraskChannel::PrivateTag{}, std::weak_ptr<BraskEngine>());
    EXPECT_FALSE(tunnel->didAcceptForwardChannel(session, stray));
    EXPECT_TRUE(factory.script->acceptedChannels.empty());
}

TEST_F(TunnelControllerTest, statusTextsAndImageForEveryCode)
{
    struct Row
    {
        qint64 code;
        MorvaneStatusImage image;
        QString title;
        QString summary;
        QString details;
    };
    const QString connecting = "Tunnel is turned on but is not connected.";
    // Codes 0 to 9 each have their texts. Codes outside that range, such as 10 and -1, give the
    // None image and empty strings.
    const Row rows[] = {
        {0, MorvaneStatusImage::Unavailable, "Not Connected", "Not Connected", "Tunnel is not connected."},
        {1, MorvaneStatusImage::PartiallyAvailable, "Waiting…", "Waiting…", "Tunnel is waiting to be turned on."},
        {2, MorvaneStatusImage::PartiallyAvailable, "Connecting…", "Connecting…", connecting},
        {3, MorvaneStatusImage::PartiallyAvailable, "Connecting…", "Connecting…", connecting},
        {4, MorvaneStatusImage::PartiallyAvailable, "Authenticating…", "Authenticating…", connecting},
        {5, MorvaneStatusImage::PartiallyAvailable, "Requesting…", "Requesting…", connecting},
        {6, MorvaneStatusImage::Available, "Connected", "Connected",
            "Tunnel is connected, all port forwarding are established."},
        {7, MorvaneStatusImage::None, "Disconnecting…", "Disconnecting…", "Tunnel is disconnecting from server."},
        {8, MorvaneStatusImage::PartiallyAvailable, "Retrying…", "Connection failed, retry after 3 seconds…",
            "Tunnel is retrying connection."},
        {9, MorvaneStatusImage::None, "Invalid Status", "Invalid Status", "Invalid status."},
        {10, MorvaneStatusImage::None, "", "", ""},
        {-1, MorvaneStatusImage::None, "", "", ""},
    };
    MorvaneController tunnel;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        tunnel.setStatusCode(row.code);
        EXPECT_EQ(tunnel.statusImage(), row.image);
        EXPECT_EQ(tunnel.statusTitle(), row.title);
        EXPECT_EQ(tunnel.statusSummary(), row.summary);
        EXPECT_EQ(tunnel.statusDetails(), row.details);
    }

    // With a last error: the suggestion wins over the description in the summary of code 0.
    tunnel.setLastError(TvError::make("Brask.Core", 1002, "Connection refused", "Check that the server runs"));
    tunnel.setStatusCode(0);
    EXPECT_EQ(tunnel.statusSummary(), "Check that the server runs");
    EXPECT_EQ(tunnel.statusDetails(), "Connection refused.");
    // Without a suggestion, the summary falls back to the description.
    tunnel.setLastError(TvError::make("Brask.Core", 1002, "Connection refused"));
    EXPECT_EQ(tunnel.statusSummary(), "Connection refused");
    // At code 8 the summary stays the retry text whatever the error. The details add a pointer to
    // the log after the description.
    tunnel.setStatusCode(8);
    EXPECT_EQ(tunnel.statusSummary(), "Connection failed, retry after 3 seconds…");
    EXPECT_EQ(tunnel.statusDetails(), "Connection refused. Please check log for details.");
}

TEST_F(TunnelControllerTest, everyStatusOrErrorChangeAnnouncesTheFourTexts)
{
    MorvaneController tunnel;
    QStringList notices;
    // Each change must emit the four signals in this order: image, title, summary, details.
    QObject::connect(&tunnel, &MorvaneController::statusImageChanged, [&] { notices << "image"; });
    QObject::connect(&tunnel, &MorvaneController::statusTitleChanged, [&] { notices << "title"; });
    QObject::connect(&tunnel, &MorvaneController::statusSummaryChanged, [&] { notices << "summary"; });
    QObject::connect(&tunnel, &MorvaneController::statusDetailsChanged, [&] { notices << "details"; });
    const QStringList four{"image", "title", "summary", "details"};

    tunnel.setStatusCode(2);
    EXPECT_EQ(notices, four);
    notices.clear();
    // Setting the current status again emits nothing.
    tunnel.setStatusCode(2); // the same status again changes no text
    EXPECT_TRUE(notices.isEmpty()) << notices.join(' ').toStdString();
    tunnel.setLastError(TvError::make("x", 1, "y"));
    EXPECT_EQ(notices, four);
    notices.clear();
    // Clearing the error also emits all four signals, just as setting one does.
    tunnel.setLastError(std::nullopt);
    EXPECT_EQ(notices, four);
}

TEST_F(TunnelControllerTest, storedTunnelsDecodeToTunnelsWithTheirEnabledRules)
{
    auto tunnel = std::make_shared<MorvaneController>();
    tunnel->setSsh_host("a.example");
    // Only the Remote rule on 20002 is enabled.
    tunnel->setForwardings(
        {makeRule(BraskForwardingModel::Local, 20001, false), makeRule(BraskForwardingModel::Remote, 20002)});
    int enabledNotices = 0;
    QObject::connect(tunnel.get(), &MorvaneController::enabledForwardingsChanged, [&] { ++enabledNotices; });
    // Setting the same list again still announces the enabled forwardings once.
    tunnel->setForwardings(tunnel->forwardings());
    EXPECT_EQ(enabledNotices, 1);

    // Both class names must create a MorvaneController. After the values are merged in, its
    // enabled list holds only the Remote rule.
    for (const QString &className : {QStringLiteral("MorvaneController"), QStringLiteral("TsTunnel")}) {
        SCOPED_TRACE(className.toStdString());
        const BraskModelPtr decoded = BraskModelRegistry::create(className);
        const auto asTunnel = std::dynamic_pointer_cast<MorvaneController>(decoded);
        ASSERT_TRUE(asTunnel);
        asTunnel->mergeValuesForKeysFromModel(*tunnel);
        ASSERT_EQ(asTunnel->enabledForwardings().size(), 1);
        EXPECT_EQ(std::static_pointer_cast<BraskForwardingModel>(asTunnel->enabledForwardings()[0])->port(), 20002);
    }
}

} // namespace
