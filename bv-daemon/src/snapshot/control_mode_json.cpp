#include "bv/daemon/control_mode_json.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <tuple>

namespace bv::json {

namespace control = daemon::control;
using daemon::ControlMode;

template <>
struct Record<control::Manual> {
  using C = control::Manual;
  static constexpr std::string_view expecting = "struct variant ControlMode::Manual";
  static constexpr auto fields = std::make_tuple(field("left", &C::left), field("right", &C::right),
                                                 field("linked", &C::linked));
};

template <>
struct Record<control::Test> {
  using C = control::Test;
  static constexpr std::string_view expecting = "struct variant ControlMode::Test";
  static constexpr auto fields =
      std::make_tuple(field("name", &C::name), field("progress", &C::progress));
};

template <>
struct Record<control::Calibration> {
  using C = control::Calibration;
  static constexpr std::string_view expecting = "struct variant ControlMode::Calibration";
  static constexpr auto fields =
      std::make_tuple(field("channel", &C::channel), field("output", &C::output));
};

template <>
struct Record<control::Fans> {
  using C = control::Fans;
  static constexpr std::string_view expecting = "struct variant ControlMode::Fans";
  static constexpr auto fields =
      std::make_tuple(field("outputs", &C::outputs), field("raw", &C::raw));
};

namespace {

constexpr std::string_view kName = "ControlMode";
constexpr std::array<std::string_view, 6> kModes{"telemetry", "manual",   "test",
                                                 "calibration", "disabled", "fans"};
constexpr std::array<std::string_view, 6> kVariants{"Telemetry",   "Manual",   "Test",
                                                    "Calibration", "Disabled", "Fans"};

// The detail of a variant with data: an object holding every field of the variant.
template <class A>
Result<ControlMode> read_detail(const Value& detail) {
  if (!detail.is_object()) return std::unexpected(invalid_type(detail, Record<A>::expecting));
  auto r = Codec<A>::read(detail);
  if (!r) return std::unexpected(std::move(r.error()));
  return ControlMode(std::move(*r));
}

// The mode `index` from its detail (null when the key is missing); `whole` is the object.
Result<ControlMode> build(std::size_t index, const Value* detail, const Value& whole) {
  if (index == 0 || index == 4) {
    if (detail != nullptr && !detail->is_null()) {
      return std::unexpected(invalid_type(*detail, detail::unit_expecting(kName, kVariants[index])));
    }
    if (index == 0) return ControlMode(control::Telemetry{});
    return ControlMode(control::Disabled{});
  }
  if (detail == nullptr) return std::unexpected(missing_field("detail", whole));
  switch (index) {
    case 1: return read_detail<control::Manual>(*detail);
    case 2: return read_detail<control::Test>(*detail);
    case 3: return read_detail<control::Calibration>(*detail);
    default: return read_detail<control::Fans>(*detail);
  }
}

}  // namespace

Result<ControlMode> Codec<ControlMode>::read(const Value& v) {
  if (v.is_array()) {
    const auto& items = v.items();
    if (items.size() < 2) {
      return std::unexpected(invalid_length(items.size(), v, detail::tagged_expecting(kName)));
    }
    if (items.size() > 2) return std::unexpected(too_many_elements(v, 2));
    auto index = detail::read_variant_name(items[0], kModes, false);
    if (!index) return std::unexpected(std::move(index.error()));
    return build(*index, &items[1], v);
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, detail::tagged_expecting(kName)));
  // Read in document order: the detail is read as soon as the mode is known, so the first fault
  // of the text is the one reported.
  std::optional<std::size_t> index;
  const Value* detail = nullptr;
  std::optional<ControlMode> mode;
  for (const auto& [member, value] : v.members()) {
    if (member.key == "mode") {
      if (index) return std::unexpected(duplicate_field("mode", member.key_end));
      auto r = detail::read_variant_name(value, kModes, false);
      if (!r) return std::unexpected(std::move(r.error()));
      index = *r;
    } else if (member.key == "detail") {
      if (detail != nullptr) return std::unexpected(duplicate_field("detail", member.key_end));
      detail = &value;
    } else {
      continue;
    }
    if (index && detail != nullptr && !mode) {
      auto built = build(*index, detail, v);
      if (!built) return built;
      mode = std::move(*built);
    }
  }
  if (!index) return std::unexpected(missing_field("mode", v));
  if (mode) return std::move(*mode);
  return build(*index, nullptr, v);
}

void Codec<ControlMode>::write(Writer& w, const ControlMode& mode) {
  w.begin_object();
  w.key("mode");
  w.string(kModes[mode.index()]);
  std::visit(
      [&w](const auto& alternative) {
        using A = std::remove_cvref_t<decltype(alternative)>;
        if constexpr (IsRecord<A>) {
          w.key("detail");
          Codec<A>::write(w, alternative);
        }
      },
      static_cast<const ControlMode::variant&>(mode));
  w.end_object();
}

}  // namespace bv::json
