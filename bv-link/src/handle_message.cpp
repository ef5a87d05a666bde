/*
 * Translates a decoded controller message into the event the runtime sees, trying each message
 * type in turn and sending the result once at the end. Heartbeat acknowledgements take another
 * path: they update the smoothed latency and shorten the list of pending heartbeats, and produce
 * no event. Message types without a branch are only traced.
 */
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "bv/core/log.hpp"
#include "bv/protocol/device_records.hpp"
#include "bv/link/link.hpp"

namespace bv::link {
namespace {

constexpr std::string_view kTarget = "bv_transport::link";

void latency_sample(std::uint32_t seq, StatsTracker& stats, std::vector<PendingHeartbeat>& pending,
                    const core::MonotonicClock& clock) {
  auto it = std::find_if(pending.begin(), pending.end(),
                         [&](const PendingHeartbeat& p) { return p.seq == seq; });
  // An acknowledgement with no matching entry, such as a repeated one, leaves the latency
  // untouched.
  if (it == pending.end()) return;
  // Must be computed before the erase, which invalidates the iterator.
  const auto elapsed = clock.now() - it->sent;
  pending.erase(it);
  // Whole seconds and the remainder are converted apart; the remainder is counted in nanoseconds.
  // For 1.25 s this gives (1 + 0.25) * 1000 = 1250 ms.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const float rtt_ms = (static_cast<float>(whole.count()) +
                        static_cast<float>((elapsed - whole).count()) / 1e9F) *
                       1000.0F;
  // The first sample is taken as it is; later ones move the average by 30% of the difference, so
  // 20 ms followed by 30 ms gives 23 ms.
  auto& latency = stats.stats().latencyMs;
  if (!latency) {
    latency = rtt_ms;
  } else {
    *latency = *latency + (rtt_ms - *latency) * 0.3F;
  }
  // Older heartbeats are given up as well: with 3, 4 and 5 pending, an acknowledgement of 4 leaves
  // only 5.
  std::erase_if(pending, [&](const PendingHeartbeat& p) { return p.seq <= seq; });
}

std::string self_test_text(const protocol::SelfTestResult& r) {
  return fmt::format("self test: passed 0x{:X} of 0x{:X}", r.passed, r.checked);
}

}  // namespace

asio::awaitable<void> handle_message(const protocol::Message& message, const LinkEventSender& events,
                                     StatsTracker& stats, std::vector<PendingHeartbeat>& pending,
                                     const core::MonotonicClock& clock) {
  using namespace protocol;
  // Stays empty for messages that produce no event, which skips the send below.
  std::optional<LinkEvent> event;
  if (auto* m = std::get_if<Status>(&message)) {
    event = link_event::Status{status_to_device(*m)};
  } else if (auto* m = std::get_if<StatusMulti>(&message)) {
    event = link_event::Status{status_to_device(*m)};
  } else if (auto* m = std::get_if<HeartbeatAck>(&message)) {
    latency_sample(m->seq, stats, pending, clock);
  } else if (auto* m = std::get_if<Config>(&message)) {
    event = link_event::Config{config_from_msg(*m)};
  } else if (auto* m = std::get_if<ConfigAck>(&message)) {
    // An acknowledged configuration is reported just like a requested one.
    event = link_event::Config{config_from_msg(*m)};
  } else if (auto* m = std::get_if<Error>(&message)) {
    bv::log::warn(kTarget, "controller reported an error", {{"code", m->code}, {"message", m->message}});
    event = link_event::Error{m->code, m->message};
  } else if (auto* m = std::get_if<Log>(&message)) {
    event = link_event::Log{m->level, m->message};
  } else if (auto* m = std::get_if<SelfTestResult>(&message)) {
    // A self test has no event of its own: it becomes a log line at info level (2) when all
    // checked bits passed, otherwise at error level (0).
    event = link_event::Log{static_cast<std::uint8_t>(m->passed == m->checked ? 2 : 0), self_test_text(*m)};
  } else if (auto* m = std::get_if<WifiScanResult>(&message)) {
    event = link_event::WifiNetworks{networks_of(*m)};
  } else if (auto* m = std::get_if<WifiState>(&message)) {
    event = link_event::WifiState{wifi_state_to_core(*m)};
  } else {
    bv::log::trace(kTarget, "unhandled device message", {{"other", debug_text(message)}});
  }
  if (event) co_await events.send(std::move(*event));
}

}  // namespace bv::link
