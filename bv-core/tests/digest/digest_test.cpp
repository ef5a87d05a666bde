/*
 * Compares digests, as lower-case hex, with published test values.
 */
#include "bv/core/digest.hpp"

#include <string_view>

#include <gtest/gtest.h>

namespace {

// Views the characters as bytes without copying, so the text must outlive the span; the literals
// used here do.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(Digest, KnownVectors) {
  EXPECT_EQ(bv::core::lower_hex(bv::core::sha256(bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(bv::core::lower_hex(bv::core::md5(bytes("abc"))), "900150983cd24fb0d6963f7d28e17f72");
  // Empty input is valid and has a digest of its own.
  EXPECT_EQ(bv::core::lower_hex(bv::core::sha256({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
