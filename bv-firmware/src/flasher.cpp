/*
 * Runs a whole firmware installation, from checking the image to restarting the board. flash_image
 * is the asynchronous entry: it inspects the image, derives the flash offset, and runs
 * flash_blocking on the executor meant for blocking work. flash_blocking opens the port and drives
 * EspLoader in a fixed order: connect, watchdogs, attach, chip check, optional erase, write.
 * Progress translates the loader's notifications into FlashProgress values for the caller's
 * callback. Failures come back as return values and are not sent to the callback.
 */
#include "bv/firmware/flasher.hpp"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

#include "bv/core/log.hpp"
#include "bv/firmware/serial_port_link.hpp"
#include "bv/support/ascii.hpp"

namespace bv::firmware {
namespace {

constexpr std::string_view kLogTarget = "bv_firmware::flasher";


// The USB identity of the requested port, or a Port error when it is a Bluetooth serial port.
std::expected<UsbIdentity, FlashError> identity_for(std::string_view port_name,
                                                    const serial::PortLister& lister) {
  std::vector<serial::ListedPort> ports;
  if (lister) {
    if (auto listed = lister()) ports = std::move(*listed);  // a listing failure: no ports
  }
  // A port that is not in the list, or a list that could not be had, still gives an empty identity
  // rather than an error, so flashing goes on. Paths are compared without regard to ASCII case.
  for (const auto& port : ports) {
    if (!support::ascii_iequals(port.path, port_name)) continue;
    switch (port.type) {
      case serial::PortType::Usb:
        return UsbIdentity{port.vendor_id, port.product_id, port.serial_number, port.manufacturer,
                           port.product};
      case serial::PortType::Bluetooth:
        return std::unexpected(flash_error::Port{std::string(port_name)});
      default:
        return UsbIdentity{};
    }
  }
  return UsbIdentity{};
}

}  // namespace

// Keeps the total for the later reports, so it must run before update() or verification_started().
// write_flash passes the size of the image without padding.
void Progress::start(std::uint64_t total) {
  total_ = total;
  callback_(flash_progress::Writing{0, total_});
}

void Progress::update(std::uint64_t written) {
  callback_(flash_progress::Writing{written, total_});
}

void Progress::verification_started() { callback_(flash_progress::Verifying{0, total_}); }

// write_flash calls this only when it is about to reset the board through the control lines, so a
// run without them reports no rebooting phase.
void Progress::finished() { callback_(FlashProgress::rebooting()); }

// An application image goes to the application offset. A complete image goes where its first byte
// belongs: 0x1000 for an ESP32 file that begins with the bootloader, 0x0 for one that begins with
// blank flash.
std::uint32_t write_offset(const ImageInfo& info) {
  return info.flash_offset;
}

// Neither flashing function sends a Failed value; they return the error, and this turns it into
// one.
FlashProgress failed_progress(const FlashError& error) {
  return flash_progress::Failed{error.user_message(), error.recovery()};
}

std::expected<void, FlashError> flash_blocking(std::string_view port_name, bool erase_all,
                                               bool verify, std::span<const std::uint8_t> image,
                                               std::uint32_t offset,
                                               const ProgressCallback& progress,
                                               const FlashEnvironment& environment) {
  // A Bluetooth port is refused here, before it is opened.
  auto identity = identity_for(port_name, environment.list_ports);
  if (!identity) return std::unexpected(identity.error());

  const std::string requested(port_name);
  auto opened = environment.open_port ? environment.open_port(requested, kBootloaderBaud)
                                      : SerialPortLink::open(requested, kBootloaderBaud);
  if (!opened) {
    log::warn(kLogTarget, "serial port could not be opened",
              {{"port", requested}, {"error", opened.error().text}});
    return std::unexpected(flash_error::Port{requested});
  }
  // The loader works through a reference to this link, so the link is declared first and is
  // destroyed after the loader.
  std::unique_ptr<SerialLink> link = std::move(*opened);

  LoaderOptions options = environment.loader;
  // Replaces any rate set in the environment. The port opens at the bootloader's rate, and
  // attach_flash switches to this one once the ROM has answered.
  options.target_baud = kFlashBaud;
  EspLoader loader(*link, std::move(*identity), options);
  // The cause goes only to the log; the caller gets a plain Bootloader error, for which recovery()
  // is true.
  const auto not_entered = [](const LoaderError& error) {
    log::warn(kLogTarget, "flashing library failed to enter the bootloader", {{"error", error.message}});
    return std::unexpected(flash_error::Bootloader{});
  };
  if (auto connected = loader.connect(); !connected) return not_entered(connected.error());
  // The loader answered, so a refused watchdog write is a failure of the flash, not of the entry.
  if (auto watchdogs = loader.disable_usb_watchdogs(); !watchdogs) {
    return std::unexpected(flash_error::Flash{watchdogs.error().message, watchdogs.error()});
  }
  if (auto attached = loader.attach_flash(); !attached) return not_entered(attached.error());

  // A wrong board is refused before anything is erased or written.
  const std::string chip = normalized_chip_name(loader.chip().name);
  // This second inspection uses the chip that actually answered. The one in flash_image knew only
  // the caller's expected chip, which may be absent.
  if (auto checked = inspect(image, chip); !checked) {
    return std::unexpected(flash_error::Image{checked.error()});
  }

  // Failing to read the MAC address does not stop the flash; the Detected report is just left out.
  if (auto info = loader.device_info()) {
    progress(flash_progress::Detected{normalized_chip_name(info->chip), info->mac});
  } else {
    log::warn(kLogTarget, "device information could not be read",
              {{"error", info.error().message}});
  }

  // write_flash erases the range it writes in any case, so this matters for data elsewhere in the
  // flash.
  if (erase_all) {
    progress(FlashProgress::erasing());
    if (auto erased = loader.erase_flash(); !erased) {
      return std::unexpected(flash_error::Flash{erased.error().message, erased.error()});
    }
  }

  const core::MonotonicClock& clock =
      environment.clock ? *environment.clock : core::system_monotonic_clock();
  // The clock starts after connecting and the full erase, so the reported duration covers writing,
  // verification and the restart.
  const auto started = clock.now();
  Progress receiver(progress);
  const auto written = loader.write_flash(offset, image, receiver, verify);
  if (!written) return std::unexpected(flash_error::Flash{written.error().message, written.error()});
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now() - started);
  // A negative difference becomes 0 instead of wrapping to a huge unsigned number. Division drops
  // the fraction: 1,999,999 ns gives 1 ms.
  const auto ms = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count()) / 1'000'000;
  progress(flash_progress::Done{ms, *written == FirmwareStart::ByHand});
  return {};
}

