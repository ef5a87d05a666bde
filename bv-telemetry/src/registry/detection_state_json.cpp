/*
 * Reads and writes the detection state as JSON. The writer produces one form, an object with
 * "state" and, for states that name a game, "detail". The reader also takes a two-element array of
 * tag and detail. Both input forms are reduced to a variant index and a detail pointer, and
 * build() then applies the same rules to them.
 */
#include "bv/telemetry/detection_state_json.hpp"

#include <array>
#include <optional>

#include "bv/json/record.hpp"

namespace bv::json {
namespace {

using telemetry::DetectionState;
namespace dt = telemetry::detection;

// The order must match the variant's alternatives: write() looks a tag up by s.index(), and
// build() treats the position found here as the alternative. Swapping two entries would silently
// exchange their states.
constexpr std::array<std::string_view, 4> kTags{"waitingForSimulator", "gameDetected", "connected",
                                                "idle"};
// Same order as kTags, but used only to word the error for unwanted detail.
constexpr std::array<std::string_view, 4> kVariants{"WaitingForSimulator", "GameDetected",
                                                    "Connected", "Idle"};
constexpr std::string_view kName = "DetectionState";

constexpr auto kGameRef =
    record<telemetry::GameRef>("struct GameRef", field<&telemetry::GameRef::gameId>("gameId"),
                               field<&telemetry::GameRef::gameName>("gameName"));

// A null detail pointer means the member was absent, which differs from a JSON null. The whole
// value is passed along so a missing-field error has a position to report.
Result<DetectionState> build(std::size_t index, const Value* detail, const Value& whole) {
  // Only gameDetected (1) and connected (2) carry a game.
  const bool has_data = index == 1 || index == 2;
  if (!has_data) {
    // For a state without data, an absent detail and an explicit null are equally good; other
    // values are refused.
    if (detail != nullptr && !detail->is_null()) {
      return std::unexpected(invalid_type(*detail, detail::unit_expecting(kName, kVariants[index])));
    }
    if (index == 0) return DetectionState{dt::WaitingForSimulator{}};
    return DetectionState{dt::Idle{}};
  }
  if (detail == nullptr) return std::unexpected(missing_field("detail", whole));
  auto game = Codec<telemetry::GameRef>::read(*detail);
  if (!game) return std::unexpected(game.error());
  if (index == 1) return DetectionState{dt::GameDetected{std::move(*game)}};
  return DetectionState{dt::Connected{std::move(*game)}};
}

// The array form also takes the variant's position.
Result<std::size_t> read_array_tag(const Value& v) {
  // An integer is taken as a position: 2 means connected, while 4 is refused because there are
  // four tags. Whatever is not an integer goes on to the name reader.
  if (v.kind() == Kind::Number && v.as_number().is_integer()) {
    const Number number = v.as_number();
    const auto& n = number.value;
    if (const auto* u = std::get_if<std::uint64_t>(&n); u != nullptr && *u < kTags.size()) {
      return static_cast<std::size_t>(*u);
    }
    return std::unexpected(invalid_value(v, "variant index 0 <= i < 4"));
  }
  return detail::read_variant_name(v, kTags, false);
}

}  // namespace

Result<telemetry::GameRef> Codec<telemetry::GameRef>::read(const Value& v) { return kGameRef.read(v); }
void Codec<telemetry::GameRef>::write(Writer& w, const telemetry::GameRef& g) { kGameRef.write(w, g); }

Result<DetectionState> Codec<DetectionState>::read(const Value& v) {
  if (v.is_array()) {
    const auto& items = v.items();
    // Exactly two elements are required even for states without data, so idle is [3,null] and not
    // [3].
    if (items.size() < 2) {
      return std::unexpected(invalid_length(items.size(), v, detail::tagged_expecting(kName)));
    }
    if (items.size() > 2) return std::unexpected(too_many_elements(v, 2));
    auto index = read_array_tag(items[0]);
    if (!index) return std::unexpected(index.error());
    return build(*index, &items[1], v);
  }
  if (!v.is_object()) return std::unexpected(invalid_type(v, detail::tagged_expecting(kName)));
  std::optional<std::size_t> index;
  // Held as a pointer until the loop ends, because "detail" may come before the "state" that
  // decides how to read it.
  const Value* detail = nullptr;
  // Members may come in either order and unknown keys are skipped, but a repeated known key is an
  // error.
  for (const auto& [member, value] : v.members()) {
    if (member.key == "state") {
      if (index) return std::unexpected(duplicate_field("state", member.key_end));
      auto r = detail::read_variant_name(value, kTags, false);
      if (!r) return std::unexpected(r.error());
      index = *r;
    } else if (member.key == "detail") {
      // The pointer is set even for a null value, so a second "detail" after "detail":null still
      // counts as a duplicate.
      if (detail != nullptr) return std::unexpected(duplicate_field("detail", member.key_end));
      detail = &value;
    }
  }
  if (!index) return std::unexpected(missing_field("state", v));
  return build(*index, detail, v);
}

void Codec<DetectionState>::write(Writer& w, const DetectionState& s) {
  w.begin_object();
  w.key("state");
  w.string(kTags[s.index()]);
  const telemetry::GameRef* game = nullptr;
  // Both alternatives convert to a GameRef pointer, so one branch below can write the detail for
  // either.
  if (const auto* d = std::get_if<dt::GameDetected>(&s)) game = d;
  if (const auto* c = std::get_if<dt::Connected>(&s)) game = c;
  if (game != nullptr) {
    w.key("detail");
    Codec<telemetry::GameRef>::write(w, *game);
  }
  w.end_object();
}

}  // namespace bv::json
