#pragma once
// The runtime's single front to game telemetry: the provider registry behind one mutex, the
// enabled-games setting, the switch between automatic detection and the simulator, the
// simulator's handle, and the session identity the last wind profile was chosen for.
//
// Lock order on the telemetry side: the snapshot's write lock, then the registry mutex, then the
// simulator handle's locks. The last-identity lock is never held together with the registry mutex.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bv/core/clock.hpp"
#include "bv/core/telemetry.hpp"
#include "bv/telemetry/detection_state.hpp"
#include "bv/telemetry/mock/simulator.hpp"
#include "bv/telemetry/provider.hpp"
#include "bv/telemetry/registry.hpp"

namespace bv::daemon {

// The (game id, car model, track) a wind profile was last resolved for.
struct SessionKey {
  std::optional<std::string> gameId;
  std::optional<std::string> carModel;
  std::optional<std::string> track;
  friend bool operator==(const SessionKey&, const SessionKey&) = default;
};

// The key of a frame's session: the active provider's id, the car model and the track. The car
// class and the track configuration play no part, so a change of either alone chooses no new
// profile.
SessionKey session_key_of(std::optional<std::string> game_id, const core::TelemetryFrame& frame);

class TelemetryHub {
 public:
  // Detection priorities of the registered providers.
  static constexpr std::uint8_t kAccPriority = 10;
  static constexpr std::uint8_t kLmuPriority = 20;
  static constexpr std::uint8_t kIRacingPriority = 30;
  static constexpr std::uint8_t kSimulatorPriority = 200;

  // Enables "acc", "lmu" and "iracing" exactly when the list holds that id (case-sensitive);
  // the simulator is always enabled. The clock must outlive the hub.
  explicit TelemetryHub(const std::vector<std::string>& enabled_games,
                        const core::MonotonicClock& clock = core::system_monotonic_clock());
  TelemetryHub(const TelemetryHub&) = delete;
  TelemetryHub& operator=(const TelemetryHub&) = delete;

  // Replaces the registry with a fresh one (new providers, detection from the start), keeping
  // which games were enabled. Ends a forced simulator.
  void use_auto_detection();
  // Forces the simulator active; on failure the error's user message.
  std::expected<void, std::string> use_simulator();
  // Any id is passed through, "simulator" included.
  void set_game_enabled(std::string_view id, bool enabled);

  std::vector<telemetry::ProviderInfo> provider_infos() const;
  std::vector<std::pair<std::string, telemetry::ProviderAvailability>> availabilities() const;

  std::optional<SessionKey> last_identity() const;
  void set_last_identity(std::optional<std::string> game_id, std::optional<std::string> car_model,
                         std::optional<std::string> track);
  void clear_last_identity();

  // The registry's shutdown: detection becomes idle. May run more than once.
  void shutdown();

  // Each takes the registry mutex for that one call.
  std::optional<core::TelemetryFrame> poll();
  std::optional<std::string> active_provider_id() const;
  telemetry::DetectionState detection() const;
  std::uint64_t torn_reads() const;
  std::uint64_t connect_failures() const;
  std::vector<std::string> enabled_ids() const;

  // Copies share the simulator's inputs and scenario.
  const telemetry::mock::SimulatorHandle& simulator() const { return simulator_; }

 private:
  telemetry::ProviderRegistry build_registry(const std::vector<std::string>& enabled) const;

  const core::MonotonicClock* clock_;
  telemetry::mock::SimulatorHandle simulator_;
  mutable std::mutex registry_mutex_;
  telemetry::ProviderRegistry registry_;
  mutable std::shared_mutex identity_mutex_;
  std::optional<SessionKey> last_identity_;
};

}  // namespace bv::daemon
