#pragma once
// Assetto Corsa Competizione. Its maker's shared-memory interface exists on Windows only, so on
// this platform the provider reports itself unsupported and refuses to connect.

#include "bv/telemetry/provider.hpp"

namespace bv::telemetry::acc {

inline constexpr std::string_view kAccId = "acc";
inline constexpr std::string_view kAccName = "Assetto Corsa Competizione";

class AccProvider final : public TelemetryProvider {
 public:
  AccProvider() = default;

  ProviderInfo info() const override;
  ProviderAvailability availability() const override;
  ConnectResult connect() override;
  PollResult poll() override;
  void disconnect() override;
  bool is_connected() const override { return connected_; }
  std::uint64_t torn_reads() const override { return 0; }

 private:
  bool connected_ = false;
  // With `connected_`: the opened region is shorter than the documented layout.
  bool region_short_ = false;
};

}  // namespace bv::telemetry::acc
