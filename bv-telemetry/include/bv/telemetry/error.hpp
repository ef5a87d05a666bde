#pragma once
// Why a telemetry operation failed: one lower-case technical text for logs and one English
// sentence for the user.

#include <string>
#include <variant>

namespace bv::telemetry {

struct NotRunning {
  std::string game;
  friend bool operator==(const NotRunning&, const NotRunning&) = default;
};

struct OpenFailed {
  std::string game;
  std::string detail;
  friend bool operator==(const OpenFailed&, const OpenFailed&) = default;
};

struct SetupRequired {
  std::string game;
  std::string step;
  friend bool operator==(const SetupRequired&, const SetupRequired&) = default;
};

struct Malformed {
  std::string detail;
  friend bool operator==(const Malformed&, const Malformed&) = default;
};

struct PlatformUnsupported {
  std::string game;
  friend bool operator==(const PlatformUnsupported&, const PlatformUnsupported&) = default;
};

struct ConnectionLost {
  std::string source;
  friend bool operator==(const ConnectionLost&, const ConnectionLost&) = default;
};

struct TelemetryError
    : std::variant<NotRunning, OpenFailed, SetupRequired, Malformed, PlatformUnsupported,
                   ConnectionLost> {
  using variant::variant;

  // "the connection to iRacing was lost"
  std::string text() const;
  // "The connection to iRacing was lost."
  std::string user_message() const;

  friend bool operator==(const TelemetryError&, const TelemetryError&) = default;
};

}  // namespace bv::telemetry
