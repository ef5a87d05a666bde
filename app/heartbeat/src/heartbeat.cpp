/*
 * Runs the reporting loop and publishes its progress for the interface. spawn starts a thread on
 * run, which builds a HeartbeatLoop and calls wake once per interval; each wake compares the
 * switch with its last position, makes sure of an identity and, when due, sends a report or a
 * removal. The loop's own fields belong to that thread alone. Results reach other threads through
 * Heartbeat's State, which is guarded by a mutex and which status combines with the host's current
 * settings and device.
 */
#include "bv/heartbeat/heartbeat.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "bv/heartbeat/endpoint.hpp"
#include "bv/json/writer.hpp"

namespace bv::heartbeat {
namespace {

std::string delete_body(const Identity& identity) {
  json::TextWriter w(json::Layout::Compact);
  w.begin_object();
  w.key("installationId");
  w.string(identity.id);
  w.end_object();
  return w.take();
}

}  // namespace

// Gives 60, 120, 240 and 480 s for 0 to 3 failures; from 4 on the shift yields 960, which is cut
// to 900. Capping the exponent also keeps the shift from overflowing.
std::chrono::seconds next_report_delay(std::uint32_t failures) {
  const std::int64_t delay = 60LL << std::min<std::uint32_t>(failures, 4);
  return std::chrono::seconds(std::min<std::int64_t>(delay, 900));
}

std::shared_ptr<Heartbeat> Heartbeat::create(std::string app_version) {
  return create(std::move(app_version), endpoint_from_environment());
}

std::shared_ptr<Heartbeat> Heartbeat::create(std::string app_version, std::optional<std::string> endpoint) {
  // The constructor is private, so std::make_shared could not call it.
  return std::shared_ptr<Heartbeat>(new Heartbeat(std::move(app_version), std::move(endpoint)));
}

Heartbeat::State Heartbeat::state() const {
  std::shared_lock lock(mutex_);
  return state_;
}

void Heartbeat::set_delivery(Delivery delivery) {
  std::unique_lock lock(mutex_);
  state_.delivery = delivery;
}

void Heartbeat::set_payload(HeartbeatPayload payload) {
  std::unique_lock lock(mutex_);
  state_.payload = std::move(payload);
}

// Both fields change under one lock, so a reader cannot see Sent without its time. A clock set
// before 1970 counts as 0.
void Heartbeat::set_sent(std::int64_t when_ms) {
  std::unique_lock lock(mutex_);
  state_.delivery = Delivery::Sent;
  state_.last_success_ms = std::max<std::int64_t>(when_ms, 0);
}

HeartbeatStatus Heartbeat::status(const HeartbeatHost& host) const {
  const State copy = state();  // released before the settings and the device state are read
  HeartbeatStatus status;
  status.enabled = host.heartbeat_enabled();
  status.endpoint = endpoint_;
  status.lastSuccessMs = copy.last_success_ms;
  // The switch outranks what the loop recorded: when on without an endpoint the answer is
  // LocalOnly, and when off an old Sent or Error shows as Disabled, while a removal still under
  // way stays visible.
  if (status.enabled) {
    status.delivery = !endpoint_ ? Delivery::LocalOnly : copy.delivery.value_or(Delivery::Waiting);
  } else {
    status.delivery = copy.delivery == Delivery::Removing ? Delivery::Removing : Delivery::Disabled;
  }
  // Only the installation id comes from the loop's copy; the controller is read afresh, so a
  // device plugged in since the last wake already shows.
  if (copy.payload) status.payload = make_payload(copy.payload->installationId, app_version_, host.device());
  return status;
}

std::expected<HeartbeatLoop, std::string> HeartbeatLoop::start(std::shared_ptr<Heartbeat> heartbeat,
                                                               HeartbeatHost& host,
                                                               const core::MonotonicClock& clock,
                                                               const core::WallClock& wall) {
  // Following no redirects keeps the bearer token from being sent on to an address that a server
  // names.
  auto client = http::Client::create({.timeout = kRequestTimeout,
                                      .user_agent = "Borvane/" + heartbeat->app_version(),
                                      .max_redirects = 0,
                                      .allow_local_http = true,
                                      .max_body_bytes = 64 * 1024});
  if (!client) {
    heartbeat->set_delivery(Delivery::Error);
    return std::unexpected(client.error().text);
  }
  HeartbeatLoop loop(std::move(heartbeat), host, clock, wall, std::move(*client));
  loop.identity_path_ = host.config_folder() / kIdentityFileName;
  // A missing or malformed file is no error here: identity_ stays empty, and wake makes a new one
  // once the switch is on.
  if (auto identity = read_identity(loop.identity_path_)) loop.identity_ = std::move(*identity);
  loop.next_due_ = clock.now() + kFirstReportDelay;
  // Taken from the current setting, so that the first wake does not see a change and skip the
  // first report's delay.
  loop.last_switch_ = host.heartbeat_enabled();
  return loop;
}

void HeartbeatLoop::wake(std::stop_token stop) {
  const bool on = host_->heartbeat_enabled();
  // A moved switch acts at once and forgets the back-off earned by earlier failures.
  if (on != last_switch_) {
    next_due_ = clock_->now();
    failures_ = 0;
    last_switch_ = on;
  }
  // An identity is kept only once it is on disk. If saving fails, the next wake tries again with a
  // new one, and nothing is sent under an id that a restart would lose.
  if (on && !identity_) {
    Identity fresh = new_identity();
    if (!persist(identity_path_, fresh)) {
      heartbeat_->set_delivery(Delivery::Error);
      return;
    }
    identity_ = std::move(fresh);
  }
  if (!identity_) return;
  heartbeat_->set_payload(make_payload(identity_->id, heartbeat_->app_version(), host_->device()));
  const auto& endpoint = heartbeat_->endpoint();
  if (!endpoint) return;
  // No report was attempted under this identity, so the server has nothing to forget.
  if (!on && !identity_->registered) {
    heartbeat_->set_delivery(Delivery::Disabled);
    return;
  }
  if (clock_->now() < next_due_) return;

  // The request is abandoned as soon as the switch moves (or the loop is stopped); the client
  // asks at least every 100 ms.
  bool switched = false;
  http::CallOptions options;
  options.bearer_token = identity_->token;
  options.cancelled = [&] {
    if (stop.stop_requested()) return true;
    switched = host_->heartbeat_enabled() != on;
    return switched;
  };
  std::expected<http::Response, http::Error> answer;
  if (on) {
    // Saved before sending: if the answer is lost or the process ends midway, the server may
    // already know the installation, and switching off must still send the removal.
    identity_->registered = true;
    if (!persist(identity_path_, *identity_)) {
      heartbeat_->set_delivery(Delivery::Error);
      return;
    }
    answer = client_.post_json(*endpoint, to_json(make_payload(identity_->id, heartbeat_->app_version(), host_->device())),
                               options);
  } else {
    heartbeat_->set_delivery(Delivery::Removing);
    answer = client_.delete_json(*endpoint, delete_body(*identity_), options);
  }
  // A cancelled request is not a failure: the count and the delivery stay, and it remains due, so
  // the next wake sends whatever the switch then asks for.
  if (!answer && answer.error().kind == http::ErrorKind::Cancelled) {
    if (switched) next_due_ = clock_->now();
    return;
  }

  if (answer && answer->success()) {
    failures_ = 0;
    if (on) {
      heartbeat_->set_sent(wall_->now_ms());
    } else {
      // Cleared for good only if the file says so too. Otherwise the flag returns to true and the
      // removal is repeated after the normal delay.
      identity_->registered = false;
      if (persist(identity_path_, *identity_)) {
        heartbeat_->set_delivery(Delivery::Disabled);
      } else {
        identity_->registered = true;
        heartbeat_->set_delivery(Delivery::Removing);
      }
    }
  } else {
    // Stops at the maximum, since wrapping to 0 would drop the delay from 900 s to 60 s.
    if (failures_ != std::numeric_limits<std::uint32_t>::max()) ++failures_;
    heartbeat_->set_delivery(on ? Delivery::Error : Delivery::Removing);
  }
  next_due_ = clock_->now() + next_report_delay(failures_);
}

void run(std::shared_ptr<Heartbeat> heartbeat, HeartbeatHost& host, core::Sleeper& sleeper,
         const core::MonotonicClock& clock, const core::WallClock& wall, std::stop_token stop) {
  auto loop = HeartbeatLoop::start(std::move(heartbeat), host, clock, wall);
  // start has already set the delivery to Error, so the interface shows the reason for the
  // silence.
  if (!loop) return;
  while (sleeper.sleep_for(kWakeInterval, stop)) loop->wake(stop);
}

std::jthread Heartbeat::spawn(std::shared_ptr<Heartbeat> heartbeat, std::shared_ptr<HeartbeatHost> host) {
  // The thread holds both shared pointers, because HeartbeatLoop keeps only a raw pointer to the
  // host.
  return std::jthread([heartbeat = std::move(heartbeat), host = std::move(host)](std::stop_token stop) {
    run(heartbeat, *host, core::system_sleeper(), core::system_monotonic_clock(), core::system_wall_clock(), stop);
  });
}

}  // namespace bv::heartbeat
