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
    TestEnvironment::tearDown();
    return status;
}
