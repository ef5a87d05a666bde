#pragma once
// The heartbeat: about once a minute, while `heartbeatEnabled` is on, a report of this
// installation (random id, version, platform, the connected controller with a hashed id) goes
// to the endpoint with the installation's token as bearer credential; switching it off asks the
// server to forget the installation (DELETE) until it is switched on again.
//
//   auto heartbeat = Heartbeat::create("0.6.0");          // endpoint from BORVANE_HEARTBEAT_URL
//   auto task = Heartbeat::spawn(heartbeat, host);        // the loop on a thread of its own
//   to_json(heartbeat->status(*host));                    // the body of `heartbeat_status`
//
// The loop logs nothing: neither the token nor the server's answers reach a log.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "bv/core/sleeper.hpp"
#include "bv/core/clock.hpp"
#include "bv/heartbeat/identity.hpp"
#include "bv/heartbeat/payload.hpp"
#include "bv/http/client.hpp"

namespace bv::heartbeat {

inline constexpr std::chrono::milliseconds kRequestTimeout{std::chrono::seconds(10)};
inline constexpr std::chrono::milliseconds kFirstReportDelay{std::chrono::seconds(30)};
inline constexpr std::chrono::milliseconds kWakeInterval{std::chrono::seconds(1)};
inline constexpr std::chrono::milliseconds kSwitchWatchInterval{200};

// 60 s × 2^min(failures, 4), at most 900 s.
std::chrono::seconds next_report_delay(std::uint32_t failures);

// What the heartbeat needs of the running application (the Daemon and its device manager).
class HeartbeatHost {
 public:
  virtual ~HeartbeatHost() = default;
  // `heartbeatEnabled` of the current application settings.
  virtual bool heartbeat_enabled() const = 0;
  // The configuration folder (that of borvane.json).
  virtual std::filesystem::path config_folder() const = 0;
  virtual HeartbeatDevice device() const = 0;
};

class Heartbeat {
 public:
  // The endpoint from the environment.
  static std::shared_ptr<Heartbeat> create(std::string app_version);
  static std::shared_ptr<Heartbeat> create(std::string app_version, std::optional<std::string> endpoint);

  const std::optional<std::string>& endpoint() const { return endpoint_; }
  const std::string& app_version() const { return app_version_; }

  // Never fails.
  HeartbeatStatus status(const HeartbeatHost& host) const;

  // Runs the loop on a thread of its own; stopping and joining the thread ends it.
  static std::jthread spawn(std::shared_ptr<Heartbeat> heartbeat, std::shared_ptr<HeartbeatHost> host);

  // What the loop last did (written by the loop only).
  struct State {
    std::optional<Delivery> delivery{};  // none: nothing yet
    std::optional<std::int64_t> last_success_ms{};
    std::optional<HeartbeatPayload> payload{};
  };
  State state() const;
  void set_delivery(Delivery delivery);
  void set_payload(HeartbeatPayload payload);
  void set_sent(std::int64_t when_ms);

 private:
  Heartbeat(std::string app_version, std::optional<std::string> endpoint)
      : app_version_(std::move(app_version)), endpoint_(std::move(endpoint)) {}
  const std::string app_version_;
  const std::optional<std::string> endpoint_;
  mutable std::shared_mutex mutex_;
  State state_;
};

// The loop's state between wakes. `wake` is one pass of the per-second loop; `run` calls it once
// a second until the stop.
class HeartbeatLoop {
 public:
  // Reads the identity file and makes the HTTPS client; when the client cannot be made the
  // delivery becomes "error" and the loop cannot start.
  static std::expected<HeartbeatLoop, std::string> start(std::shared_ptr<Heartbeat> heartbeat, HeartbeatHost& host,
                                                         const core::MonotonicClock& clock,
                                                         const core::WallClock& wall);

  void wake(std::stop_token stop = {});

  std::uint32_t failures() const { return failures_; }
  core::MonoTime next_due() const { return next_due_; }

 private:
  HeartbeatLoop(std::shared_ptr<Heartbeat> heartbeat, HeartbeatHost& host, const core::MonotonicClock& clock,
                const core::WallClock& wall, http::Client client)
      : heartbeat_(std::move(heartbeat)), host_(&host), clock_(&clock), wall_(&wall), client_(std::move(client)) {}

  std::shared_ptr<Heartbeat> heartbeat_;
  HeartbeatHost* host_;
  const core::MonotonicClock* clock_;
  const core::WallClock* wall_;
  http::Client client_;
  std::filesystem::path identity_path_;
  std::optional<Identity> identity_;
  core::MonoTime next_due_{};
  std::uint32_t failures_ = 0;
  bool last_switch_ = false;
};

// The loop: start, then a wake every second until the stop.
void run(std::shared_ptr<Heartbeat> heartbeat, HeartbeatHost& host, core::Sleeper& sleeper,
         const core::MonotonicClock& clock, const core::WallClock& wall, std::stop_token stop);

}  // namespace bv::heartbeat
