/*
 * Reads and writes a control mode as JSON: an object with "mode" and, for modes that carry data,
 * "detail". Reading also accepts a two-element array of the same parts. Both forms find the mode's
 * index by name and pass it to build(), which picks the field table for the detail; writing uses
 * the same tables. The index links names, tables and variant alternatives, so their order must
 * agree.
 */
#include "bv/daemon/control_mode_json.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>

#include "bv/json/record.hpp"

namespace bv::json {

namespace control = daemon::control;
using daemon::ControlMode;

namespace {

// One table serves both directions, so a field added here is read and written alike.
constexpr auto kManual = record<control::Manual>(
    "struct variant ControlMode::Manual", field<&control::Manual::left>("left"),
    field<&control::Manual::right>("right"), field<&control::Manual::linked>("linked"));

constexpr auto kTest = record<control::Test>("struct variant ControlMode::Test",
                                             field<&control::Test::name>("name"),
                                             field<&control::Test::progress>("progress"));

constexpr auto kCalibration = record<control::Calibration>(
    "struct variant ControlMode::Calibration", field<&control::Calibration::channel>("channel"),
    field<&control::Calibration::output>("output"));

constexpr auto kFans = record<control::Fans>("struct variant ControlMode::Fans",
                                             field<&control::Fans::outputs>("outputs"),
                                             field<&control::Fans::raw>("raw"));

constexpr std::string_view kName = "ControlMode";
// The order must be that of the alternatives in ControlMode, because write() looks the name up by
// variant index, and the numbers in build() count the same way.
constexpr std::array<std::string_view, 6> kModes{"telemetry", "manual",   "test",
                                                 "calibration", "disabled", "fans"};
// Parallel to kModes, but spelled for error texts: index 4 is "disabled" in the data and
// "Disabled" in a message.
constexpr std::array<std::string_view, 6> kVariants{"Telemetry",   "Manual",   "Test",
                                                    "Calibration", "Disabled", "Fans"};

// The detail of a variant with data: an object holding every field of the variant.
template <class Table>
Result<ControlMode> read_detail(const Table& table, const Value& detail) {
  auto r = table.read_object(detail);
  if (!r) return std::unexpected(std::move(r.error()));
  return ControlMode(std::move(*r));
}

// The mode `index` from its detail (null when the key is missing); `whole` is the object.
Result<ControlMode> build(std::size_t index, const Value* detail, const Value& whole) {
  // Telemetry and Disabled carry no data. A missing or null detail is accepted, and anything else,
  // even an empty object, is an error.
  if (index == 0 || index == 4) {
    if (detail != nullptr && !detail->is_null()) {
      return std::unexpected(invalid_type(*detail, detail::unit_expecting(kName, kVariants[index])));
    }
    if (index == 0) return ControlMode(control::Telemetry{});
    return ControlMode(control::Disabled{});
  }
  // Only a missing key ends here. A null detail goes on to the field table, which decides about
  // it.
  if (detail == nullptr) return std::unexpected(missing_field("detail", whole));
  switch (index) {
    case 1: return read_detail(kManual, *detail);
    case 2: return read_detail(kTest, *detail);
    case 3: return read_detail(kCalibration, *detail);
    // Index 5 alone is left for this case, as 0 and 4 returned above.
    default: return read_detail(kFans, *detail);
  }
}

}  // namespace

Result<ControlMode> Codec<ControlMode>::read(const Value& v) {
  // The short form, for example ["manual", {"left": 40, "right": 55, "linked": false}]. It needs
  // exactly two elements, so a mode without data is written as ["telemetry", null].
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
  // Points into the input, so nothing is copied. A null value still gives a non-null pointer,
  // which is how a second "detail" is noticed even after a null one.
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
      // Unknown keys are skipped without an error.
      continue;
    }
    // True as soon as both parts are there, in either order. If the detail comes first, it is only
    // remembered, and is read once "mode" tells which table fits.
    if (index && detail != nullptr && !mode) {
      auto built = build(*index, detail, v);
      if (!built) return built;
      mode = std::move(*built);
    }
  }
  if (!index) return std::unexpected(missing_field("mode", v));
  // Returned only after the loop, so a duplicate key later in the object is still reported.
  if (mode) return std::move(*mode);
  // Reached only without a "detail" key: {"mode": "telemetry"} succeeds, while {"mode": "manual"}
  // gives a missing field error.
  return build(*index, nullptr, v);
}

void Codec<ControlMode>::write(Writer& w, const ControlMode& mode) {
  w.begin_object();
  w.key("mode");
  w.string(kModes[mode.index()]);
  std::visit(
      [&w](const auto& alternative) {
        using A = std::remove_cvref_t<decltype(alternative)>;
        const auto detail = [&w](const auto& table, const A& a) {
          w.key("detail");
          table.write(w, a);
        };
        // Telemetry and Disabled match no branch, so their objects hold the mode alone, which the
        // reader accepts.
        if constexpr (std::is_same_v<A, control::Manual>) {
          detail(kManual, alternative);
        } else if constexpr (std::is_same_v<A, control::Test>) {
          detail(kTest, alternative);
        } else if constexpr (std::is_same_v<A, control::Calibration>) {
          detail(kCalibration, alternative);
        } else if constexpr (std::is_same_v<A, control::Fans>) {
          detail(kFans, alternative);
        }
      },
      static_cast<const ControlMode::variant&>(mode));
  w.end_object();
}

}  // namespace bv::json
