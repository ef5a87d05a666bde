#pragma once
// The shell state every command is handed: the version, the running Daemon, the heartbeat
// sender and the language the page last reported. One exists per process, built at start-up
// before the command handler is installed, and shared by all commands.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>

namespace bv::daemon {
class Daemon;
}
namespace bv::heartbeat {
class Heartbeat;
class HeartbeatHost;
}  // namespace bv::heartbeat

namespace bv::app::commands {

inline constexpr std::string_view kAppVersion = "0.6.0";

// What the heartbeat reads of the running Daemon: the switch, the configuration folder and the
// connected controller.
std::shared_ptr<heartbeat::HeartbeatHost> heartbeat_host(std::shared_ptr<daemon::Daemon> daemon);

class AppState {
 public:
  AppState(std::string version, std::shared_ptr<daemon::Daemon> daemon, std::shared_ptr<heartbeat::Heartbeat> heartbeat);
  ~AppState();
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  const std::string& version() const { return version_; }
  daemon::Daemon& daemon() const { return *daemon_; }
  const std::shared_ptr<daemon::Daemon>& shared_daemon() const { return daemon_; }
  const heartbeat::Heartbeat& heartbeat() const { return *heartbeat_; }
  const std::shared_ptr<heartbeat::Heartbeat>& shared_heartbeat() const { return heartbeat_; }
  // The Daemon as the heartbeat sees it.
  const std::shared_ptr<heartbeat::HeartbeatHost>& heartbeat_host() const { return heartbeat_host_; }

  // Requested once the application starts to close: long work of a command (an update's
  // download) ends at it instead of holding the exit up.
  std::stop_token closing() const { return closing_.get_token(); }
  void begin_closing() { closing_.request_stop(); }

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
  const std::shared_ptr<heartbeat::Heartbeat> heartbeat_;
  const std::shared_ptr<heartbeat::HeartbeatHost> heartbeat_host_;
  std::stop_source closing_;
  mutable std::shared_mutex language_mutex_;
  std::string language_ = "en";
};

}  // namespace bv::app::commands
