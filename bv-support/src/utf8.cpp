/*
 * Decodes UTF-8 one step at a time and builds validation, replacement and trimming on that step.
 * The scanning loops advance by the step's length, which is at least 1 even for invalid input, so
 * they always reach the end. Bad forms are caught by byte ranges while decoding, not by checking
 * the finished code point.
 */
#include "bv/support/utf8.hpp"

namespace bv::support {

Utf8Step decode_utf8(std::span<const std::uint8_t> bytes, std::size_t pos) {
  const std::uint8_t lead = bytes[pos];
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;  // continuation bytes after the lead
  char32_t cp = 0;
  std::uint8_t lo = 0x80;  // allowed range of the first continuation byte
  std::uint8_t hi = 0xBF;
  // C0 and C1 are left out because they could only spell values below 0x80 in two bytes; 80 to BF
  // are continuation bytes and cannot lead.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    cp = lead & 0x1FU;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    cp = lead & 0x0FU;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    cp = lead & 0x07U;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kReplacementCharacter, 1, false};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    const std::size_t at = pos + k;
    // Only the first continuation byte has a narrowed range. For E2 82 41 the fault shows at k =
    // 2, so E2 82 becomes one replacement and 41 is decoded next as a character of its own.
    const std::uint8_t min = k == 1 ? lo : std::uint8_t{0x80};
    const std::uint8_t max = k == 1 ? hi : std::uint8_t{0xBF};
    if (at >= bytes.size() || bytes[at] < min || bytes[at] > max) {
      // The lead and the valid continuation bytes before the fault form one invalid sequence.
      return {kReplacementCharacter, k, false};
    }
    // Each byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (bytes[at] & 0x3FU);
  }
  return {cp, need + 1, true};
}

Utf8Step decode_utf8(std::string_view text, std::size_t pos) {
  return decode_utf8(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), pos);
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Only a starting size: a single invalid byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8(bytes, pos);
    if (step.valid) {
      out.append(reinterpret_cast<const char*>(bytes.data() + pos), step.length);
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    pos += step.length;
  }
  return out;
}

std::vector<char32_t> decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::vector<char32_t> out;
  // Enough for any input, as each code point uses up at least one byte.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8(bytes, pos);
    out.push_back(step.code_point);
    pos += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC: the top four bits, then two groups of six.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Step step = decode_utf8(text, begin);
    if (!step.valid || !is_unicode_white_space(step.code_point)) break;
    begin += step.length;
  }
  // The end is found by scanning forward, since characters can only be decoded from their lead
  // byte. For "a b  " it moves to 1 and then 3, and the trailing spaces leave it there. Text that
  // is all white space has begin at its size, so the result is empty.
  std::size_t end = begin;  // just after the last character that is not white space
  for (std::size_t pos = begin; pos < text.size();) {
    const Utf8Step step = decode_utf8(text, pos);
    pos += step.length;
    // An invalid sequence counts as content here, so it stops the trimming.
    if (!step.valid || !is_unicode_white_space(step.code_point)) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace bv::support
