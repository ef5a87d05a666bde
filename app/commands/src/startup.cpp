#include "bv/app/commands/startup.hpp"

#include "bv/app/commands/firmware_permit.hpp"
#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"

namespace bv::app::commands {

StartedDaemon create_daemon(const std::filesystem::path& config_dir) {
  daemon::DaemonParts parts;
  parts.firmware_permit_held = [] { return FIRMWARE_OPERATION.held(); };
  auto created = daemon::Daemon::create(config_dir, std::move(parts));
  return {std::move(created.daemon), std::move(created.warning)};
}

void start_daemon(daemon::Daemon& daemon) {
  daemon.start();
  const daemon::AppSettings settings = daemon.app_settings();
  if (settings.autoConnectController && settings.lastDeviceAddress && settings.lastDeviceTransport) {
    core::DiscoveredDevice device;
    device.address = *settings.lastDeviceAddress;
    device.label = *settings.lastDeviceAddress;
    device.transport = *settings.lastDeviceTransport;
    device.likelyBorvane = true;
    daemon.connect_device(std::move(device));
  }
}

void shut_down(daemon::Daemon& daemon) {
  daemon.stop_loops();
  daemon.hub().shutdown();
  daemon.flush_pending_save();
  (void)daemon.save();  // a failure is logged by the Daemon
}

}  // namespace bv::app::commands
