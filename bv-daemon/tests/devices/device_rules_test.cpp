// The device manager's rules on plain values.

#include <gtest/gtest.h>

#include "bv/daemon/device_manager.hpp"

using namespace bv;
using namespace bv::daemon;
using namespace std::chrono_literals;
namespace ev = bv::link::link_event;
namespace te = bv::transport::error;

namespace {

// The third field is the same for every network, so entries made here differ in ssid and rssi
// alone.
core::WifiNetwork net(std::string ssid, std::int8_t rssi) { return {std::move(ssid), rssi, true}; }

core::DiscoveredDevice device(std::string address, bool likely, std::optional<std::string> id = std::nullopt,
                              core::TransportKind kind = core::TransportKind::Tcp) {
  core::DiscoveredDevice d;
  d.address = std::move(address);
  d.transport = kind;
  d.likelyBorvane = likely;
  d.identity.deviceId = std::move(id);
  return d;
}

}  // namespace

TEST(DedupNetworks, KeepsTheStrongestOfEachSsidAndSortsByStrength) {
  // The two Home entries collapse to the one at -50, which then ties with Cafe at -50. The tie
  // goes to the name, so Cafe comes first although Home was listed before it.
  const auto out = dedup_networks({net("Home", -70), net("Home", -50), net("Cafe", -50)});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].ssid, "Cafe");
  EXPECT_EQ(out[1].ssid, "Home");
  EXPECT_EQ(out[1].rssi, -50);
}

TEST(DedupNetworks, EqualStrengthsKeepByteOrderWithPrefixesFirst) {
  // Net appears twice with the weaker reading last, the reverse of the test above, so keeping
  // whichever entry comes last would fail here. A leads on strength alone. The other three tie at
  // -60 and fall back to comparing bytes as unsigned: 'z' is 0x7a and sorts before 0xc3, where a
  // signed comparison would put 0xc3 first.
  const auto out = dedup_networks({net("Net\xc3\xa9", -60), net("Netz", -60), net("Net", -60), net("A", -40),
                                   net("Net", -80)});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].ssid, "A");
  EXPECT_EQ(out[1].ssid, "Net");
  EXPECT_EQ(out[1].rssi, -60);
  EXPECT_EQ(out[2].ssid, "Netz");
  EXPECT_EQ(out[3].ssid, "Net\xc3\xa9");  // bytes above 0x7f after ASCII
}

TEST(SearchKinds, SerialAlwaysThenTcpThenBle) {
  using K = core::TransportKind;
  const core::DeviceWifiState up{core::WifiConnState::Connected, -50, "10.0.0.5", "Home"};
  const core::DeviceWifiState down{core::WifiConnState::NotFound, 0, "", ""};
  // The second argument is the last known Wi-Fi state, if there is one. Having none and having one
  // that is not connected give the same result: neither adds Tcp.
  EXPECT_EQ(search_kinds(K::Serial, std::nullopt), std::vector<K>{K::Serial});
  EXPECT_EQ(search_kinds(K::Serial, down), std::vector<K>{K::Serial});
  EXPECT_EQ(search_kinds(K::Serial, up), (std::vector<K>{K::Serial, K::Tcp}));
  // The kind in use is searched even without a Wi-Fi state, so Tcp gets in here by being the first
  // argument and in the line above by the connected state.
  EXPECT_EQ(search_kinds(K::Tcp, std::nullopt), (std::vector<K>{K::Serial, K::Tcp}));
  EXPECT_EQ(search_kinds(K::Ble, std::nullopt), (std::vector<K>{K::Serial, K::Ble}));
  EXPECT_EQ(search_kinds(K::Ble, up), (std::vector<K>{K::Serial, K::Tcp, K::Ble}));
}

TEST(Backoff, FollowsTheTableThenStaysAtEightSeconds) {
  // Attempts count from zero: attempt 0 waits 200 ms and attempt 5 reaches 8000 ms. The second
  // 8000 ms, for attempt 6, is the first value past the end of the steps.
  const std::vector<std::chrono::milliseconds> expected{200ms, 500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms};
  for (std::uint32_t a = 0; a < expected.size(); ++a) EXPECT_EQ(backoff_delay(a), expected[a]) << a;
  // The largest possible count must still give the cap, so the attempt number can't be used as an
  // index or a multiplier without being limited first.
  EXPECT_EQ(backoff_delay(std::numeric_limits<std::uint32_t>::max()), 8000ms);
}

