/*
 * Tests TunnelTaskManger's connect line, which lets one tunnel connect at a time, using fake
 * tunnels from FakeTunnelFactory whose sessions the test steps through connect, authenticate and
 * disconnect by hand. Each test turns tunnels on, off or toggles them through the queue, then
 * checks the status codes of the first tunnels after each step, together with isScheduling, the
 * waiting list and the running tunnel. Retries wait on the factory's scheduler until a test fires
 * it. A last test checks TvQueue's first-in-first-out order and its empty answers for positions
 * outside the queue.
 */
#include "forwarding/TunnelTaskManger.h"
#include "platform/brask/BraskCoreError.h"
#include "platform/tvkit/TvKit.h"
#include "tests/forwarding/FakeTunnel.h"
#include "tests/support/QtWait.h"

#include <gtest/gtest.h>

namespace {

using Tunnel = TunnelTaskManger::Tunnel;

class ConnectQueueTest : public testing::Test
{
protected:
    void SetUp() override
    {
        registerTunnelClasses();
        // Run-as-root is forced off for every test; TearDown clears the override so later suites
        // see the default again.
        TvKitSetRunAsRootOverride(false);
        // Four tunnels, host0.example to host3.example, each with one Local rule on ports 20000 to
        // 20003.
        for (int i = 0; i < 4; ++i)
            tunnels << factory.make(
                QStringLiteral("host%1.example").arg(i), {makeRule(BraskForwardingModel::Local, 20000 + i)});
    }
    void TearDown() override { TvKitSetRunAsRootOverride(std::nullopt); }

    // Reads the status codes of the first `count` tunnels in list order, so one comparison shows
    // the whole line.
    QList<qint64> statuses(int count = 3) const
    {
        QList<qint64> result;
        for (int i = 0; i < count; ++i)
            result << tunnels[i]->statusCode();
        return result;
    }
    // Plays the engine of the tunnel's current session up to an authentication.
    void authenticate(const Tunnel &tunnel)
    {
        // An ASSERT in a void helper returns only from the helper; the calling test goes on and
        // fails on its next status check.
        auto session = factory.sessionOf(tunnel);
        ASSERT_TRUE(session);
        session->notifyConnected();
        session->notifyAuthenticated();
    }
    // How many sessions the factory has made for the tunnel; 0 means it never started a connect.
    int sessionCount(const Tunnel &tunnel) { return int(factory.sessions[tunnel.get()].size()); }

