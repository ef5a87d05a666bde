#include "bv/firmware/image.hpp"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "bv/core/digest.hpp"
#include "bv/firmware/chip_name.hpp"
#include "bv/support/utf8.hpp"

namespace bv::firmware {
namespace {

constexpr std::size_t kMinimumSize = 32;
constexpr std::size_t kChipIdOffset = 12;
constexpr std::size_t kHeaderNeeded = 14;  // through the chip id
constexpr std::size_t kDescriptorMinimum = 128;
constexpr std::size_t kDescriptorMagicOffset = 32;
constexpr std::uint32_t kDescriptorMagic = 0xABCD5432;
constexpr std::size_t kVersionOffset = 48;
constexpr std::size_t kProjectOffset = 80;

// Espressif's chip ids, with where each ROM looks for the second-stage bootloader.
struct ChipFacts {
  std::uint16_t id;
  std::string_view name;
  std::size_t bootloader_offset;
};
constexpr std::array<ChipFacts, 7> kChipFacts{{
    {0, "esp32", kEsp32BootloaderOffset},
    {2, "esp32s2", kEsp32BootloaderOffset},
    {5, "esp32c3", 0x0},
    {9, "esp32s3", 0x0},
    {12, "esp32c2", 0x0},
    {13, "esp32c6", 0x0},
    {16, "esp32h2", 0x0},
}};

const ChipFacts* chip_facts(std::uint16_t chip_id) {
  for (const ChipFacts& facts : kChipFacts) {
    if (facts.id == chip_id) return &facts;
  }
  return nullptr;
}

// The partition table: entries of 32 bytes, each starting with the magic 0xAA 0x50, then type,
// subtype and the partition's offset (u32 LE); it ends at the first entry without the magic.
constexpr std::size_t kPartitionEntrySize = 32;
constexpr std::size_t kPartitionTableSize = 0xC00;
constexpr std::uint8_t kAppPartitionType = 0x00;
constexpr std::uint8_t kFactorySubtype = 0x00;
constexpr std::uint8_t kOta0Subtype = 0x10;

bool partition_entry_at(std::span<const std::uint8_t> b, std::size_t at) {
  return at + kPartitionEntrySize <= b.size() && b[at] == 0xAA && b[at + 1] == 0x50;
}

std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Where the first application partition (factory or ota_0) starts, if the table names one.
std::optional<std::size_t> first_application_partition(std::span<const std::uint8_t> b) {
  for (std::size_t at = kPartitionTableOffset;
       at < kPartitionTableOffset + kPartitionTableSize && partition_entry_at(b, at);
       at += kPartitionEntrySize) {
    const std::uint8_t subtype = b[at + 3];
    if (b[at + 2] == kAppPartitionType && (subtype == kFactorySubtype || subtype == kOta0Subtype)) {
      return read_u32(b, at + 4);
    }
  }
  return std::nullopt;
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
        } else {
          return fmt::format(
              "this complete flash image has its bootloader at 0x1000, but an {} starts the one "
              "at 0x0",
              e.chip);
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
          return fmt::format(
              "That firmware is built for an {} board, but your controller is an {}.",
              display_chip_name(e.image_chip), display_chip_name(e.expected_chip));
        } else {
          return fmt::format(
              "That complete flash image is laid out for an ESP32, so an {} board could not start "
              "from it. Choose the complete image built for your controller.",
              display_chip_name(e.chip));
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
  if (app_image.size() < kDescriptorMinimum) return {};
  if (read_u32(app_image, kDescriptorMagicOffset) != kDescriptorMagic) return {};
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

  // Where the bootloader's header and the application lie: an application image is all
  // application; a complete image starts with the bootloader at 0x0 (the chips after the ESP32-S2,
  // recognised by their partition table) or at 0x1000 behind 0xFF fill (the ESP32 layout).
  bool complete = false;
  std::size_t header = 0;
  std::size_t application = 0;
  if (bytes[0] == kImageMagic) {
    const std::uint16_t id = read_u16(bytes, kChipIdOffset);
    if (bootloader_offset(id) == 0 && partition_entry_at(bytes, kPartitionTableOffset)) {
      complete = true;
      application = first_application_partition(bytes).value_or(kApplicationOffset);
    }
    if (size > (complete ? kMaxCompleteImageSize : kMaxApplicationImageSize)) {
      return std::unexpected(image_error::TooLarge{size});
    }
  } else {
    bool blank_start = true;
    for (std::size_t i = 0; i < 16; ++i) blank_start = blank_start && bytes[i] == 0xFF;
    if (!blank_start || size <= kEsp32BootloaderOffset ||
        bytes[kEsp32BootloaderOffset] != kImageMagic) {
      return std::unexpected(image_error::NotEsp32{bytes[0]});
    }
    if (size > kMaxCompleteImageSize) return std::unexpected(image_error::TooLarge{size});
    complete = true;
    header = kEsp32BootloaderOffset;
    application = kApplicationOffset;
  }
  if (size < header + kHeaderNeeded) return std::unexpected(image_error::TooSmall{size});

  const std::uint16_t chip_id = read_u16(bytes, header + kChipIdOffset);
  const std::string_view chip = chip_name(chip_id);
  // A blank expected chip names no chip, so there is nothing to check against.
  const bool checked = expected_chip && !normalized_chip_name(*expected_chip).empty() && chip != "unknown";
  if (checked && !same_chip(chip, *expected_chip)) {
    return std::unexpected(image_error::WrongChip{std::string(chip), std::string(*expected_chip)});
  }
  if (complete && bootloader_offset(chip_id).value_or(header) != header) {
    return std::unexpected(image_error::WrongLayout{std::string(chip)});
  }

  AppDescriptor descriptor;
  if (size > application) descriptor = app_descriptor(bytes.subspan(application));

  return ImageInfo{
      .chip = std::string(chip),
      .sha256 = sha256_hex(bytes),
      .version = std::move(descriptor.version),
      .project = std::move(descriptor.project),
      .size = size,
      .chip_id = chip_id,
      .complete = complete,
  };
}

}  // namespace bv::firmware
