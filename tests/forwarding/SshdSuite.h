#pragma once

#include "tests/forwarding/ForwardingTestSupport.h"
#include "tests/support/NetFixtures.h"

#include <gtest/gtest.h>

namespace fwdtest {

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
