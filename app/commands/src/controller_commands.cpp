// The controller: discovery, connection, its configuration, self-test, restart and Wi-Fi.
//
// The bodies are thin: they check their arguments, queue one command on the device manager
// without waiting, and remember the chosen controller and its configuration in the settings.
// A full or closed queue and a missing link all read as "not connected".

#include <algorithm>
#include <chrono>
#include <limits>

#include "bv/app/commands/firmware_permit.hpp"
#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/link/commands.hpp"
#include "bv/support/utf8.hpp"
#include "bv/transport/registry.hpp"
#include "call.hpp"
#include "codecs.hpp"

namespace bv::app::commands::detail {
namespace {

constexpr std::string_view kLogTarget = "bv_app::commands";
constexpr std::string_view kNotConnected = "Your controller is not connected.";
constexpr std::string_view kConnectByUsb = "Connect it by USB on the Controller page first.";
constexpr std::size_t kMaxSsidBytes = 32;
constexpr std::size_t kMaxPasswordBytes = 63;

constexpr std::chrono::milliseconds kSerialSearch{400};
constexpr std::chrono::milliseconds kWirelessSearch{2500};
constexpr std::chrono::milliseconds kFlashablePortSearch{200};

CommandError not_connected(std::optional<std::string_view> remedy = std::nullopt) {
  CommandError error = CommandError::make(std::string(kNotConnected));
  if (remedy) error.remedy = std::string(*remedy);
  return error;
}

// A duration in milliseconds as the search's limit, saturated well below the clock's range so
// that the deadline computed from it cannot overflow.
std::chrono::nanoseconds search_limit(std::uint64_t ms) {
  constexpr auto kLongest = std::chrono::nanoseconds::max() / 4;
  constexpr std::uint64_t kLongestMs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(kLongest).count());
  if (ms >= kLongestMs) return kLongest;
  return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(ms));
}

// `linked`: the controller the device manager holds a link to, which the search leaves alone.
asio::awaitable<std::vector<core::DiscoveredDevice>> run_discovery(const Platform& platform,
                                                                   std::chrono::nanoseconds limit,
                                                                   std::vector<core::TransportKind> kinds,
                                                                   std::optional<core::DiscoveredDevice> linked) {
  std::vector<core::DiscoveredDevice> in_use;
  if (linked) in_use.push_back(std::move(*linked));
  if (platform.discover) co_return co_await platform.discover(limit, std::move(kinds), std::move(in_use));
  transport::DiscoverySettings settings;
  settings.linked = std::move(in_use);
  co_return co_await transport::discover(limit, std::move(kinds), std::move(settings));
}

// Writes a settings change; a failed save is logged and the call goes on, since the change is
// in effect for this run either way.
void remember(daemon::Daemon& daemon, const std::function<void(daemon::AppSettings&)>& change,
              std::string_view what) {
  if (auto saved = daemon.update_app_settings(change); !saved) {
    log::warn(kLogTarget, "could not save the settings", {{"what", std::string(what)}, {"error", saved.error()}});
  }
}

Reply queued_or_not_connected(SyncCall& call, link::LinkCommand command,
                              std::optional<std::string_view> remedy = std::nullopt) {
  if (!call.state.daemon().devices().send(std::move(command))) return fail(not_connected(remedy));
  return ok_null();
}

asio::awaitable<Reply> discover_devices(AsyncCall call) {
  BV_CO_ARG(duration_ms, call.args.optional<std::uint64_t>("durationMs"));
  BV_CO_ARG(include_radios, call.args.optional<bool>("includeRadios"));
  const bool radios = include_radios->value_or(false);
  if (radios) log::info(kLogTarget, "the user asked for a wireless controller search");
  const std::chrono::nanoseconds limit =
      *duration_ms ? search_limit(**duration_ms)
                   : std::chrono::nanoseconds(radios ? kWirelessSearch : kSerialSearch);
  std::vector<core::TransportKind> kinds{core::TransportKind::Serial};
  if (radios) {
    kinds.push_back(core::TransportKind::Ble);
    kinds.push_back(core::TransportKind::Tcp);
  }
  const std::vector<core::DiscoveredDevice> found = co_await run_discovery(
      *call.platform, limit, std::move(kinds), call.state->daemon().devices().linked_device());
  // What the user will choose from: a controller that identified itself at one of these places
  // before is not taken to be there still once chosen.
  call.state->daemon().devices().found_by_search(found);
  co_return ok(found);
}

asio::awaitable<Reply> list_flashable_ports(AsyncCall call) {
  std::vector<core::TransportKind> serial{core::TransportKind::Serial};
  std::vector<core::DiscoveredDevice> found =
      co_await run_discovery(*call.platform, kFlashablePortSearch, std::move(serial), std::nullopt);
  std::erase_if(found, [](const core::DiscoveredDevice& d) { return d.transport != core::TransportKind::Serial; });
  co_return ok(found);
}

