#include "settings_notice.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "bv/core/fans.hpp"
#include "bv/core/profile.hpp"

namespace bv::daemon::persistence {
namespace {

struct Label {
  std::string_view key;
  std::string_view text;
};
using Labels = std::span<const Label>;

// The page's labels of the settings, where it has one.
constexpr Label kAppLabels[]{
    {"heartbeatEnabled", "Participate in the central heartbeat"},
    {"heartbeatNoticeSeen", "Heartbeat notice seen"},
    {"fanLayout", "Fan positions"},
    {"startWithOs", "Start with the operating system"},
    {"startMinimised", "Start minimised"},
    {"autoConnectController", "Connect the controller automatically"},
    {"autoDetectGame", "Detect games automatically"},
    {"minimiseToTray", "Keep running in the tray"},
    {"advancedMode", "Advanced mode"},
    {"reducedMotion", "Reduced motion"},
    {"language", "Language"},
    {"lastDeviceAddress", "Controller used last"},
    {"lastDeviceTransport", "Connection of the controller used last"},
    {"enabledGames", "Games"},
    {"updateChannel", "Update channel"},
    {"firmwareChannel", "Firmware channel"},
    {"autoUpdate", "Install updates automatically"},
    {"engineRateHz", "Wind engine rate"},
    {"uiRateHz", "Interface rate"},
    {"logLevel", "Log detail"},
    {"remoteEnabled", "Allow a phone to connect"},
    {"remotePort", "Remote port"},
    {"onboardingComplete", "First set-up finished"},
    {"deviceConfig", "Controller settings"},
};
constexpr Label kFanLabels[]{
    {"name", "Name"},
    {"enabled", "Enabled"},
    {"angleDeg", "Position around the driver"},
    {"gain", "Individual strength"},
    {"limits", "Calibrated limits"},
};
constexpr Label kStoreLabels[]{
    {"profiles", "Profiles"},
    {"pinnedProfileId", "Pinned profile"},
    {"autoSelect", "Automatic profile selection"},
};
constexpr Label kProfileLabels[]{
    {"id", "Id"},
    {"name", "Name"},
    {"scope", "Scope"},
    {"overrides", "Settings"},
    {"basedOn", "Preset it was made from"},
    {"createdAtMs", "Creation time"},
    {"updatedAtMs", "Time of the last change"},
};
constexpr Label kOverrideLabels[]{
    {"enabled", "Wind on"},
    {"speedMap", "Response curve"},
    {"limits", "Minimum and maximum output"},
    {"deadzone", "Wind starts at"},
    {"startupBoost", "Startup boost"},
    {"smoothing", "Smoothing"},
    {"directional", "Directional wind"},
    {"effects", "Effects"},
    {"masterScale", "Overall strength"},
    {"telemetryTimeoutMs", "Telemetry timeout"},
};

std::optional<std::string> label(Labels labels, std::string_view key) {
  const auto found = std::find_if(labels.begin(), labels.end(), [&](const Label& entry) { return entry.key == key; });
  if (found == labels.end()) return std::nullopt;
  return std::string(found->text);
}

bool starts_with(std::span<const json::Step> at, std::initializer_list<std::string_view> pattern) {
  return at.size() >= pattern.size() && json::matches(at.first(pattern.size()), pattern);
}

// The name of the profile or fan at `element`: as written, else the one its fallback gives.
std::optional<std::string> name_of(json::Path element, const json::Value& document, const json::Fallback& fallbacks) {
  const json::Value* written = json::value_at(document, element);
  if (written == nullptr || !written->is_object()) return std::nullopt;
  const auto members = written->members();
  std::size_t k = 0;
  while (k < members.size() && members[k].first.key != "name") ++k;
  if (k < members.size() && members[k].second.is_string()) return std::string(members[k].second.as_string());
  if (!fallbacks) return std::nullopt;
  element.push_back({k, "name"});
  const auto instead = fallbacks(element, document);
  if (!instead || !instead->is_string()) return std::nullopt;
  return std::string(instead->as_string());
}

// A value within the profile at the first three steps of `at`.
std::string within_profile(const json::Path& at, const json::Value& document, const json::Fallback& fallbacks) {
  const json::Path profile(at.begin(), at.begin() + 3);
  const std::string name = name_of(profile, document, fallbacks).value_or(fmt::format("{}", at[2].index + 1));
  if (at.size() == 3) return fmt::format("The profile “{}”", name);
  const auto inside = std::span<const json::Step>(at).subspan(3);
  std::optional<std::string> what;
  if (json::matches(inside, {"*"})) what = label(kProfileLabels, *inside[0].key);
  if (json::matches(inside, {"overrides", "*"})) what = label(kOverrideLabels, *inside[1].key);
  if (json::matches(inside, {"overrides", "speedMap", "config", "points", "[]"})) {
    what = fmt::format("Point {} of the response curve", inside[4].index + 1);
  }
  if (json::matches(inside, {"overrides", "speedMap", "config", "steps", "[]"})) {
    what = fmt::format("Band {} of the speed bands", inside[4].index + 1);
  }
  if (!what) what = json::path_text(json::Path(inside.begin(), inside.end()));
  return fmt::format("{} of the profile “{}”", *what, name);
}

// A value within the fan channel at the first four steps of `at`.
std::string within_fan(const json::Path& at, const json::Value& document, const json::Fallback& fallbacks) {
  const json::Path channel(at.begin(), at.begin() + 4);
  const std::string name = name_of(channel, document, fallbacks).value_or(core::default_fan_name(at[3].index + 1));
  if (at.size() == 4) return fmt::format("The fan “{}”", name);
  const auto inside = std::span<const json::Step>(at).subspan(4);
  std::optional<std::string> what;
  if (json::matches(inside, {"*"})) what = label(kFanLabels, *inside[0].key);
  if (!what) what = json::path_text(json::Path(inside.begin(), inside.end()));
  return fmt::format("{} of the fan “{}”", *what, name);
}

std::string labelled(const json::Path& at, const json::Value& document, const json::Fallback& fallbacks) {
  std::optional<std::string> found;
  if (json::matches(at, {"profiles"})) found = "Profiles";
  if (json::matches(at, {"app", "*"})) found = label(kAppLabels, *at[1].key);
  if (json::matches(at, {"profiles", "*"})) found = label(kStoreLabels, *at[1].key);
  if (starts_with(at, {"profiles", "profiles", "[]"})) found = within_profile(at, document, fallbacks);
  if (starts_with(at, {"app", "fanLayout", "channels", "[]"})) found = within_fan(at, document, fallbacks);
  return found.value_or(json::path_text(at));
}

std::string notice_name(const json::Dropped& value, const json::Value& document, const json::Fallback& fallbacks) {
  const std::string_view fate = value.fate == json::Fate::LeftOut ? "left out" : "reset";
  return fmt::format("{} ({})", labelled(value.at, document, fallbacks), fate);
}

std::string_view what_became_of(json::Fate fate) {
  switch (fate) {
    case json::Fate::Default: return "it takes its default";
    case json::Fate::FellBack: return "it takes what a new one holds";
    case json::Fate::LeftOut: return "it was left out";
  }
  return "it takes its default";
}

}  // namespace

std::vector<Repair> repairs_of(const std::vector<json::Dropped>& dropped, const StoreMends& mends,
                               const json::Value& document, const json::Fallback& fallbacks) {
  std::vector<Repair> repairs;
  for (const auto& value : dropped) {
    repairs.push_back({value.path,
                       fmt::format("settings value {} could not be read: {}; {}", value.path, value.error.text(),
                                   what_became_of(value.fate)),
                       notice_name(value, document, fallbacks)});
  }
  if (mends.global_put_back) {
    repairs.push_back({"profiles.profiles",
                       fmt::format("settings file held no profile with the id \"{}\"; the Global profile was put back",
                                   core::kGlobalProfileId),
                       fmt::format("The profile “{}” (put back)", core::kGlobalProfileName)});
  }
  if (mends.dropped_pin) {
    repairs.push_back({"profiles.pinnedProfileId",
                       fmt::format("settings value profiles.pinnedProfileId names no profile: \"{}\"; it was dropped",
                                   *mends.dropped_pin),
                       fmt::format("{} (reset)", *label(kStoreLabels, "pinnedProfileId"))});
  }
  return repairs;
}

}  // namespace bv::daemon::persistence
