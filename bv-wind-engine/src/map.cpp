#include "bv/wind/map.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory_resource>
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

// Working lists of one evaluation live in a stack buffer (a map holds a handful of entries); a
// longer list spills over to the heap.
class Scratch {
 public:
  std::pmr::memory_resource* resource() { return &resource_; }

 private:
  alignas(std::max_align_t) std::array<std::byte, 2048> buffer_;
  std::pmr::monotonic_buffer_resource resource_{buffer_.data(), buffer_.size()};
};

template <class Entry>
void prepare(std::span<const Entry> stored, std::pmr::vector<Entry>& out) {
  out.resize(stored.size());
  std::size_t kept = 0;
  for (const Entry& entry : stored) {
    if (!std::isfinite(speed_of(entry)) || !std::isfinite(entry.output)) continue;
    Entry& e = out[kept++];
    speed_of(e) = std::max(speed_of(entry), 0.0F);
    e.output = std::clamp(entry.output, 0.0F, 100.0F);
  }
  out.resize(kept);
  const auto by_speed = [](const Entry& a, const Entry& b) { return speed_of(a) < speed_of(b); };
  // Stored lists are nearly always in order already; the check spares the sort's buffer.
  if (!std::is_sorted(out.begin(), out.end(), by_speed)) {
    std::stable_sort(out.begin(), out.end(), by_speed);
  }
}

template <class Entry>
std::vector<Entry> prepared_copy(std::span<const Entry> stored) {
  Scratch scratch;
  std::pmr::vector<Entry> list(scratch.resource());
  prepare(stored, list);
  return std::vector<Entry>(list.begin(), list.end());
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

void drop_near_duplicates(std::pmr::vector<CurvePoint>& points) {
  if (points.size() < 2) return;
  std::size_t kept = 1;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (std::fabs(points[i].speedKmh - points[kept - 1].speedKmh) < kNearDuplicate) continue;
    points[kept++] = points[i];
  }
  points.resize(kept);
}

// Fritsch-Carlson tangents, limited pass by pass in ascending order. A pass k changes only m[k]
// and m[k + 1], so the passes after `hi` cannot change m[lo] or m[hi]: they are skipped, and so
// are the secants and tangents only they would read. The result is the same as over the whole
// list.
float monotone_cubic(const std::pmr::vector<CurvePoint>& p, std::size_t lo, std::size_t hi,
                     float w, float t, std::pmr::memory_resource* scratch) {
  const std::size_t n = p.size();
  const std::size_t used = std::min(hi + 2, n);  // points whose secants and tangents matter
  std::pmr::vector<float> d(used - 1, scratch);
  for (std::size_t k = 0; k + 1 < used; ++k) {
    const float width = p[k + 1].speedKmh - p[k].speedKmh;
    d[k] = width > 0.0F ? (p[k + 1].output - p[k].output) / width : 0.0F;
  }
  std::pmr::vector<float> m(used, scratch);
  m[0] = d[0];
  if (used == n) m[n - 1] = d[n - 2];
  for (std::size_t k = 1; k + 1 < used; ++k) {
    m[k] = d[k - 1] * d[k] > 0.0F ? (d[k - 1] + d[k]) * 0.5F : 0.0F;
  }
  // With used < n, m[used - 1] is an inner tangent that also needs the first secant past the
  // array.
  if (used < n) {
    const float width = p[used].speedKmh - p[used - 1].speedKmh;
    const float next = width > 0.0F ? (p[used].output - p[used - 1].output) / width : 0.0F;
    const float prev = d[used - 2];
    m[used - 1] = prev * next > 0.0F ? (prev + next) * 0.5F : 0.0F;
  }
  for (std::size_t k = 0; k + 1 < used; ++k) {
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
  Scratch scratch;
  std::pmr::vector<CurvePoint> p(scratch.resource());
  prepare<CurvePoint>(map.points, p);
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
  return monotone_cubic(p, lo, hi, w, t, scratch.resource());
}

}  // namespace

std::vector<CurvePoint> sanitised(std::span<const CurvePoint> points) { return prepared_copy(points); }
std::vector<SpeedStep> sanitised(std::span<const SpeedStep> steps) { return prepared_copy(steps); }

float step(std::span<const SpeedStep> stored, float hysteresis_kmh, StepMemory& memory,
           float speed_kmh) {
  const float s = clean_speed(speed_kmh);
  const float h = std::isnan(hysteresis_kmh) ? 0.0F : std::max(hysteresis_kmh, 0.0F);
  Scratch scratch;
  std::pmr::vector<SpeedStep> steps(scratch.resource());
  prepare(stored, steps);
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