TEST(PickRediscovered, DeviceIdThenTheAddressInUseThenTheFirstLikelyOne) {
  const auto in_use = device("10.0.0.5:7777", true, "BV-1");
  const auto neighbour = device("10.0.0.9:7777", true, "BV-2");
  const auto same_place = device("10.0.0.5:7777", true);
  // Neither its address nor its likely flag speaks for this one; only the id does. That lets the
  // first check below show that an id match outranks both other rules.
  const auto moved = device("10.0.0.7:7777", false, "BV-1");
  const auto other = device("/dev/ttyUSB0", false, std::nullopt, core::TransportKind::Serial);

  EXPECT_EQ(pick_rediscovered({neighbour, same_place, moved}, "BV-1", in_use), moved);
  // Without the id: the controller still at its address, not the neighbour listed first.
  EXPECT_EQ(pick_rediscovered({neighbour, same_place}, "BV-1", in_use), same_place);
  // The wanted id is the second argument. It is empty here although in_use carries BV-1, and the
  // choice then falls to the address.
  EXPECT_EQ(pick_rediscovered({neighbour, same_place}, std::nullopt, in_use), same_place);
  // No candidate has the address in use, so the first likely one wins. The serial device is listed
  // earlier but is passed over because its flag is false.
  EXPECT_EQ(pick_rediscovered({other, neighbour}, std::nullopt, in_use), neighbour);
  // An unlikely device is not taken as a last resort, even when it is the only candidate.
  EXPECT_EQ(pick_rediscovered({other}, std::nullopt, in_use), std::nullopt);
  EXPECT_EQ(pick_rediscovered({}, "BV-1", in_use), std::nullopt);
}

TEST(Retried, OnlyTheFourPassingKinds) {
  EXPECT_TRUE(retried(te::NotFound{}));
  EXPECT_TRUE(retried(te::Disconnected{}));
  EXPECT_TRUE(retried(te::Timeout{}));
  EXPECT_TRUE(retried(te::Io{"x"}));
  EXPECT_FALSE(retried(te::PortBusy{"/dev/ttyUSB0"}));
  EXPECT_FALSE(retried(te::PermissionDenied{"/dev/ttyUSB0"}));
  // A failed handshake is not retried as it stands, but counted_failure can turn an unanswered one
  // into a Timeout, which is. The order in which the two functions are applied therefore changes
  // the outcome.
  EXPECT_FALSE(retried(te::HandshakeFailed{}));
  EXPECT_FALSE(retried(te::ProtocolMismatch{2, 1}));
  EXPECT_FALSE(retried(te::Bluetooth{"off"}));
  EXPECT_FALSE(retried(te::Unsupported{}));
}

