#pragma once
// Inspection of an ESP32 firmware image held in memory: is it one, which kind (application image
// or complete flash image), which chip it is built for, what version and project it carries, and
// its SHA-256. Pure computation; callers read the file first.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace bv::firmware {

inline constexpr std::uint8_t kImageMagic = 0xE9;
inline constexpr std::size_t kMaxApplicationImageSize = 1'835'008;  // 0x1C0000
inline constexpr std::size_t kMaxCompleteImageSize = 4'194'304;     // 0x400000
// Where the ESP32 and ESP32-S2 look for the second-stage bootloader in flash; the later chips
// start theirs at 0x0.
inline constexpr std::size_t kEsp32BootloaderOffset = 0x1000;
// Where the partition table lies in flash.
inline constexpr std::size_t kPartitionTableOffset = 0x8000;
// Where the application lies in a complete flash image whose partition table names none, and
// where an application image is written.
inline constexpr std::size_t kApplicationOffset = 0x20000;

struct ImageInfo {
  std::string chip;    // a name from the chip table, or "unknown"
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::optional<std::string> version;
  std::optional<std::string> project;
  std::size_t size = 0;
  std::uint16_t chip_id = 0;
  bool complete = false;
  // The flash address the file's first byte is written at: 0x20000 for an application image; for
  // a complete image where it starts, 0x0, or 0x1000 for one merged from the ESP32's bootloader.
  std::uint32_t flash_offset = 0;

  // "Complete flash image" or "Application only".
  std::string_view kind_label() const;

  bool operator==(const ImageInfo&) const = default;
};

namespace image_error {
struct Empty {
  bool operator==(const Empty&) const = default;
};
struct TooSmall {
  std::size_t size;
  bool operator==(const TooSmall&) const = default;
};
struct TooLarge {
  std::size_t size;
  bool operator==(const TooLarge&) const = default;
};
struct NotEsp32 {
  std::uint8_t first_byte;
  bool operator==(const NotEsp32&) const = default;
};
struct WrongChip {
  // The image's chip name, or "chip id {}" for an id the chip table does not name.
  std::string image_chip;
  std::string expected_chip;
  bool operator==(const WrongChip&) const = default;
};
// A complete flash image in the ESP32 layout (bootloader at 0x1000) for a chip that starts its
// bootloader at 0x0: that chip could not start from it.
struct WrongLayout {
  std::string chip;
  bool operator==(const WrongLayout&) const = default;
};
// A second-stage bootloader (it runs from internal RAM alone and carries no application
// descriptor): the controller's bootloader, picked instead of its firmware.
struct BootloaderImage {
  std::string chip;
  bool operator==(const BootloaderImage&) const = default;
};
// A file that begins with a second-stage bootloader but holds more than fill after it and no
// partition table where one could lie: not a complete flash image, and no application either.
struct BeginsWithBootloader {
  std::string chip;
  bool operator==(const BeginsWithBootloader&) const = default;
};
// A file laid out from flash address 0x0 whose image at 0x1000, where the ESP32 and ESP32-S2
// start their bootloader, is none (an application merged there, or anything else): written, it
// would leave the board without a bootloader.
struct NoBootloader {
  bool operator==(const NoBootloader&) const = default;
};
}  // namespace image_error

// Why an image was refused.
struct ImageError : std::variant<image_error::Empty, image_error::TooSmall, image_error::TooLarge,
                                 image_error::NotEsp32, image_error::WrongChip,
                                 image_error::WrongLayout, image_error::BootloaderImage,
                                 image_error::BeginsWithBootloader, image_error::NoBootloader> {
  using variant::variant;

  // The technical text, kept as detail.
  std::string text() const;
  // The sentence shown to the user.
  std::string user_message() const;
};

// The chip name for an image header's chip id ("esp32", "esp32s3", ..., "unknown").
std::string_view chip_name(std::uint16_t chip_id);
// Where that chip's ROM looks for the second-stage bootloader in flash; nothing for a chip id
// outside the table.
std::optional<std::size_t> bootloader_offset(std::uint16_t chip_id);

// Checks the image; with an expected chip, an image for another chip is refused. The expected
// chip may be written any way `same_chip` accepts ("ESP32-S3" for "esp32s3"); a blank one names no
// chip. Where it names a chip of the table, only that chip's id passes; otherwise an image for
// another chip of the table is refused and one whose chip id the table does not name passes.
//
// The kinds, from the image that lies where the chip's ROM looks for the second-stage
// bootloader: at the file's start when it starts 0xE9 (flash address 0x0, or 0x1000 on the
// ESP32 and ESP32-S2), or at 0x1000 behind 16 bytes of 0xFF (a file laid out from 0x0 for the
// ESP32 and ESP32-S2). When that image runs from internal RAM alone (a second-stage
// bootloader), the file is a complete image if a well-formed partition table lies on a 0x1000
// boundary (in flash addresses) after it, up to 0x10000; the bootloader (refused) if nothing but
// 0xFF or 0x00 fill follows; and refused as no complete image otherwise. Anything else at 0x1000
// is refused; at the file's start, an image with the application descriptor, or for a chip id
// outside the table, is an application image, and any other is a complete image when a table
// lies at 0x8000 and an application image without a version otherwise.
std::expected<ImageInfo, ImageError> inspect(std::span<const std::uint8_t> bytes,
                                             std::optional<std::string_view> expected_chip);

struct AppDescriptor {
  std::optional<std::string> version;
  std::optional<std::string> project;
  bool operator==(const AppDescriptor&) const = default;
};

// Version and project of an application image's descriptor; both absent when the image is
// shorter than 128 bytes or carries no descriptor.
AppDescriptor app_descriptor(std::span<const std::uint8_t> app_image);

// The text of one 32-byte descriptor field, or nothing when it is blank or holds control
// characters.
std::optional<std::string> fixed_str(std::span<const std::uint8_t, 32> field);

std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace bv::firmware
