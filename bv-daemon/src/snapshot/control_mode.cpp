/*
 * Turns a control mode into one line of readable text by visiting its variant. Each alternative
 * has its own overload, so a new mode without one does not compile.
 */
#include "bv/daemon/control_mode.hpp"

#include <fmt/format.h>

namespace bv::daemon {
namespace {

struct TextForm {
  std::string operator()(const control::Telemetry&) const { return "Telemetry"; }
  std::string operator()(const control::Disabled&) const { return "Disabled"; }
  std::string operator()(const control::Manual& m) const {
    // Doubled braces print as single ones: "Manual { left: 40.5, right: 55.5, linked: false }".
    return fmt::format("Manual {{ left: {}, right: {}, linked: {} }}", m.left, m.right, m.linked);
  }
  std::string operator()(const control::Test& t) const {
    // The {:?} form puts the name in quotes and escapes special characters.
    return fmt::format("Test {{ name: {:?}, progress: {} }}", t.name, t.progress);
  }
  std::string operator()(const control::Calibration& c) const {
    return fmt::format("Calibration {{ channel: {:?}, output: {} }}", c.channel, c.output);
  }
  std::string operator()(const control::Fans& f) const {
    const auto& o = f.outputs;
    return fmt::format("Fans {{ outputs: [{}, {}, {}, {}, {}, {}], raw: {} }}", o[0], o[1], o[2],
                       o[3], o[4], o[5], f.raw);
  }
};

}  // namespace

std::string text_form(const ControlMode& mode) {
  return std::visit(TextForm{}, static_cast<const ControlMode::variant&>(mode));
}

}  // namespace bv::daemon
