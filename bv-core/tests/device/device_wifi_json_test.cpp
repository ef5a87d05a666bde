/*
 * Pins the JSON spelling of the Wi-Fi connection states, of the controller's Wi-Fi state and of a
 * found network. Each value is written and compared with exact text, then read back, and malformed
 * text must be refused.
 */
#include <gtest/gtest.h>

#include "bv/core/device_wifi.hpp"
#include "bv/core/device_wifi_json.hpp"
#include "bv/json/json.hpp"

namespace bv::core {
namespace {

using bv::json::from_text;
using bv::json::to_compact;

TEST(WifiJson, ConnStateNames) {
  const std::vector<std::pair<WifiConnState, std::string>> states = {
      {WifiConnState::Disabled, "disabled"},     {WifiConnState::Connecting, "connecting"},
      {WifiConnState::Connected, "connected"},   {WifiConnState::AuthFailed, "authFailed"},
      {WifiConnState::NotFound, "notFound"}};
  for (const auto& [state, name] : states) {
    EXPECT_EQ(to_compact(state), "\"" + name + "\"");
    EXPECT_EQ(from_text<WifiConnState>("\"" + name + "\""), state);
    // The single-key object is a second accepted spelling, though the writer produces the plain
    // string.
    EXPECT_EQ(from_text<WifiConnState>("{\"" + name + "\":null}"), state);
  }
  EXPECT_EQ(from_text<WifiConnState>(R"("AuthFailed")").error().message(),
            "unknown variant `AuthFailed`, expected one of `disabled`, `connecting`, `connected`, "
            "`authFailed`, `notFound`");
  // The states carry no data, so the value in the object form must be null.
  EXPECT_FALSE(from_text<WifiConnState>(R"({"connected":1})"));
}

TEST(WifiJson, StateForms) {
  const DeviceWifiState none{WifiConnState::NotFound, -90, std::nullopt, std::nullopt};
  EXPECT_EQ(to_compact(none), R"({"state":"notFound","rssi":-90,"ip":null,"ssid":null})");
  // Keys may come in either order, and the two missing ones read the same as the nulls written
  // above.
  EXPECT_EQ(from_text<DeviceWifiState>(R"({"rssi":-90,"state":"notFound"})"), none);
  // The quotes inside the name check that escaping on writing is undone on reading.
  const DeviceWifiState some{WifiConnState::Connected, -55, "10.0.0.5", "lab \"2\""};
  EXPECT_EQ(from_text<DeviceWifiState>(to_compact(some)), some);
  EXPECT_EQ(from_text<DeviceWifiState>(R"(["connected",-55,"10.0.0.5","lab \"2\""])"), some);
  // Unlike the address and the name, the signal strength is required.
  EXPECT_EQ(from_text<DeviceWifiState>(R"({"state":"connected"})").error().text(),
            "missing field `rssi` at line 1 column 21");
  // The accepted range is that of a signed 8-bit integer, -128 to 127, and these two values lie
  // just outside it.
  EXPECT_FALSE(from_text<DeviceWifiState>(R"({"state":"connected","rssi":-129})"));
  EXPECT_FALSE(from_text<DeviceWifiState>(R"({"state":"connected","rssi":128})"));
  EXPECT_FALSE(from_text<DeviceWifiState>(R"({"state":"connected","rssi":1,"rssi":2})"));
}

TEST(WifiJson, NetworkForms) {
  const WifiNetwork n{"home", -42, true};
  EXPECT_EQ(to_compact(n), R"({"ssid":"home","rssi":-42,"secure":true})");
  EXPECT_EQ(from_text<WifiNetwork>(R"({"secure":true,"x":0,"rssi":-42,"ssid":"home"})"), n);
  EXPECT_EQ(from_text<WifiNetwork>(R"({"ssid":"home","rssi":-42})").error().message(),
            "missing field `secure`");
  // The name is required for a network, so null is refused here although the state above accepts
  // it.
  EXPECT_FALSE(from_text<WifiNetwork>(R"({"ssid":null,"rssi":-42,"secure":true})"));
  EXPECT_EQ(to_compact(std::vector<WifiNetwork>{n, {"cafe", -80, false}}),
            R"([{"ssid":"home","rssi":-42,"secure":true},{"ssid":"cafe","rssi":-80,"secure":false}])");
}

}  // namespace
}  // namespace bv::core
