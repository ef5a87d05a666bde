/*
 * Checks what the iRacing provider reports about itself and that, where the game is unsupported,
 * connecting and polling fail with typed errors while the provider stays disconnected.
 */
#include <gtest/gtest.h>

#include "bv/telemetry/iracing/iracing_provider.hpp"

namespace bv::telemetry::iracing {
namespace {

TEST(IRacingProvider, DescribesItself) {
  core::FakeMonotonicClock clock;
  IRacingProvider p(clock);
  const ProviderInfo info = p.info();
  EXPECT_EQ(info.id, "iracing");
  EXPECT_EQ(info.name, "iRacing");
  EXPECT_EQ(info.interface, "Shared memory (official iRacing SDK)");
  EXPECT_EQ(info.interfaceKey, "games.interface.iracing");
  EXPECT_EQ(info.platforms, std::vector<std::string>{"windows"});
  EXPECT_EQ(info.channels, (core::ChannelSupport{true, true, false, true, true, true, true, true}));
  EXPECT_FALSE(info.setupRequired);
}

// Expects a build for a platform other than Windows. Polling without a connection reports
// ConnectionLost rather than PlatformUnsupported, and the two disconnect calls check that it needs
// no earlier connect and can be repeated.
TEST(IRacingProvider, IsUnsupportedOnThisPlatformAndRefusesToConnect) {
  core::FakeMonotonicClock clock;
  IRacingProvider p(clock);
  EXPECT_EQ(p.availability(), ProviderAvailability{availability::Unsupported{"iRacing is a Windows-only title."}});
  auto r = p.connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TelemetryError{PlatformUnsupported{"iRacing"}});
  EXPECT_FALSE(p.is_connected());
  auto poll = p.poll();
  ASSERT_FALSE(poll);
  EXPECT_EQ(poll.error(), TelemetryError{ConnectionLost{"iRacing"}});
  p.disconnect();
  p.disconnect();
  EXPECT_FALSE(p.is_connected());
  EXPECT_EQ(p.torn_reads(), 0U);
}

}  // namespace
}  // namespace bv::telemetry::iracing
