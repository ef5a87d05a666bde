/*
 * Ties the shared command state to the Daemon and adapts that Daemon to the interface the
 * heartbeat reads. The adapter keeps no copies: each query goes to the Daemon, so a changed
 * setting or controller shows at the next call.
 */
#include "bv/app/commands/app_state.hpp"

#include "bv/daemon/daemon.hpp"
#include "bv/heartbeat/heartbeat.hpp"

namespace bv::app::commands {
namespace {

class DaemonHeartbeatHost final : public heartbeat::HeartbeatHost {
 public:
  explicit DaemonHeartbeatHost(std::shared_ptr<daemon::Daemon> daemon) : daemon_(std::move(daemon)) {}
  bool heartbeat_enabled() const override { return daemon_->app_settings().heartbeatEnabled; }
  std::filesystem::path config_folder() const override { return daemon_->config_dir(); }
  heartbeat::HeartbeatDevice device() const override {
    // Taken once, so that the three fields come from the same returned state.
    const daemon::DeviceState state = daemon_->devices().state();
    return {state.connection, state.transport, state.identity};
  }

 private:
  std::shared_ptr<daemon::Daemon> daemon_;
};

}  // namespace

std::shared_ptr<heartbeat::HeartbeatHost> heartbeat_host(std::shared_ptr<daemon::Daemon> daemon) {
  return std::make_shared<DaemonHeartbeatHost>(std::move(daemon));
}

// The adapter is built from the member daemon_, since the parameter has been moved from by then;
// this relies on daemon_ being declared before heartbeat_host_. The commands:: prefix is needed
// because the accessor of the same name hides the free function.
AppState::AppState(std::string version, std::shared_ptr<daemon::Daemon> daemon,
                   std::shared_ptr<heartbeat::Heartbeat> heartbeat)
    : version_(std::move(version)),
      daemon_(std::move(daemon)),
      heartbeat_(std::move(heartbeat)),
      heartbeat_host_(commands::heartbeat_host(daemon_)) {}

AppState::~AppState() = default;

}  // namespace bv::app::commands
