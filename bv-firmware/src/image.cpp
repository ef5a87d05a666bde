#include "bv/firmware/image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "bv/core/digest.hpp"
#include "bv/firmware/chip_name.hpp"
#include "bv/support/utf8.hpp"
#include "image_format.hpp"

namespace bv::firmware {
namespace {

using image_format::AddressRange;
using image_format::read_u16;
using image_format::read_u32;

constexpr std::size_t kMinimumSize = 32;
constexpr std::size_t kChipIdOffset = 12;
constexpr std::size_t kHeaderNeeded = 14;  // through the chip id
constexpr std::size_t kDescriptorMinimum = 128;
constexpr std::size_t kDescriptorMagicOffset = 32;
constexpr std::uint32_t kDescriptorMagic = 0xABCD5432;
constexpr std::size_t kVersionOffset = 48;
constexpr std::size_t kProjectOffset = 80;

// Espressif's chip ids, with where each ROM looks for the second-stage bootloader, and the
// address ranges its flash is mapped into (data, then instructions), from the chips' memory maps.
struct ChipFacts {
  std::uint16_t id;
  std::string_view name;
  std::size_t bootloader_offset;
  std::array<AddressRange, 2> flash_mapped;
};
constexpr std::array<ChipFacts, 7> kChipFacts{{
    {0, "esp32", kEsp32BootloaderOffset, {{{0x3F400000, 0x3F800000}, {0x400D0000, 0x40400000}}}},
    {2, "esp32s2", kEsp32BootloaderOffset, {{{0x3F000000, 0x3F3F0000}, {0x40080000, 0x40B80000}}}},
    {5, "esp32c3", 0x0, {{{0x3C000000, 0x3C800000}, {0x42000000, 0x42800000}}}},
    {9, "esp32s3", 0x0, {{{0x3C000000, 0x3E000000}, {0x42000000, 0x44000000}}}},
    {12, "esp32c2", 0x0, {{{0x3C000000, 0x3C400000}, {0x42000000, 0x42400000}}}},
    {13, "esp32c6", 0x0, {{{0x42800000, 0x43000000}, {0x42000000, 0x42800000}}}},
    {16, "esp32h2", 0x0, {{{0x42800000, 0x43000000}, {0x42000000, 0x42800000}}}},
}};

const ChipFacts* chip_facts(std::uint16_t chip_id) {
  for (const ChipFacts& facts : kChipFacts) {
    if (facts.id == chip_id) return &facts;
  }
  return nullptr;
}

bool has_app_descriptor(std::span<const std::uint8_t> b) {
  return b.size() >= kDescriptorMagicOffset + 4 && read_u32(b, kDescriptorMagicOffset) == kDescriptorMagic;
}

// Where the parts of a file lie: the image header inspection reads (a file offset), the
// application image (a file offset), and the flash address of the file's first byte.
struct Layout {
  bool complete = false;
  std::size_t header = 0;
  std::size_t application = 0;
  std::uint32_t flash_offset = 0;
};

constexpr Layout kApplicationLayout{false, 0, 0, static_cast<std::uint32_t>(kApplicationOffset)};

// Where a file's first image lies: at its start, or behind 4 KiB of blank flash in a file laid
// out from flash address 0x0 for the chips whose ROM looks for the bootloader at 0x1000.
struct Start {
  std::size_t header = 0;
  bool behind_blank_flash = false;
};

std::expected<Start, ImageError> start_of(std::span<const std::uint8_t> b) {
  if (b[0] == kImageMagic) return Start{0, false};
  const bool blank_start = std::all_of(b.begin(), b.begin() + 16, [](std::uint8_t v) { return v == 0xFF; });
  if (!blank_start || b.size() <= kEsp32BootloaderOffset || b[kEsp32BootloaderOffset] != kImageMagic) {
    return std::unexpected(image_error::NotEsp32{b[0]});
  }
  return Start{kEsp32BootloaderOffset, true};
}

// The application of a complete image that starts at flash address `from`, as a file offset:
// the one its partition table names, else the one at 0x20000.
std::size_t application_in_file(const image_format::PartitionTable& table, std::size_t from) {
  const std::size_t at = table.application && *table.application >= from ? *table.application : kApplicationOffset;
  return at - from;
}

constexpr std::size_t kSectorSize = 0x1000;
// The furthest ESP-IDF moves the partition table when the bootloader outgrows the space before
// 0x8000 (secure boot, more logging).
constexpr std::size_t kLastPartitionTableOffset = 0x10000;

// The partition table of a file that starts at flash address `from` and holds a bootloader
// ending at flash address `bootloader_end`: the first well-formed one on a sector boundary
// after the bootloader, up to 0x10000.
std::optional<image_format::PartitionTable> table_after_bootloader(std::span<const std::uint8_t> b,
                                                                   std::size_t from,
                                                                   std::size_t bootloader_end) {
  const std::size_t first = (bootloader_end + kSectorSize - 1) / kSectorSize * kSectorSize;
  for (std::size_t at = first; at <= kLastPartitionTableOffset && at - from < b.size(); at += kSectorSize) {
    if (auto table = image_format::partition_table_at(b, at - from)) return table;
  }
  return std::nullopt;
}

// Erased flash, or the zeros that pad an image to a boundary.
bool only_fill(std::span<const std::uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](std::uint8_t v) { return v == 0xFF || v == 0x00; });
}

