#pragma once
// The shell state every command is handed: the version, the running Daemon, the heartbeat
// sender and the language the page last reported. One exists per process, built at start-up
// before the command handler is installed, and shared by all commands.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace bv::daemon {
class Daemon;
}

namespace bv::app::commands {

inline constexpr std::string_view kAppVersion = "0.6.0";

// What `heartbeat_status` reads of the heartbeat sender: its status as the JSON object the page
// shows. The sender implements it.
class HeartbeatStatusSource {
 public:
  virtual ~HeartbeatStatusSource() = default;
  virtual std::string status_json() const = 0;
};

class AppState {
 public:
  // `heartbeat` may be null while the sender is not part of the build.
  AppState(std::string version, std::shared_ptr<daemon::Daemon> daemon,
           std::shared_ptr<HeartbeatStatusSource> heartbeat)
      : version_(std::move(version)), daemon_(std::move(daemon)), heartbeat_(std::move(heartbeat)) {}

  const std::string& version() const { return version_; }
  daemon::Daemon& daemon() const { return *daemon_; }
  const std::shared_ptr<daemon::Daemon>& shared_daemon() const { return daemon_; }
  const std::shared_ptr<HeartbeatStatusSource>& heartbeat() const { return heartbeat_; }

  // "en" until the page reports its language; stored as given, never validated or persisted.
  std::string language() const {
    std::shared_lock lock(language_mutex_);
    return language_;
  }
  void set_language(std::string language) {
    std::unique_lock lock(language_mutex_);
    language_ = std::move(language);
  }

 private:
  const std::string version_;
  const std::shared_ptr<daemon::Daemon> daemon_;
  const std::shared_ptr<HeartbeatStatusSource> heartbeat_;
  mutable std::shared_mutex language_mutex_;
  std::string language_ = "en";
};

}  // namespace bv::app::commands
