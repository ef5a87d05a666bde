#pragma once
// Small firmware images written to files for the firmware command tests.

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bv/core/digest.hpp"

namespace bv::app::commands::testing {

// An application image for `chip_id` (0 esp32, 9 esp32s3) with a descriptor naming version
// 1.2.3 and project "borvane-controller".
inline std::vector<std::uint8_t> application_image(std::size_t size, std::uint16_t chip_id = 0) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  b[0] = 0xE9;
  b[12] = static_cast<std::uint8_t>(chip_id & 0xFF);
  b[13] = static_cast<std::uint8_t>(chip_id >> 8);
  const std::uint32_t magic = 0xABCD5432;
  std::memcpy(&b[32], &magic, 4);
  std::memset(&b[48], 0, 64);
  std::memcpy(&b[48], "1.2.3", 5);
  std::memcpy(&b[80], "borvane-controller", 18);
  return b;
}

// A complete flash image: blank start, a bootloader at 0x1000, an application at 0x20000.
inline std::vector<std::uint8_t> complete_image(std::size_t size, std::uint16_t chip_id = 0) {
  std::vector<std::uint8_t> b(size, 0xFF);
  const auto boot = application_image(0x3000, chip_id);
  std::copy(boot.begin(), boot.end(), b.begin() + 0x1000);
  const auto app = application_image(0x800, chip_id);
  std::copy(app.begin(), app.end(), b.begin() + 0x20000);
  return b;
}

inline std::filesystem::path write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline std::string sha256_of(const std::vector<std::uint8_t>& bytes) { return core::lower_hex(core::sha256(bytes)); }

}  // namespace bv::app::commands::testing
