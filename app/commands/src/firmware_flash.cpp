// Writing firmware over USB through the ROM bootloader, and starting a wireless update over the
// live link. Both switch the wind off first and hold the firmware permit while they change the
// controller connection; only the USB flash holds it to the end.

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "blocking_worker.hpp"
#include "bv/app/commands/firmware_permit.hpp"
#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/firmware/flasher.hpp"
#include "bv/support/errno_text.hpp"
#include "codecs.hpp"
#include "firmware_parts.hpp"

namespace bv::app::commands::detail {
namespace {

using namespace std::chrono_literals;

constexpr auto kReconnectDelay = 1500ms;
constexpr std::uint16_t kBleChunk = 128;
constexpr std::uint16_t kOtherChunk = 512;
constexpr std::string_view kRecoveryRemedy =
    "Your controller may need to be put into update mode by hand. Open the recovery steps below.";

// A port that exists but is no character device (a file, a folder, a pipe) is refused before
// the wind or the connection is touched; the serial layer then refuses character devices that
// are no terminal before anything is written. A missing port is left to the flasher, which
// reports it as a port that could not be opened.
std::optional<CommandError> not_a_serial_device(const std::string& port) {
  struct stat st {};
  if (::stat(port.c_str(), &st) != 0) return std::nullopt;
  if (S_ISCHR(st.st_mode)) return std::nullopt;
  return CommandError::make(fmt::format("{} is not a serial port.", port))
      .with_remedy("Choose your controller's USB port from the list.")
      .with_detail(fmt::format("{} is not a character device", port));
}

// Connects `device` after the delay, on its own; its outcome is not awaited by anyone.
void reconnect_later(asio::any_io_executor executor, std::shared_ptr<daemon::Daemon> daemon, core::DiscoveredDevice device) {
  asio::co_spawn(
      executor,
      [daemon = std::move(daemon), device = std::move(device)]() mutable -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, kReconnectDelay);
        co_await timer.async_wait(asio::use_awaitable);
        daemon->connect_device(std::move(device));
      },
      asio::detached);
}

core::DiscoveredDevice device_at(std::string address, core::TransportKind transport) {
  core::DiscoveredDevice device;
  device.label = address;
  device.address = std::move(address);
  device.transport = transport;
  device.likelyBorvane = true;
  return device;
}

}  // namespace

asio::awaitable<Reply> flash_firmware(AsyncCall call) {
  BV_CO_ARG(path, call.args.required<std::string>("path"));
  BV_CO_ARG(port, call.args.required<std::string>("port"));
  BV_CO_ARG(erase_all, call.args.required<bool>("eraseAll"));
  // Held for the whole flash, given back on every way out.
  const auto permit = FIRMWARE_OPERATION.try_acquire();
  if (!permit) co_return fail(firmware_operation_running());
  const std::shared_ptr<daemon::Daemon> daemon = call.state->shared_daemon();
  if (daemon->devices().ota_running()) co_return fail(firmware_operation_running());

  auto image = read_firmware(*path);
  if (!image) co_return fail(image.error());
  const daemon::DeviceState device = daemon->devices().state();
  const std::optional<std::string> expected_chip = device.identity ? device.identity->chip : std::nullopt;
  if (auto inspected = firmware::inspect(*image, expected_chip); !inspected) co_return fail(image_refused(inspected.error()));
  if (auto refused = not_a_serial_device(*port)) co_return fail(*refused);

  const daemon::AppSettings settings = daemon->app_settings();
  std::optional<core::DiscoveredDevice> previous;
  if (settings.lastDeviceAddress && settings.lastDeviceTransport) {
    previous = device_at(*settings.lastDeviceAddress, *settings.lastDeviceTransport);
  }

  daemon->mute_for_firmware();
  // Up to a few seconds, awaited without holding a thread of the runtime.
  co_await daemon->disconnect_device();

  const std::shared_ptr<const Platform> platform = call.platform;
  firmware::ProgressCallback progress = [platform](const firmware::FlashProgress& report) {
    emit_event(*platform, kProgressEvent, firmware::to_compact(report));
  };
  asio::thread_pool worker(1);
  std::optional<std::string> chip_for_flash = expected_chip;
  std::string port_for_flash = *port;
  firmware::ProgressCallback progress_for_flash = progress;
  std::expected<void, firmware::FlashError> flashed =
      co_await firmware::flash_image(std::move(*image), std::move(chip_for_flash), std::move(port_for_flash),
                                     *erase_all, std::move(progress_for_flash), worker.get_executor());
  daemon->resume_after_firmware();

  if (flashed) {
    daemon->diagnostics().record("info", "firmware", "firmware installed over USB");
    if (auto saved = daemon->update_app_settings([&](daemon::AppSettings& s) {
          s.lastDeviceAddress = *port;
          s.lastDeviceTransport = core::TransportKind::Serial;
        });
        !saved) {
      log::warn(kFirmwareLogTarget, "could not save the flashed port", {{"error", saved.error()}});
    }
    reconnect_later(call.executor, daemon, device_at(*port, core::TransportKind::Serial));
    co_return ok_null();
  }

  const firmware::FlashError& error = flashed.error();
  daemon->diagnostics().record("error", "firmware", error.text());
  progress(firmware::failed_progress(error));
  if (previous) reconnect_later(call.executor, daemon, std::move(*previous));
  CommandError failure = CommandError::make(error.user_message()).with_detail(error.text());
  if (error.recovery()) failure.remedy = std::string(kRecoveryRemedy);
  co_return fail(failure);
}