    FakeTunnelFactory factory;
    QList<Tunnel> tunnels;
    TunnelTaskManger queue;
};

TEST_F(ConnectQueueTest, tunnelsConnectOneAfterAnotherWhateverTheOutcome)
{
    EXPECT_TRUE(queue.turnOnTunnels(tunnels.mid(0, 3)));
    // The first tunnel starts connecting and the other two wait, so two are queued.
    EXPECT_EQ(statuses(), (QList<qint64>{2, 1, 1}));
    EXPECT_TRUE(queue.isScheduling());
    EXPECT_EQ(queue.waitingTunnelQueue().size(), 2);

    authenticate(tunnels[0]);
    // Authenticating the running tunnel ends its turn and the next waiting tunnel starts.
    EXPECT_EQ(statuses(), (QList<qint64>{6, 2, 1}));

    // A failed connect releases the line at once and retries on its own.
    factory.sessionOf(tunnels[1])->notifyDisconnected(BraskCoreMakeError(1002, "Connection refused"));
    // The refused tunnel leaves the line at once with its failure code, and the third tunnel
    // starts without waiting for the retry.
    EXPECT_EQ(statuses(), (QList<qint64>{6, 8, 2}));

    authenticate(tunnels[2]);
    EXPECT_EQ(statuses(), (QList<qint64>{6, 8, 6}));
    // Once the last waiting tunnel authenticates, nothing is left to schedule.
    EXPECT_FALSE(queue.isScheduling());
    EXPECT_TRUE(queue.waitingTunnelQueue().isEmpty());

    // The retry runs outside the queue: it connects even though nothing is scheduled.
    factory.scheduler->fire();
    EXPECT_EQ(tunnels[1]->statusCode(), BraskStatusConnecting);
    EXPECT_FALSE(queue.isScheduling());
}

TEST_F(ConnectQueueTest, aWaitingTunnelTurnedOffLeavesTheLineWithoutConnecting)
{
    queue.turnOnTunnels(tunnels.mid(0, 3));
    EXPECT_TRUE(queue.turnOffTunnel(tunnels[1]));
    // The waiting tunnel drops straight to 0 and leaves the list; the running tunnel is untouched.
    EXPECT_EQ(statuses(), (QList<qint64>{2, 0, 1}));

    authenticate(tunnels[0]);
    EXPECT_EQ(statuses(), (QList<qint64>{6, 0, 2}));
    // The turned-off tunnel never got a session, so it never connected.
    EXPECT_EQ(sessionCount(tunnels[1]), 0);
}

TEST_F(ConnectQueueTest, emptyingTheLineNeverLetsTwoConnectsRunSideBySide)
{
    queue.turnOnTunnels(tunnels.mid(0, 2));
    queue.turnOffTunnel(tunnels[1]);
    EXPECT_TRUE(queue.waitingTunnelQueue().isEmpty());
    // The list is empty, yet scheduling goes on because the first tunnel still holds the line.
    EXPECT_TRUE(queue.isScheduling());
    EXPECT_EQ(queue.runningTunnel(), tunnels[0]);

    // Turned on while the first still connects: it waits its turn.
    EXPECT_TRUE(queue.turnOnTunnel(tunnels[2]));
    EXPECT_EQ(statuses(), (QList<qint64>{2, 0, 1}));

    authenticate(tunnels[0]);
    EXPECT_EQ(statuses(), (QList<qint64>{6, 0, 2}));
    // The tunnel turned on later took the freed line.
    EXPECT_EQ(queue.runningTunnel(), tunnels[2]);
}

TEST_F(ConnectQueueTest, turningOffTheConnectingTunnelMovesTheLineOnOnceItHasDisconnected)
{
    queue.turnOnTunnels(tunnels.mid(0, 2));
    auto session = factory.sessionOf(tunnels[0]);
    session->notifyConnected();
    EXPECT_TRUE(queue.turnOffTunnel(tunnels[0]));
    // A connected but unauthenticated tunnel that is turned off shows 7 while its disconnect is
    // pending, and the second tunnel keeps waiting.
    EXPECT_EQ(statuses(2), (QList<qint64>{7, 1}));
    EXPECT_TRUE(session->disconnectRequested);

    session->notifyDisconnected(std::nullopt);
    // Only after the disconnect arrives does the line move on.
    EXPECT_EQ(statuses(2), (QList<qint64>{0, 2}));
}

TEST_F(ConnectQueueTest, aTunnelReleasedWhileConnectingNoLongerHoldsTheLine)
{
    queue.turnOnTunnels(tunnels.mid(0, 2));
    // takeFirst shifts the list, so tunnels[0] below is the tunnel that was waiting.
    Tunnel first = tunnels.takeFirst();
    std::weak_ptr<MorvaneController> gone = first;
    first.reset();
    ASSERT_TRUE(gone.expired());
    // Destroying the running tunnel frees the line; the next one starts asynchronously, so the
    // test polls.
    EXPECT_TRUE(waitUntil([&] { return tunnels[0]->statusCode() == BraskStatusConnecting; }));
}

TEST_F(ConnectQueueTest, refusedTurnOnsAndToggles)
{
    queue.turnOnTunnel(tunnels[0]);
    authenticate(tunnels[0]);
    ASSERT_EQ(tunnels[0]->statusCode(), BraskStatusConnected);
    // Only status 0 and 9 can be scheduled.
    EXPECT_FALSE(queue.turnOnTunnel(tunnels[0]));
    EXPECT_TRUE(queue.waitingTunnelQueue().isEmpty());

    // Toggle: on from 0, off from 1 to 6 and 8, nothing from 7.
    EXPECT_TRUE(queue.toggleTunnel(tunnels[0]));
    EXPECT_EQ(tunnels[0]->statusCode(), BraskStatusDisconnecting);
    // A toggle is refused while the tunnel is disconnecting, and its status stays as it was.
    EXPECT_FALSE(queue.toggleTunnel(tunnels[0]));
    EXPECT_EQ(tunnels[0]->statusCode(), BraskStatusDisconnecting);
    factory.sessionOf(tunnels[0])->notifyDisconnected(std::nullopt);
    EXPECT_TRUE(queue.toggleTunnel(tunnels[0]));
    EXPECT_EQ(tunnels[0]->statusCode(), BraskStatusConnecting);
    EXPECT_TRUE(queue.toggleTunnel(tunnels[1]));
    // The second tunnel waits because the first is connecting again; toggling it once more takes
    // it out of the line.
    EXPECT_EQ(tunnels[1]->statusCode(), BraskStatusWaiting);
    EXPECT_TRUE(queue.toggleTunnel(tunnels[1]));
    EXPECT_EQ(tunnels[1]->statusCode(), BraskStatusNotConnected);
    EXPECT_TRUE(queue.turnOffTunnels({tunnels[0]}));
    EXPECT_EQ(tunnels[0]->statusCode(), BraskStatusDisconnecting);
}

TEST_F(ConnectQueueTest, aggregateStatusOfTunnels)
{
    // Sets the codes on the first tunnels directly, bypassing the queue, and returns those
    // tunnels.
    const auto withStatuses = [this](const QList<qint64> &codes) {
        QList<Tunnel> list;
        for (int i = 0; i < codes.size(); ++i) {
            tunnels[i]->setStatusCode(codes[i]);
            list << tunnels[i];
        }
        return list;
    };
    struct Row
    {
        QList<qint64> codes;
        int expected;
    };
    // For example {6, 0} is Connected, while adding an 8 to it gives Busy; {7, 6} counts as
    // Connected and an empty list as Idle.
    const Row rows[] = {
        {{6, 0, 8}, TunnelTaskManger::StatusBusy},
        {{6, 0}, TunnelTaskManger::StatusConnected},
        {{0, 9}, TunnelTaskManger::StatusIdle},
        {{}, TunnelTaskManger::StatusIdle},
        {{7, 6}, TunnelTaskManger::StatusConnected},
        {{6, 1}, TunnelTaskManger::StatusBusy},
        {{5}, TunnelTaskManger::StatusBusy},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::vector<qint64>(row.codes.begin(), row.codes.end())));
        EXPECT_EQ(TunnelTaskManger::statusOfTunnels(withStatuses(row.codes)), row.expected);
    }
    // The queue itself was never given tunnels in this test.
    EXPECT_TRUE(queue.canTurnOnAll());
    EXPECT_FALSE(queue.canTurnOffAll());
}

TEST(TvQueue, firstInFirstOutWithLookupsThatAnswerNoneOutside)
{
    TvQueue<int> queue;
    EXPECT_TRUE(queue.empty());
    EXPECT_FALSE(queue.dequeue());
    EXPECT_FALSE(queue.peekHead());
    queue.enqueue(1);
    queue.enqueueObjectsFromArray({2, 3});
    EXPECT_EQ(queue.peekHead(), 1);
    EXPECT_EQ(queue.peekTail(), 3);
    EXPECT_EQ(queue.peek(1), 2);
    // Positions below zero or past the tail answer nothing instead of failing.
    EXPECT_FALSE(queue.peek(-1));
    EXPECT_FALSE(queue.peek(3));
    EXPECT_EQ(queue.dequeue(), 1);
    EXPECT_EQ(queue.dequeue(), 2);
    EXPECT_EQ(queue.dequeue(), 3);
    EXPECT_TRUE(queue.empty());
}

} // namespace
