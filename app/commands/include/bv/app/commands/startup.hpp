#pragma once
// The parts of start-up and exit that the application and the headless command host share.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace bv::daemon {
class Daemon;
}

namespace bv::app::commands {

struct StartedDaemon {
  std::shared_ptr<daemon::Daemon> daemon;
  std::optional<std::string> warning;  // about the settings file, for the start-up notice
};

// The Daemon on `config_dir`, built as the application runs it (the firmware permit and the
// controller's device manager wired in); nothing is started yet.
StartedDaemon create_daemon(const std::filesystem::path& config_dir);

// The background work of the set-up step that needs no window: the Daemon's threads and, when
// the settings ask for it and a controller is remembered, one connection attempt to it.
void start_daemon(daemon::Daemon& daemon);

// The exit: the fans sent to zero, the phone remote, the watched computer and the controller
// let go, both threads joined, telemetry detection idle, the settings file written. Every wait
// is bounded; safe to repeat.
void shut_down(daemon::Daemon& daemon);

}  // namespace bv::app::commands
