#pragma once
// The parts of start-up and exit that the application and the headless command host share.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bv/app/commands/discovery.hpp"
#include "bv/app/logging/logging.hpp"
#include "bv/daemon/persistence.hpp"

namespace bv::daemon {
class AsyncSleeper;
class Daemon;
}  // namespace bv::daemon

namespace bv::app::commands {

struct StartedDaemon {
  std::shared_ptr<daemon::Daemon> daemon;
  std::optional<daemon::persistence::Notice> warning;  // about the settings file, for the start-up notice
};

// What the controller's device manager is given of its surroundings.
struct DeviceHooks {
  // Its own search for a controller that no longer answers where it was (after a restart or a
  // change of network); hosts pass the commands' search, so both sweep the same places.
  DiscoverFn discover;
  // Its waits between connection attempts; null: real time. Must outlive the Daemon.
  daemon::AsyncSleeper* backoff = nullptr;
};

// The first step of every start, before anything in `config_dir` is read: the configuration
// folder made private to the user (created 0700, or stripped of the group's and others' bits
// that an older install or a copied home left; a bit is never added), then the logging into its
// "logs" folder (`logging::init`), then the soft limit on open descriptors raised to the hard
// one, so that connections cannot take the last descriptor the settings file needs. A folder
// that cannot be made private or a limit that cannot be raised is logged and the start goes on.
std::optional<logging::LogGuard> begin_start_up(const std::filesystem::path& config_dir, std::string_view version);

// The Daemon on `config_dir`, built as the application runs it (the firmware permit and the
// controller's device manager wired in); nothing is started yet.
// The phone remote's server listens on `remote_bind_address` (every IPv4 interface by default;
// test programs pass loopback).
StartedDaemon create_daemon(const std::filesystem::path& config_dir, DeviceHooks devices = {},
                            std::string remote_bind_address = "0.0.0.0");

// The background work of the set-up step that needs no window: the Daemon's threads and, when
// the settings ask for it and a controller is remembered, one connection attempt to it.
void start_daemon(daemon::Daemon& daemon);

// The exit: the fans sent to zero, the phone remote, the watched computer and the controller
// let go, both threads joined, telemetry detection idle, the settings file written. Every wait
// is bounded; safe to repeat.
void shut_down(daemon::Daemon& daemon);

}  // namespace bv::app::commands
