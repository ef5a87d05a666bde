/*
 * Produces the strings the tray shows, in English or German, from plain values and without any
 * state. One constant table holds each item's id, key, both texts and enabled flag, and the small
 * lookups read from it. The status lines choose a sentence by detection or connection state and
 * reuse the table's text for the idle cases, so the first menu and later updates read alike. The
 * tooltip rounds two fan levels to whole percents.
 */
#include "bv/app/tray/tray_texts.hpp"

#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

namespace bv::app::tray {
namespace {

// One row of the item table. The key is the id used in the menu and in events, and is the same in
// both languages.
struct ItemTexts {
  ItemId id;
  std::string_view key;
  std::string_view english;
  std::string_view german;
  bool enabled;
};

// The waiting line's German word is the page's ("Warte auf Simulation"): a racing simulation, not
// the built-in Telemetrie-Simulator.
constexpr ItemTexts kTexts[] = {
    {ItemId::status_game, "status_game", "○ Waiting for simulator…", "○ Warte auf Simulation …", false},
    {ItemId::status_device, "status_device", "○ Controller disconnected", "○ Controller getrennt", false},
    {ItemId::open, "open", "Open Borvane", "Borvane öffnen", true},
    {ItemId::manual, "manual", "Manual mode", "Manueller Modus", true},
    {ItemId::disable, "disable", "Disable wind", "Wind ausschalten", true},
    {ItemId::enable, "enable", "Enable wind", "Wind einschalten", true},
    {ItemId::quit, "quit", "Quit Borvane", "Borvane beenden", true},
};

// The enum value is used directly as the index, so the rows of kTexts must stand in the order of
// ItemId. A row put elsewhere would give an item another one's text, key and enabled flag.
const ItemTexts& texts(ItemId id) { return kTexts[static_cast<std::size_t>(id)]; }

std::string_view pick(Language language, std::string_view english, std::string_view german) {
  return language == Language::German ? german : english;
}

// The games keep their own names; the built-in simulator's name is a text of ours.
std::string_view game_name(const telemetry::GameRef& game, Language language) {
  // The id decides, not the name: only German replaces the name, while English keeps the one the
  // game reference carries.
  if (game.gameId == "simulator") return pick(language, game.gameName, "Telemetrie-Simulator");
  return game.gameName;
}

}  // namespace

Language language_for(std::string_view interface_language) {
  return interface_language.starts_with("de") ? Language::German : Language::English;
}

std::string_view id_text(ItemId id) { return texts(id).key; }

std::optional<ItemId> item_for_id(std::string_view id) {
  // This search goes by key and does not depend on the row order, unlike texts(). Keys are
  // compared exactly, so "Open" finds nothing while "open" finds its item.
  for (const ItemTexts& t : kTexts) {
    if (t.key == id) return t.id;
  }
  return std::nullopt;
}

std::string_view item_text(ItemId id, Language language) {
  return pick(language, texts(id).english, texts(id).german);
}

bool item_enabled(ItemId id) { return texts(id).enabled; }

std::string game_line(const telemetry::DetectionState& detection, Language language) {
  return std::visit(
      [language](const auto& state) -> std::string {
        using S = std::decay_t<decltype(state)>;
        namespace d = telemetry::detection;
        // The branches are chosen at compile time for each alternative of the variant, because
        // game_name() only compiles for states that convert to a GameRef.
        if constexpr (std::is_same_v<S, d::WaitingForSimulator>) {
          return std::string(item_text(ItemId::status_game, language));
        } else if constexpr (std::is_same_v<S, d::GameDetected>) {
          return fmt::format("○ {} {}", game_name(state, language), pick(language, "detected", "erkannt"));
        } else if constexpr (std::is_same_v<S, d::Connected>) {
          return fmt::format("● {} {}", game_name(state, language), pick(language, "connected", "verbunden"));
        } else {
          // This takes every alternative not named above, so a state added to the variant would be
          // shown as detection off until it gets a branch.
          return std::string(pick(language, "○ Detection off", "○ Erkennung aus"));
        }
      },
      static_cast<const telemetry::DetectionState::variant&>(detection));
}

std::string device_line(core::ConnectionState connection, const std::optional<core::DeviceIdentity>& device,
                        Language language) {
  using core::ConnectionState;
  switch (connection) {
    case ConnectionState::Disconnected:
    case ConnectionState::Discovering: return std::string(item_text(ItemId::status_device, language));
    case ConnectionState::Connecting:
    case ConnectionState::Handshaking: return std::string(pick(language, "○ Connecting…", "○ Verbinde …"));
    case ConnectionState::Connected: {
      // Both the identity and the device id inside it may be missing, and the order of the test
      // matters: the id is looked at only when there is an identity.
      const std::string name = device && device->deviceId ? *device->deviceId : std::string("Controller");
      return fmt::format("● {} {}", name, pick(language, "connected", "verbunden"));
    }
    case ConnectionState::Reconnecting: return std::string(pick(language, "○ Reconnecting…", "○ Verbinde neu …"));
    case ConnectionState::Failed: return std::string(pick(language, "✕ Controller error", "✕ Controller-Fehler"));
  }
  // Reached only by a value that no case above names; it then reads as disconnected.
  return std::string(item_text(ItemId::status_device, language));
}

long long whole_percent(float percent) {
  const double value = percent;
  // Not-a-number has to go first: every ordered comparison with it is false, so it would pass both
  // range checks and reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // The largest long long is about 9.22e18, so whatever lies between the two limits can be cast
  // without overflow.
  constexpr double kMax = 9.0e18;  // inside long long, above any level that matters
  if (value >= kMax) return std::numeric_limits<long long>::max();
  if (value <= -kMax) return std::numeric_limits<long long>::min();
  // Rounding down rather than towards zero keeps the fraction within 0 and 1 for negative values
  // too. For -2.5 the floor is -3 and the fraction 0.5; -3 is odd, so it goes up to -2, the even
  // neighbour.
  const double floor = std::floor(value);
  const double fraction = value - floor;
  auto whole = static_cast<long long>(floor);
  // For 42.5 the whole part 42 is even and stays; for 43.5 it is 43, odd, and becomes 44. The test
  // is != 0 and not == 1 because the remainder of a negative odd number is -1.
  if (fraction > 0.5 || (fraction == 0.5 && whole % 2 != 0)) ++whole;
  return whole;
}

std::string tooltip(float left_percent, float right_percent) {
  return fmt::format("Borvane — L {}%  R {}%", whole_percent(left_percent), whole_percent(right_percent));
}

}  // namespace bv::app::tray
