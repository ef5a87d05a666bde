#pragma once
// What the registry's detection is doing, as the interface shows it and the live snapshot carries
// it: {"state":"connected","detail":{"gameId":"simulator","gameName":"Telemetry Simulator"}}.

#include <string>
#include <variant>

#include "bv/json/codec.hpp"

namespace bv::telemetry {

struct GameRef {
  std::string gameId;
  std::string gameName;
  friend bool operator==(const GameRef&, const GameRef&) = default;
};

namespace detection {
struct WaitingForSimulator {
  friend bool operator==(const WaitingForSimulator&, const WaitingForSimulator&) = default;
};
struct GameDetected : GameRef {};
struct Connected : GameRef {};
struct Idle {
  friend bool operator==(const Idle&, const Idle&) = default;
};
}  // namespace detection

struct DetectionState : std::variant<detection::WaitingForSimulator, detection::GameDetected,
                                     detection::Connected, detection::Idle> {
  using variant::variant;
  friend bool operator==(const DetectionState&, const DetectionState&) = default;
};

}  // namespace bv::telemetry

template <>
struct bv::json::Record<bv::telemetry::GameRef> {
  using T = bv::telemetry::GameRef;
  static constexpr std::string_view expecting = "struct GameRef";
  static constexpr auto fields =
      std::make_tuple(field("gameId", &T::gameId), field("gameName", &T::gameName));
};

// Adjacently tagged with "state" and "detail". The reader is lenient, for snapshots written by
// another computer: "detail" before or after "state", absent or null for the variants without
// data, other keys skipped; also a two-element array [state, detail] whose state may be the
// variant's position 0..3.
template <>
struct bv::json::Codec<bv::telemetry::DetectionState> {
  static Result<bv::telemetry::DetectionState> read(const Value& v);
  static void write(Writer& w, const bv::telemetry::DetectionState& s);
};
