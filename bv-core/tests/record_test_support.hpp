#pragma once
// Helpers shared by the record tests: the special floats, and the error text of a read.

#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "bv/json/json.hpp"

namespace bv::core::test {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// An absent game, car or track id.
inline constexpr std::optional<std::string_view> none = std::nullopt;

// What reading `text` as a T reports, or "(read fine)".
template <class T>
std::string read_error(std::string_view text) {
  auto r = bv::json::from_text<T>(text);
  return r ? std::string("(read fine)") : r.error().text();
}

}  // namespace bv::core::test
