#pragma once
// The speed-to-output mapping of the wind settings: linear, a curve through points, or speed
// steps with hysteresis. The stored lists are kept exactly as received (any order, repeats,
// out-of-range values); the wind engine's map module prepares a clean copy on every evaluation.

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "bv/core/setting_float.hpp"
#include "bv/json/codec.hpp"

namespace bv::core {

// One point of the speed curve: km/h to percent.
struct CurvePoint {
  float speedKmh = 0.0F;
  float output = 0.0F;

  friend bool operator==(const CurvePoint&, const CurvePoint&) = default;
};

// One level of the step mode: from this speed on (km/h), this output (percent).
struct SpeedStep {
  float fromSpeedKmh = 0.0F;
  float output = 0.0F;

  friend bool operator==(const SpeedStep&, const SpeedStep&) = default;
};

enum class CurveInterpolation : std::uint8_t {
  Linear = 0,
  MonotoneCubic = 1,
};

// "Linear", "MonotoneCubic": the form shown in readable reports.
const char* display_name(CurveInterpolation interpolation);

// Output in proportion to speed, 100 % at `maxSpeedKmh`.
struct LinearMap {
  float maxSpeedKmh = 0.0F;

  friend bool operator==(const LinearMap&, const LinearMap&) = default;
};

struct CurveMap {
  std::vector<CurvePoint> points;
  CurveInterpolation interpolation = CurveInterpolation::Linear;

  friend bool operator==(const CurveMap&, const CurveMap&) = default;
};

struct StepMap {
  std::vector<SpeedStep> steps;
  float hysteresisKmh = 0.0F;

  friend bool operator==(const StepMap&, const StepMap&) = default;
};

// Tagged union, variants in this order: linear, curve, step. Equality: same variant and equal
// fields (IEEE comparison of the numbers, lists element by element).
struct SpeedMap : std::variant<LinearMap, CurveMap, StepMap> {
  using Variant = std::variant<LinearMap, CurveMap, StepMap>;
  using Variant::variant;
  SpeedMap() = default;
  SpeedMap(Variant v) : Variant(std::move(v)) {}  // NOLINT(google-explicit-constructor)

  friend bool operator==(const SpeedMap& a, const SpeedMap& b) {
    return static_cast<const Variant&>(a) == static_cast<const Variant&>(b);
  }
};

// The default map: a linear-interpolated curve through (0, 0), (30, 8), (60, 20), (100, 40),
// (150, 60), (200, 80), (250, 100); a fresh list on every call.
SpeedMap default_speed_map();

namespace detail {
// A variant's config: a record read from an object only (an array or any other type is an
// invalid type naming Record<T>::expecting).
template <class T>
struct ObjectOnlyRecord {
  static constexpr std::size_t size =
      std::tuple_size_v<std::remove_cvref_t<decltype(json::Record<T>::fields)>>;

  static json::Result<T> read(const json::Value& v) {
    if (!v.is_object()) return std::unexpected(json::invalid_type(v, json::Record<T>::expecting));
    return json::detail::read_record_object<T>(v, std::make_index_sequence<size>{});
  }
  static void write(json::Writer& w, const T& t) {
    w.begin_object();
    std::apply(
        [&](const auto&... f) {
          ((w.key(f.key), std::remove_cvref_t<decltype(f)>::FieldCodec::write(w, t.*(f.member))),
           ...);
        },
        json::Record<T>::fields);
    w.end_object();
  }
};
}  // namespace detail

}  // namespace bv::core

template <>
struct bv::json::Record<bv::core::CurvePoint> {
  static constexpr std::string_view expecting = "struct CurvePoint";
  static constexpr auto fields = std::make_tuple(
      field_with<core::SettingFloat>("speedKmh", &core::CurvePoint::speedKmh),
      field_with<core::SettingFloat>("output", &core::CurvePoint::output));
};

template <>
struct bv::json::Record<bv::core::SpeedStep> {
  static constexpr std::string_view expecting = "struct SpeedStep";
  static constexpr auto fields = std::make_tuple(
      field_with<core::SettingFloat>("fromSpeedKmh", &core::SpeedStep::fromSpeedKmh),
      field_with<core::SettingFloat>("output", &core::SpeedStep::output));
};

template <>
struct bv::json::Enum<bv::core::CurveInterpolation> {
  static constexpr std::array<std::string_view, 2> names{"linear", "monotoneCubic"};
};

template <>
struct bv::json::Record<bv::core::LinearMap> {
  static constexpr std::string_view expecting = "struct variant SpeedMap::Linear";
  static constexpr auto fields = std::make_tuple(
      field_with<core::SettingFloat>("maxSpeedKmh", &core::LinearMap::maxSpeedKmh));
};

template <>
struct bv::json::Record<bv::core::CurveMap> {
  static constexpr std::string_view expecting = "struct variant SpeedMap::Curve";
  static constexpr auto fields = std::make_tuple(field("points", &core::CurveMap::points),
                                                 field("interpolation", &core::CurveMap::interpolation));
};

template <>
struct bv::json::Record<bv::core::StepMap> {
  static constexpr std::string_view expecting = "struct variant SpeedMap::Step";
  static constexpr auto fields = std::make_tuple(
      field("steps", &core::StepMap::steps),
      field_with<core::SettingFloat>("hysteresisKmh", &core::StepMap::hysteresisKmh));
};

template <>
struct bv::json::Codec<bv::core::LinearMap> : bv::core::detail::ObjectOnlyRecord<bv::core::LinearMap> {};
template <>
struct bv::json::Codec<bv::core::CurveMap> : bv::core::detail::ObjectOnlyRecord<bv::core::CurveMap> {};
template <>
struct bv::json::Codec<bv::core::StepMap> : bv::core::detail::ObjectOnlyRecord<bv::core::StepMap> {};

template <>
struct bv::json::Tagged<bv::core::SpeedMap> {
  static constexpr std::string_view name = "SpeedMap";
  static constexpr std::string_view tag = "mode";
  static constexpr std::string_view content = "config";
  static constexpr std::array<Alternative, 3> alternatives{
      {{"linear", "Linear"}, {"curve", "Curve"}, {"step", "Step"}}};
};
