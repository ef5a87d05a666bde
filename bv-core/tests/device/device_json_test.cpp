// JSON forms of the identity, discovery and connection records: every key in declaration order,
// absent optionals as null, and the readers' rules (required keys, arrays, enums, ranges).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bv/core/device.hpp"
#include "bv/core/device_json.hpp"
#include "bv/json/json.hpp"

namespace bv::core {
namespace {

using bv::json::from_text;
using bv::json::to_compact;

// The text written for a default identity: all eight optionals are empty, yet each key still
// appears. It is also embedded in the expected text of a discovered device, so a new identity
// field has to be added here in its declared place.
constexpr const char* kEmptyIdentity =
    R"({"otaSupported":null,"fanChannels":null,"deviceId":null,"firmwareVersion":null,)"
    R"("hardwareVersion":null,"protocolVersion":null,"product":null,"chip":null})";

// An identity with all eight fields set. The values are given by position, so their order must
// follow the declaration of the record.
DeviceIdentity full_identity() {
  return {true, 6, "BV-01", "1.4.2", "rev-b", 1, "Borvane Controller", "esp32-s3"};
}

// Reads text that is expected to fail and returns the error with its position. If the read
// succeeds after all, the text is reported and an empty string comes back, so the error of a
// successful result is never touched.
template <class T>
std::string error_of(std::string_view text) {
  auto r = from_text<T>(text);
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string{} : r.error().text();
}

TEST(TransportKindForms, JsonTextAndLabel) {
  struct Case {
    TransportKind kind;
    const char* json;
    const char* text;
    const char* label;
  };
  // Each kind has three separate spellings: the lower-case JSON name, the capitalised text form
  // and the label for display. The label cannot be derived from the other two, as Spp and
  // "Bluetooth" show.
  for (const auto& c : std::vector<Case>{{TransportKind::Serial, "\"serial\"", "Serial", "USB"},
                                         {TransportKind::Tcp, "\"tcp\"", "Tcp", "Wi-Fi"},
                                         {TransportKind::Ble, "\"ble\"", "Ble", "Bluetooth LE"},
                                         {TransportKind::Spp, "\"spp\"", "Spp", "Bluetooth"}}) {
    EXPECT_EQ(to_compact(c.kind), c.json);
    EXPECT_EQ(from_text<TransportKind>(c.json), c.kind);
    EXPECT_EQ(text_form(c.kind), c.text);
    EXPECT_EQ(display_label(c.kind), c.label);
  }
  const std::vector<TransportKind> kinds{TransportKind::Serial, TransportKind::Ble};
  EXPECT_EQ(text_form(kinds), "[Serial, Ble]");
  EXPECT_EQ(text_form(std::span<const TransportKind>{}), "[]");
}

TEST(TransportKindForms, ReaderAcceptsTheNameOrASingleKeyObject) {
  // A variant without data may also be written as an object whose one key is the name and whose
  // value is null.
  EXPECT_EQ(from_text<TransportKind>(R"({"tcp":null})"), TransportKind::Tcp);
  // Column 5 is the closing quote, since the name is judged once the whole string has been read.
  EXPECT_EQ(error_of<TransportKind>(R"("usb")"),
            "unknown variant `usb`, expected one of `serial`, `tcp`, `ble`, `spp` at line 1 column 5");
  EXPECT_FALSE(from_text<TransportKind>("1"));
  EXPECT_FALSE(from_text<TransportKind>("null"));
  EXPECT_FALSE(from_text<TransportKind>("{}"));
  // The object form must hold exactly one key; none and two are both refused.
  EXPECT_FALSE(from_text<TransportKind>(R"({"tcp":null,"ble":null})"));
  EXPECT_FALSE(from_text<TransportKind>(R"("Serial")"));
  // Where the kind is optional, null is absent and an unknown name still fails.
  auto absent = from_text<std::optional<TransportKind>>("null");
  ASSERT_TRUE(absent);
  // Two levels are checked here: the read succeeded, and the optional it produced is empty.
  EXPECT_FALSE(absent->has_value());
  EXPECT_FALSE(from_text<std::optional<TransportKind>>(R"("wifi")"));
}

TEST(ConnectionStateForms, EveryState) {
  const std::vector<std::pair<ConnectionState, std::string>> states = {
      {ConnectionState::Disconnected, "disconnected"}, {ConnectionState::Discovering, "discovering"},
      {ConnectionState::Connecting, "connecting"},     {ConnectionState::Handshaking, "handshaking"},
      {ConnectionState::Connected, "connected"},       {ConnectionState::Reconnecting, "reconnecting"},
      {ConnectionState::Failed, "failed"}};
  for (const auto& [state, name] : states) {
    EXPECT_EQ(to_compact(state), "\"" + name + "\"");
    EXPECT_EQ(from_text<ConnectionState>("\"" + name + "\""), state);
    // The text form may differ from the JSON name in the case of its first letter and in nothing
    // else: "Failed" becomes "failed". The sizes are compared first, so a missing or extra
    // character shows up by itself.
    std::string text(text_form(state));
    EXPECT_EQ(text.size(), name.size());
    EXPECT_EQ(static_cast<char>(std::tolower(text[0])) + text.substr(1), name);
  }
  // A state is read by its name; a bare number is not taken as an index into the list.
  EXPECT_FALSE(from_text<ConnectionState>("4"));
}

TEST(DeviceIdentityJson, WrittenWithEveryKeyInOrder) {
  EXPECT_EQ(to_compact(DeviceIdentity{}), kEmptyIdentity);
  EXPECT_EQ(to_compact(full_identity()),
            R"({"otaSupported":true,"fanChannels":6,"deviceId":"BV-01","firmwareVersion":"1.4.2",)"
            R"("hardwareVersion":"rev-b","protocolVersion":1,"product":"Borvane Controller",)"
            R"("chip":"esp32-s3"})");
}

TEST(DeviceIdentityJson, ReaderRules) {
  EXPECT_EQ(from_text<DeviceIdentity>("{}"), DeviceIdentity{});
  // Null and a missing key mean the same for these optionals, so both texts give the default
  // identity.
  EXPECT_EQ(from_text<DeviceIdentity>(kEmptyIdentity), DeviceIdentity{});
  EXPECT_EQ(from_text<DeviceIdentity>(to_compact(full_identity())), full_identity());
  // The unknown key is skipped with its nested value, and the seven fields that are not named stay
  // empty.
  EXPECT_EQ(from_text<DeviceIdentity>(R"({"chip":"c3","extra":{"x":[1,2]}})"),
            ([] {
              DeviceIdentity id;
              id.chip = "c3";
              return id;
            }()));
  EXPECT_EQ(from_text<DeviceIdentity>(
                R"([true,6,"BV-01","1.4.2","rev-b",1,"Borvane Controller","esp32-s3"])"),
            full_identity());
  // The array form needs all eight elements even though each field is optional, because position
  // is what tells them apart. Column 16 is the closing bracket, where the count of 3 becomes
  // final.
  EXPECT_EQ(error_of<DeviceIdentity>(R"([true,6,"BV-01"])"),
            "invalid length 3, expected struct DeviceIdentity with 8 elements at line 1 column 16");
  // Nine nulls are one element too many, although null is valid for each field.
  EXPECT_FALSE(from_text<DeviceIdentity>(R"([null,null,null,null,null,null,null,null,null])"));
  // Column 18 is the closing quote of the second key; the first value is not silently replaced.
  EXPECT_EQ(error_of<DeviceIdentity>(R"({"chip":"a","chip":"b"})"),
            "duplicate field `chip` at line 1 column 18");
  // 256 is one past the unsigned 8-bit range.
  EXPECT_FALSE(from_text<DeviceIdentity>(R"({"fanChannels":256})"));
  EXPECT_FALSE(from_text<DeviceIdentity>(R"({"fanChannels":-1})"));
  // A whole value is not enough: a number written with a fraction or an exponent is refused for an
  // integer field.
  EXPECT_FALSE(from_text<DeviceIdentity>(R"({"fanChannels":2.0})"));
  EXPECT_FALSE(from_text<DeviceIdentity>(R"({"fanChannels":2e0})"));
  EXPECT_FALSE(from_text<DeviceIdentity>(R"({"protocolVersion":65536})"));
  // The largest 16-bit value is still accepted, which together with the refusal of 65536 above
  // pins the limit exactly.
  EXPECT_EQ(from_text<DeviceIdentity>(R"({"protocolVersion":65535})")->protocolVersion, 65535);
  EXPECT_FALSE(from_text<DeviceIdentity>(R"({"otaSupported":1})"));
  EXPECT_FALSE(from_text<DeviceIdentity>(R"({"deviceId":5})"));
  EXPECT_FALSE(from_text<DeviceIdentity>("null"));
  EXPECT_FALSE(from_text<DeviceIdentity>("\"x\""));
}

// A device about which nothing is known beyond its discovery: the identity is the empty record and
// there is no signal strength.
DiscoveredDevice found_device() {
  return {"/dev/ttyUSB0", TransportKind::Serial, "Borvane Controller (CP2102)", true, {}, std::nullopt};
}

TEST(DiscoveredDeviceJson, NothingKnownIsEightNullsNeverNull) {
  const std::string json = to_compact(found_device());
  // The middle piece uses the delimiter x because the label ends in a parenthesis followed by a
  // quote, which would close a plain raw string early. The empty identity is written out in full
  // with its eight nulls, while the absent rssi is a single null.
  EXPECT_EQ(json, std::string(R"({"address":"/dev/ttyUSB0","transport":"serial",)") +
                      R"x("label":"Borvane Controller (CP2102)","likelyBorvane":true,"identity":)x" +
                      kEmptyIdentity + R"(,"rssi":null})");
  EXPECT_EQ(from_text<DiscoveredDevice>(json), found_device());
}

TEST(DiscoveredDeviceJson, NegativeRssiAndFullIdentityRoundTrip) {
  DiscoveredDevice d{"AA:BB:CC:DD:EE:FF", TransportKind::Ble, "Borvane", true, full_identity(), -67};
  const std::string json = to_compact(d);
  // Matching the closing brace as well shows that rssi is the last key and that the number is
  // written without quotes.
  EXPECT_NE(json.find(R"("rssi":-67})"), std::string::npos) << json;
  EXPECT_EQ(from_text<DiscoveredDevice>(json), d);
  EXPECT_EQ(from_text<DiscoveredDevice>(bv::json::to_pretty(d)), d);
}

TEST(DiscoveredDeviceJson, ReaderRules) {
  // identity is required and must be a record; an empty object is the empty identity.
  EXPECT_EQ(error_of<DiscoveredDevice>(
                R"({"address":"a","transport":"tcp","label":"l","likelyBorvane":false})"),
            "missing field `identity` at line 1 column 67");
  EXPECT_FALSE(from_text<DiscoveredDevice>(
      R"({"address":"a","transport":"tcp","label":"l","likelyBorvane":false,"identity":null})"));
  auto empty = from_text<DiscoveredDevice>(
      R"({"address":"a","transport":"tcp","label":"l","likelyBorvane":false,"identity":{}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->identity, DeviceIdentity{});
  EXPECT_FALSE(empty->rssi.has_value());
  // Keys in any order, unknown keys skipped.
  EXPECT_EQ(from_text<DiscoveredDevice>(
                R"({"identity":[],"rssi":-40,"label":"l","unknown":[{}],"likelyBorvane":true,)"
                R"("transport":"ble","address":"x"})")
                .error()
                .message(),
            "invalid length 0, expected struct DeviceIdentity with 8 elements");
  EXPECT_EQ(from_text<DiscoveredDevice>(
                R"({"identity":{},"rssi":-40,"label":"l","unknown":[{}],"likelyBorvane":true,)"
                R"("transport":"ble","address":"x"})"),
            (DiscoveredDevice{"x", TransportKind::Ble, "l", true, {}, -40}));
  // The forms can be mixed: the record is an array, its transport a single-key object and its
  // identity an ordinary object.
  EXPECT_EQ(from_text<DiscoveredDevice>(R"(["p",{"spp":null},"l",false,{},null])"),
            (DiscoveredDevice{"p", TransportKind::Spp, "l", false, {}, std::nullopt}));
  // The object form may leave out rssi, but the array form may not; its null has to be written, so
  // five elements are refused.
  EXPECT_FALSE(from_text<DiscoveredDevice>(R"(["p","tcp","l",false,{}])"));
  EXPECT_FALSE(from_text<DiscoveredDevice>(R"(["p","tcp","l",false,{},null,1])"));
  // Names are matched with their case, so "TCP" is an unknown transport.
  EXPECT_FALSE(from_text<DiscoveredDevice>(
      R"({"address":"a","transport":"TCP","label":"l","likelyBorvane":false,"identity":{}})"));
  // The number is outside the range of the rssi field, and the whole record is refused rather than
  // the value clamped.
  EXPECT_FALSE(from_text<DiscoveredDevice>(
      R"({"address":"a","transport":"tcp","label":"l","likelyBorvane":false,"identity":{},"rssi":40000})"));
  EXPECT_FALSE(from_text<DiscoveredDevice>(
      R"({"address":"a","address":"b","transport":"tcp","label":"l","likelyBorvane":false,"identity":{}})"));
  // A list of results.
  EXPECT_EQ(to_compact(std::vector<DiscoveredDevice>()), "[]");
}

TEST(LinkStatsJson, EmptyValueAndNonFiniteRates) {
  EXPECT_EQ(to_compact(LinkStats{}),
            R"({"packetsSent":0,"packetsReceived":0,"packetsDropped":0,"crcErrors":0,)"
            R"("framingErrors":0,"latencyMs":null,"txRateHz":0.0,"rxRateHz":0.0,)"
            R"("lastPacketAgeMs":null,"rssi":null})");
  LinkStats s;
  // The largest 64-bit count must come out digit for digit; passing through a double would round
  // it up to 18446744073709551616.
  s.packetsSent = std::numeric_limits<std::uint64_t>::max();
  // JSON has no spelling for NaN or infinity, so both rates are written as null, just like an
  // absent optional.
  s.txRateHz = std::numeric_limits<float>::quiet_NaN();
  s.rxRateHz = std::numeric_limits<float>::infinity();
  s.latencyMs = 12.5F;
  s.lastPacketAgeMs = 40;
  s.rssi = -71;
  EXPECT_EQ(to_compact(s),
            R"({"packetsSent":18446744073709551615,"packetsReceived":0,"packetsDropped":0,)"
            R"("crcErrors":0,"framingErrors":0,"latencyMs":12.5,"txRateHz":null,"rxRateHz":null,)"
            R"("lastPacketAgeMs":40,"rssi":-71})");
}

TEST(LinkStatsJson, ReaderRules) {
  LinkStats s;
  s.packetsSent = 10;
  s.packetsReceived = 9;
  s.crcErrors = 1;
  s.framingErrors = 2;
  // 100.25 is exact in binary but 33.3 and 4.1 are not, so equality after the round trip shows
  // that enough digits are written to recover the same float.
  s.txRateHz = 100.25F;
  s.rxRateHz = 33.3F;
  s.latencyMs = 4.1F;
  EXPECT_EQ(from_text<LinkStats>(to_compact(s)), s);
  // The latency comes last here and the two other optional keys are missing; neither changes the
  // record that is read.
  EXPECT_EQ(from_text<LinkStats>(
                R"({"packetsSent":10,"packetsReceived":9,"packetsDropped":0,"crcErrors":1,)"
                R"("framingErrors":2,"txRateHz":100.25,"rxRateHz":33.3,"latencyMs":4.1})"),
            s);
  // The whole number 1 is accepted for the float rate, so the first error is the missing required
  // rate. It is reported at the closing brace.
  EXPECT_EQ(error_of<LinkStats>(
                R"({"packetsSent":10,"packetsReceived":9,"packetsDropped":0,"crcErrors":1,)"
                R"("framingErrors":2,"txRateHz":1})"),
            "missing field `rxRateHz` at line 1 column 102");
  EXPECT_FALSE(from_text<LinkStats>(
      R"({"packetsSent":-1,"packetsReceived":9,"packetsDropped":0,"crcErrors":1,)"
      R"("framingErrors":2,"txRateHz":1,"rxRateHz":1})"));
  // This is 2^64, one past the largest count; it is refused and does not wrap to 0.
  EXPECT_FALSE(from_text<LinkStats>(
      R"({"packetsSent":18446744073709551616,"packetsReceived":9,"packetsDropped":0,"crcErrors":1,)"
      R"("framingErrors":2,"txRateHz":1,"rxRateHz":1})"));
  // Distinct numbers in the first five places and in the rates would expose a swapped position.
  // The nulls stand for the three absent optionals.
  EXPECT_EQ(from_text<LinkStats>(R"([1,2,3,4,5,null,1,2,null,null])"),
            (LinkStats{1, 2, 3, 4, 5, std::nullopt, 1.0F, 2.0F, std::nullopt, std::nullopt}));
  // Only the last optional is missing, yet nine of ten elements are refused.
  EXPECT_EQ(error_of<LinkStats>(R"([1,2,3,4,5,null,1,2,null])"),
            "invalid length 9, expected struct LinkStats with 10 elements at line 1 column 25");
}

}  // namespace
}  // namespace bv::core
