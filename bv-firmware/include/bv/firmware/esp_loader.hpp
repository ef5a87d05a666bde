#pragma once
// The flashing library: a connection to an ESP32's ROM serial bootloader on an open port. It
// resets the board into the bootloader, synchronises, detects the chip, switches off the
// watchdogs of the chip's own USB port, attaches the SPI flash, raises the line speed, and then reads the MAC, erases, writes with progress and verifies by
// MD5. Everything runs against the ROM itself (no flasher stub is uploaded).

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "bv/firmware/esp_chip.hpp"
#include "bv/firmware/reset_sequence.hpp"
#include "bv/firmware/rom_client.hpp"
#include "bv/firmware/serial_link.hpp"

namespace bv::firmware {

inline constexpr std::uint32_t kBootloaderBaud = 115'200;
inline constexpr std::uint32_t kFlashBaud = 921'600;
// The controller boards carry 4 MiB of flash.
inline constexpr std::uint32_t kFlashSize = 4 * 1024 * 1024;
// Flash erase and MD5 speeds the ROM needs at worst, per MiB.
inline constexpr std::chrono::milliseconds kEraseTimeoutPerMib{30'000};
inline constexpr std::chrono::milliseconds kMd5TimeoutPerMib{8'000};

struct LoaderOptions {
  std::uint32_t target_baud = kFlashBaud;
  std::uint32_t flash_size = kFlashSize;
  // Each attempt resets the board (alternating the short and the long IO0 hold) and then tries
  // SYNC a few times. Against a board that never answers that is 3 x (100 + 50 + 5 x 100) ms +
  // 3 x (100 + 550 + 5 x 100) ms = 5.4 s before the manual steps are offered.
  int connect_attempts = 6;
  int syncs_per_attempt = 5;
  std::chrono::milliseconds sync_timeout = kSyncTimeout;
  // How often one FLASH_DATA block is sent when its answer is an error or does not come.
  int flash_data_attempts = 3;
  Sleep sleep;  // empty: the real std::this_thread::sleep_for
};

// How the new firmware was started after a write.
enum class FirmwareStart : std::uint8_t {
  Reset,   // a hard reset by the serial control lines
  ByHand,  // the port has no control lines (or refused them): the board must be reset by hand
};

struct DeviceInfo {
  std::string chip;  // Espressif's name, e.g. "ESP32"
  std::string mac;   // "aa:bb:cc:dd:ee:ff"
};

// What the write reports; counts are bytes of the image.
class WriteProgress {
 public:
  virtual ~WriteProgress() = default;
  virtual void start(std::uint64_t total) = 0;
  virtual void update(std::uint64_t written) = 0;
  virtual void verification_started() = 0;
  virtual void finished() = 0;
};

class EspLoader {
 public:
  EspLoader(SerialLink& link, UsbIdentity identity, LoaderOptions options = {});

  // Reset into the bootloader, sync and detect the chip. A port that refuses the control lines
  // is used without resets.
  LoaderResult<void> connect();
  // On the chip's own USB-Serial/JTAG port, for a chip that has one: switches the RTC watchdog
  // off and sets the super watchdog to feed itself, which nothing else does while the ROM loader
  // runs there. Nothing on any other port. After `connect`, before `attach_flash`.
  LoaderResult<void> disable_usb_watchdogs();
  // Attach the SPI flash and change the line speed.
  LoaderResult<void> attach_flash();
  // The chip found by `connect`.
  const EspChip& chip() const { return *chip_; }
  LoaderResult<DeviceInfo> device_info();
  // Erases the whole flash through the ROM's FLASH_BEGIN, with a time-out scaled by its size.
  LoaderResult<void> erase_flash();
  // Writes the image at `offset` (0xFF-padded to whole blocks; a block whose answer is an error
  // or does not come is sent again, up to `flash_data_attempts` times), verifies the MD5 when
  // asked, and starts the new firmware: a hard reset by the control lines, or, on a port without
  // them, FLASH_END asking the ROM to run it (the loader is gone after that), which a board may
  // not follow, so it must then be reset by hand. `finished` is reported only before a reset.
  LoaderResult<FirmwareStart> write_flash(std::uint32_t offset,
                                          std::span<const std::uint8_t> image,
                                          WriteProgress& progress, bool verify);

 private:
  LoaderResult<void> sync_after_reset();
  LoaderResult<void> write_block(std::span<const std::uint8_t> block, std::uint32_t sequence);
  void sleep(std::chrono::milliseconds ms) const;

  SerialLink& link_;
  UsbIdentity identity_;
  LoaderOptions options_;
  Sleep sleep_;
  RomClient client_;
  const EspChip* chip_ = nullptr;
  bool control_lines_ = true;  // false once the port refused a line change
};

}  // namespace bv::firmware
