#include "bv/firmware/chip_name.hpp"

#include "bv/support/ascii.hpp"

namespace bv::firmware {

std::string normalized_chip_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    if (c != '-' && c != '_') out += support::ascii_lower(c);
  }
  return out;
}

bool same_chip(std::string_view a, std::string_view b) {
  return normalized_chip_name(a) == normalized_chip_name(b);
}

std::string display_chip_name(std::string_view name) {
  constexpr std::string_view kFamily = "esp32";
  const std::string normalized = normalized_chip_name(name);
  if (!normalized.starts_with(kFamily)) return std::string(name);
  const std::string_view variant = std::string_view(normalized).substr(kFamily.size());
  if (variant.empty()) return "ESP32";
  // A variant is one letter and its number ("s3", "c6").
  const bool letter_then_digits = variant.front() >= 'a' && variant.front() <= 'z' && variant.size() > 1 &&
                                  variant.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
  if (!letter_then_digits) return std::string(name);
  return "ESP32-" + support::ascii_upper(variant);
}

}  // namespace bv::firmware