// What a file is, from the image that lies where its chip's ROM looks for the second-stage
// bootloader (the file's start, or 0x1000 behind blank flash). One list of rules for every chip
// and both starts, in this order:
// 1. A bootloader (a whole image that runs from internal RAM alone): a well-formed partition
//    table after it makes a complete image; fill alone after it is the bootloader picked by
//    mistake; anything else is refused, as it could only break the board.
// 2. Behind blank flash, anything else lies where the board's bootloader belongs: refused.
// 3. At the file's start, an image with the application descriptor, or for a chip whose memory
//    we do not know, is an application image, whatever follows.
// 4. Any other image at the start (our own test images) is an application too, unless a
//    partition table lies at 0x8000.
std::expected<Layout, ImageError> layout_of(std::span<const std::uint8_t> b, const Start& start,
                                            const ChipFacts* facts) {
  const auto image = b.subspan(start.header);
  const bool application = has_app_descriptor(image) || facts == nullptr;
  // The flash address of the file's first byte.
  const std::size_t from = start.behind_blank_flash || application ? 0 : facts->bootloader_offset;
  const auto complete = [&](const image_format::PartitionTable& table) {
    return Layout{true, start.header, application_in_file(table, from), static_cast<std::uint32_t>(from)};
  };
  const auto image_end = application ? std::nullopt : image_format::internal_ram_image_end(image, facts->flash_mapped);
  if (image_end) {
    const std::size_t bootloader_end = start.header + *image_end;  // in the file
    if (auto table = table_after_bootloader(b, from, from + bootloader_end)) return complete(*table);
    if (only_fill(b.subspan(bootloader_end))) {
      return std::unexpected(image_error::BootloaderImage{std::string(facts->name)});
    }
    return std::unexpected(image_error::BeginsWithBootloader{std::string(facts->name)});
  }
  if (start.behind_blank_flash) return std::unexpected(image_error::NoBootloader{});
  if (application) return kApplicationLayout;
  if (auto table = image_format::partition_table_at(b, kPartitionTableOffset - from)) return complete(*table);
  return kApplicationLayout;
}

// The image's chip as an error names it: its name, or its id where the table has none.
std::string chip_text(std::uint16_t chip_id) {
  const ChipFacts* facts = chip_facts(chip_id);
  return facts != nullptr ? std::string(facts->name) : fmt::format("chip id {}", chip_id);
}

// Whether an image for `chip_id` may go to the controller that calls itself `expected`. Where
// the program knows that chip, only its own id passes: its bootloader refuses any other, so
// the board would be left without firmware. Otherwise only an image of a chip the program knows
// can be told apart from it, and that is another chip.
bool fits_controller(std::uint16_t chip_id, std::string_view expected) {
  if (normalized_chip_name(expected).empty()) return true;  // it names no chip
  for (const ChipFacts& facts : kChipFacts) {
    if (same_chip(facts.name, expected)) return facts.id == chip_id;
  }
  return chip_facts(chip_id) == nullptr;
}