Reply connect_device(SyncCall& call) {
  BV_ARG(device, call.args.required<core::DiscoveredDevice>("device"));
  // Held only while the connection is being started; refused while firmware work holds it.
  const auto permit = FIRMWARE_OPERATION.try_acquire();
  if (!permit) return fail(firmware_operation_running());
  daemon::Daemon& daemon = call.state.daemon();
  if (daemon.devices().ota_running()) return fail(firmware_operation_running());
  remember(
      daemon,
      [&](daemon::AppSettings& settings) {
        settings.lastDeviceAddress = device->address;
        settings.lastDeviceTransport = device->transport;
      },
      "the controller");
  daemon.connect_device(std::move(*device));
  return ok_null();
}

asio::awaitable<Reply> disconnect_device(AsyncCall call) {
  // Up to a few seconds, awaited: the runtime's threads serve the other commands meanwhile.
  const std::shared_ptr<daemon::Daemon> daemon = call.state->shared_daemon();
  co_await daemon->disconnect_device();
  co_return ok_null();
}

Reply get_device_config(SyncCall& call) {
  const std::optional<core::DeviceConfig> config = call.state.daemon().devices().state().config;
  return ok(config);
}

Reply set_device_config(SyncCall& call) {
  BV_ARG(config, call.args.required<core::DeviceConfig>("config"));
  daemon::Daemon& daemon = call.state.daemon();
  if (!daemon.devices().send(link::link_command::SetConfig{*config})) {
    return fail(not_connected("Connect it on the Controller page, then try again."));
  }
  remember(daemon, [&](daemon::AppSettings& settings) { settings.deviceConfig = *config; }, "the controller's configuration");
  return ok_null();
}

Reply run_device_self_test(SyncCall& call) { return queued_or_not_connected(call, link::link_command::SelfTest{}); }
Reply reboot_device(SyncCall& call) { return queued_or_not_connected(call, link::link_command::Reboot{}); }
Reply scan_controller_wifi(SyncCall& call) {
  return queued_or_not_connected(call, link::link_command::ScanWifi{}, kConnectByUsb);
}

Reply set_controller_wifi(SyncCall& call) {
  BV_ARG(ssid, call.args.required<std::string>("ssid"));
  BV_ARG(password, call.args.required<std::string>("password"));
  if (support::trim_unicode_white_space(*ssid).empty()) return fail(CommandError::make("Choose a network first."));
  if (ssid->size() > kMaxSsidBytes) {
    return fail(CommandError::make("That network name is too long for the controller."));
  }
  if (password->size() > kMaxPasswordBytes) {
    return fail(CommandError::make("That password is too long for the controller."));
  }
  daemon::Daemon& daemon = call.state.daemon();
  // Only a USB cable carries the password: Bluetooth LE would send it unencrypted, and a
  // controller on Wi-Fi already has a network. The state keeps the transport last opened, so it
  // counts only while a connection is there; without one the controller is "not connected".
  const daemon::DeviceState device = daemon.devices().state();
  const bool linked = device.connection != core::ConnectionState::Disconnected &&
                      device.connection != core::ConnectionState::Failed;
  if (linked && device.transport && *device.transport != core::TransportKind::Serial) {
    return fail(CommandError::make("Connect the controller by USB to set up Wi-Fi."));
  }
  log::info(kLogTarget, "provisioning the controller onto a network", {{"ssid", *ssid}});
  if (!daemon.devices().send(link::link_command::SetWifi{std::move(*ssid), std::move(*password)})) {
    return fail(not_connected(kConnectByUsb));
  }
  return ok_null();
}

Reply forget_controller_wifi(SyncCall& call) { return queued_or_not_connected(call, link::link_command::ForgetWifi{}); }
Reply refresh_controller_wifi(SyncCall& call) {
  return queued_or_not_connected(call, link::link_command::RefreshWifi{});
}

}  // namespace

std::vector<Row> controller_rows() {
  return {
      {"discover_devices", nullptr, discover_devices},
      {"list_flashable_ports", nullptr, list_flashable_ports},
      {"connect_device", connect_device},
      {"disconnect_device", nullptr, disconnect_device},
      {"get_device_config", get_device_config},
      {"set_device_config", set_device_config},
      {"run_device_self_test", run_device_self_test},
      {"reboot_device", reboot_device},
      {"scan_controller_wifi", scan_controller_wifi},
      {"set_controller_wifi", set_controller_wifi},
      {"forget_controller_wifi", forget_controller_wifi},
      {"refresh_controller_wifi", refresh_controller_wifi},
  };
}

}  // namespace bv::app::commands::detail
