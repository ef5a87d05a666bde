/*
 * Builds byte vectors from integers, text or other vectors, so that a test can spell out a payload
 * field by field.
 */
#pragma once
// Small helpers for writing byte vectors in tests.

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace bv::protocol::testing {

using Bytes = std::vector<std::uint8_t>;

// Takes ints so that expressions need no casts; only the low 8 bits of each are kept.
inline Bytes bytes(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

inline Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace bv::protocol::testing