bool names_known_chip(std::string_view name) {
  return std::any_of(kChipFacts.begin(), kChipFacts.end(), [&](const ChipFacts& f) { return f.name == name; });
}

bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

std::string_view user_text_not_firmware() {
  return "That file does not look like a firmware image.";
}

}  // namespace

std::string_view ImageInfo::kind_label() const {
  return complete ? "Complete flash image" : "Application only";
}

std::string ImageError::text() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, image_error::Empty>) {
          return "the file is empty";
        } else if constexpr (std::is_same_v<E, image_error::TooSmall>) {
          return fmt::format("the file is only {} bytes, too small to be a firmware image", e.size);
        } else if constexpr (std::is_same_v<E, image_error::TooLarge>) {
          return fmt::format("the file is {} bytes, larger than the controller's flash partition",
                             e.size);
        } else if constexpr (std::is_same_v<E, image_error::NotEsp32>) {
          return fmt::format(
              "this is not an ESP32 firmware image (expected magic 0xE9, found 0x{:02X})",
              e.first_byte);
        } else if constexpr (std::is_same_v<E, image_error::WrongChip>) {
          return fmt::format("this image is built for {}, but your controller is an {}",
                             e.image_chip, e.expected_chip);
        } else if constexpr (std::is_same_v<E, image_error::WrongLayout>) {
          return fmt::format(
              "this complete flash image has its bootloader at 0x1000, but an {} starts the one "
              "at 0x0",
              e.chip);
        } else if constexpr (std::is_same_v<E, image_error::BootloaderImage>) {
          return fmt::format("this is the second-stage bootloader of an {}, not an application image",
                             e.chip);
        } else if constexpr (std::is_same_v<E, image_error::BeginsWithBootloader>) {
          return fmt::format(
              "this file begins with the second-stage bootloader of an {} but holds no partition "
              "table after it, so it is not a complete flash image",
              e.chip);
        } else {
          static_assert(std::is_same_v<E, image_error::NoBootloader>);
          return "this file is laid out from flash address 0x0, but the image at 0x1000, where the "
                 "bootloader belongs, is not a second-stage bootloader";
        }
      },
      static_cast<const variant&>(*this));
}

std::string ImageError::user_message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, image_error::Empty> ||
                      std::is_same_v<E, image_error::TooSmall>) {
          return std::string(user_text_not_firmware());
        } else if constexpr (std::is_same_v<E, image_error::TooLarge>) {
          return "That firmware file is too large for your controller.";
        } else if constexpr (std::is_same_v<E, image_error::NotEsp32>) {
          return "That file is not an ESP32 firmware image. Choose a .bin file built for the "
                 "Borvane controller.";
        } else if constexpr (std::is_same_v<E, image_error::WrongChip>) {
          if (!names_known_chip(e.image_chip)) {
            return fmt::format("That firmware is built for another chip ({}), but your controller is an {}.",
                               e.image_chip, display_chip_name(e.expected_chip));
          }
          return fmt::format(
              "That firmware is built for an {} board, but your controller is an {}.",
              display_chip_name(e.image_chip), display_chip_name(e.expected_chip));
        } else if constexpr (std::is_same_v<E, image_error::WrongLayout>) {
          return fmt::format(
              "That complete flash image is laid out for an ESP32, so an {} board could not start "
              "from it. Choose the complete image built for your controller.",
              display_chip_name(e.chip));
        } else if constexpr (std::is_same_v<E, image_error::BootloaderImage>) {
          return "That file is your controller's bootloader, not its firmware. Choose the firmware "
                 "file instead: the application image or the complete flash image, not "
                 "bootloader.bin.";
        } else if constexpr (std::is_same_v<E, image_error::BeginsWithBootloader>) {
          return "That file begins with your controller's bootloader, but it is not laid out as a "
                 "complete flash image. Choose the application image instead, or the complete "
                 "flash image that holds the bootloader, the partition table and the application.";
        } else {
          static_assert(std::is_same_v<E, image_error::NoBootloader>);
          return "That file is laid out like a complete flash image, but it holds no bootloader where "
                 "your controller starts one, so your controller could not start from it. Choose the "
                 "application image instead, or the complete flash image that holds the bootloader, "
                 "the partition table and the application.";
        }
      },
      static_cast<const variant&>(*this));
}

