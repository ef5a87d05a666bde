// Feeds arbitrary bytes to the wind settings and fan layout readers. Whatever reads must write
// back to text that reads as the same record, and the wind model must turn it into finite outputs
// within range for any speed, command and time step.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "bv/core/fans.hpp"
#include "bv/core/fans_json.hpp"
#include "bv/core/settings.hpp"
#include "bv/core/settings_json.hpp"
#include "bv/json/tree.hpp"
#include "bv/wind/effects.hpp"
#include "bv/wind/map.hpp"
#include "bv/wind/smoothing.hpp"

namespace {

// Aborting makes the fuzzer record the input as a crash; unlike assert, it also works in builds
// with NDEBUG.
void require(bool ok) {
  if (!ok) std::abort();
}

// NaN fails both comparisons, so it counts as out of range.
bool in_percent(float v) { return v >= 0.0F && v <= 100.0F; }

void exercise(const bv::core::WindSettings& s) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float speeds[] = {0.0F, 5.0F, 47.9F, 120.0F, 333.0F, -1.0F, kInf, std::nanf("")};
  // Shared by all the speeds, so each evaluation starts from what the one before left behind.
  bv::wind::StepMemory memory;
  for (float speed : speeds) {
    const float base = bv::wind::evaluate(s.speedMap, memory, speed);
    require(!std::isnan(base));
  }
  const bv::core::SmoothingConfig in_force = bv::wind::effective(s.smoothing);
  // Applying effective() twice must change nothing. The second half lets through a config that is
  // unequal to itself, as one with a NaN member would be.
  require(bv::wind::effective(in_force) == in_force || in_force != in_force);
  bv::wind::Smoother smoother;
  bv::wind::EffectEngine effects;
  bv::core::TelemetryFrame frame;
  for (int tick = 0; tick < 64; ++tick) {
    const float dt = tick % 9 == 0 ? 0.0F : 0.01F;
    // Ticks 6 and 7 feed infinity and NaN, and tick 8 goes back to 0, so the smoother must stay in
    // range during and after them.
    require(in_percent(smoother.step(in_force, speeds[tick % 8], dt)));
    frame.longG = static_cast<float>(tick % 11 - 5) * 0.4F;
    // Runs from -1 to 6, changing every 7 ticks, and falls back to -1 at tick 56.
    frame.gear = static_cast<std::int8_t>(tick / 7 % 8 - 1);
    frame.drsActive = tick % 20 < 10;
    const auto c = effects.step(frame, s.effects, dt);
    require(std::isfinite(c.acceleration) && std::isfinite(c.braking) && std::isfinite(c.gearShift) &&
            std::isfinite(c.drs));
  }
  const auto limits = s.limits.resolved();
  require(in_percent(limits.leftMin) && limits.leftMin <= limits.leftMax && in_percent(limits.leftMax));
  require(in_percent(limits.rightMin) && limits.rightMin <= limits.rightMax && in_percent(limits.rightMax));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto settings = bv::json::from_text<bv::core::WindSettings>(text)) {
    // A failed second read compares unequal to the record, so it aborts too.
    require(bv::json::from_text<bv::core::WindSettings>(bv::json::to_compact(*settings)) == *settings);
    require(bv::json::from_tree<bv::core::WindSettings>(bv::json::to_tree(*settings)) == *settings);
    exercise(*settings);
  }
  // The same bytes are tried as both records; text that does not read is simply passed over.
  if (auto layout = bv::json::from_text<bv::core::FanLayout>(text)) {
    require(bv::json::from_text<bv::core::FanLayout>(bv::json::to_pretty(*layout)) == *layout);
    const bv::core::FanLayout n = bv::core::FanLayout::normalised(*layout);
    require(!n.channels.empty() && n.channels.size() <= 6);
    // Normalising a normalised layout must leave it unchanged.
    require(bv::core::FanLayout::normalised(n) == n);
    for (const auto& c : n.channels) {
      require(std::isfinite(c.angleDeg) && c.angleDeg >= -180.0F && c.angleDeg <= 180.0F);
      require(in_percent(c.gain));
    }
  }
  return 0;
}
