#include "payload_text.hpp"

namespace bv::protocol::detail {

namespace {

bool is_continuation(std::uint8_t b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

std::string_view cut_to_cap(std::string_view text, std::size_t cap) {
  if (text.size() <= cap) return text;
  std::size_t end = cap;
  // Back off to the start of the character the cap falls into; a first character that already
  // crosses the cap leaves nothing.
  while (end > 0 && is_continuation(static_cast<std::uint8_t>(text[end]))) --end;
  return text.substr(0, end);
}

}  // namespace bv::protocol::detail
