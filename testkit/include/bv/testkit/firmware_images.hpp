#pragma once
// Small crafted firmware images for the flasher's and the firmware commands' tests: images in
// Espressif's format built from a header and segments (applications that map part of themselves
// from flash, second-stage bootloaders that run from internal RAM), partition tables, and the
// files made of them as they lie in flash.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "bv/core/digest.hpp"

namespace bv::testkit {

using Bytes = std::vector<std::uint8_t>;

// An application image for `chip_id` with a descriptor, filled with a pattern that includes the
// SLIP bytes 0xC0 and 0xDB, so every block exercises the escaping. Its "segments" are the
// pattern: only its header and descriptor are real.
inline Bytes application_image(std::size_t size, std::uint16_t chip_id = 0) {
  Bytes b(size);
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

// ---- Images built from segments ----

struct ImageSegment {
  std::uint32_t load_address;
  Bytes data;
};

// Where a chip's images load: internal data and instruction RAM, and the flash-mapped data and
// instruction ranges (from the chips' memory maps).
struct ChipMemory {
  std::uint32_t dram;
  std::uint32_t iram;
  std::uint32_t drom;
  std::uint32_t irom;
};

inline ChipMemory chip_memory(std::uint16_t chip_id) {
  switch (chip_id) {
    case 0:
      return {0x3FFF0000, 0x40078000, 0x3F400020, 0x400D0020};
    case 2:
      return {0x3FFE0000, 0x40050000, 0x3F000020, 0x40080020};
    case 5:
      return {0x3FCD5000, 0x403CE000, 0x3C000020, 0x42000020};
    case 12:
      return {0x3FCD5000, 0x403A0000, 0x3C000020, 0x42000020};
    case 13:
    case 16:
      return {0x4086A000, 0x40868000, 0x42800020, 0x42000020};
    case 9:
    default:
      return {0x3FCD0000, 0x403CC000, 0x3C000020, 0x42000020};
  }
}

inline void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// `size` bytes of a pattern that differs from segment to segment.
inline Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + seed + i / 256);
  return b;
}

// An image in Espressif's format: the 24-byte header (magic 0xE9, segment count, flash mode and
// size, entry address, chip id at 12, at 23 whether a SHA-256 follows), each segment behind its
// 8-byte header of load address and length, zero padding up to the checksum byte (0xEF XOR every
// segment byte) that ends a 16-byte unit, and the SHA-256 of all of that when asked.
inline Bytes esp_image(std::uint16_t chip_id, const std::vector<ImageSegment>& segments,
                       bool sha256_appended = false) {
  Bytes b(24, 0x00);
  b[0] = 0xE9;
  b[1] = static_cast<std::uint8_t>(segments.size());
  b[2] = 0x02;  // DIO
  b[3] = 0x20;  // 4 MB, 40 MHz
  put_u32(b, 4, segments.empty() ? 0 : segments.back().load_address);
  b[8] = 0xEE;  // no write-protect pin
  b[12] = static_cast<std::uint8_t>(chip_id & 0xFF);
  b[13] = static_cast<std::uint8_t>(chip_id >> 8);
  b[23] = sha256_appended ? 1 : 0;
  std::uint8_t checksum = 0xEF;
  for (const ImageSegment& s : segments) {
    const std::size_t at = b.size();
    b.resize(at + 8);
    put_u32(b, at, s.load_address);
    put_u32(b, at + 4, static_cast<std::uint32_t>(s.data.size()));
    b.insert(b.end(), s.data.begin(), s.data.end());
    for (const std::uint8_t v : s.data) checksum ^= v;
  }
  b.resize((b.size() / 16 + 1) * 16, 0x00);
  b.back() = checksum;
  if (sha256_appended) {
    const auto digest = core::sha256(b);
    b.insert(b.end(), digest.begin(), digest.end());
  }
  return b;
}

// ESP-IDF's application descriptor (256 bytes; magic 0xABCD5432, version at 16, project at 48),
// which an application's first segment starts with.
inline Bytes app_descriptor_bytes(std::string_view version, std::string_view project) {
  Bytes d(256, 0x00);
  put_u32(d, 0, 0xABCD5432);
  std::memcpy(&d[16], version.data(), std::min<std::size_t>(version.size(), 31));
  std::memcpy(&d[48], project.data(), std::min<std::size_t>(project.size(), 31));
  std::memcpy(&d[112], "v5.2.1", 6);  // the IDF version
  return d;
}