// The image, port name and environment are taken by value so that they live in the coroutine frame
// while it is suspended. The inner lambda refers to them there, which holds because this coroutine
// awaits its end. The callback is called here for the connecting phase and on `blocking_executor`
// for later ones, so it must cope with both.
asio::awaitable<std::expected<void, FlashError>> flash_image(
    std::vector<std::uint8_t> image, std::optional<std::string> expected_chip,
    std::string port_name, bool erase_all, ProgressCallback progress,
    asio::any_io_executor blocking_executor, FlashEnvironment environment) {
  // Without an expected chip the image is checked only for its own form, and a bad file is refused
  // before any port is touched.
  auto info = inspect(image, expected_chip);
  if (!info) co_return std::unexpected(flash_error::Image{info.error()});
  const std::uint32_t offset = write_offset(*info);
  log::info(kLogTarget, "firmware image accepted",
            {{"chip", info->chip},
             {"size", info->size},
             {"version", info->version.value_or("")},
             {"kind", info->kind_label()},
             {"offset", fmt::format("0x{:x}", offset)}});
  progress(FlashProgress::connecting());

  // A default-constructed result would mean success, so it starts out as an error.
  std::expected<void, FlashError> result = std::unexpected(flash_error::Flash{"not run", std::nullopt});
  try {
    result = co_await asio::co_spawn(
        blocking_executor,
        [&]() -> asio::awaitable<std::expected<void, FlashError>> {
          co_return flash_blocking(port_name, erase_all, true, image, offset, progress,
                                   environment);
        },
        asio::use_awaitable);
  } catch (const std::exception& e) {
    // The blocking work ended abnormally (a fault or a cancellation).
    result = std::unexpected(flash_error::Flash{e.what(), std::nullopt});
  } catch (...) {
    result = std::unexpected(flash_error::Flash{"the flashing worker ended abnormally", std::nullopt});
  }
  co_return result;
}

}  // namespace bv::firmware
