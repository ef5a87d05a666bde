#include <gtest/gtest.h>

#include "bv/telemetry/acc/acc_provider.hpp"

namespace bv::telemetry::acc {
namespace {

TEST(AccProvider, DescribesItselfTheSameWhateverItsState) {
  AccProvider p;
  const ProviderInfo before = p.info();
  EXPECT_EQ(before.id, "acc");
  EXPECT_EQ(before.name, "Assetto Corsa Competizione");
  EXPECT_EQ(before.interface, "Shared memory (Kunos API)");
  EXPECT_EQ(before.interfaceKey, "games.interface.acc");
  EXPECT_EQ(before.platforms, std::vector<std::string>{"windows"});
  EXPECT_EQ(before.channels, (core::ChannelSupport{true, false, false, true, false, true, true, false}));
  EXPECT_FALSE(before.setupRequired);
  (void)p.connect();
  p.disconnect();
  EXPECT_EQ(p.info(), before);
}

TEST(AccProvider, IsUnsupportedAndRefusesToConnect) {
  AccProvider p;
  EXPECT_EQ(p.availability(),
            ProviderAvailability{availability::Unsupported{
                "Assetto Corsa Competizione and its telemetry interface are Windows-only."}});
  auto r = p.connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Assetto Corsa Competizione telemetry is not available on this platform");
  EXPECT_EQ(r.error().user_message(), "Assetto Corsa Competizione telemetry is only available on Windows.");
  EXPECT_FALSE(p.is_connected());
}

TEST(AccProvider, PollFailsWithConnectionLostAndTornReadsStayZero) {
  AccProvider p;
  EXPECT_EQ(p.torn_reads(), 0U);
  p.disconnect();
  EXPECT_FALSE(p.is_connected());
  for (int i = 0; i < 2; ++i) {
    auto r = p.poll();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), TelemetryError{ConnectionLost{"Assetto Corsa Competizione"}});
  }
  EXPECT_EQ(p.torn_reads(), 0U);
}

}  // namespace
}  // namespace bv::telemetry::acc
