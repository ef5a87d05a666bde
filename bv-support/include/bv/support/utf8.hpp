#pragma once
// UTF-8 decoding and encoding. Invalid input is replaced the way WHATWG and Unicode recommend:
// each maximal invalid subsequence becomes one U+FFFD.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bv::support {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

struct Utf8Step {
  char32_t code_point;  // U+FFFD when not valid
  std::size_t length;   // bytes consumed, at least 1
  bool valid;
};

// Decodes the character starting at `pos` (< bytes.size()): no overlong forms, no surrogates,
// nothing above U+10FFFF.
Utf8Step decode_utf8(std::span<const std::uint8_t> bytes, std::size_t pos);
Utf8Step decode_utf8(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::span<const std::uint8_t> bytes);
std::vector<char32_t> decode_utf8_lossy(std::span<const std::uint8_t> bytes);

void append_utf8(std::string& out, char32_t code_point);

// Unicode White_Space (tab to carriage return, space, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t code_point);

// `text` without Unicode white space at either end (invalid UTF-8 is kept as it is).
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace bv::support
