#pragma once
// The ESP32 family as the ROM bootloader shows it: the value of the chip-detect magic register
// (0x40001000) for each chip, and where its factory MAC address lies in the eFuse block.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bv/firmware/chip_name.hpp"

namespace bv::firmware {

struct EspChip {
  std::string_view name;  // Espressif's name, e.g. "ESP32-C3"
  std::span<const std::uint32_t> magic_values;
  // The two eFuse words holding the MAC: the low word has its last four bytes, the high word's
  // low 16 bits the first two.
  std::uint32_t mac_low_register;
  std::uint32_t mac_high_register;
  // FLASH_BEGIN of this chip's ROM takes a fifth word (the encryption flag).
  bool flash_begin_encryption_word;
};

// The chip whose ROM reports this magic value, if we know it.
const EspChip* chip_for_magic(std::uint32_t magic);
const EspChip* chip_by_name(std::string_view name);
std::span<const EspChip> known_chips();

// The factory MAC from the two eFuse words, as "aa:bb:cc:dd:ee:ff".
std::string mac_text(std::uint32_t low_word, std::uint32_t high_word);

}  // namespace bv::firmware
