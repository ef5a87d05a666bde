#include "payload_text.hpp"

namespace bv::protocol::detail {

namespace {

bool is_continuation(std::uint8_t b) { return b >= 0x80 && b <= 0xBF; }

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string_view cut_to_cap(std::string_view text, std::size_t cap) {
  if (text.size() <= cap) return text;
  std::size_t end = cap;
  // Back off to the start of the character the cap falls into; a first character that already
  // crosses the cap leaves nothing.
  while (end > 0 && is_continuation(static_cast<std::uint8_t>(text[end]))) --end;
  return text.substr(0, end);
}

std::string lossy_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    std::size_t need = 0;  // continuation bytes after the lead
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      out.append(kReplacement);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool valid = true;
    for (std::size_t k = 0; k < need; ++k, ++j) {
      const std::uint8_t min = k == 0 ? lo : std::uint8_t{0x80};
      const std::uint8_t max = k == 0 ? hi : std::uint8_t{0xBF};
      if (j >= n || bytes[j] < min || bytes[j] > max) {
        valid = false;
        break;
      }
    }
    if (valid) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), j - i);
    } else {
      // The lead and the continuation bytes that fitted form one maximal invalid subpart.
      out.append(kReplacement);
    }
    i = j;
  }
  return out;
}

}  // namespace bv::protocol::detail
