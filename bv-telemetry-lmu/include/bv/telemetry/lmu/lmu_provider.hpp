#pragma once
// Le Mans Ultimate: its own "LMU_Data" shared memory or the legacy rFactor 2 plug-in, both
// Windows-only, so on this platform the provider reports itself unsupported.

#include <cstdint>

#include "bv/telemetry/provider.hpp"

namespace bv::telemetry::lmu {

inline constexpr std::string_view kLmuId = "lmu";
inline constexpr std::string_view kLmuName = "Le Mans Ultimate";

enum class LmuInterface : std::uint8_t { None, Native, Plugin };

class LmuProvider final : public TelemetryProvider {
 public:
  LmuProvider() = default;

  ProviderInfo info() const override;
  ProviderAvailability availability() const override;
  ConnectResult connect() override;
  PollResult poll() override;
  void disconnect() override { interface_ = LmuInterface::None; }
  bool is_connected() const override { return interface_ != LmuInterface::None; }
  std::uint64_t torn_reads() const override { return torn_reads_; }

 private:
  LmuInterface interface_ = LmuInterface::None;
  std::uint64_t torn_reads_ = 0;
};

}  // namespace bv::telemetry::lmu
