/*
 * Words a telemetry error twice: text() gives the technical form, which the registry puts in its
 * log lines, and user_message() gives full sentences for display. Both visit the same variant with
 * one lambda per alternative, so an alternative added to the error without a lambda in both
 * methods stops the build.
 */
#include "bv/telemetry/error.hpp"

#include <fmt/format.h>

namespace bv::telemetry {
namespace {

// Inherits the call operators of the lambdas passed in, so one object can visit the variant and
// overload resolution picks the lambda by the alternative's type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

std::string TelemetryError::text() const {
  // The closing cast hands std::visit the variant base instead of the class derived from it.
  return std::visit(
      Overloaded{
          [](const NotRunning& e) { return fmt::format("{} is not running", e.game); },
          [](const OpenFailed& e) {
            return fmt::format("the telemetry interface for {} could not be opened: {}", e.game,
                               e.detail);
          },
          [](const SetupRequired& e) {
            return fmt::format("{} telemetry requires setup: {}", e.game, e.step);
          },
          [](const Malformed& e) { return fmt::format("the telemetry data was malformed: {}", e.detail); },
          [](const PlatformUnsupported& e) {
            return fmt::format("{} telemetry is not available on this platform", e.game);
          },
          [](const ConnectionLost& e) { return fmt::format("the connection to {} was lost", e.source); },
      },
      static_cast<const variant&>(*this));
}

// Drops the technical detail of OpenFailed and Malformed: OpenFailed{"acc", "no such provider"}
// becomes "Borvane could not read telemetry from acc."
std::string TelemetryError::user_message() const {
  return std::visit(
      Overloaded{
          [](const NotRunning& e) { return fmt::format("{} is not running.", e.game); },
          [](const OpenFailed& e) { return fmt::format("Borvane could not read telemetry from {}.", e.game); },
          [](const SetupRequired& e) { return fmt::format("{} needs one more step: {}", e.game, e.step); },
          [](const Malformed&) { return std::string("The telemetry data could not be read."); },
          [](const PlatformUnsupported& e) {
            return fmt::format("{} telemetry is only available on Windows.", e.game);
          },
          [](const ConnectionLost& e) { return fmt::format("The connection to {} was lost.", e.source); },
      },
      static_cast<const variant&>(*this));
}

}  // namespace bv::telemetry
