/*
 * Two bounded walks over bytes in memory: one follows a partition table entry by entry, the other
 * an image segment by segment. Both check that the next piece fits before reading it and answer
 * nullopt at the first thing that breaks the format. The little-endian readers they share check no
 * bounds, so those size checks have to come first.
 */
#include "image_format.hpp"

#include <algorithm>

namespace bv::firmware::image_format {
namespace {

constexpr std::size_t kEntrySize = 32;
constexpr std::size_t kTableSize = 0xC00;  // the space ESP-IDF reserves for the table
constexpr std::uint8_t kAppType = 0x00;
constexpr std::uint8_t kFactorySubtype = 0x00;
constexpr std::uint8_t kOta0Subtype = 0x10;

// ESP-IDF's partition types: application, data, bootloader and partition table, and the range
// it leaves to users' own types.
bool known_partition_type(std::uint8_t type) { return type <= 0x03 || (type >= 0x40 && type <= 0xFE); }

constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kSegmentHeaderSize = 8;
constexpr std::size_t kSegmentCountOffset = 1;
constexpr std::size_t kHashAppendedOffset = 23;
// ESP-IDF refuses images with more segments than this.
constexpr std::uint8_t kMaxSegments = 16;
constexpr std::size_t kChecksumAlignment = 16;
constexpr std::size_t kSha256Size = 32;

bool is_blank(std::span<const std::uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0xFF; });
}

// Both intervals are half-open, so a segment ending exactly at range.start does not overlap. The
// sum is taken in 64 bits because 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and hide the
// overlap.
bool overlaps(const AddressRange& range, std::uint32_t address, std::uint32_t length) {
  const std::uint64_t end = std::uint64_t{address} + length;
  return address < range.end && end > range.start;
}

}  // namespace

// The caller must make sure that at + 1 is inside `b`; read_u32 likewise needs at + 3.
std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

std::optional<PartitionTable> partition_table_at(std::span<const std::uint8_t> b, std::size_t at) {
  PartitionTable table;
  std::size_t entries = 0;
  // The space holds 0xC00 / 32 = 96 entries. One of those slots must end the table, so 96 entries
  // in a row fall out of the loop and are refused.
  for (std::size_t entry = at; entry + kEntrySize <= at + kTableSize; entry += kEntrySize) {
    if (entry + kEntrySize > b.size()) {
      // `entries == 0` is tested first because `at` itself may lie beyond the bytes, where subspan
      // would be invalid. After one entry has fitted, `entry` is at most b.size(). An empty rest
      // counts as blank, which accepts a file that holds its entries alone.
      if (entries == 0 || !is_blank(b.subspan(entry))) return std::nullopt;
      return table;
    }
    const auto e = b.subspan(entry, kEntrySize);
    if (e[0] == 0xAA && e[1] == 0x50) {
      if (!known_partition_type(e[2])) return std::nullopt;
      ++entries;
      const bool first_app = e[2] == kAppType && (e[3] == kFactorySubtype || e[3] == kOta0Subtype);
      // Bytes 4 to 7 of an entry hold its flash offset. Table order decides: the first factory or
      // ota_0 entry is kept and later ones leave it alone.
      if (first_app && !table.application) table.application = read_u32(e, 4);
      continue;
    }
    if (entries == 0) return std::nullopt;
    const bool md5_entry = e[0] == 0xEB && e[1] == 0xEB;
    if (md5_entry || is_blank(e)) return table;
    return std::nullopt;
  }
  return std::nullopt;  // no end within the table's space
}

std::optional<std::size_t> internal_ram_image_end(std::span<const std::uint8_t> b,
                                                  std::span<const AddressRange> flash_mapped) {
  if (b.size() < kHeaderSize) return std::nullopt;
  const std::uint8_t segments = b[kSegmentCountOffset];
  const std::uint8_t hash_appended = b[kHashAppendedOffset];
  if (segments == 0 || segments > kMaxSegments || hash_appended > 1) return std::nullopt;
  std::size_t at = kHeaderSize;
  for (std::uint8_t i = 0; i < segments; ++i) {
    // `at` never passes b.size() here, so the subtraction cannot wrap. The length is compared with
    // what remains for the same reason: at + length could overflow where size_t has 32 bits.
    if (b.size() - at < kSegmentHeaderSize) return std::nullopt;
    const std::uint32_t load_address = read_u32(b, at);
    const std::uint32_t length = read_u32(b, at + 4);
    at += kSegmentHeaderSize;
    if (length > b.size() - at) return std::nullopt;
    for (const AddressRange& range : flash_mapped) {
      if (overlaps(range, load_address, length)) return std::nullopt;
    }
    at += length;
  }
  // Zero padding up to the checksum byte, which ends a 16-byte unit; then the digest.
  std::size_t end = (at / kChecksumAlignment + 1) * kChecksumAlignment;
  // The rounding above goes past `at` even when it is already aligned, since the checksum byte
  // needs room: 100 gives 112, and 96 gives 112 as well. The checksum and digest are only counted,
  // not compared.
  if (hash_appended == 1) end += kSha256Size;
  if (end > b.size()) return std::nullopt;
  return end;
}

}  // namespace bv::firmware::image_format
