#pragma once
// Holds every telemetry provider and decides, poll by poll, which one is the active source:
// detection passes at most once a second while none is active, staleness watching and re-opening
// while one is, and forced activation (how the simulator is made active). No lock of its own:
// the owner keeps it behind one mutex.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bv/core/clock.hpp"
#include "bv/core/telemetry.hpp"
#include "bv/telemetry/detection_state.hpp"
#include "bv/telemetry/error.hpp"
#include "bv/telemetry/provider.hpp"

namespace bv::telemetry {

struct RegisteredProvider {
  std::unique_ptr<TelemetryProvider> provider;
  std::uint8_t priority = 0;  // detection order, lower first
  bool enabled = true;
};

class ProviderRegistry {
 public:
  static constexpr std::chrono::milliseconds kDetectInterval{1000};
  static constexpr std::chrono::milliseconds kStaleTimeout{3000};
  static constexpr std::string_view kLogTarget = "bv_telemetry::registry";

  // The clock must outlive the registry.
  explicit ProviderRegistry(const core::MonotonicClock& clock);
  ~ProviderRegistry() = default;
  ProviderRegistry(const ProviderRegistry&) = delete;
  ProviderRegistry& operator=(const ProviderRegistry&) = delete;
  ProviderRegistry(ProviderRegistry&&) = default;
  ProviderRegistry& operator=(ProviderRegistry&&) = default;

  // Appends a provider, enabled. Only while the owner builds the registry.
  void register_provider(std::unique_ptr<TelemetryProvider> provider, std::uint8_t priority);
  // Sets `enabled` of every provider with this id; turning one off also disconnects it, and
  // detaches it when it was active. Unknown ids change nothing.
  void set_enabled(std::string_view id, bool enabled);
  // Makes the first provider with this id active, whatever its enabled flag and availability;
  // a forced provider is never tested for silence.
  std::expected<void, TelemetryError> force_active(std::string_view id);
  // One step of detection or polling; provider failures are logged and acted on, never returned.
  std::optional<core::TelemetryFrame> poll();
  // Detaches, disconnects every provider, detection becomes idle.
  void shutdown();

  std::vector<ProviderInfo> infos() const;
  std::vector<std::pair<std::string, ProviderAvailability>> availabilities() const;
  std::vector<std::string> enabled_ids() const;
  std::optional<std::string> active_provider_id() const;
  // The active provider's count, 0 when none is active.
  std::uint64_t torn_reads() const;

  const DetectionState& detection() const { return detection_; }
  // Failed connects during detection passes; never reset.
  std::uint64_t connect_failures() const { return connect_failures_; }

 private:
  std::optional<core::TelemetryFrame> detect();
  std::optional<core::TelemetryFrame> poll_active();
  std::optional<core::TelemetryFrame> accept(core::TelemetryFrame frame);
  void detach();
  bool stale(core::MonoTime now) const;

  const core::MonotonicClock* clock_;
  std::vector<RegisteredProvider> providers_;
  std::optional<std::size_t> active_;
  DetectionState detection_ = detection::WaitingForSimulator{};
  std::optional<core::TelemetryFrame> last_frame_;
  core::Nanos detect_interval_ = kDetectInterval;
  core::Nanos stale_timeout_ = kStaleTimeout;
  std::optional<core::MonoTime> last_attempt_;
  std::optional<core::MonoTime> last_frame_at_;
  std::optional<core::MonoTime> connected_at_;
  std::uint64_t connect_failures_ = 0;
  bool forced_ = false;
  bool reopened_ = false;
};

}  // namespace bv::telemetry
