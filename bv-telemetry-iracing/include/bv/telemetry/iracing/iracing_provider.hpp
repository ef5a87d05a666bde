#pragma once
// iRacing. The SDK's shared memory exists on Windows only, so on this platform the provider
// reports itself unsupported and refuses to connect; the reading itself lives in SdkReader.

#include <memory>

#include "bv/core/clock.hpp"
#include "bv/telemetry/iracing/sdk_reader.hpp"
#include "bv/telemetry/provider.hpp"

namespace bv::telemetry::iracing {

inline constexpr std::string_view kIRacingId = "iracing";
inline constexpr std::string_view kIRacingName = "iRacing";

class IRacingProvider final : public TelemetryProvider {
 public:
  // The clock must outlive the provider.
  explicit IRacingProvider(const core::MonotonicClock& clock = core::system_monotonic_clock());

  ProviderInfo info() const override;
  ProviderAvailability availability() const override;
  ConnectResult connect() override;
  PollResult poll() override;
  void disconnect() override;
  bool is_connected() const override { return connected_; }
  std::uint64_t torn_reads() const override { return reader_.torn_reads(); }

 private:
  const core::MonotonicClock* clock_;
  core::MonoTime created_at_;
  SdkReader reader_;
  std::unique_ptr<SharedMemory> memory_;  // never opened on this platform
  bool connected_ = false;
};

}  // namespace bv::telemetry::iracing
