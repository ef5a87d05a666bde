/*
 * Turns a DiagnosticsReport into plain text with aligned labels, and supplies the short texts for
 * numbers, wind settings, platform and reset reasons that go into it. to_text walks the report
 * once, section by section, and appends to a TextOut that it empties at the end. Absent values are
 * shown as a dash or in words, so that they cannot be taken for a measured zero. Event messages
 * pass through redact on their way into the text.
 */
#include "bv/daemon/diagnostics_report.hpp"

#include <sys/utsname.h>

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "bv/core/speed_map.hpp"
#include "bv/core/smoothing_config.hpp"
#include "bv/daemon/redact.hpp"

namespace bv::daemon {
namespace {

constexpr std::string_view kDash = "—";
// Column at which values start. The longest label in use, "Connect failures", has 16 characters
// and so keeps one space before its value.
constexpr std::size_t kLabelWidth = 17;

// Collects the report in one string. It adds a line break after each entry, so callers pass text
// without one.
class TextOut {
 public:
  void line(std::string_view text = {}) {
    out_.append(text);
    out_.push_back('\n');
  }
  void field(std::string_view label, std::string_view value) {
    out_.append(label);
    // The test comes before the subtraction because the sizes are unsigned: a label longer than 17
    // would wrap round to a huge count of spaces. Such a label gets no padding and its value
    // follows directly. "Device ID" has 9 characters and gets 8 spaces.
    if (label.size() < kLabelWidth) out_.append(kLabelWidth - label.size(), ' ');
    out_.append(value);
    out_.push_back('\n');
  }
  void heading(std::string_view title) {
    line(title);
    // The underline is as long as the title in bytes, which matches what is seen only for ASCII
    // titles. "Link" gets four dashes; the report's main title gets equals signs.
    line(std::string(title.size(), title == "Borvane Diagnostics" ? '=' : '-'));
  }
  // Moves the text out, so this has to be the last call on the object.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

std::string bool_text(bool value) { return value ? "true" : "false"; }

std::string or_dash(const std::optional<std::string>& value) { return value ? *value : std::string(kDash); }

std::string one_decimal(double value) { return fmt::format("{:.1f}", value); }

// Capitals of the ASCII letters; level texts are ASCII.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Describes the map in a few words, with the counts but not the points or bands themselves, so
// that the settings stay on one line. A linear map up to 300 gives "linear to 300 km/h".
std::string speed_map_part(const core::SpeedMap& map) {
  return std::visit(
      [](const auto& m) -> std::string {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, core::LinearMap>) {
          return "linear to " + plain_decimal(m.maxSpeedKmh) + " km/h";
        } else if constexpr (std::is_same_v<M, core::CurveMap>) {
          return fmt::format("curve, {} points, {}", m.points.size(), core::display_name(m.interpolation));
        } else {
          return fmt::format("steps, {} bands", m.steps.size());
        }
      },
      static_cast<const core::SpeedMap::Variant&>(map));
}

}  // namespace

// 300.0f gives "300" and 0.1f gives "0.1", where printing the value widened to double could show
// digits that nobody entered.
std::string plain_decimal(float value) {
  // Fixed notation with the fewest digits that read back to the same float.
  std::array<char, 64> buffer{};
  // In fixed notation the length grows with the exponent: the largest finite float has 39 digits
  // before the point, and very small ones need about 50 characters. The 64 bytes hold both, with a
  // sign.
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc{}) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  return std::string(buffer.data(), end);
}

std::string wind_settings_summary(const core::WindSettings& settings) {
  // The limits are resolved first, so the summary shows the values that resolved() yields and not
  // the stored ones.
  const core::ResolvedLimits limits = settings.limits.resolved();
  return fmt::format("{}; limits L {}–{}% R {}–{}%; deadzone {} km/h; smoothing {}; directional {}; master {}%",
                     speed_map_part(settings.speedMap), plain_decimal(limits.leftMin), plain_decimal(limits.leftMax),
                     plain_decimal(limits.rightMin), plain_decimal(limits.rightMax),
                     plain_decimal(settings.deadzone.startSpeedKmh), core::display_name(settings.smoothing.preset),
                     settings.directional.enabled ? "on" : "off", plain_decimal(settings.masterScale));
}

std::string platform_name() {
#if defined(__linux__)
  return "linux";
#elif defined(__APPLE__)
  return "macos";
#else
  utsname name{};
  if (::uname(&name) != 0) return "unknown";
  return name.sysname;
#endif
}

std::string architecture_name() {
  utsname name{};
  if (::uname(&name) != 0 || name.machine[0] == '\0') return "unknown";
  // The returned string is a copy, so it outlives the local utsname.
  return name.machine;
}

