#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bv/support/ascii.hpp"
#include "bv/support/utf8.hpp"

namespace bv::support {
namespace {

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Utf8, LossyTextReplacesEachMaximalInvalidSequenceOnce) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"plain", "plain"},
      {"L\xC3\xBC" "fter", "L\xC3\xBC" "fter"},
      {"\xF0\x9F\x8C\xAC", "\xF0\x9F\x8C\xAC"},          // U+1F32C, four bytes
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},                // a byte that never starts a character
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},          // overlong: two invalid bytes
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},              // truncated: one replacement
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"end\xE2\x82", "end\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(bytes_of(c.input)), c.expected) << c.input;
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.input;
  }
}

TEST(Utf8, DecodesCodePointsAndEncodesThemBack) {
  const std::string text = "A\xC3\xA9\xE3\x80\x80\xF0\x9F\x8C\xAC";
  const std::vector<char32_t> expected{U'A', 0xE9, 0x3000, 0x1F32C};
  EXPECT_EQ(decode_utf8_lossy(bytes_of(text)), expected);
  std::string back;
  for (char32_t c : expected) append_utf8(back, c);
  EXPECT_EQ(back, text);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_white_space("  1.2.3\t\n"), "1.2.3");
  EXPECT_EQ(trim_unicode_white_space("\xC2\xA0" "1.2.3" "\xE3\x80\x80"), "1.2.3");  // U+00A0, U+3000
  EXPECT_EQ(trim_unicode_white_space("1 2"), "1 2");
  EXPECT_EQ(trim_unicode_white_space(" \xE2\x80\x83 "), "");  // U+2003 only
  EXPECT_EQ(trim_unicode_white_space(" \xFF "), "\xFF");      // invalid bytes are kept
}

TEST(Ascii, CaseHelpersLeaveOtherBytesAlone) {
  EXPECT_EQ(ascii_lower("F2A8-ABCdef\xC3\x84"), "f2a8-abcdef\xC3\x84");
  EXPECT_EQ(ascii_upper("aa:bb:0c"), "AA:BB:0C");
  EXPECT_TRUE(ascii_iequals("Hello", "hELLO"));
  EXPECT_FALSE(ascii_iequals("Hello", "Hell"));
  EXPECT_FALSE(ascii_iequals("\xC3\xA4", "\xC3\x84"));
}

}  // namespace
}  // namespace bv::support