TEST(CountedFailure, AnUnansweredHandshakeOfAControllerSeenBeforeIsATimeOut) {
  struct Case {
    transport::TransportError error;
    bool identified_before;
    transport::TransportError counted;
  };
  // The first four rows cover each combination of the two flags, and only unanswered together with
  // identified before changes the error. The last two show that other kinds pass through
  // unchanged, whatever the second flag says.
  const std::vector<Case> cases = {
      {te::HandshakeFailed{.unanswered = true}, true, te::Timeout{}},
      {te::HandshakeFailed{.unanswered = true}, false, te::HandshakeFailed{.unanswered = true}},
      {te::HandshakeFailed{.unanswered = false}, true, te::HandshakeFailed{.unanswered = false}},
      {te::HandshakeFailed{.unanswered = false}, false, te::HandshakeFailed{.unanswered = false}},
      {te::ProtocolMismatch{2, 1}, true, te::ProtocolMismatch{2, 1}},
      {te::Disconnected{}, false, te::Disconnected{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(counted_failure(c.error, c.identified_before), c.counted)
        << c.error.technical_text() << " identified before: " << c.identified_before;
  }
}

TEST(AnsweredAsAnother, OnlyAnAnswerThatIsNoGreetingOfThisProtocolSaysSomethingElseIsThere) {
  EXPECT_TRUE(answered_as_another(te::HandshakeFailed{.unanswered = false}));
  // A mismatch counts even when its second value is absent.
  EXPECT_TRUE(answered_as_another(te::ProtocolMismatch{1, std::nullopt}));
  EXPECT_TRUE(answered_as_another(te::ProtocolMismatch{1, 2}));
  // Same kind as the first check, opposite result: the unanswered flag decides, because silence
  // says nothing about who is at the other end.
  EXPECT_FALSE(answered_as_another(te::HandshakeFailed{.unanswered = true}));
  EXPECT_FALSE(answered_as_another(te::Timeout{}));
  EXPECT_FALSE(answered_as_another(te::Disconnected{}));
  EXPECT_FALSE(answered_as_another(te::NotFound{}));
}

TEST(ApplyFailure, SetsTheTextsOfTheKind) {
  struct Case {
    transport::TransportError error;
    std::string message;
    std::optional<std::string> remedy;
    std::string key;
    std::optional<std::string> remedy_key;
  };
  // The port's path becomes part of the PortBusy message, while the Io detail "broken pipe" stays
  // out of the user's text. Unsupported is the one row without a remedy, so it expects both remedy
  // fields to be empty.
  const std::vector<Case> cases{
      {te::NotFound{}, "No Borvane controller was found.",
       "Check that the USB cable is connected and that it is a data cable, not a charge-only one.",
       "err.transport.notFound", "err.transport.notFound.fix"},
      {te::PortBusy{"/dev/ttyUSB0"}, "/dev/ttyUSB0 is being used by another program.",
       "Close any Arduino IDE, serial monitor or other tool that might have the port open, then try again.",
       "err.transport.portBusy", "err.transport.portBusy.fix"},
      {te::Disconnected{}, "The connection to your Borvane controller was interrupted.",
       "Reconnect the cable, then press Reconnect.", "err.transport.disconnected", "err.transport.disconnected.fix"},
      {te::Unsupported{}, "This connection type is not available on this device.", std::nullopt,
       "err.transport.unsupportedPlatform", std::nullopt},
      {te::Io{"broken pipe"}, "Something went wrong talking to your controller.",
       "Try reconnecting. If it persists, open Diagnostics.", "err.transport.io", "err.transport.io.fix"},
  };
  for (const auto& c : cases) {
    DeviceState s;
    // Old remedies are planted so that the Unsupported row proves they are cleared, not merely
    // left unset.
    s.error_remedy = "stale";
    s.error_remedy_key = "stale";
    apply_failure(s, c.error);
    EXPECT_EQ(s.connection, core::ConnectionState::Failed);
    EXPECT_EQ(s.error, c.message);
    EXPECT_EQ(s.error_remedy, c.remedy) << c.key;
    EXPECT_EQ(s.error_key, c.key);
    EXPECT_EQ(s.error_remedy_key, c.remedy_key) << c.key;
  }
}

TEST(ApplyFailure, FailsARunningUpdateOnlyWhileItRuns) {
  DeviceState running;
  running.ota = core::OtaProgress::transferring(512, 4096);
  apply_failure(running, te::Disconnected{});
  EXPECT_EQ(running.ota, core::OtaProgress::failed("Connection lost during firmware update."));

  DeviceState done;
  // A finished update is a final result, so losing the connection afterwards must not turn it into
  // a failure.
  done.ota = core::OtaProgress::done(1200);
  apply_failure(done, te::Disconnected{});
  EXPECT_EQ(done.ota, core::OtaProgress::done(1200));
}

TEST(ApplyEvent, ConnectedClearsTheErrorsAndAnErrorKeepsOnlyItsMessage) {
  DeviceState s;
  apply_failure(s, te::Timeout{});
  // After this event the message and its key come from different failures: the text is the
  // controller's, the key still the timeout's.
  apply_event(s, ev::Error{3, "fan stalled"});
  EXPECT_EQ(s.error, "fan stalled");
  EXPECT_EQ(s.error_key, "err.transport.timeout");  // the other fields stay
  // Handshaking is only a step on the way, so the earlier error has to survive it; reaching
  // Connected is what clears it.
  apply_event(s, ev::State{core::ConnectionState::Handshaking});
  EXPECT_TRUE(s.error_key.has_value());
  apply_event(s, ev::State{core::ConnectionState::Connected});
  EXPECT_EQ(s.connection, core::ConnectionState::Connected);
  EXPECT_FALSE(s.error || s.error_remedy || s.error_key || s.error_remedy_key);

  // The event's list goes through the same reduction as dedup_networks, so three entries become
  // two with Cafe first.
  apply_event(s, ev::WifiNetworks{{net("Home", -70), net("Home", -50), net("Cafe", -50)}});
  ASSERT_EQ(s.wifi_networks.size(), 2u);
  EXPECT_EQ(s.wifi_networks[0].ssid, "Cafe");
  // Comparing against a full copy catches a change to any field that takes part in the state's
  // equality.
  const DeviceState before = s;
  apply_event(s, ev::Log{2, "booted"});
  EXPECT_EQ(s, before);
}
