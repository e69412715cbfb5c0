/*
 * Runs all Google Test cases inside a Qt core application, between the test environment's setup
 * and teardown.
 */
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>

#include <gmock/gmock.h>

int main(int argc, char **argv)
{
    TestEnvironment::setUp();
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Morvane"));
    testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    TestEnvironment::tearDown();
    return status;
}
