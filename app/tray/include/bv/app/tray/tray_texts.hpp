#pragma once
// The tray's texts: the language choice, the menu items in English and German, the two status
// lines and the tooltip. Pure functions of their arguments.

#include <optional>
#include <string>
#include <string_view>

#include "bv/core/device.hpp"
#include "bv/telemetry/detection_state.hpp"

namespace bv::app::tray {

enum class Language : std::uint8_t { English, German };

// German when the interface language is at least two bytes long and begins with "de" (so "de"
// and "de-CH" give German; "DE", "d" and "" give English).
Language language_for(std::string_view interface_language);

// The menu items, created in this order.
enum class ItemId : std::uint8_t { status_game, status_device, open, manual, disable, enable, quit };
inline constexpr ItemId kItems[] = {ItemId::status_game, ItemId::status_device, ItemId::open, ItemId::manual,
                                    ItemId::disable,     ItemId::enable,        ItemId::quit};
// The submenu holding enable, disable and manual; its text is the same in both languages.
inline constexpr std::string_view kWindSubmenuId = "wind";
inline constexpr std::string_view kWindSubmenuText = "Wind";
// What the icon shows as its tooltip (or title) until the first status update.
inline constexpr std::string_view kInitialTooltip = "Borvane";

// "status_game", "open", ...
std::string_view id_text(ItemId id);
std::optional<ItemId> item_for_id(std::string_view id);
// The text of an item in a language (for the two status items, the text before the first update).
std::string_view item_text(ItemId id, Language language);
// The status items only show text.
bool item_enabled(ItemId id);

// "○ Waiting for simulator…", "○ <game> detected", "● <game> connected", "○ Detection off".
std::string game_line(const telemetry::DetectionState& detection, Language language);
// "○ Controller disconnected", "○ Connecting…", "● <device id> connected", "○ Reconnecting…",
// "✕ Controller error"; the name is "Controller" without an identity or device id.
std::string device_line(core::ConnectionState connection, const std::optional<core::DeviceIdentity>& device,
                        Language language);

// The nearest whole number, an exact half to the even neighbour (42.5 -> 42, 43.5 -> 44).
// Not-a-number gives 0; the result saturates at the range of long long.
long long whole_percent(float percent);
// "Borvane — L 42%  R 40%", the same in both languages.
std::string tooltip(float left_percent, float right_percent);

}  // namespace bv::app::tray
