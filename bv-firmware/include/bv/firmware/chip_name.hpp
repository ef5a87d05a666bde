#pragma once
// One chip is written several ways: Espressif's "ESP32-S3" (the ROM loader, the controller's
// handshake), the image header's "esp32s3", and whatever a release manifest uses. Every
// comparison of two chip names goes through `same_chip`.

#include <string>
#include <string_view>

namespace bv::firmware {

// The name in the image-inspection naming: ASCII letters in lower case, "-" and "_" left out
// ("ESP32-S3" -> "esp32s3").
std::string normalized_chip_name(std::string_view name);

// Whether both texts name the same chip: equal once normalised.
bool same_chip(std::string_view a, std::string_view b);

// The name a person reads, Espressif's own as `known_chips` writes it ("esp32s3" and "ESP32_S3"
// -> "ESP32-S3", "esp32" -> "ESP32"); a text that names no chip we know comes back as it is.
std::string display_chip_name(std::string_view name);

}  // namespace bv::firmware
