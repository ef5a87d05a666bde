#include "bv/core/fans.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace bv::core {

namespace {

// Decodes one UTF-8 character at `pos`; returns its length, or 0 for a byte that does not start
// a well-formed character (overlong forms, surrogates and values above U+10FFFF included).
std::size_t utf8_length(std::string_view s, std::size_t pos, std::uint32_t& code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  std::uint32_t cp = 0;
  std::uint32_t least = 0;
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1FU;
    least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0FU;
    least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07U;
    least = 0x10000;
  } else {
    return 0;
  }
  if (pos + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(pos + i);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3FU);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  code_point = cp;
  return length;
}

bool is_control(std::uint32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// Control characters removed, the first 40 characters kept. A byte that is not well-formed
// UTF-8 (possible only for a name set in code) counts as one character and becomes U+FFFD, so
// the result is always valid UTF-8.
std::string clean_name(std::string_view name) {
  std::string out;
  out.reserve(std::min(name.size(), kMaxFanNameChars * 4));
  std::size_t kept = 0;
  std::size_t pos = 0;
  while (pos < name.size() && kept < kMaxFanNameChars) {
    std::uint32_t cp = 0;
    const std::size_t length = utf8_length(name, pos, cp);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      ++kept;
      ++pos;
      continue;
    }
    if (!is_control(cp)) {
      out.append(name.substr(pos, length));
      ++kept;
    }
    pos += length;
  }
  return out;
}

float clean_percent(float value) {
  if (std::isnan(value)) return 0.0F;
  return std::clamp(value, 0.0F, 100.0F);
}

float clean_angle(float value) {
  if (!std::isfinite(value)) return 0.0F;
  return std::clamp(value, -180.0F, 180.0F);
}

}  // namespace

std::string default_fan_name(std::size_t number) { return "Fan " + std::to_string(number); }

FanLayout FanLayout::defaults() {
  return FanLayout{{
      FanChannel{default_fan_name(1), true, -90.0F, 100.0F, std::nullopt},
      FanChannel{default_fan_name(2), true, 90.0F, 100.0F, std::nullopt},
  }};
}

FanLayout FanLayout::normalised(FanLayout layout) {
  if (layout.channels.size() > kMaxFanChannels) layout.channels.resize(kMaxFanChannels);
  if (layout.channels.empty()) {
    layout.channels.push_back(FanChannel{default_fan_name(1), true, 0.0F, 100.0F, std::nullopt});
  }
  for (FanChannel& channel : layout.channels) {
    channel.name = clean_name(channel.name);
    channel.angleDeg = clean_angle(channel.angleDeg);
    channel.gain = clean_percent(channel.gain);
    if (channel.limits) {
      const float a = clean_percent(channel.limits->minOutput);
      const float b = clean_percent(channel.limits->maxOutput);
      channel.limits = ChannelLimits{std::min(a, b), std::max(a, b)};
    }
  }
  return layout;
}

}  // namespace bv::core
