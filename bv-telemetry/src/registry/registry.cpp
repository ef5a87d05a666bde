/*
 * Runs the source selection behind poll(): with no active index it goes to detect(), otherwise to
 * poll_active(). Frames from both paths pass through accept(), which records the last frame and
 * its time; stale() measures silence from those records. detach() is the common way back to having
 * no source and clears the state tied to the old one. Providers are only appended, so the index in
 * active_ stays valid.
 */
#include "bv/telemetry/registry.hpp"

#include <algorithm>

#include "bv/core/log.hpp"

namespace bv::telemetry {

ProviderRegistry::ProviderRegistry(const core::MonotonicClock& clock) : clock_(&clock) {}

void ProviderRegistry::register_provider(std::unique_ptr<TelemetryProvider> provider,
                                         std::uint8_t priority) {
  providers_.push_back(RegisteredProvider{std::move(provider), priority, true});
}

// An active provider that is turned off gets disconnected twice, here and in detach(), which
// relies on disconnect() being harmless when repeated.
void ProviderRegistry::set_enabled(std::string_view id, bool enabled) {
  for (auto& entry : providers_) {
    if (entry.provider->info().id != id) continue;
    entry.enabled = enabled;
    if (!enabled) entry.provider->disconnect();
  }
  if (active_ && !providers_[*active_].enabled) detach();
}

std::expected<void, TelemetryError> ProviderRegistry::force_active(std::string_view id) {
  // Detaching comes before the search, so a failed activation, even for an unknown id, leaves no
  // source active.
  detach();
  auto found = std::find_if(providers_.begin(), providers_.end(),
                            [&](const RegisteredProvider& e) { return e.provider->info().id == id; });
  if (found == providers_.end()) {
    return std::unexpected(TelemetryError{OpenFailed{std::string(id), "no such provider"}});
  }
  if (auto connected = found->provider->connect(); !connected) {
    return std::unexpected(connected.error());
  }
  const ProviderInfo info = found->provider->info();
  // Set only after connect() succeeded, so a failure above leaves the detached state in place.
  active_ = static_cast<std::size_t>(found - providers_.begin());
  connected_at_ = clock_->now();
  forced_ = true;
  detection_ = detection::Connected{{info.id, info.name}};
  return {};
}

std::optional<core::TelemetryFrame> ProviderRegistry::poll() {
  if (active_) return poll_active();
  return detect();
}

std::optional<core::TelemetryFrame> ProviderRegistry::detect() {
  const core::MonoTime start = clock_->now();
  // The first call has no earlier attempt and runs at once. After a pass at 0 ms, a poll at 999 ms
  // returns nothing and one at 1000 ms runs the next pass.
  if (last_attempt_ && start - *last_attempt_ < detect_interval_) return std::nullopt;
  // Stamped before the outcome is known, so failed passes are throttled too. detach() keeps this
  // time, so a lost source may wait out the rest of the interval.
  last_attempt_ = start;

  std::vector<std::pair<std::uint8_t, std::size_t>> candidates;
  for (std::size_t i = 0; i < providers_.size(); ++i) {
    const auto& entry = providers_[i];
    if (entry.enabled && entry.provider->availability().is_ready()) {
      candidates.emplace_back(entry.priority, i);
    }
  }
  // Pairs compare by priority, then by index, so ties go to the provider registered first: (1,2),
  // (0,3), (1,0) becomes (0,3), (1,0), (1,2).
  std::sort(candidates.begin(), candidates.end());

  for (const auto& [priority, index] : candidates) {
    TelemetryProvider& provider = *providers_[index].provider;
    const ProviderInfo info = provider.info();
    // Short-lived: before this method returns, it is replaced by Connected or, when all candidates
    // fail, by WaitingForSimulator.
    detection_ = detection::GameDetected{{info.id, info.name}};
    auto connected = provider.connect();
    if (!connected) {
      log::warn(kLogTarget, "connect failed: " + connected.error().text(), {{"game", info.name}});
      ++connect_failures_;
      // A failed connect does not end the pass; the next candidate gets its turn.
      continue;
    }
    log::info(kLogTarget, "telemetry connected", {{"game", info.name}});
    active_ = index;
    connected_at_ = clock_->now();
    forced_ = false;
    detection_ = detection::Connected{{info.id, info.name}};
    // The first poll's error is discarded: the provider stays active and is polled again.
    auto first = provider.poll();
    // The first test is for an error, the second for a frame, since a successful poll may hold
    // nothing.
    if (first && *first) return accept(std::move(**first));
    return std::nullopt;
  }
  detection_ = detection::WaitingForSimulator{};
  return std::nullopt;
}

// Silence counts from the later of the last frame and the last connect. With a frame at 1000 ms
// and a re-open at 4000 ms, the source is stale again at 7000 ms, not on the next poll. Before the
// first frame, the connect time alone counts.
bool ProviderRegistry::stale(core::MonoTime now) const {
  std::optional<core::MonoTime> since;
  if (last_frame_at_ && connected_at_) {
    since = std::max(*last_frame_at_, *connected_at_);
  } else if (last_frame_at_) {
    since = last_frame_at_;
  } else {
    since = connected_at_;
  }
  return since && now - *since >= stale_timeout_;
}

std::optional<core::TelemetryFrame> ProviderRegistry::poll_active() {
  TelemetryProvider& provider = *providers_[*active_].provider;
  auto result = provider.poll();
  // An error drops the source at once, forced or not; a later detection pass may pick it up again.
  if (!result) {
    log::info(kLogTarget, "telemetry provider error: " + result.error().text());
    detach();
    return std::nullopt;
  }
  if (*result) return accept(std::move(**result));

  // Checked only when the poll brought no frame, so a frame delivered as the connection ends is
  // still returned.
  if (!provider.is_connected()) {
    log::info(kLogTarget, "telemetry provider disconnected");
    detach();
    return std::nullopt;
  }
  // A forced source skips just the silence test; the error and disconnect checks above still apply
  // to it.
  if (forced_) return std::nullopt;
  const core::MonoTime now = clock_->now();
  if (!stale(now)) return std::nullopt;

  // Silent for too long: re-open the source if its game still offers it.
  const ProviderInfo info = provider.info();
  provider.disconnect();
  // Restarts the silence timer. Without this, a re-opened source that stays quiet would be closed
  // and opened again on each poll.
  connected_at_ = now;
  if (provider.availability().is_ready()) {
    if (auto reconnected = provider.connect(); reconnected) {
      // Tells accept() to compare the next frame with the last one from before the re-open.
      reopened_ = true;
    } else {
      log::info(kLogTarget, "telemetry could not be reopened: " + reconnected.error().text(),
                {{"game", info.name}});
      detach();
    }
  } else {
    log::info(kLogTarget, "the game is no longer publishing telemetry", {{"game", info.name}});
    detach();
  }
  return std::nullopt;
}

std::optional<core::TelemetryFrame> ProviderRegistry::accept(core::TelemetryFrame frame) {
  // Reading the flag also clears it, so only the first frame after a re-open is compared. If
  // packet 7 came last, a repeated 7 is dropped once and leaves last_frame_at_ untouched, so it
  // does not count as a sign of life.
  const bool was_reopened = std::exchange(reopened_, false);
  // A source may re-publish its final sample after a re-open; that is not fresh data.
  if (was_reopened && last_frame_ && frame.packetId == last_frame_->packetId) return std::nullopt;
  last_frame_ = frame;
  last_frame_at_ = clock_->now();
  return frame;
}

// The index is cleared before the provider is disconnected. The last frame goes too, so packet ids
// of one source are not compared with those of the next.
void ProviderRegistry::detach() {
  const std::optional<std::size_t> was_active = std::exchange(active_, std::nullopt);
  if (was_active) providers_[*was_active].provider->disconnect();
  last_frame_.reset();
  last_frame_at_.reset();
  connected_at_.reset();
  forced_ = false;
  reopened_ = false;
  detection_ = detection::WaitingForSimulator{};
}

void ProviderRegistry::shutdown() {
  detach();
  for (auto& entry : providers_) entry.provider->disconnect();
  // Must come last, because detach() sets WaitingForSimulator. Idle does not block poll(), which
  // would start detecting again.
  detection_ = detection::Idle{};
}

std::vector<ProviderInfo> ProviderRegistry::infos() const {
  std::vector<ProviderInfo> out;
  out.reserve(providers_.size());
  for (const auto& entry : providers_) out.push_back(entry.provider->info());
  return out;
}

std::vector<std::pair<std::string, ProviderAvailability>> ProviderRegistry::availabilities() const {
  std::vector<std::pair<std::string, ProviderAvailability>> out;
  out.reserve(providers_.size());
  for (const auto& entry : providers_) {
    // Disabled providers are asked as well, so the result covers the whole registration list.
    out.emplace_back(entry.provider->info().id, entry.provider->availability());
  }
  return out;
}

std::vector<std::string> ProviderRegistry::enabled_ids() const {
  std::vector<std::string> out;
  for (const auto& entry : providers_) {
    if (entry.enabled) out.push_back(entry.provider->info().id);
  }
  return out;
}

std::optional<std::string> ProviderRegistry::active_provider_id() const {
  if (!active_) return std::nullopt;
  return providers_[*active_].provider->info().id;
}

std::uint64_t ProviderRegistry::torn_reads() const {
  if (!active_) return 0;
  return providers_[*active_].provider->torn_reads();
}

}  // namespace bv::telemetry
