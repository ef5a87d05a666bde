/*
 * Builds the default fan layout and brings any given layout into range. `FanLayout::normalised`
 * works on its own copy, settles the channel count first and then cleans each channel that is left
 * with the helpers above it. Nothing is rejected: out-of-range input is clamped, replaced or cut
 * off.
 */
#include "bv/core/fans.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "bv/support/utf8.hpp"

namespace bv::core {

namespace {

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
    const support::Utf8Step step = support::decode_utf8(name, pos);
    if (!step.valid) {
      support::append_utf8(out, support::kReplacementCharacter);
      ++kept;
      // Advances a single byte so that decoding can resume at the next well-formed sequence.
      ++pos;
      continue;
    }
    if (!is_control(step.code_point)) {
      out.append(name.substr(pos, step.length));
      ++kept;
    }
    pos += step.length;
  }
  return out;
}

float clean_percent(float value) {
  // NaN compares false with both bounds, so clamping alone would let it through; infinities do
  // clamp, to 0 or 100.
  if (std::isnan(value)) return 0.0F;
  return std::clamp(value, 0.0F, 100.0F);
}

float clean_angle(float value) {
  // Unlike a percentage, an infinite angle becomes 0 and not the nearest bound.
  if (!std::isfinite(value)) return 0.0F;
  return std::clamp(value, -180.0F, 180.0F);
}

}  // namespace

std::string default_fan_name(std::size_t number) { return "Fan " + std::to_string(number); }

// Names count from 1, so index 0 gives "Fan 1" at -90 degrees; an index past the table gets angle
// 0.
FanChannel default_fan_channel(std::size_t index) {
  constexpr std::array<float, kMaxFanChannels> kAngles{-90.0F, 90.0F, -135.0F, 135.0F, 0.0F, 180.0F};
  const float angle = index < kAngles.size() ? kAngles[index] : 0.0F;
  return FanChannel{default_fan_name(index + 1), true, angle, 100.0F, std::nullopt};
}

FanLayout FanLayout::defaults() { return FanLayout{{default_fan_channel(0), default_fan_channel(1)}}; }

FanLayout FanLayout::normalised(FanLayout layout) {
  if (layout.channels.size() > kMaxFanChannels) layout.channels.resize(kMaxFanChannels);
  if (layout.channels.empty()) {
    // A sole channel gets angle 0, not the -90 that `default_fan_channel(0)` gives the first of a
    // pair.
    layout.channels.push_back(FanChannel{default_fan_name(1), true, 0.0F, 100.0F, std::nullopt});
  }
  for (FanChannel& channel : layout.channels) {
    channel.name = clean_name(channel.name);
    channel.angleDeg = clean_angle(channel.angleDeg);
    channel.gain = clean_percent(channel.gain);
    if (channel.limits) {
      const float a = clean_percent(channel.limits->minOutput);
      const float b = clean_percent(channel.limits->maxOutput);
      // Reversed limits are swapped, not refused: 80 and 20 become 20 and 80.
      channel.limits = ChannelLimits{std::min(a, b), std::max(a, b)};
    }
  }
  return layout;
}

}  // namespace bv::core
