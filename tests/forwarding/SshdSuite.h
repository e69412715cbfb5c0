#pragma once

#include "tests/forwarding/ForwardingTestSupport.h"
#include "tests/support/NetFixtures.h"
#include "tests/support/Processes.h"

#include <gtest/gtest.h>

namespace fwdtest {

// Connects to the listener that `server` holds on `port` for a remote forward, at the address sshd bound
// it on. Port numbers are per address: another test's listener may own the same number on the other
// loopback address, so trying 127.0.0.1 and then ::1 could reach the wrong one. An empty `addresses` after
// the call means the server holds no listener on `port`: the port the product reported is not the one
// sshd bound.
inline BraskFd connectToServerListener(const SshdFixture &server, quint16 port, QStringList *addresses = nullptr)
{
    const QStringList bound = treeListenAddresses(server.pid(), port);
    if (addresses)
        *addresses = bound;
    if (bound.isEmpty())
        return {};
    QString address = bound.first();
    if (address == QLatin1String("0.0.0.0"))
        address = QStringLiteral("127.0.0.1");
    else if (address == QLatin1String("::"))
        address = QStringLiteral("::1");
    return connectTcp(address, port);
}

// A test suite sharing one sshd and one echo server; each test connects its own session, which ends
// with the test.
class SshdSuite : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sshd = new SshdFixture;
        ASSERT_TRUE(sshd->start()) << qPrintable(sshd->log());
        echo = new EchoServer;
        ASSERT_TRUE(echo->start());
    }
    static void TearDownTestSuite()
    {
        delete echo;
        echo = nullptr;
        delete sshd;
        sshd = nullptr;
    }
    void TearDown() override
    {
        endSession();
        EXPECT_TRUE(braskEnginesEnded());
    }

    // Disconnects the test's session, if any, and waits for its end.
    void endSession()
    {
        if (!session.session)
            return;
        session.session->disconnect();
        EXPECT_TRUE(session.delegate->waitForDisconnect());
        session = {};
    }

    static inline SshdFixture *sshd = nullptr;
    static inline EchoServer *echo = nullptr;
    TestSession session;
};

} // namespace fwdtest