// An application built as ESP-IDF builds one: flash-mapped data first (starting with the
// descriptor, unless `with_descriptor` is false), internal RAM, then flash-mapped code.
inline Bytes application_from_segments(std::uint16_t chip_id, std::string_view version = "1.2.3",
                                       std::string_view project = "borvane-controller",
                                       bool with_descriptor = true) {
  const ChipMemory m = chip_memory(chip_id);
  Bytes rodata = with_descriptor ? app_descriptor_bytes(version, project) : pattern(256, 1);
  const Bytes more = pattern(0x600, 2);
  rodata.insert(rodata.end(), more.begin(), more.end());
  return esp_image(chip_id, {{m.drom, rodata},
                             {m.dram, pattern(0x200, 3)},
                             {m.iram, pattern(0x800, 4)},
                             {m.irom + 0x10000, pattern(0x1000, 5)}},
                   true);
}

// ESP-IDF's bootloader descriptor of recent versions: 80 bytes starting 0x50, then a version
// and the IDF version text.
inline Bytes bootloader_descriptor_bytes() {
  Bytes d(80, 0x00);
  d[0] = 0x50;
  put_u32(d, 4, 1);
  std::memcpy(&d[8], "v5.2.1", 6);
  return d;
}

// A second-stage bootloader as ESP-IDF builds one: every segment in internal RAM; the first one
// starts with the bootloader descriptor when `with_descriptor` (older versions have none).
inline Bytes bootloader_image(std::uint16_t chip_id, bool with_descriptor = true,
                              bool sha256_appended = false) {
  const ChipMemory m = chip_memory(chip_id);
  Bytes data = with_descriptor ? bootloader_descriptor_bytes() : Bytes{};
  const Bytes rest = pattern(0x300, 6);
  data.insert(data.end(), rest.begin(), rest.end());
  return esp_image(chip_id, {{m.dram, data}, {m.iram, pattern(0x2800, 7)}, {m.iram + 0x4000, pattern(0x9A4, 8)}},
                   sha256_appended);
}

// ---- Partition tables and files as they lie in flash ----

struct Partition {
  std::uint8_t type;
  std::uint8_t subtype;
  std::uint32_t offset;
  std::uint32_t size;
  std::string_view label;
};

inline constexpr std::size_t kPartitionTableAt = 0x8000;
inline constexpr std::size_t kPartitionTableSize = 0xC00;

// ESP-IDF's single-application table: nvs, phy_init, then the factory application at
// `app_offset`.
inline std::vector<Partition> default_partitions(std::uint32_t app_offset = 0x10000) {
  return {{0x01, 0x02, 0x9000, 0x6000, "nvs"},
          {0x01, 0x01, 0xF000, 0x1000, "phy_init"},
          {0x00, 0x00, app_offset, 0x1C0000, "factory"}};
}

// One 32-byte entry: magic 0xAA 0x50, type, subtype, offset, size, label, flags.
inline Bytes partition_entry(const Partition& p) {
  Bytes e(32, 0x00);
  e[0] = 0xAA;
  e[1] = 0x50;
  e[2] = p.type;
  e[3] = p.subtype;
  put_u32(e, 4, p.offset);
  put_u32(e, 8, p.size);
  std::memcpy(&e[12], p.label.data(), std::min<std::size_t>(p.label.size(), 16));
  return e;
}

// The entries alone, as a table file may hold them.
inline Bytes partition_entries(const std::vector<Partition>& partitions) {
  Bytes t;
  for (const Partition& p : partitions) {
    const Bytes e = partition_entry(p);
    t.insert(t.end(), e.begin(), e.end());
  }
  return t;
}

