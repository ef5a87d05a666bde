#pragma once
// Small crafted firmware images for the flasher's and the firmware commands' tests.

#include <algorithm>
#include <cstddef>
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

// Where a chip's ROM looks for the second-stage bootloader: 0x1000 on the ESP32 (id 0) and the
// ESP32-S2 (id 2), 0x0 on the later chips.
inline std::size_t bootloader_offset_for(std::uint16_t chip_id) {
  return chip_id == 0 || chip_id == 2 ? 0x1000 : 0x0;
}

inline constexpr std::size_t kPartitionTableAt = 0x8000;

// Writes one partition-table entry (magic 0xAA 0x50, type, subtype, offset, size, label) as
// entry `index` of the table at 0x8000.
inline void put_partition(std::vector<std::uint8_t>& b, std::size_t index, std::uint8_t type,
                          std::uint8_t subtype, std::uint32_t offset, std::uint32_t size,
                          std::string_view label) {
  std::uint8_t* e = &b[kPartitionTableAt + 32 * index];
  std::memset(e, 0, 32);
  e[0] = 0xAA;
  e[1] = 0x50;
  e[2] = type;
  e[3] = subtype;
  std::memcpy(e + 4, &offset, 4);
  std::memcpy(e + 8, &size, 4);
  std::memcpy(e + 12, label.data(), std::min<std::size_t>(label.size(), 16));
}

// A complete flash image laid out for `chip_id` as it lies in flash from 0x0: 0xFF fill, the
// bootloader (a header without an application descriptor) where that chip's ROM looks for it,
// the partition table at 0x8000 (nvs, then the factory application at `app_offset`), and the
// application at `app_offset` when the size allows.
inline std::vector<std::uint8_t> complete_image(std::size_t size, std::uint16_t chip_id = 0,
                                                std::uint32_t app_offset = 0x20000) {
  std::vector<std::uint8_t> b(size, 0xFF);
  auto boot = application_image(0x3000, chip_id);
  std::memset(&boot[32], 0, 4);  // a bootloader carries no application descriptor
  const std::size_t boot_at = bootloader_offset_for(chip_id);
  std::copy_n(boot.begin(), std::min(boot.size(), size - std::min(size, boot_at)),
              b.begin() + static_cast<std::ptrdiff_t>(std::min(size, boot_at)));
  if (size >= kPartitionTableAt + 0x60) {
    put_partition(b, 0, 0x01, 0x02, 0x9000, 0x6000, "nvs");
    put_partition(b, 1, 0x00, 0x00, app_offset, 0x1C0000, "factory");
  }
  if (size >= app_offset + 0x800) {
    const auto app = application_image(0x800, chip_id);
    std::copy(app.begin(), app.end(), b.begin() + app_offset);
  }
  return b;
}

}  // namespace bv::testkit
