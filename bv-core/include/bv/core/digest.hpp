#pragma once
// SHA-256 and MD5 digests through OpenSSL's EVP interface.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace bv::core {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Md5Digest = std::array<std::uint8_t, 16>;

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Md5Digest md5(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal digits, two per byte.
std::string lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace bv::core