// The table's 0xC00 bytes: the entries, then (when asked) the MD5 entry (0xEB 0xEB, 14 bytes
// 0xFF, the MD5 of the entries), then 0xFF fill.
inline Bytes partition_table(const std::vector<Partition>& partitions, bool with_md5 = true) {
  Bytes t = partition_entries(partitions);
  if (with_md5) {
    const auto digest = core::md5(t);
    t.insert(t.end(), {0xEB, 0xEB});
    t.insert(t.end(), 14, 0xFF);
    t.insert(t.end(), digest.begin(), digest.end());
  }
  t.resize(kPartitionTableSize, 0xFF);
  return t;
}

// Where a chip's ROM looks for the second-stage bootloader: 0x1000 on the ESP32 (id 0) and the
// ESP32-S2 (id 2), 0x0 on the later chips.
inline std::size_t bootloader_offset_for(std::uint16_t chip_id) {
  return chip_id == 0 || chip_id == 2 ? 0x1000 : 0x0;
}

// What lies at one flash address.
struct FlashPart {
  std::size_t address;
  Bytes bytes;
};

// A merged file as the maker's merge command writes it from flash address `from`: each part at
// its address less `from`, 0xFF fill between, ending with the last part.
inline Bytes merged_image(std::size_t from, const std::vector<FlashPart>& parts) {
  Bytes b;
  for (const FlashPart& p : parts) {
    const std::size_t at = p.address - from;
    if (b.size() < at + p.bytes.size()) b.resize(at + p.bytes.size(), 0xFF);
    std::copy(p.bytes.begin(), p.bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return b;
}

// Bootloader, ESP-IDF's default table and the application, merged from `from` (0x0, or on the
// ESP32 and ESP32-S2 also their bootloader's 0x1000).
inline Bytes merged_firmware(std::uint16_t chip_id, std::size_t from, std::uint32_t app_offset = 0x10000,
                             std::string_view version = "2.4.0") {
  return merged_image(from, {{bootloader_offset_for(chip_id), bootloader_image(chip_id)},
                             {kPartitionTableAt, partition_table(default_partitions(app_offset))},
                             {app_offset, application_from_segments(chip_id, version)}});
}

// A project that moved its partition table to `table_at` (0x9000 or 0x10000, when its bootloader
// grew), merged from `from`: the bootloader, the table (nvs and phy_init behind it, the factory
// application at `app_offset`) and the application.
inline Bytes merged_with_table_at(std::uint16_t chip_id, std::size_t from, std::uint32_t table_at,
                                  std::uint32_t app_offset, std::string_view version = "2.4.0") {
  const std::vector<Partition> partitions{{0x01, 0x02, table_at + 0x1000, 0x4000, "nvs"},
                                          {0x01, 0x01, table_at + 0x5000, 0x1000, "phy_init"},
                                          {0x00, 0x00, app_offset, 0x1C0000, "factory"}};
  return merged_image(from, {{bootloader_offset_for(chip_id), bootloader_image(chip_id)},
                             {table_at, partition_table(partitions)},
                             {app_offset, application_from_segments(chip_id, version)}});
}

// `first`, then `then` right behind it.
inline Bytes joined(Bytes first, const Bytes& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// Writes one partition-table entry as entry `index` of the table at 0x8000.
inline void put_partition(Bytes& b, std::size_t index, const Partition& p) {
  const Bytes e = partition_entry(p);
  std::copy(e.begin(), e.end(), b.begin() + static_cast<std::ptrdiff_t>(kPartitionTableAt + 32 * index));
}

// A complete flash image of exactly `size` bytes laid out for `chip_id` as it lies in flash from
// 0x0: 0xFF fill, the bootloader where that chip's ROM looks for it, the partition table at
// 0x8000 (nvs, then the factory application at `app_offset`), and the application at
// `app_offset` when the size allows. A size that cuts a part short cuts it there.
inline Bytes complete_image(std::size_t size, std::uint16_t chip_id = 0, std::uint32_t app_offset = 0x20000) {
  Bytes b = merged_image(0, {{bootloader_offset_for(chip_id), bootloader_image(chip_id)},
                             {kPartitionTableAt,
                              partition_table({{0x01, 0x02, 0x9000, 0x6000, "nvs"},
                                               {0x00, 0x00, app_offset, 0x1C0000, "factory"}},
                                              false)},
                             {app_offset, application_image(0x800, chip_id)}});
  b.resize(size, 0xFF);
  return b;
}

}  // namespace bv::testkit