std::string_view chip_name(std::uint16_t chip_id) {
  const ChipFacts* facts = chip_facts(chip_id);
  return facts != nullptr ? facts->name : "unknown";
}

std::optional<std::size_t> bootloader_offset(std::uint16_t chip_id) {
  const ChipFacts* facts = chip_facts(chip_id);
  if (facts == nullptr) return std::nullopt;
  return facts->bootloader_offset;
}

std::optional<std::string> fixed_str(std::span<const std::uint8_t, 32> field) {
  std::size_t end = 0;
  while (end < field.size() && field[end] != 0x00 && field[end] != 0xFF) ++end;
  const std::vector<char32_t> chars = support::decode_utf8_lossy(std::span(field).first(end));
  std::size_t first = 0, last = chars.size();
  while (first < last && support::is_unicode_white_space(chars[first])) ++first;
  while (last > first && support::is_unicode_white_space(chars[last - 1])) --last;
  if (first == last) return std::nullopt;
  std::string out;
  for (std::size_t i = first; i < last; ++i) {
    if (is_control(chars[i])) return std::nullopt;
    support::append_utf8(out, chars[i]);
  }
  return out;
}

AppDescriptor app_descriptor(std::span<const std::uint8_t> app_image) {
  if (app_image.size() < kDescriptorMinimum || !has_app_descriptor(app_image)) return {};
  return AppDescriptor{
      .version = fixed_str(app_image.subspan(kVersionOffset).first<32>()),
      .project = fixed_str(app_image.subspan(kProjectOffset).first<32>()),
  };
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return core::lower_hex(core::sha256(bytes)); }

std::expected<ImageInfo, ImageError> inspect(std::span<const std::uint8_t> bytes,
                                             std::optional<std::string_view> expected_chip) {
  const std::size_t size = bytes.size();
  if (size == 0) return std::unexpected(image_error::Empty{});
  if (size < kMinimumSize) return std::unexpected(image_error::TooSmall{size});

  const auto start = start_of(bytes);
  if (!start) return std::unexpected(start.error());
  if (size < start->header + kHeaderNeeded) return std::unexpected(image_error::TooSmall{size});
  const std::uint16_t chip_id = read_u16(bytes, start->header + kChipIdOffset);
  const ChipFacts* facts = chip_facts(chip_id);

  const auto layout = layout_of(bytes, *start, facts);
  if (!layout) return std::unexpected(layout.error());
  // A complete image may fill the flash from where it starts.
  const std::size_t limit = layout->complete ? kMaxCompleteImageSize - layout->flash_offset : kMaxApplicationImageSize;
  if (size > limit) return std::unexpected(image_error::TooLarge{size});
  if (expected_chip && !fits_controller(chip_id, *expected_chip)) {
    return std::unexpected(image_error::WrongChip{chip_text(chip_id), std::string(*expected_chip)});
  }
  if (start->behind_blank_flash && facts != nullptr && facts->bootloader_offset != kEsp32BootloaderOffset) {
    return std::unexpected(image_error::WrongLayout{std::string(facts->name)});
  }

  AppDescriptor descriptor;
  if (size > layout->application) descriptor = app_descriptor(bytes.subspan(layout->application));

  return ImageInfo{
      .chip = std::string(chip_name(chip_id)),
      .sha256 = sha256_hex(bytes),
      .version = std::move(descriptor.version),
      .project = std::move(descriptor.project),
      .size = size,
      .chip_id = chip_id,
      .complete = layout->complete,
      .flash_offset = layout->flash_offset,
  };
}

}  // namespace bv::firmware
