#pragma once
// Small crafted firmware images for the flasher's and the firmware commands' tests.

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace bv::testkit {

// An application image for `chip_id` with a descriptor, filled with a pattern that includes the
// SLIP bytes 0xC0 and 0xDB, so every block exercises the escaping.
inline std::vector<std::uint8_t> application_image(std::size_t size, std::uint16_t chip_id = 0) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  for (std::size_t i = 200; i + 1 < size; i += 97) {
    b[i] = 0xC0;
    b[i + 1] = 0xDB;
  }
  b[0] = 0xE9;
  b[12] = static_cast<std::uint8_t>(chip_id & 0xFF);
  b[13] = static_cast<std::uint8_t>(chip_id >> 8);
  if (size >= 128) {
    const std::uint32_t magic = 0xABCD5432;
    std::memcpy(&b[32], &magic, 4);
    std::memset(&b[48], 0, 64);
    std::memcpy(&b[48], "1.2.3", 5);
    std::memcpy(&b[80], "borvane-controller", 18);
  }
  return b;
}

// A complete flash image: blank start, a bootloader header at 0x1000, an application at 0x20000.
inline std::vector<std::uint8_t> complete_image(std::size_t size, std::uint16_t chip_id = 0) {
  std::vector<std::uint8_t> b(size, 0xFF);
  const auto boot = application_image(0x3000, chip_id);
  std::copy(boot.begin(), boot.end(), b.begin() + 0x1000);
  if (size >= 0x20000 + 0x800) {
    const auto app = application_image(0x800, chip_id);
    std::copy(app.begin(), app.end(), b.begin() + 0x20000);
  }
  return b;
}

}  // namespace bv::testkit
