/*
 * Holds a fixed table of ESP chips and finds a row by the magic value read from the chip or by its
 * name. EspLoader::connect picks the row by magic value, and the loader's later steps take their
 * register addresses and flags from it. Lookups return pointers into the table, which nobody has
 * to free, and null when no row matches.
 */
#include "bv/firmware/esp_chip.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace bv::firmware {
namespace {

constexpr std::array<std::uint32_t, 1> kEsp32Magic{0x00F01D83};
constexpr std::array<std::uint32_t, 1> kEsp32S2Magic{0x000007C6};
constexpr std::array<std::uint32_t, 1> kEsp32S3Magic{0x00000009};
constexpr std::array<std::uint32_t, 4> kEsp32C3Magic{0x6921506F, 0x1B31506F, 0x4881606F,
                                                     0x4361606F};
constexpr std::array<std::uint32_t, 2> kEsp32C2Magic{0x6F51306F, 0x7C41A06F};
constexpr std::array<std::uint32_t, 2> kEsp32C6Magic{0x2CE0806F, 0x0DA1806F};
constexpr std::array<std::uint32_t, 1> kEsp32H2Magic{0xD7B73E80};

// The super watchdog's key and auto-feed bit differ between the RTC block of the S3 and C3 and
// the low-power block of the C6 and H2.
constexpr std::uint32_t kRtcSuperKey = 0x8F1D312A;
constexpr std::uint32_t kRtcSuperAutoFeed = 1u << 31;
constexpr std::uint32_t kLpSuperAutoFeed = 1u << 18;

// Rows are filled by position, so two neighbouring addresses can be swapped without a compile
// error. A row with nullopt at the end makes the loader's watchdog step succeed without writing
// anything.
const std::array<EspChip, 7> kChips{{
    {"ESP32", kEsp32Magic, 0x3FF5A004, 0x3FF5A008, false, std::nullopt},
    {"ESP32-S2", kEsp32S2Magic, 0x3F41A044, 0x3F41A048, true, std::nullopt},
    {"ESP32-S3", kEsp32S3Magic, 0x60007044, 0x60007048, true,
     UsbWatchdogRegisters{0x600080B0, 0x60008098, 0x600080B8, 0x600080B4, kRtcSuperKey, kRtcSuperAutoFeed}},
    {"ESP32-C3", kEsp32C3Magic, 0x60008844, 0x60008848, true,
     UsbWatchdogRegisters{0x600080A8, 0x60008090, 0x600080B0, 0x600080AC, kRtcSuperKey, kRtcSuperAutoFeed}},
    {"ESP32-C2", kEsp32C2Magic, 0x60008840, 0x60008844, true, std::nullopt},
    {"ESP32-C6", kEsp32C6Magic, 0x600B0844, 0x600B0848, true,
     UsbWatchdogRegisters{0x600B1C18, 0x600B1C00, 0x600B1C20, 0x600B1C1C, kRtcWatchdogKey, kLpSuperAutoFeed}},
    {"ESP32-H2", kEsp32H2Magic, 0x600B0844, 0x600B0848, true,
     UsbWatchdogRegisters{0x600B1C1C, 0x600B1C00, 0x600B1C24, 0x600B1C20, kRtcWatchdogKey, kLpSuperAutoFeed}},
}};

}  // namespace

std::span<const EspChip> known_chips() { return kChips; }

// A chip may have several magic values, so each row's whole list is searched. EspLoader::connect
// turns null into an UnknownChip error.
const EspChip* chip_for_magic(std::uint32_t magic) {
  for (const EspChip& chip : kChips) {
    if (std::find(chip.magic_values.begin(), chip.magic_values.end(), magic) !=
        chip.magic_values.end()) {
      return &chip;
    }
  }
  return nullptr;
}

// Names match as in same_chip, so "esp32c3" finds "ESP32-C3".
const EspChip* chip_by_name(std::string_view name) {
  for (const EspChip& chip : kChips) {
    if (same_chip(chip.name, name)) return &chip;
  }
  return nullptr;
}

// The high word gives the first two bytes from its low 16 bits, and its upper half is ignored.
// High 0x1122 with low 0x33445566 gives "11:22:33:44:55:66".
std::string mac_text(std::uint32_t low_word, std::uint32_t high_word) {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", (high_word >> 8) & 0xFF,
                     high_word & 0xFF, (low_word >> 24) & 0xFF, (low_word >> 16) & 0xFF,
                     (low_word >> 8) & 0xFF, low_word & 0xFF);
}

}  // namespace bv::firmware
