/*
 * Owns the provider registry through which telemetry is polled, and remembers the identity of the
 * last session. Calls on the registry are serialised by registry_mutex_, while last_identity_ has
 * its own reader-writer lock, so asking for the identity never waits for a poll. No method takes
 * both locks. The hub does not derive the identity from polled frames itself: a caller hands it in
 * through set_last_identity.
 */
#include "bv/daemon/telemetry_hub.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "bv/telemetry/acc/acc_provider.hpp"
#include "bv/telemetry/iracing/iracing_provider.hpp"
#include "bv/telemetry/lmu/lmu_provider.hpp"

namespace bv::daemon {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

SessionKey session_key_of(std::optional<std::string> game_id, const core::TelemetryFrame& frame) {
  return SessionKey{std::move(game_id), frame.identity.carModel, frame.identity.track};
}

// build_registry reads clock_ and simulator_, so the class must declare both ahead of registry_;
// members are initialised in declaration order, whatever the order written here.
TelemetryHub::TelemetryHub(const std::vector<std::string>& enabled_games, const core::MonotonicClock& clock)
    : clock_(&clock), simulator_(clock), registry_(build_registry(enabled_games)) {}

telemetry::ProviderRegistry TelemetryHub::build_registry(const std::vector<std::string>& enabled) const {
  telemetry::ProviderRegistry registry(*clock_);
  registry.register_provider(std::make_unique<telemetry::acc::AccProvider>(), kAccPriority);
  registry.register_provider(std::make_unique<telemetry::lmu::LmuProvider>(), kLmuPriority);
  registry.register_provider(std::make_unique<telemetry::iracing::IRacingProvider>(*clock_), kIRacingPriority);
  registry.register_provider(std::make_unique<telemetry::mock::SimulatorProvider>(simulator_),
                             kSimulatorPriority);
  // The simulator is left out of this loop, so the enabled list does not govern it. A list holding
  // just kLmuId switches LMU on and the other two games off; an id that matches none of the three
  // is ignored.
  for (std::string_view id : {telemetry::acc::kAccId, telemetry::lmu::kLmuId, telemetry::iracing::kIRacingId}) {
    registry.set_enabled(id, contains(enabled, id));
  }
  return registry;
}

void TelemetryHub::use_auto_detection() {
  std::lock_guard lock(registry_mutex_);
  // Taken before the old registry is shut down and replaced, since the new one starts from this
  // list. The rebuild carries over the enabled games but not a provider forced by use_simulator.
  const std::vector<std::string> enabled = registry_.enabled_ids();
  registry_.shutdown();
  registry_ = build_registry(enabled);
}

std::expected<void, std::string> TelemetryHub::use_simulator() {
  std::lock_guard lock(registry_mutex_);
  auto forced = registry_.force_active(telemetry::mock::kSimulatorId);
  if (!forced) return std::unexpected(forced.error().user_message());
  return {};
}

void TelemetryHub::set_game_enabled(std::string_view id, bool enabled) {
  std::lock_guard lock(registry_mutex_);
  registry_.set_enabled(id, enabled);
}

std::vector<telemetry::ProviderInfo> TelemetryHub::provider_infos() const {
  std::lock_guard lock(registry_mutex_);
  return registry_.infos();
}

std::vector<std::pair<std::string, telemetry::ProviderAvailability>> TelemetryHub::availabilities() const {
  std::lock_guard lock(registry_mutex_);
  return registry_.availabilities();
}

std::optional<SessionKey> TelemetryHub::last_identity() const {
  std::shared_lock lock(identity_mutex_);
  return last_identity_;
}

// Replaces all three parts under the exclusive lock, so a reader never sees the game of one
// session with the track of another. Even with three empty parts a key is stored, unlike after
// clear_last_identity.
void TelemetryHub::set_last_identity(std::optional<std::string> game_id, std::optional<std::string> car_model,
                                     std::optional<std::string> track) {
  std::unique_lock lock(identity_mutex_);
  last_identity_ = SessionKey{std::move(game_id), std::move(car_model), std::move(track)};
}

void TelemetryHub::clear_last_identity() {
  std::unique_lock lock(identity_mutex_);
  last_identity_.reset();
}

void TelemetryHub::shutdown() {
  std::lock_guard lock(registry_mutex_);
  registry_.shutdown();
}

std::optional<core::TelemetryFrame> TelemetryHub::poll() {
  // Held for the whole poll, so a slow provider delays the other registry calls too, including the
  // plain getters.
  std::lock_guard lock(registry_mutex_);
  return registry_.poll();
}

std::optional<std::string> TelemetryHub::active_provider_id() const {
  std::lock_guard lock(registry_mutex_);
  return registry_.active_provider_id();
}

telemetry::DetectionState TelemetryHub::detection() const {
  std::lock_guard lock(registry_mutex_);
  return registry_.detection();
}

std::uint64_t TelemetryHub::torn_reads() const {
  std::lock_guard lock(registry_mutex_);
  return registry_.torn_reads();
}

std::uint64_t TelemetryHub::connect_failures() const {
  std::lock_guard lock(registry_mutex_);
  return registry_.connect_failures();
}

std::vector<std::string> TelemetryHub::enabled_ids() const {
  std::lock_guard lock(registry_mutex_);
  return registry_.enabled_ids();
}

}  // namespace bv::daemon
