#include <gtest/gtest.h>

#include "bv/telemetry/lmu/lmu_provider.hpp"
#include "bv/telemetry/lmu/plugin_setup.hpp"

namespace bv::telemetry::lmu {
namespace {

TEST(LmuProvider, DescribesItselfWithTheNativeInterfaceWhenNotConnected) {
  LmuProvider p;
  const ProviderInfo info = p.info();
  EXPECT_EQ(info.id, "lmu");
  EXPECT_EQ(info.name, "Le Mans Ultimate");
  EXPECT_EQ(info.interface, "Shared memory (LMU_Data)");
  EXPECT_EQ(info.interfaceKey, "games.interface.lmu.native");
  EXPECT_EQ(info.platforms, std::vector<std::string>{"windows"});
  EXPECT_EQ(info.channels, (core::ChannelSupport{true, true, true, true, true, true, true, true}));
  ASSERT_TRUE(info.setupRequired);
  EXPECT_EQ(info.setupRequired->title, "Telemetry interface");
  EXPECT_EQ(info.setupRequired->explanation,
            "Le Mans Ultimate 1.2 and newer publish telemetry themselves — there is nothing to install. "
            "Older versions need a free plugin, which Borvane can help set up.");
  EXPECT_FALSE(info.setupRequired->canAutoInstall);
  EXPECT_EQ(info.setupRequired->docsUrl, std::string(kDownloadUrl));
}

TEST(LmuProvider, IsUnsupportedAndRefusesToConnect) {
  LmuProvider p;
  EXPECT_EQ(p.availability(),
            ProviderAvailability{availability::Unsupported{"Le Mans Ultimate is a Windows-only title."}});
  auto r = p.connect();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Le Mans Ultimate telemetry is not available on this platform");
  EXPECT_EQ(r.error().user_message(), "Le Mans Ultimate telemetry is only available on Windows.");
  EXPECT_FALSE(p.is_connected());
}

TEST(LmuProvider, PollWithoutInterfaceIsConnectionLostAndDisconnectIsHarmless) {
  LmuProvider p;
  p.disconnect();
  p.disconnect();
  auto r = p.poll();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), TelemetryError{ConnectionLost{"Le Mans Ultimate"}});
  EXPECT_EQ(p.torn_reads(), 0U);
  EXPECT_FALSE(p.is_connected());
}

}  // namespace
}  // namespace bv::telemetry::lmu
