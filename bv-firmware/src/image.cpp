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

std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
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
        } else {
          return fmt::format("this image is built for {}, but your controller is an {}",
                             e.image_chip, e.expected_chip);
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
        } else {
          return fmt::format(
              "That firmware is built for an {} board, but your controller is an {}.",
              display_chip_name(e.image_chip), display_chip_name(e.expected_chip));
        }
      },
      static_cast<const variant&>(*this));
}

std::string_view chip_name(std::uint16_t chip_id) {
  switch (chip_id) {
    case 0:
      return "esp32";
    case 2:
      return "esp32s2";
    case 5:
      return "esp32c3";
    case 9:
      return "esp32s3";
    case 12:
      return "esp32c2";
    case 13:
      return "esp32c6";
    case 16:
      return "esp32h2";
    default:
      return "unknown";
  }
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

  bool complete = false;
  std::size_t header = 0;
  if (bytes[0] == kImageMagic) {
    if (size > kMaxApplicationImageSize) return std::unexpected(image_error::TooLarge{size});
  } else {
    bool blank_start = true;
    for (std::size_t i = 0; i < 16; ++i) blank_start = blank_start && bytes[i] == 0xFF;
    if (!blank_start || size <= kBootloaderOffset || bytes[kBootloaderOffset] != kImageMagic) {
      return std::unexpected(image_error::NotEsp32{bytes[0]});
    }
    if (size > kMaxCompleteImageSize) return std::unexpected(image_error::TooLarge{size});
    complete = true;
    header = kBootloaderOffset;
  }
  if (size < header + kHeaderNeeded) return std::unexpected(image_error::TooSmall{size});

  const std::uint16_t chip_id = read_u16(bytes, header + kChipIdOffset);
  const std::string_view chip = chip_name(chip_id);
  // A blank expected chip names no chip, so there is nothing to check against.
  const bool checked = expected_chip && !normalized_chip_name(*expected_chip).empty() && chip != "unknown";
  if (checked && !same_chip(chip, *expected_chip)) {
    return std::unexpected(image_error::WrongChip{std::string(chip), std::string(*expected_chip)});
  }

  AppDescriptor descriptor;
  if (!complete) {
    descriptor = app_descriptor(bytes);
  } else if (size >= kApplicationOffset) {
    descriptor = app_descriptor(bytes.subspan(kApplicationOffset));
  }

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
