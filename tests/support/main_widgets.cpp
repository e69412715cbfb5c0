#include "platform/brask/BraskCoreFinalize.h"
#include "tests/support/QtWait.h"
#include "tests/support/TestEnvironment.h"

#include <QApplication>

#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    TestEnvironment::setUp();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Morvane"));
    testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // Engine threads are detached, and a session a test ended may still be winding down. One that is
    // still running when the process exits holds OpenSSL's state for its thread where the leak check at
    // exit does not look, which then reports it: the threads end first.
    waitUntil([] { return BraskCoreLiveEngineCount() == 0; }, 60000);
    TestEnvironment::tearDown();
    return status;
}
