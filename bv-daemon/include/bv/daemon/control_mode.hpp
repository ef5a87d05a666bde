#pragma once
// What drives the fans at this moment: the wind engine on telemetry, fixed manual levels, a named
// test, a calibration step, wind off, or six direct channel levels. Levels are percentages and
// are not clamped here; whoever acts on a mode clamps it. The JSON form is in
// control_mode_json.hpp.

#include <array>
#include <string>
#include <variant>

namespace bv::daemon {

namespace control {

// The fans follow the wind engine's telemetry path.
struct Telemetry {
  friend bool operator==(const Telemetry&, const Telemetry&) = default;
};

// Fixed levels for the left and right channels; with `linked` the right level follows the left.
struct Manual {
  float left = 0.0F;
  float right = 0.0F;
  bool linked = false;
  friend bool operator==(const Manual&, const Manual&) = default;
};

// A named test and its progress, carried as the caller gave them.
struct Test {
  std::string name;
  float progress = 0.0F;
  friend bool operator==(const Test&, const Test&) = default;
};

// One calibration step: the channel's name and the output level under test.
struct Calibration {
  std::string channel;
  float output = 0.0F;
  friend bool operator==(const Calibration&, const Calibration&) = default;
};

// Wind off.
struct Disabled {
  friend bool operator==(const Disabled&, const Disabled&) = default;
};

// One level for each of the six channels; with `raw` the levels bypass the engine's shaping.
struct Fans {
  std::array<float, 6> outputs{};
  bool raw = false;
  friend bool operator==(const Fans&, const Fans&) = default;
};

}  // namespace control

// Telemetry, Manual, Test, Calibration, Disabled, Fans (in this order; the default is Telemetry).
struct ControlMode : std::variant<control::Telemetry, control::Manual, control::Test,
                                  control::Calibration, control::Disabled, control::Fans> {
  using variant::variant;

  bool is_telemetry() const { return std::holds_alternative<control::Telemetry>(*this); }
  bool is_disabled() const { return std::holds_alternative<control::Disabled>(*this); }

  friend bool operator==(const ControlMode& a, const ControlMode& b) {
    return static_cast<const variant&>(a) == static_cast<const variant&>(b);
  }
};

// The form log records show: the variant's name, and for the variants with data their fields
// in braces: `Telemetry`, `Manual { left: 40, right: 40, linked: true }`,
// `Test { name: "sweep", progress: 0.5 }`, `Fans { outputs: [0, 0, 0, 0, 0, 0], raw: false }`.
std::string text_form(const ControlMode& mode);

}  // namespace bv::daemon
