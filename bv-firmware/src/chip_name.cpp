/*
 * Compares chip names without regard to ASCII case, '-' or '_', so "ESP32-S3" and "esp32s3" are
 * the same chip. Other characters, spaces included, still count.
 */
#include "bv/firmware/chip_name.hpp"

#include "bv/firmware/esp_chip.hpp"
#include "bv/support/ascii.hpp"

namespace bv::firmware {

std::string normalized_chip_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (c != '-' && c != '_') out += support::ascii_lower(c);
  }
  return out;
}

bool same_chip(std::string_view a, std::string_view b) {
  return normalized_chip_name(a) == normalized_chip_name(b);
}

// A name that matches no known chip comes back exactly as given.
std::string display_chip_name(std::string_view name) {
  const EspChip* chip = chip_by_name(name);
  return std::string(chip != nullptr ? chip->name : name);
}

}  // namespace bv::firmware
