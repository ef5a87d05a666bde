#include "bv/telemetry/acc/acc_provider.hpp"

namespace bv::telemetry::acc {

ProviderInfo AccProvider::info() const {
  core::ChannelSupport channels;
  channels.vertG = true;
  channels.drs = true;
  channels.ambientTemp = true;
  channels.trackTemp = true;
  return ProviderInfo{std::string(kAccId),        std::string(kAccName), "Shared memory (Kunos API)",
                      "games.interface.acc",      {"windows"},           channels,
                      std::nullopt};
}

ProviderAvailability AccProvider::availability() const {
  return availability::Unsupported{
      "Assetto Corsa Competizione and its telemetry interface are Windows-only."};
}

ConnectResult AccProvider::connect() {
  return std::unexpected(TelemetryError{PlatformUnsupported{std::string(kAccName)}});
}

PollResult AccProvider::poll() {
  if (connected_ && region_short_) {
    return std::unexpected(
        TelemetryError{Malformed{"shared memory region is shorter than the documented layout"}});
  }
  return std::unexpected(TelemetryError{ConnectionLost{std::string(kAccName)}});
}

void AccProvider::disconnect() {
  connected_ = false;
  region_short_ = false;
}

}  // namespace bv::telemetry::acc
