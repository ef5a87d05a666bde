#pragma once
// Why a USB flash failed.

#include <string>
#include <variant>

#include "bv/firmware/image.hpp"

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
// Erase, write or verification failed; the flashing library's text.
struct Flash {
  std::string text;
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
