#include "bv/telemetry/iracing/iracing_provider.hpp"

#include <chrono>

namespace bv::telemetry::iracing {

IRacingProvider::IRacingProvider(const core::MonotonicClock& clock)
    : clock_(&clock), created_at_(clock.now()) {}

ProviderInfo IRacingProvider::info() const {
  core::ChannelSupport channels;
  channels.vertG = true;
  channels.engineRunning = true;
  channels.drs = true;
  channels.rain = true;
  channels.ambientTemp = true;
  channels.trackTemp = true;
  channels.carClass = true;
  return ProviderInfo{std::string(kIRacingId),
                      std::string(kIRacingName),
                      "Shared memory (official iRacing SDK)",
                      "games.interface.iracing",
                      {"windows"},
                      channels,
                      std::nullopt};
}

ProviderAvailability IRacingProvider::availability() const {
  return availability::Unsupported{"iRacing is a Windows-only title."};
}

ConnectResult IRacingProvider::connect() {
  return std::unexpected(TelemetryError{PlatformUnsupported{std::string(kIRacingName)}});
}

PollResult IRacingProvider::poll() {
  if (!connected_ || !memory_) {
    return std::unexpected(TelemetryError{ConnectionLost{std::string(kIRacingName)}});
  }
  const auto now = clock_->now();
  const auto elapsed = now > created_at_
                           ? std::chrono::duration_cast<std::chrono::milliseconds>(now - created_at_).count()
                           : 0;
  return reader_.read(*memory_, static_cast<std::uint64_t>(elapsed));
}

void IRacingProvider::disconnect() {
  connected_ = false;
  memory_.reset();
  reader_.reset();
}

}  // namespace bv::telemetry::iracing
