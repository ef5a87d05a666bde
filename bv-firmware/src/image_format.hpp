#pragma once
// What image inspection reads of Espressif's published formats beyond the image header: the
// partition table, and the segment list of an image. Pure reads of bytes in memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace bv::firmware::image_format {

std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at);
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at);

// Part of a chip's address space, from `start` up to (not including) `end`.
struct AddressRange {
  std::uint32_t start;
  std::uint32_t end;
};

struct PartitionTable {
  // Where the first application partition (factory or ota_0) starts in flash, if there is one.
  std::optional<std::uint32_t> application;
};

// The partition table at `at`, when a well-formed one lies there: 32-byte entries that start
// 0xAA 0x50 and have a known type, ended by 0xFF fill, by the MD5 entry (0xEB 0xEB) or by the end
// of the bytes (a table file may hold its entries alone, or cut its fill short).
std::optional<PartitionTable> partition_table_at(std::span<const std::uint8_t> b, std::size_t at);

// Where the image the bytes begin with ends (after its segments, the checksum padding and, when
// the header says so, the SHA-256), when it lies whole within the bytes and none of its segments
// loads into `flash_mapped` memory: an image that runs from internal RAM alone, as a second-stage
// bootloader does. An application always maps part of itself from flash.
std::optional<std::size_t> internal_ram_image_end(std::span<const std::uint8_t> b,
                                                  std::span<const AddressRange> flash_mapped);

}  // namespace bv::firmware::image_format
