#include "platform/tvkit/TvNetworkInterface.h"

#include <gtest/gtest.h>

TEST(TvNetworkInterface, OffersTheLoopbackInterfaceWithItsAddress)
{
    const auto interfaces = TvNetworkInterface::allAvailableInterfaces();
    auto lo = std::find_if(interfaces.begin(), interfaces.end(), [](const auto &i) { return i.name == "lo"; });
    ASSERT_NE(lo, interfaces.end());
    EXPECT_TRUE(lo->addresses.contains(QStringLiteral("127.0.0.1")));
}