asio::awaitable<Reply> install_firmware_ota(AsyncCall call) {
  BV_CO_ARG(path, call.args.required<std::string>("path"));
  // Held until the wireless update has started (or failed to start).
  const auto permit = FIRMWARE_OPERATION.try_acquire();
  if (!permit) co_return fail(firmware_operation_running());
  daemon::Daemon& daemon = call.state->daemon();
  // A second start while one runs would overwrite what the first mute remembered, and the wind
  // would then stay off after the running update ends.
  if (daemon.devices().ota_running()) co_return fail(firmware_operation_running());
  const daemon::DeviceState device = daemon.devices().state();
  if (!device.identity) {
    co_return fail(CommandError::make(std::string(kNotConnected)).with_remedy("Connect it on the Controller page, then try again."));
  }
  const core::DeviceIdentity identity = *device.identity;
  if (!identity.otaSupported.value_or(false)) {
    co_return fail(CommandError::make("This controller does not support updates over its live connection.")
                       .with_remedy("Install current firmware once via USB to enable wireless updates."));
  }

  std::expected<std::vector<std::uint8_t>, CommandError> image = std::unexpected(CommandError{});
  auto read = [path = *path] { return read_firmware(path); };
  try {
    image = co_await on_blocking_worker(std::move(read));
  } catch (const std::exception& e) {
    image = std::unexpected(CommandError::make("The firmware file could not be read.").with_detail(e.what()));
  }
  if (!image) co_return fail(image.error());
  const auto info = firmware::inspect(*image, identity.chip);
  if (!info) co_return fail(image_refused(info.error()));
  if (info->complete) {
    co_return fail(CommandError::make("That is a complete flash image, which cannot be installed wirelessly.")
                       .with_remedy("Wireless updates need the application image \u2014 the file without `-full` in "
                                    "its name. A complete image can only be written over USB."));
  }

  const std::uint16_t chunk = daemon.devices().state().transport == core::TransportKind::Ble ? kBleChunk : kOtherChunk;
  log::info(kFirmwareLogTarget, "starting a wireless firmware update",
            {{"size", info->size}, {"version", info->version.value_or("")}, {"chunk", chunk}});
  daemon.mute_for_firmware();
  auto shared_image = std::make_shared<const std::vector<std::uint8_t>>(std::move(*image));
  if (daemon.devices().start_ota(std::move(shared_image), chunk, identity)) co_return ok_null();
  daemon.resume_after_firmware();
  co_return fail(CommandError::make(std::string(kNotConnected)));
}

}  // namespace bv::app::commands::detail
