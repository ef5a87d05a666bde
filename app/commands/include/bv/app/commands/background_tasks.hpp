#pragma once
// The application's own background tasks, started by start-up beside the Daemon and stopped at
// the exit before the Daemon's shutdown:
//   - the automatic update: its first pass 45 s after start-up, then every 6 h (every 120 s while
//     an update waits for the race to end); it installs only when `autoUpdate` is on;
//   - the heartbeat: its first report 30 s after start-up while `heartbeatEnabled` is on.
//
// Where they reach out to, and how tests keep them on the local host:
//   BORVANE_UPDATE_URL     the update feed's address in place of the built-in one; empty: no
//                          updater (releases are still checked against the built-in key)
//   BORVANE_HEARTBEAT_URL  the heartbeat's address in place of the built-in one; empty: none
//   BORVANE_LOOPBACK_ONLY  set: the HTTPS client reaches only localhost, 127.0.0.0/8 and [::1]
//                          (the firmware feed the page asks for included)
// `confine_to_loopback` is what every test program calls first.

#include <memory>
#include <thread>

#include "bv/app/commands/app_state.hpp"
#include "bv/app/commands/dispatcher.hpp"

namespace bv::app::commands {

class BackgroundTasks {
 public:
  BackgroundTasks() = default;
  BackgroundTasks(BackgroundTasks&&) = default;
  BackgroundTasks& operator=(BackgroundTasks&&) = default;
  ~BackgroundTasks() { stop(); }

  // Both tasks on threads of their own, each holding the Daemon for its whole life.
  static BackgroundTasks start(const std::shared_ptr<AppState>& state, std::shared_ptr<const Platform> platform);

  // Asks both to end and waits for them: a request in flight is abandoned within 200 ms.
  // Safe to repeat.
  void stop();

 private:
  std::jthread autoupdate_;
  std::jthread heartbeat_;
};

// For test programs and the tests of the whole application: BORVANE_LOOPBACK_ONLY set, and the
// update feed and the heartbeat switched off unless the environment names an endpoint for them
// already (which then has to be on the local host to be reached).
void confine_to_loopback();

}  // namespace bv::app::commands
