#pragma once
// Why a USB flash failed.

#include <optional>
#include <string>
#include <variant>

#include "bv/firmware/image.hpp"
#include "bv/firmware/rom_client.hpp"

namespace bv::firmware {

namespace flash_error {
// The board did not answer in its ROM bootloader.
struct Bootloader {
  bool operator==(const Bootloader&) const = default;
};
// The port is a Bluetooth port or could not be opened; the name as requested.
struct Port {
  std::string name;
  bool operator==(const Port&) const = default;
};
struct Image {
  ImageError error;
  bool operator==(const Image&) const = default;
};
// Erase, write or verification failed: the flashing library's text and, when the bootloader
// conversation failed, its typed error (none when the flashing worker itself ended abnormally).
struct Flash {
  explicit Flash(std::string t, std::optional<LoaderError> c = std::nullopt)
      : text(std::move(t)), cause(std::move(c)) {}
  std::string text;
  std::optional<LoaderError> cause;
  bool operator==(const Flash&) const = default;
};
}  // namespace flash_error

struct FlashError : std::variant<flash_error::Bootloader, flash_error::Port, flash_error::Image,
                                 flash_error::Flash> {
  using variant::variant;

  std::string text() const;
  std::string user_message() const;
  // Whether the interface should offer the manual recovery steps.
  bool recovery() const;
};

}  // namespace bv::firmware
