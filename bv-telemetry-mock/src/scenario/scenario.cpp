/*
 * Turns a scenario and a time into channel values. RunningScenario measures the milliseconds since
 * its start, wraps or ends the play, and hands the offset to Scenario::sample_at, which finds the
 * two keyframes around it and blends them. sample may move the start that progress measures from,
 * so it needs exclusive access when the object is shared.
 */
#include "bv/telemetry/mock/scenario.hpp"

#include <algorithm>
#include <chrono>

namespace bv::telemetry::mock {
namespace {

SimulatorInputs inputs_of(const Keyframe& k) {
  SimulatorInputs v;
  v.speedKmh = k.speedKmh;
  v.rpm = k.rpm;
  v.throttle = k.throttle;
  v.brake = k.brake;
  v.steering = k.steering;
  v.latG = k.latG;
  v.longG = k.longG;
  v.gear = k.gear;
  v.drsActive = k.drsActive;
  v.session = core::SessionState::race;
  v.location = core::CarLocation::track;
  return v;
}

float lerp(float a, float b, float f) { return a + (b - a) * f; }

}  // namespace

std::uint32_t Scenario::duration_ms() const { return keyframes.empty() ? 0 : keyframes.back().atMs; }

std::optional<SimulatorInputs> Scenario::sample_at(std::uint32_t t) const {
  if (keyframes.empty()) return std::nullopt;
  if (t >= keyframes.back().atMs) return inputs_of(keyframes.back());
  // The first keyframe after t; with equal atMs this skips past all of them, so the later wins.
  auto next = std::upper_bound(keyframes.begin(), keyframes.end(), t,
                               [](std::uint32_t time, const Keyframe& k) { return time < k.atMs; });
  if (next == keyframes.begin()) return inputs_of(keyframes.front());
  const Keyframe& a = *(next - 1);
  const Keyframe& b = *next;
  // On ascending keyframes a.atMs <= t < b.atMs holds here, so span is above 0. With keyframes at
  // 500 and 2000, t = 1000 gives f = 500 / 1500, one third.
  const std::uint32_t span = b.atMs - a.atMs;
  float f = span == 0 ? 0.0F : static_cast<float>(t - a.atMs) / static_cast<float>(span);
  f = std::min(f, 1.0F);

  // Gear and DRS are not blended; they keep a's values until t reaches b.
  SimulatorInputs v = inputs_of(a);
  v.speedKmh = lerp(a.speedKmh, b.speedKmh, f);
  v.rpm = lerp(a.rpm, b.rpm, f);
  v.throttle = lerp(a.throttle, b.throttle, f);
  v.brake = lerp(a.brake, b.brake, f);
  v.steering = lerp(a.steering, b.steering, f);
  v.latG = lerp(a.latG, b.latG, f);
  v.longG = lerp(a.longG, b.longG, f);
  return v;
}

std::uint64_t whole_ms_between(core::MonoTime since, core::MonoTime now) {
  // Without this, a negative count cast to unsigned would become a huge elapsed time.
  if (now <= since) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - since).count());
}

std::optional<SimulatorInputs> RunningScenario::sample(core::MonoTime now) {
  const std::uint32_t duration = scenario_.duration_ms();
  if (duration == 0) return std::nullopt;
  std::uint64_t elapsed = whole_ms_between(started_at_, now);
  // At exactly the duration the last keyframe still plays. A 6000 ms loop sampled at 13000 ms
  // continues at 1000, with the start moved to 1000 ms before now.
  if (elapsed > duration) {
    if (!scenario_.loops) return std::nullopt;
    elapsed %= duration;
    started_at_ = now - std::chrono::milliseconds(elapsed);
  }
  return scenario_.sample_at(static_cast<std::uint32_t>(elapsed));
}

float RunningScenario::progress(core::MonoTime now) const {
  // Without keyframes the duration is 0, so the floor of 1 ms is the divisor.
  const std::uint32_t duration = std::max<std::uint32_t>(scenario_.duration_ms(), 1);
  const float p = static_cast<float>(whole_ms_between(started_at_, now)) / static_cast<float>(duration);
  return std::min(p, 1.0F);
}

}  // namespace bv::telemetry::mock
