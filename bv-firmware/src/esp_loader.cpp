#include "bv/firmware/esp_loader.hpp"

#include <fmt/format.h>

#include <thread>
#include <vector>

#include "bv/core/log.hpp"
#include "bv/core/digest.hpp"

namespace bv::firmware {
namespace {
constexpr std::string_view kLogTarget = "bv_firmware::loader";
}  // namespace

EspLoader::EspLoader(SerialLink& link, UsbIdentity identity, LoaderOptions options)
    : link_(link), identity_(std::move(identity)), options_(std::move(options)), client_(link) {
  sleep_ = options_.sleep
               ? options_.sleep
               : Sleep([](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); });
}

void EspLoader::sleep(std::chrono::milliseconds ms) const { sleep_(ms); }

LoaderResult<void> EspLoader::sync_after_reset() {
  LoaderError last{LoaderErrorKind::NoSync, "no attempt made"};
  const ResetKind kind = reset_kind_for(identity_);
  for (int attempt = 0; attempt < options_.connect_attempts; ++attempt) {
    if (control_lines_) {
      if (auto r = reset_into_bootloader(link_, kind, sleep_, io0_hold_for_attempt(attempt)); !r) {
        // A port whose lines cannot be driven: the board may already wait in its bootloader
        // (put there by hand), so keep trying to synchronise without resets.
        log::debug(kLogTarget, "serial control lines unavailable", {{"error", r.error().text}});
        control_lines_ = false;
      }
    }
    // The ROM prints its boot banner before it listens.
    client_.discard_input();
    for (int i = 0; i < options_.syncs_per_attempt; ++i) {
      auto s = client_.sync(options_.sync_timeout);
      if (s) return {};
      last = s.error();
    }
  }
  return std::unexpected(
      LoaderError{LoaderErrorKind::NoSync,
                  fmt::format("the ROM bootloader did not answer SYNC after {} resets: {}",
                              options_.connect_attempts, last.message),
                  rom::Command::Sync});
}

LoaderResult<void> EspLoader::connect() {
  if (auto s = sync_after_reset(); !s) return s;
  auto magic = client_.read_reg(kCheckMagicRegister);
  if (!magic) return std::unexpected(magic.error());
  chip_ = chip_for_magic(*magic);
  if (chip_ == nullptr) {
    return std::unexpected(LoaderError{LoaderErrorKind::UnknownChip,
                                       fmt::format("unknown chip (magic value 0x{:08x})", *magic)});
  }
  return {};
}

LoaderResult<void> EspLoader::disable_usb_watchdogs() {
  if (!is_usb_jtag_serial(identity_) || !chip_->usb_watchdogs) return {};
  const UsbWatchdogRegisters& wd = *chip_->usb_watchdogs;
  auto step = [&]() -> LoaderResult<void> {
    if (auto r = client_.write_reg(wd.rtc_write_protect, kRtcWatchdogKey); !r) return r;
    if (auto r = client_.write_reg(wd.rtc_config0, 0); !r) return r;
    if (auto r = client_.write_reg(wd.rtc_write_protect, 0); !r) return r;
    if (auto r = client_.write_reg(wd.super_write_protect, wd.super_key); !r) return r;
    auto config = client_.read_reg(wd.super_config);
    if (!config) return std::unexpected(config.error());
    if (auto r = client_.write_reg(wd.super_config, *config | wd.super_auto_feed); !r) return r;
    return client_.write_reg(wd.super_write_protect, 0);
  };
  if (auto r = step(); !r) {
    LoaderError e = r.error();
    e.message = "switching off the watchdogs of the chip's USB port: " + e.message;
    return std::unexpected(std::move(e));
  }
  return {};
}

LoaderResult<void> EspLoader::attach_flash() {
  if (auto r = client_.spi_attach(); !r) return r;
  if (auto r = client_.spi_set_params(options_.flash_size); !r) return r;
  if (options_.target_baud != kBootloaderBaud) {
    if (auto r = client_.change_baud(options_.target_baud); !r) return r;
    sleep(std::chrono::milliseconds(50));  // let both ends settle at the new rate
    client_.discard_input();
  }
  return {};
}

LoaderResult<DeviceInfo> EspLoader::device_info() {
  auto low = client_.read_reg(chip_->mac_low_register);
  if (!low) return std::unexpected(low.error());
  auto high = client_.read_reg(chip_->mac_high_register);
  if (!high) return std::unexpected(high.error());
  return DeviceInfo{std::string(chip_->name), mac_text(*low, *high)};
}

