#pragma once
// Fresh profile ids: random (version 4) UUIDs from the operating system's random source, in their
// 36-character lower-case hyphenated form.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <system_error>

namespace bv::core {

// Fails only when the random source cannot be read.
std::expected<std::string, std::error_code> new_profile_id();

// The text form of 16 random bytes with the version (4) and variant (RFC 4122) bits set.
std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes);

}  // namespace bv::core
