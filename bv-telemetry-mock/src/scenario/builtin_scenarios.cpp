/*
 * Holds the built-in drives as tables of keyframes. Each factory lists its rows in time order,
 * keyframes() turns them into Keyframe objects, and all() and by_id() collect or search the
 * finished scenarios. Nothing is cached or shared, so a caller may change what it gets.
 * Scenario::sample_at blends the numbers between two rows but holds the gear of the earlier one,
 * so a gear changes exactly at a row.
 */
#include <initializer_list>

#include "bv/telemetry/mock/scenario.hpp"

namespace bv::telemetry::mock::scenario {
namespace {

// One table row: atMs, speedKmh, rpm, throttle, brake, steering, latG, longG, gear. DRS stays
// closed in every built-in.
struct Row {
  std::uint32_t at;
  float speed, rpm, throttle, brake, steering, lat, lon;
  std::int8_t gear;
};

// Copies rows in the order given and neither sorts nor checks them, so the tables must ascend in
// at: the binary search in sample_at relies on it. The initialiser is positional and must follow
// the member order of Keyframe, since two swapped floats would still compile.
std::vector<Keyframe> keyframes(std::initializer_list<Row> rows) {
  std::vector<Keyframe> out;
  out.reserve(rows.size());
  for (const Row& r : rows) {
    out.push_back(Keyframe{r.at, r.speed, r.rpm, r.throttle, r.brake, r.steering, r.lat, r.lon,
                           r.gear, false});
  }
  return out;
}

}  // namespace

// The speed glides while the gear jumps: at 1000 ms the speed is 20 + 70 / 3, about 43 km/h, still
// in gear 1, and gear 3 comes at 2000 ms.
Scenario acceleration_run() {
  return Scenario{
      "acceleration",
      "Acceleration run",
      "Standing start to 280 km/h. Sweeps the entire speed range so you can watch the whole curve "
      "play out.",
      keyframes({
          {0, 0.0F, 1200.0F, 0.0F, 0.0F, 0.0F, 0.0F, 0.0F, 1},
          {500, 20.0F, 6000.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.9F, 1},
          {2000, 90.0F, 8200.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.7F, 3},
          {4000, 160.0F, 8000.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.45F, 5},
          {7000, 230.0F, 8400.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.25F, 6},
          {10000, 280.0F, 8800.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.1F, 7},
      }),
      false};
}

// Throttle and brake cross over in the first 300 ms, so at 150 ms both are 0.5.
Scenario braking_zone() {
  return Scenario{
      "braking",
      "Braking zone",
      "280 km/h down to 70 km/h under heavy braking. Use it to set the fall ramp and the braking "
      "effect.",
      keyframes({
          {0, 280.0F, 8800.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.1F, 7},
          {300, 275.0F, 8700.0F, 0.0F, 1.0F, 0.0F, 0.0F, -2.4F, 7},
          {1200, 180.0F, 7000.0F, 0.0F, 0.95F, 0.05F, 0.2F, -2.2F, 5},
          {2000, 110.0F, 6200.0F, 0.0F, 0.7F, 0.15F, 0.6F, -1.6F, 3},
          {2600, 70.0F, 5800.0F, 0.1F, 0.2F, 0.35F, 1.4F, -0.6F, 2},
          {3200, 72.0F, 6400.0F, 0.5F, 0.0F, 0.4F, 1.8F, 0.3F, 2},
      }),
      false};
}

Scenario fast_lap() {
  // The last keyframe repeats the first, so the loop is seamless.
  return Scenario{
      "fast_lap",
      "Fast lap",
      "A looping lap with straights, braking zones and corners in both directions. The best way "
      "to judge overall feel.",
      keyframes({
          {0, 240.0F, 8400.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.2F, 6},
          {2500, 285.0F, 8900.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.1F, 7},
          {3200, 240.0F, 7800.0F, 0.0F, 1.0F, 0.1F, 0.3F, -2.3F, 5},
          {4000, 130.0F, 6600.0F, 0.0F, 0.6F, 0.55F, 1.9F, -1.4F, 3},
          {5000, 115.0F, 6900.0F, 0.4F, 0.0F, 0.7F, 2.4F, 0.2F, 3},
          {6200, 175.0F, 8100.0F, 1.0F, 0.0F, 0.2F, 0.8F, 0.9F, 4},
          {7500, 150.0F, 7400.0F, 0.3F, 0.3F, -0.65F, -2.2F, -0.5F, 4},
          {8800, 190.0F, 8000.0F, 1.0F, 0.0F, -0.25F, -1.0F, 0.8F, 5},
          {10500, 235.0F, 8500.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.4F, 6},
          {12000, 240.0F, 8400.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.2F, 6},
      }),
      true};
}

// First and last rows are equal, so wrapping after 6000 ms causes no jump. Steering and latG share
// their sign: at 750 ms they are 0.45 and 1.2, at 3750 ms -0.45 and -1.2.
Scenario corner_sequence() {
  return Scenario{
      "corners",
      "Corner sequence",
      "Alternating left and right corners at constant speed. Use it to set the directional wind "
      "strength and check the left/right sense.",
      keyframes({
          {0, 150.0F, 7000.0F, 0.6F, 0.0F, 0.0F, 0.0F, 0.0F, 4},
          {1500, 150.0F, 7000.0F, 0.6F, 0.0F, 0.9F, 2.4F, 0.0F, 4},
          {3000, 150.0F, 7000.0F, 0.6F, 0.0F, 0.0F, 0.0F, 0.0F, 4},
          {4500, 150.0F, 7000.0F, 0.6F, 0.0F, -0.9F, -2.4F, 0.0F, 4},
          {6000, 150.0F, 7000.0F, 0.6F, 0.0F, 0.0F, 0.0F, 0.0F, 4},
      }),
      true};
}

// Halfway through the first shift, at 825 ms, rpm is 7000 and the gear still 1; gear 2 starts at
// 850 ms.
Scenario gear_sweep() {
  // Each upshift is a 50 ms step from 8500 rpm down to the next gear's lower engine speed.
  return Scenario{
      "gears",
      "Gear sweep",
      "Steady acceleration through every gear. Use it to set the gear shift pulse.",
      keyframes({
          {0, 40.0F, 4000.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.8F, 1},
          {800, 70.0F, 8500.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.8F, 1},
          {850, 72.0F, 5500.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.7F, 2},
          {1700, 110.0F, 8500.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.7F, 2},
          {1750, 112.0F, 5800.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.6F, 3},
          {2700, 155.0F, 8500.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.6F, 3},
          {2750, 157.0F, 6000.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.5F, 4},
          {3900, 205.0F, 8500.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.5F, 4},
          {3950, 207.0F, 6200.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.4F, 5},
          {5200, 250.0F, 8500.0F, 1.0F, 0.0F, 0.0F, 0.0F, 0.35F, 5},
      }),
      false};
}

// by_id searches this list, so a new built-in must be added here to be found.
std::vector<Scenario> all() {
  std::vector<Scenario> out;
  out.reserve(5);
  out.push_back(acceleration_run());
  out.push_back(braking_zone());
  out.push_back(fast_lap());
  out.push_back(corner_sequence());
  out.push_back(gear_sweep());
  return out;
}

std::optional<Scenario> by_id(std::string_view id) {
  for (Scenario& s : all()) {
    // s refers into the temporary vector from all(), which lives until the loop ends; moving
    // avoids copying the keyframes.
    if (s.id == id) return std::move(s);
  }
  return std::nullopt;
}

}  // namespace bv::telemetry::mock::scenario
