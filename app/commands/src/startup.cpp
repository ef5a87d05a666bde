/*
 * Takes the application from an empty process to a running Daemon and back down again. The
 * configuration folder and the log come first, so later steps can report their failures. The
 * Daemon is then built from factories for its device manager, remote server and remote client, and
 * starting it is a separate step that may also reconnect the last controller. The firmware permit
 * is the state shared with the firmware commands, which the Daemon can query through a callback.
 */
#include "bv/app/commands/startup.hpp"

#include "bv/app/commands/firmware_permit.hpp"
#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/daemon/device_manager.hpp"
#include "bv/daemon/remote_client.hpp"
#include "bv/daemon/remote_server.hpp"
#include "bv/support/descriptor_limit.hpp"
#include "bv/support/errno_text.hpp"
#include "bv/support/file.hpp"

namespace bv::app::commands {

namespace {

constexpr std::string_view kLogTarget = "bv_app::commands";

// A failure is only logged, and start-up goes on with the limit the process already has.
void raise_descriptor_limit() {
  const auto raised = support::raise_descriptor_limit();
  if (!raised) {
    bv::log::warn(kLogTarget, "the limit on open descriptors could not be raised",
                  {{"error", support::errno_text(raised.error())}});
    return;
  }
  bv::log::debug(kLogTarget, "limit on open descriptors", {{"limit", *raised}});
}

}  // namespace

std::optional<logging::LogGuard> begin_start_up(const std::filesystem::path& config_dir, std::string_view version) {
  // The result is kept rather than reported at once, because logging is set up on the next line,
  // in this same folder. Mode 0700 gives access to the owner alone.
  auto made_private = support::make_folder(config_dir, 0700);
  auto log_guard = logging::init(config_dir, version);
  if (!made_private) {
    bv::log::warn(kLogTarget, "the configuration folder could not be made private",
                  {{"folder", config_dir.string()}, {"error", made_private.error()}});
  }
  raise_descriptor_limit();
  return log_guard;
}

StartedDaemon create_daemon(const std::filesystem::path& config_dir, DeviceHooks devices,
                            std::string remote_bind_address) {
  daemon::DaemonParts parts;
  parts.firmware_permit_held = [] { return FIRMWARE_OPERATION.held(); };
  parts.devices = [devices = std::move(devices)] {
    daemon::DeviceManagerParts manager;
    if (devices.discover) {
      // The hook is copied, not moved, because the enclosing lambda is not mutable and its
      // captures are const. The manager passes kinds before the limit, while the hook takes the
      // limit first.
      manager.discover = [discover = devices.discover](std::vector<core::TransportKind> kinds,
                                                       std::chrono::nanoseconds limit) {
        // The manager searches only while it has no link.
        return discover(limit, std::move(kinds), {});
      };
    }
    manager.sleeper = devices.backoff;
    return std::make_shared<daemon::DeviceManager>(std::move(manager));
  };
  daemon::RemoteServerOptions remote_options;
  remote_options.bind_address = std::move(remote_bind_address);
  auto remote = std::make_shared<daemon::RemoteServer>(std::move(remote_options));
  // The factory returns the server made above instead of a new one, so the attach call below
  // reaches the same object the Daemon was given.
  parts.remote_server = [remote] { return remote; };
  parts.remote_client = [](const std::string& instance) { return daemon::RemoteClient::with_identity(instance); };
  auto created = daemon::Daemon::create(config_dir, std::move(parts));
  // Possible only once the Daemon exists, and it must come before the pointer is moved into the
  // result.
  remote->attach(created.daemon);
  return {std::move(created.daemon), std::move(created.warning)};
}

void start_daemon(daemon::Daemon& daemon) {
  daemon.start();
  const daemon::AppSettings settings = daemon.app_settings();
  if (settings.autoConnectController && settings.lastDeviceAddress && settings.lastDeviceTransport) {
    core::DiscoveredDevice device;
    device.address = *settings.lastDeviceAddress;
    // The settings used here hold no name for the controller, so its address serves as the label.
    device.label = *settings.lastDeviceAddress;
    device.transport = *settings.lastDeviceTransport;
    device.likelyBorvane = true;
    daemon.connect_device(std::move(device));
  }
}

void shut_down(daemon::Daemon& daemon) {
  // Fans to zero first, then everything let go within bounded waits, then the settings saved.
  daemon.shutdown();
  // The orderly stop leaves the telemetry thread to end at its next round; joining it here
  // means no thread of the Daemon still runs while the process exits.
  daemon.stop_loops();
}

}  // namespace bv::app::commands
