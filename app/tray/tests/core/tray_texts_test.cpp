/*
 * Checks the functions that make the tray's texts, each through a table of inputs with the
 * expected result. They cover the choice of language, the menu items, the game and device lines
 * and the tooltip. Texts are compared exactly, symbols and spaces included, so a changed wording
 * needs its row changed too.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "bv/app/tray/tray_texts.hpp"

namespace bv::app::tray {
namespace {

TEST(TrayLanguage, GermanOnlyForTextsThatBeginWithLowerCaseDe) {
  // Only the first two letters decide: deutsch passes, d is too short, DE fails on case, and en-DE
  // has its region in the wrong place.
  const std::pair<std::string_view, Language> cases[] = {
      {"de", Language::German},     {"de-AT", Language::German}, {"de-CH", Language::German},
      {"deutsch", Language::German}, {"d", Language::English},    {"", Language::English},
      {"DE", Language::English},    {"en", Language::English},   {"en-DE", Language::English},
      {"fr", Language::English},
  };
  // The quotes keep the empty text visible in a failure message.
  for (const auto& [text, language] : cases) EXPECT_EQ(language_for(text), language) << '"' << text << '"';
}

TEST(TrayTexts, EveryItemInBothLanguagesWithItsIdAndEnabledFlag) {
  struct Case {
    ItemId id;
    std::string_view key, english, german;
    bool enabled;
  };
  const Case cases[] = {
      {ItemId::status_game, "status_game", "○ Waiting for simulator…", "○ Warte auf Simulation …", false},
      {ItemId::status_device, "status_device", "○ Controller disconnected", "○ Controller getrennt", false},
      {ItemId::open, "open", "Open Borvane", "Borvane öffnen", true},
      {ItemId::manual, "manual", "Manual mode", "Manueller Modus", true},
      {ItemId::disable, "disable", "Disable wind", "Wind ausschalten", true},
      {ItemId::enable, "enable", "Enable wind", "Wind einschalten", true},
      {ItemId::quit, "quit", "Quit Borvane", "Borvane beenden", true},
  };
  for (const Case& c : cases) {
    // The key must lead from the id and back to it, since clicks arrive as text and updates go out
    // by id.
    EXPECT_EQ(id_text(c.id), c.key);
    EXPECT_EQ(item_for_id(c.key), c.id);
    EXPECT_EQ(item_text(c.id, Language::English), c.english);
    EXPECT_EQ(item_text(c.id, Language::German), c.german);
    EXPECT_EQ(item_enabled(c.id), c.enabled) << c.key;
  }
  // The submenu has an id in the layout but is no item, so it must not be found here.
  EXPECT_FALSE(item_for_id("wind"));
  EXPECT_FALSE(item_for_id("Quit"));
  EXPECT_FALSE(item_for_id(""));
}

TEST(TrayGameLine, FromTheDetectionState) {
  namespace d = telemetry::detection;
  const telemetry::GameRef lmu{"lmu", "Le Mans Ultimate"};
  struct Case {
    telemetry::DetectionState state;
    std::string english, german;
  };
  // The filled circle is kept for a connected game; a merely detected one has the hollow circle. A
  // game's name stays as given in both languages, except for the simulator, whose name is
  // translated.
  const Case cases[] = {
      {d::WaitingForSimulator{}, "○ Waiting for simulator…", "○ Warte auf Simulation …"},
      {d::GameDetected{lmu}, "○ Le Mans Ultimate detected", "○ Le Mans Ultimate erkannt"},
      {d::Connected{{"simulator", "Telemetry Simulator"}}, "● Telemetry Simulator connected",
       "● Telemetrie-Simulator verbunden"},
      {d::Idle{}, "○ Detection off", "○ Erkennung aus"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(game_line(c.state, Language::English), c.english);
    EXPECT_EQ(game_line(c.state, Language::German), c.german);
  }
}

TEST(TrayDeviceLine, FromTheConnectionAndTheDeviceId) {
  using core::ConnectionState;
  core::DeviceIdentity named;
  named.deviceId = "BV-1A2B3C";
  // A device that is present but has no id; it must read like no device at all.
  core::DeviceIdentity nameless;
  nameless.firmwareVersion = "1.4.2";
  struct Case {
    ConnectionState state;
    std::optional<core::DeviceIdentity> device;
    std::string english, german;
  };
  // The id shows only while connected: the other rows with a named device leave it out.
  // Discovering reads as disconnected and Handshaking as connecting, so nine rows share fewer
  // texts.
  const Case cases[] = {
      {ConnectionState::Disconnected, named, "○ Controller disconnected", "○ Controller getrennt"},
      {ConnectionState::Discovering, std::nullopt, "○ Controller disconnected", "○ Controller getrennt"},
      {ConnectionState::Connecting, std::nullopt, "○ Connecting…", "○ Verbinde …"},
      {ConnectionState::Handshaking, named, "○ Connecting…", "○ Verbinde …"},
      {ConnectionState::Connected, named, "● BV-1A2B3C connected", "● BV-1A2B3C verbunden"},
      {ConnectionState::Connected, std::nullopt, "● Controller connected", "● Controller verbunden"},
      {ConnectionState::Connected, nameless, "● Controller connected", "● Controller verbunden"},
      {ConnectionState::Reconnecting, named, "○ Reconnecting…", "○ Verbinde neu …"},
      {ConnectionState::Failed, named, "✕ Controller error", "✕ Controller-Fehler"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_line(c.state, c.device, Language::English), c.english);
    EXPECT_EQ(device_line(c.state, c.device, Language::German), c.german);
  }
}

TEST(TrayTooltip, WholePercentsWithHalvesToTheEvenNeighbour) {
  // A half goes to the even neighbour: 0.5 to 0, 1.5 to 2, 99.5 to 100 and -1.5 to -2. The last
  // two rows fix the values that have no whole number: NaN gives 0, and infinity gives the largest
  // long long.
  const std::pair<float, long long> cases[] = {
      {42.5F, 42},  {43.5F, 44},   {0.5F, 0},    {1.5F, 2},      {42.4F, 42},   {42.6F, 43},
      {100.0F, 100}, {99.5F, 100}, {0.0F, 0},    {-0.5F, 0},     {-1.5F, -2},   {-2.6F, -3},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<long long>::max()},
  };
  for (const auto& [value, whole] : cases) EXPECT_EQ(whole_percent(value), whole) << value;
  // The same two halves as above, now through the whole text: left rounds down and right rounds
  // up.
  EXPECT_EQ(tooltip(42.5F, 43.5F), "Borvane — L 42%  R 44%");
  EXPECT_EQ(tooltip(42.0F, 40.0F), "Borvane — L 42%  R 40%");
}

}  // namespace
}  // namespace bv::app::tray
