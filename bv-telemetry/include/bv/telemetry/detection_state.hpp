#pragma once
// What the registry's detection is doing, as the interface shows it and the live snapshot carries
// it: {"state":"connected","detail":{"gameId":"simulator","gameName":"Telemetry Simulator"}}.

#include <string>
#include <variant>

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
