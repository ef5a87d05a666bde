#pragma once
// ASCII-only case helpers: protocol names, hex digits and identifiers are compared without
// regard to case, never through the locale.

#include <string>
#include <string_view>

namespace bv::support {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// True when both texts are equal ignoring ASCII case.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace bv::support
