#pragma once
// Small records that exercise every kind of member the JSON layer supports.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bv/json/json.hpp"

namespace sample {

enum class Colour { Red, GreenBlue, Off };

struct Limits {
  float low = 0;
  float high = 100;
  bool operator==(const Limits&) const = default;
};

struct Linear {
  float max_speed = 200;
  bool operator==(const Linear&) const = default;
};

struct Points {
  std::vector<float> points;
  bool operator==(const Points&) const = default;
};

// Adjacently tagged: {"mode": "linear", "config": {...}}, {"mode": "none"}.
struct Shape : std::variant<Linear, Points, bv::json::Unit> {
  using variant::variant;
};

struct Sample {
  bool enabled = true;
  std::uint32_t timeout_ms = 500;
  float scale = 100;
  Colour colour = Colour::Red;
  Limits limits;
  Shape shape = Linear{};
  std::optional<std::string> label;
  std::int16_t offset = -3;  // defaulted
  bool operator==(const Sample&) const = default;
};

}  // namespace sample

template <>
struct bv::json::Enum<sample::Colour> {
  static constexpr std::array<std::string_view, 3> names{"red", "greenBlue", "off"};
};

template <>
struct bv::json::Record<sample::Limits> {
  static constexpr std::string_view expecting = "struct Limits";
  static constexpr auto fields = std::make_tuple(field("low", &sample::Limits::low),
                                                 field("high", &sample::Limits::high));
};

template <>
struct bv::json::Record<sample::Linear> {
  static constexpr std::string_view expecting = "struct variant Shape::Linear";
  static constexpr auto fields = std::make_tuple(field("maxSpeed", &sample::Linear::max_speed));
};

template <>
struct bv::json::Record<sample::Points> {
  static constexpr std::string_view expecting = "struct variant Shape::Points";
  static constexpr auto fields = std::make_tuple(field("points", &sample::Points::points));
};

template <>
struct bv::json::Tagged<sample::Shape> {
  static constexpr std::string_view name = "Shape";
  static constexpr std::string_view tag = "mode";
  static constexpr std::string_view content = "config";
  static constexpr std::array<Alternative, 3> alternatives{
      {{"linear", "Linear"}, {"points", "Points"}, {"none", "None"}}};
};

template <>
struct bv::json::Record<sample::Sample> {
  static constexpr std::string_view expecting = "struct Sample";
  static constexpr auto fields = std::make_tuple(
      field("enabled", &sample::Sample::enabled), field("timeoutMs", &sample::Sample::timeout_ms),
      field("scale", &sample::Sample::scale), field("colour", &sample::Sample::colour),
      field("limits", &sample::Sample::limits), field("shape", &sample::Sample::shape),
      field("label", &sample::Sample::label),
      defaulted(field("offset", &sample::Sample::offset)));
};
