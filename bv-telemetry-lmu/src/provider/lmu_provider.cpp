#include "bv/telemetry/lmu/lmu_provider.hpp"

#include "bv/telemetry/lmu/plugin_setup.hpp"

namespace bv::telemetry::lmu {

ProviderInfo LmuProvider::info() const {
  const bool plugin = interface_ == LmuInterface::Plugin;
  return ProviderInfo{
      std::string(kLmuId),
      std::string(kLmuName),
      plugin ? "Shared memory (rF2 plugin, legacy)" : "Shared memory (LMU_Data)",
      plugin ? "games.interface.lmu.plugin" : "games.interface.lmu.native",
      {"windows"},
      core::ChannelSupport{true, true, true, true, true, true, true, true},
      SetupRequirement{
          "Telemetry interface",
          "Le Mans Ultimate 1.2 and newer publish telemetry themselves — there is nothing to "
          "install. Older versions need a free plugin, which Borvane can help set up.",
          false, std::string(kDownloadUrl)},
  };
}

ProviderAvailability LmuProvider::availability() const {
  return availability::Unsupported{"Le Mans Ultimate is a Windows-only title."};
}

ConnectResult LmuProvider::connect() {
  return std::unexpected(TelemetryError{PlatformUnsupported{std::string(kLmuName)}});
}

PollResult LmuProvider::poll() {
  switch (interface_) {
    case LmuInterface::None:
      return std::unexpected(TelemetryError{ConnectionLost{std::string(kLmuName)}});
    case LmuInterface::Native:
      // The native memory view is always empty here: nothing could be copied whole.
      ++torn_reads_;
      return std::optional<core::TelemetryFrame>{};
    case LmuInterface::Plugin: return std::optional<core::TelemetryFrame>{};
  }
  return std::optional<core::TelemetryFrame>{};
}

}  // namespace bv::telemetry::lmu