LoaderResult<void> EspLoader::erase_flash() {
  // The ROM has no erase-all command: a FLASH_BEGIN over the whole flash erases it.
  return client_.flash_begin(options_.flash_size, 0, kRomFlashBlockSize, 0,
                             chip_->flash_begin_encryption_word,
                             timeout_for_size(kEraseTimeoutPerMib, options_.flash_size));
}

LoaderResult<void> EspLoader::write_block(std::span<const std::uint8_t> block,
                                          std::uint32_t sequence) {
  LoaderResult<void> sent;
  for (int attempt = 1;; ++attempt) {
    sent = client_.flash_data(block, sequence);
    if (sent) return sent;
    // A block garbled on the line is refused (a checksum error) or lost; a failed port is not
    // worth another try.
    const LoaderErrorKind kind = sent.error().kind;
    const bool retry = kind == LoaderErrorKind::Refused || kind == LoaderErrorKind::Timeout;
    if (!retry || attempt >= options_.flash_data_attempts) return sent;
    log::debug(kLogTarget, "sending a flash block again",
               {{"sequence", sequence}, {"attempt", attempt + 1}, {"error", sent.error().message}});
    // A late answer to the lost attempt must not be taken for the answer to the next one.
    client_.discard_input();
  }
}

LoaderResult<FirmwareStart> EspLoader::write_flash(std::uint32_t offset,
                                                   std::span<const std::uint8_t> image,
                                                   WriteProgress& progress, bool verify) {
  if (offset > options_.flash_size || image.size() > options_.flash_size - offset) {
    return std::unexpected(
        LoaderError{LoaderErrorKind::DoesNotFit,
                    fmt::format("an image of {} bytes at 0x{:x} does not fit the {} bytes of flash",
                                image.size(), offset, options_.flash_size)});
  }
  // Whole 32-bit words, filled like erased flash; the MD5 is checked over exactly these bytes.
  std::vector<std::uint8_t> padded(image.begin(), image.end());
  padded.resize((padded.size() + 3) / 4 * 4, 0xFF);
  const auto size = static_cast<std::uint32_t>(padded.size());
  const std::uint32_t blocks = (size + kRomFlashBlockSize - 1) / kRomFlashBlockSize;

  progress.start(image.size());
  if (auto r = client_.flash_begin(size, blocks, kRomFlashBlockSize, offset,
                                   chip_->flash_begin_encryption_word,
                                   timeout_for_size(kEraseTimeoutPerMib, size));
      !r) {
    return std::unexpected(r.error());
  }
  std::vector<std::uint8_t> block(kRomFlashBlockSize);
  for (std::uint32_t seq = 0; seq < blocks; ++seq) {
    const std::size_t from = std::size_t{seq} * kRomFlashBlockSize;
    const std::size_t count = std::min<std::size_t>(kRomFlashBlockSize, padded.size() - from);
    std::copy_n(padded.begin() + static_cast<std::ptrdiff_t>(from), count, block.begin());
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(count), block.end(), 0xFF);
    if (auto r = write_block(block, seq); !r) return std::unexpected(r.error());
    progress.update(std::min<std::uint64_t>(from + count, image.size()));
  }
  // No FLASH_END here: the ROM has written each block before acknowledging it, and FLASH_END
  // makes it leave its loader, which would leave the MD5 request unanswered.

  if (verify) {
    progress.verification_started();
    auto digest = client_.flash_md5(offset, size, timeout_for_size(kMd5TimeoutPerMib, size));
    if (!digest) return std::unexpected(digest.error());
    const core::Md5Digest expected = core::md5(padded);
    if (*digest != expected) {
      return std::unexpected(LoaderError{
          LoaderErrorKind::Verify,
          fmt::format("verification failed: the flash at 0x{:x} has MD5 {}, the image {}", offset,
                      core::lower_hex(*digest), core::lower_hex(expected))});
    }
  }
  // The image is written and verified, so neither way of starting it is a failure of the flash:
  // a board that does not start now starts the new firmware at its next power-up.
  if (control_lines_) {
    progress.finished();
    const auto reset = hard_reset(link_, reset_kind_for(identity_), sleep_);
    if (reset) return FirmwareStart::Reset;
    log::warn(kLogTarget, "board could not be reset by the serial control lines",
              {{"error", reset.error().text}});
  } else if (auto r = client_.flash_end(false); !r) {
    // Without the lines the ROM is asked to leave its loader and run the firmware.
    log::warn(kLogTarget, "bootloader did not confirm starting the firmware",
              {{"error", r.error().message}});
  }
  return FirmwareStart::ByHand;
}

}  // namespace bv::firmware
