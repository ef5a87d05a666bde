#pragma once
// The two text forms of the payloads: a short text (length byte, then UTF-8) and a fixed text
// (16 bytes, zero-filled), and the lossy decoding of received bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bv/support/utf8.hpp"

namespace bv::protocol::detail {

// The longest prefix of `text` of at most `cap` bytes that does not end inside a character.
std::string_view cut_to_cap(std::string_view text, std::size_t cap);

// UTF-8 text of the bytes, each invalid sequence replaced by U+FFFD (one per maximal invalid
// subpart, as the Unicode standard recommends).
using support::lossy_utf8;

}  // namespace bv::protocol::detail