std::string_view reset_reason_name(core::ResetReason reason) {
  // There is no default case, so a compiler that checks enum switches can point out a missing
  // reason. The return after the switch covers a number that matches no enumerator.
  switch (reason) {
    case core::ResetReason::Unknown: return "Unknown";
    case core::ResetReason::PowerOn: return "PowerOn";
    case core::ResetReason::ExternalPin: return "ExternalPin";
    case core::ResetReason::Software: return "Software";
    case core::ResetReason::Panic: return "Panic";
    case core::ResetReason::Watchdog: return "Watchdog";
    case core::ResetReason::DeepSleep: return "DeepSleep";
    case core::ResetReason::Brownout: return "Brownout";
  }
  return "Unknown";
}

std::string to_text(const DiagnosticsReport& report) {
  TextOut out;
  out.heading("Borvane Diagnostics");
  out.line();
  out.field("App version", report.appVersion);
  out.field("Platform", report.platform + " (" + report.architecture + ")");
  out.field("Generated", fmt::format("{} (unix ms)", report.generatedAtMs));
  out.line();

  out.heading("Controller");
  out.field("State", core::text_form(report.connectionState));
  out.field("Transport", report.transport ? core::display_label(*report.transport) : kDash);
  // With no device identity these lines are left out altogether. With one, each line appears, and
  // a dash marks a part the device did not give.
  if (const auto& id = report.device) {
    out.field("Device ID", or_dash(id->deviceId));
    out.field("Firmware", or_dash(id->firmwareVersion));
    out.field("Hardware", or_dash(id->hardwareVersion));
    out.field("Protocol", id->protocolVersion ? std::to_string(*id->protocolVersion) : std::string(kDash));
  }
  if (const auto& status = report.deviceStatus) {
    // Keeps a fan without a reading apart from one that stands still: an absent value reads "not
    // measured", a present 0 reads "0".
    const auto rpm = [](const std::optional<std::uint16_t>& value) {
      return value ? std::to_string(*value) : std::string("not measured");
    };
    out.field("Uptime", fmt::format("{} ms", status->uptimeMs));
    out.field("Reset reason", reset_reason_name(status->resetReason));
    out.field("Brownout", bool_text(status->brownoutDetected));
    out.field("Failsafe active", bool_text(status->failsafeActive));
    // The applied values are in tenths of a percent: 455 is printed as 45.5%. Dividing by 10.0 and
    // not by 10 keeps the decimal.
    out.field("Applied output", "L " + one_decimal(status->applied.left / 10.0) + "%  R " +
                                    one_decimal(status->applied.right / 10.0) + "%");
    out.field("Fan RPM", "L " + rpm(status->rpmLeft) + "  R " + rpm(status->rpmRight));
    out.field("Free heap", fmt::format("{} bytes", status->freeHeap));
  }
  out.line();

  const core::LinkStats& link = report.link;
  out.heading("Link");
  out.field("Sent / received", fmt::format("{} / {}", link.packetsSent, link.packetsReceived));
  out.field("Dropped", std::to_string(link.packetsDropped));
  out.field("CRC errors", std::to_string(link.crcErrors));
  out.field("Framing errors", std::to_string(link.framingErrors));
  out.field("Latency", link.latencyMs ? one_decimal(*link.latencyMs) + " ms" : std::string(kDash));
  out.field("Rate", "tx " + one_decimal(link.txRateHz) + " Hz  rx " + one_decimal(link.rxRateHz) + " Hz");
  out.field("Signal", link.rssi ? fmt::format("{} dBm", *link.rssi) : std::string(kDash));
  out.line();

  out.heading("Telemetry");
  out.field("Game", report.activeGame ? *report.activeGame : std::string("none"));
  out.field("Connected", bool_text(report.telemetryConnected));
  out.field("Torn reads", std::to_string(report.telemetryTornReads));
  out.field("Connect failures", std::to_string(report.telemetryConnectFailures));
  out.line();

  out.heading("Engine");
  out.field("Rate", one_decimal(report.engineRateHz) + " Hz");
  out.field("Overruns", std::to_string(report.engineOverruns));
  out.field("Reconnects", std::to_string(report.reconnectAttempts));
  out.field("Profile", or_dash(report.activeProfile));
  out.field("Settings", report.windSettingsSummary);
  out.line();

  out.heading("Recent events");
  for (const DiagnosticEvent& event : report.events) {
    // The level is set right in five places and the source left in twelve, so messages line up:
    // "warn" becomes "[ WARN]". Longer texts are not cut, they push the message to the right. Only
    // the message is redacted; level and source are printed as they are.
    out.line(fmt::format("[{:>5}] {:<12} {}", upper(event.level), event.source, redact(event.message)));
  }
  return out.take();
}

}  // namespace bv::daemon
