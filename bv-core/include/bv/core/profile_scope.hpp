#pragma once
// Where a wind profile applies: everywhere, in one game, to one car of a game, or to one car on
// one track of a game. Resolution asks two things of every stored scope: does it apply to the
// running session (`matches`) and how specific is it (`specificity`, the order profiles are laid
// over each other).
//
// JSON: {"kind": "global"} (no "value" key), {"kind": "game", "value": {"gameId": ..}},
// {"kind": "car", "value": {"gameId": .., "carId": ..}},
// {"kind": "track", "value": {"gameId": .., "carId": .., "trackId": ..}}. The reader also takes
// "value" before "kind", a two-element array [name, content] and a kind given as {"name": null}.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bv::core {

struct GlobalScope {
  friend bool operator==(const GlobalScope&, const GlobalScope&) = default;
};

struct GameScope {
  std::string gameId;
  friend bool operator==(const GameScope&, const GameScope&) = default;
};

// A car scope always belongs to a game.
struct CarScope {
  std::string gameId;
  std::string carId;
  friend bool operator==(const CarScope&, const CarScope&) = default;
};

// There is no scope for a track with any car: a track scope names its car too.
struct TrackScope {
  std::string gameId;
  std::string carId;
  std::string trackId;
  friend bool operator==(const TrackScope&, const TrackScope&) = default;
};

// The ids are kept exactly as received (no trimming, no case folding); they are the texts by
// which telemetry names the running session.
struct ProfileScope : std::variant<GlobalScope, GameScope, CarScope, TrackScope> {
  using Global = GlobalScope;
  using Game = GameScope;
  using Car = CarScope;
  using Track = TrackScope;
  using variant::variant;

  bool is_global() const { return std::holds_alternative<GlobalScope>(*this); }

  // 0 global, 1 game, 2 car, 3 track.
  std::uint8_t specificity() const { return static_cast<std::uint8_t>(index()); }

  // Whether the scope applies to a session known by these ids (each absent when unknown). An
  // absent id equals nothing, not even an empty text; texts compare byte for byte.
  bool matches(std::optional<std::string_view> gameId, std::optional<std::string_view> carId,
               std::optional<std::string_view> trackId) const;

  friend bool operator==(const ProfileScope& a, const ProfileScope& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// "global", "game", "car", "track".
std::string_view kind_name(const ProfileScope& scope);

}  // namespace bv::core
