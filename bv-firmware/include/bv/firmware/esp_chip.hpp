#pragma once
// The ESP32 family as the ROM bootloader shows it: the value of the chip-detect magic register
// (0x40001000) for each chip, where its factory MAC address lies in the eFuse block, and the
// watchdog registers its built-in USB port needs switched off.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bv/firmware/chip_name.hpp"

namespace bv::firmware {

// The RTC watchdog and the super watchdog of a chip with a built-in USB-Serial/JTAG port. Nothing
// feeds them while the ROM loader runs on that port, so a long flash is cut short by a reset
// unless the first is switched off and the second set to feed itself. Each is guarded by a
// write-protect register that takes its key.
struct UsbWatchdogRegisters {
  std::uint32_t rtc_write_protect;
  std::uint32_t rtc_config0;  // written 0: the RTC watchdog off
  std::uint32_t super_write_protect;
  std::uint32_t super_config;
  std::uint32_t super_key;
  std::uint32_t super_auto_feed;  // the bit of `super_config` that makes it feed itself
};
inline constexpr std::uint32_t kRtcWatchdogKey = 0x50D83AA1;

struct EspChip {
  std::string_view name;  // Espressif's name, e.g. "ESP32-C3"
  std::span<const std::uint32_t> magic_values;
  // The two eFuse words holding the MAC: the low word has its last four bytes, the high word's
  // low 16 bits the first two.
  std::uint32_t mac_low_register;
  std::uint32_t mac_high_register;
  // FLASH_BEGIN of this chip's ROM takes a fifth word (the encryption flag).
  bool flash_begin_encryption_word;
  // Only the chips with a built-in USB-Serial/JTAG port have them.
  std::optional<UsbWatchdogRegisters> usb_watchdogs;
};

// The chip whose ROM reports this magic value, if we know it.
const EspChip* chip_for_magic(std::uint32_t magic);
const EspChip* chip_by_name(std::string_view name);
std::span<const EspChip> known_chips();

// The factory MAC from the two eFuse words, as "aa:bb:cc:dd:ee:ff".
std::string mac_text(std::uint32_t low_word, std::uint32_t high_word);

}  // namespace bv::firmware
