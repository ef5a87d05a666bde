#pragma once
// Firmware images written to files for the firmware command tests, and their digests.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bv/core/digest.hpp"
#include "bv/testkit/firmware_images.hpp"

namespace bv::app::commands::testing {

using testkit::application_image;
using testkit::complete_image;

inline std::filesystem::path write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

inline std::string sha256_of(const std::vector<std::uint8_t>& bytes) { return core::lower_hex(core::sha256(bytes)); }

}  // namespace bv::app::commands::testing
