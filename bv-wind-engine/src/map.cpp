#include "bv/wind/map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bv::wind {

namespace {

using core::CurvePoint;
using core::SpeedStep;

// Neighbouring curve speeds closer than this are one point (the first listed stays).
constexpr float kNearDuplicate = std::numeric_limits<float>::epsilon();

float& speed_of(CurvePoint& p) { return p.speedKmh; }
float& speed_of(SpeedStep& s) { return s.fromSpeedKmh; }
float speed_of(const CurvePoint& p) { return p.speedKmh; }
float speed_of(const SpeedStep& s) { return s.fromSpeedKmh; }

template <class Entry>
std::vector<Entry> prepare(std::span<const Entry> stored) {
  std::vector<Entry> out;
  out.reserve(stored.size());
  for (const Entry& entry : stored) {
    if (!std::isfinite(speed_of(entry)) || !std::isfinite(entry.output)) continue;
    Entry e = entry;
    speed_of(e) = std::max(speed_of(e), 0.0F);
    e.output = std::clamp(e.output, 0.0F, 100.0F);
    out.push_back(e);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Entry& a, const Entry& b) { return speed_of(a) < speed_of(b); });
  return out;
}

float clean_speed(float speed) { return std::isnan(speed) ? 0.0F : std::max(speed, 0.0F); }

float linear_rule(float max_speed, float s) {
  // A NaN maximum is not "0 or negative"; it falls through to a ratio that is not a number,
  // which must not leave the map as a result.
  if (max_speed <= 0.0F) return 100.0F;
  const float r = (s / max_speed) * 100.0F;
  if (std::isnan(r)) return 0.0F;
  return r > 100.0F ? 100.0F : r;
}

void drop_near_duplicates(std::vector<CurvePoint>& points) {
  if (points.size() < 2) return;
  std::size_t kept = 1;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (std::fabs(points[i].speedKmh - points[kept - 1].speedKmh) < kNearDuplicate) continue;
    points[kept++] = points[i];
  }
  points.resize(kept);
}

float monotone_cubic(const std::vector<CurvePoint>& p, std::size_t lo, std::size_t hi, float w,
                     float t) {
  const std::size_t n = p.size();
  std::vector<float> d(n - 1);
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const float width = p[k + 1].speedKmh - p[k].speedKmh;
    d[k] = width > 0.0F ? (p[k + 1].output - p[k].output) / width : 0.0F;
  }
  std::vector<float> m(n);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (std::size_t k = 1; k + 1 < n; ++k) {
    m[k] = d[k - 1] * d[k] > 0.0F ? (d[k - 1] + d[k]) * 0.5F : 0.0F;
  }
  for (std::size_t k = 0; k + 1 < n; ++k) {
    if (d[k] == 0.0F) {
      m[k] = 0.0F;
      m[k + 1] = 0.0F;
      continue;
    }
    const float a = m[k] / d[k];
    const float b = m[k + 1] / d[k];
    const float sum = a * a + b * b;
    if (sum > 9.0F) {
      const float tau = 3.0F / std::sqrt(sum);
      m[k] = d[k] * (a * tau);
      m[k + 1] = (b * tau) * d[k];
    }
  }
  const float t2 = t * t;
  const float t3 = t2 * t;
  const float h00 = 2.0F * t3 - 3.0F * t2 + 1.0F;
  const float h10 = t3 - 2.0F * t2 + t;
  const float h01 = 3.0F * t2 - 2.0F * t3;
  const float h11 = t3 - t2;
  const float result =
      h00 * p[lo].output + w * h10 * m[lo] + h01 * p[hi].output + w * h11 * m[hi];
  // Only absurd point lists (a slope ratio beyond the float range) reach a tangent that is not a
  // number; the straight line between the two points is then the sound answer.
  if (std::isnan(result)) return p[lo].output + t * (p[hi].output - p[lo].output);
  return std::clamp(result, 0.0F, 100.0F);
}

float curve_rule(const core::CurveMap& map, float s) {
  std::vector<CurvePoint> p = sanitised(map.points);
  drop_near_duplicates(p);
  const std::size_t n = p.size();
  if (n == 0) return 0.0F;
  if (n == 1) return p[0].output;
  if (s <= p[0].speedKmh) return p[0].output;
  if (s >= p[n - 1].speedKmh) return p[n - 1].output;
  const auto upper = std::upper_bound(p.begin(), p.end(), s, [](float speed, const CurvePoint& q) {
    return speed < q.speedKmh;
  });
  const auto hi = static_cast<std::size_t>(upper - p.begin());
  const std::size_t lo = hi - 1;
  const float w = p[hi].speedKmh - p[lo].speedKmh;
  const float t = (s - p[lo].speedKmh) / w;
  if (map.interpolation == core::CurveInterpolation::Linear) {
    return p[lo].output + t * (p[hi].output - p[lo].output);
  }
  return monotone_cubic(p, lo, hi, w, t);
}

}  // namespace

std::vector<CurvePoint> sanitised(std::span<const CurvePoint> points) { return prepare(points); }
std::vector<SpeedStep> sanitised(std::span<const SpeedStep> steps) { return prepare(steps); }

float step(std::span<const SpeedStep> stored, float hysteresis_kmh, StepMemory& memory,
           float speed_kmh) {
  const float s = clean_speed(speed_kmh);
  const float h = std::isnan(hysteresis_kmh) ? 0.0F : std::max(hysteresis_kmh, 0.0F);
  const std::vector<SpeedStep> steps = prepare(stored);
  const std::size_t n = steps.size();
  if (n == 0) {
    memory.reset();
    return 0.0F;
  }
  // The highest index whose start is <= s; of equal starts, the one listed last.
  const auto upper = std::upper_bound(steps.begin(), steps.end(), s,
                                      [](float speed, const SpeedStep& q) {
                                        return speed < q.fromSpeedKmh;
                                      });
  StepMemory candidate;
  if (upper != steps.begin()) candidate = static_cast<std::size_t>(upper - steps.begin()) - 1;
  const auto output_of = [&](const StepMemory& index) {
    return index ? steps[*index].output : 0.0F;
  };

  if (!memory) {
    memory = candidate;
    return output_of(candidate);
  }
  const std::size_t held = *memory;
  if (candidate && *candidate == held) return steps[held].output;
  const std::size_t p = std::min(held, n - 1);
  if (candidate && *candidate > p) {
    memory = candidate;
    return steps[*candidate].output;
  }
  const float start = steps[p].fromSpeedKmh;
  const float gap = p == 0 ? start : start - steps[p - 1].fromSpeedKmh;
  const float width = std::max(std::min(h, gap * 0.5F), 0.0F);
  const float threshold = start - width;
  if (s >= threshold) {
    memory = p;
    return steps[p].output;
  }
  memory = candidate;
  return output_of(candidate);
}

float evaluate(const core::SpeedMap& map, StepMemory& memory, float speed_kmh) {
  const float s = clean_speed(speed_kmh);
  if (const auto* linear = std::get_if<core::LinearMap>(&map)) {
    return linear_rule(linear->maxSpeedKmh, s);
  }
  if (const auto* curve = std::get_if<core::CurveMap>(&map)) return curve_rule(*curve, s);
  const auto& steps = std::get<core::StepMap>(map);
  return step(steps.steps, steps.hysteresisKmh, memory, s);
}

}  // namespace bv::wind
