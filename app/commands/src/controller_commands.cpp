// The controller: discovery, connection, its configuration, self-test, restart and Wi-Fi.
//
// The device manager is not part of this build yet: these commands read their arguments by the
// same rules as later and then refuse with "not available yet", except the configuration read,
// which reports what the runtime knows of the controller (nothing before a connection).

#include "bv/app/commands/firmware_permit.hpp"
#include "bv/daemon/daemon.hpp"
#include "call.hpp"
#include "codecs.hpp"

namespace bv::app::commands::detail {
namespace {

constexpr std::string_view kDevices = "the controller connection";

asio::awaitable<Reply> discover_devices(AsyncCall call) {
  BV_CO_ARG(duration_ms, call.args.optional<std::uint64_t>("durationMs"));
  BV_CO_ARG(include_radios, call.args.optional<bool>("includeRadios"));
  co_return not_available(call.args.command(), "controller discovery");
}

asio::awaitable<Reply> list_flashable_ports(AsyncCall call) {
  co_return not_available(call.args.command(), "controller discovery");
}

Reply connect_device(SyncCall& call) {
  BV_ARG(device, call.args.required<core::DiscoveredDevice>("device"));
  // Held only while the connection is being started; refused while firmware work holds it.
  const auto permit = FIRMWARE_OPERATION.try_acquire();
  if (!permit) return fail(firmware_operation_running());
  return not_available(call.args.command(), kDevices);
}

asio::awaitable<Reply> disconnect_device(AsyncCall call) { co_return not_available(call.args.command(), kDevices); }

Reply get_device_config(SyncCall& call) {
  const std::optional<core::DeviceConfig> config = call.state.daemon().devices().state().config;
  return ok(config);
}

Reply set_device_config(SyncCall& call) {
  BV_ARG(config, call.args.required<core::DeviceConfig>("config"));
  return not_available(call.args.command(), kDevices);
}

Reply run_device_self_test(SyncCall& call) { return not_available(call.args.command(), kDevices); }
Reply reboot_device(SyncCall& call) { return not_available(call.args.command(), kDevices); }
Reply scan_controller_wifi(SyncCall& call) { return not_available(call.args.command(), kDevices); }

Reply set_controller_wifi(SyncCall& call) {
  BV_ARG(ssid, call.args.required<std::string>("ssid"));
  BV_ARG(password, call.args.required<std::string>("password"));
  return not_available(call.args.command(), kDevices);
}

Reply forget_controller_wifi(SyncCall& call) { return not_available(call.args.command(), kDevices); }
Reply refresh_controller_wifi(SyncCall& call) { return not_available(call.args.command(), kDevices); }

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
