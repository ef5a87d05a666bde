// The controller commands through the dispatcher on a headless Daemon with the real device
// manager, without a controller and against the fake controller over loopback TCP.

#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>

#include "bv/app/shell/bridge.hpp"
#include "bv/core/log.hpp"
#include "bv/protocol/message.hpp"
#include "bv/testkit/fake_controller.hpp"
#include "command_rig.hpp"

namespace bv::app::commands::testing {
namespace {

using namespace std::chrono_literals;

std::string error_json(std::string_view message, std::optional<std::string_view> remedy = std::nullopt) {
  nlohmann::ordered_json j;
  j["message"] = message;
  j["remedy"] = remedy ? nlohmann::ordered_json(*remedy) : nlohmann::ordered_json(nullptr);
  j["detail"] = nullptr;
  return j.dump();
}

nlohmann::json saved_settings(const CommandRig& rig) {
  std::ifstream in(rig.settings_file());
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str()).at("app");
}

// The arguments of connect_device for a TCP controller at `address`, as the page sends them.
std::string connect_args(const std::string& address) {
  const nlohmann::json device = {{"address", address},  {"transport", "tcp"},
                                 {"label", "Borvane"},  {"likelyBorvane", true},
                                 {"identity", nlohmann::json::object()}, {"rssi", nullptr}};
  return nlohmann::json{{"device", device}}.dump();
}

constexpr std::string_view kNotConnected = "Your controller is not connected.";
constexpr std::string_view kByUsb = "Connect it by USB on the Controller page first.";
constexpr std::string_view kConfig =
    R"({"failsafeTimeoutMs":2000,"pwmFrequencyHz":25000,"statusIntervalMs":100,"invertLeft":false,"invertRight":true,"tachEnabled":false})";

TEST(ControllerCommands, WithoutAControllerEveryQueueingCommandSaysNotConnected) {
  CommandRig rig;
  const std::string long_ssid(33, 's');
  const std::string ssid_32_with_blank = " " + std::string(31, 's');
  struct Case {
    std::string_view command;
    std::string args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"set_device_config", "{\"config\":" + std::string(kConfig) + "}",
       error_json(kNotConnected, "Connect it on the Controller page, then try again.")},
      {"run_device_self_test", "{}", error_json(kNotConnected)},
      {"reboot_device", "{}", error_json(kNotConnected)},
      {"scan_controller_wifi", "{}", error_json(kNotConnected, kByUsb)},
      {"forget_controller_wifi", "{}", error_json(kNotConnected)},
      {"refresh_controller_wifi", "{}", error_json(kNotConnected)},
      // The Wi-Fi checks in their order: each case passes the ones before it.
      {"set_controller_wifi", R"({"ssid":"   ","password":)" + nlohmann::json(std::string(70, 'p')).dump() + "}",
       error_json("Choose a network first.")},
      {"set_controller_wifi", R"({"ssid":")" + long_ssid + R"(","password":)" + nlohmann::json(std::string(70, 'p')).dump() + "}",
       error_json("That network name is too long for the controller.")},
      {"set_controller_wifi", R"({"ssid":"Garage","password":")" + std::string(64, 'p') + "\"}",
       error_json("That password is too long for the controller.")},
      {"set_controller_wifi", R"({"ssid":")" + ssid_32_with_blank + R"(","password":")" + std::string(63, 'p') + "\"}",
       error_json(kNotConnected, kByUsb)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rig.call(c.command, c.args), Reply::command_error(c.expected)) << c.command << " " << c.args;
  }
  // Nothing was remembered of the refused configuration.
  EXPECT_FALSE(rig.daemon->app_settings().deviceConfig.invertRight);
  EXPECT_EQ(rig.call("get_device_config"), Reply::ok("null"));
}

TEST(ControllerCommands, SearchesSerialOnlyBrieflyByDefaultAndEverythingWithRadios) {
  CommandRig rig;
  const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(rig.call("discover_devices"), Reply::ok("[]"));
  EXPECT_EQ(rig.call("discover_devices", R"({"durationMs":0,"includeRadios":true})"), Reply::ok("[]"));
  EXPECT_EQ(rig.call("list_flashable_ports"), Reply::ok("[]"));
  // A duration too long for the clock is cut to a bound far below its range, not wrapped.
  rig.discovery.tcp_prefix = [] { return std::optional<std::string>(); };
  EXPECT_EQ(rig.call("discover_devices", "{\"durationMs\":" + std::to_string(huge) + "}"), Reply::ok("[]"));

  using K = core::TransportKind;
  std::lock_guard lock(rig.mutex);
  ASSERT_EQ(rig.searches.size(), 4u);
  EXPECT_EQ(rig.searches[0].limit, 400ms);
  EXPECT_EQ(rig.searches[0].kinds, std::vector<K>{K::Serial});
  EXPECT_EQ(rig.searches[1].limit, 0ms);
  EXPECT_EQ(rig.searches[1].kinds, (std::vector<K>{K::Serial, K::Ble, K::Tcp}));
  EXPECT_EQ(rig.searches[2].limit, 200ms);
  EXPECT_EQ(rig.searches[2].kinds, std::vector<K>{K::Serial});
  EXPECT_GT(rig.searches[3].limit, std::chrono::hours(24 * 365));
  EXPECT_LE(rig.searches[3].limit, std::chrono::nanoseconds::max() / 4);
}

TEST(ControllerCommands, AControllerOverLoopbackTcpIsFoundConnectedRememberedAndDriven) {
  log::ScopedFilter everything("trace");
  log::Capture capture;
  auto fake = testkit::FakeController::listen_tcp().value();
  CommandRig rig;
  rig.discovery.tcp.port = fake->port();

  // Found by the wireless search on loopback.
  const nlohmann::json found = parsed(rig.call("discover_devices", R"({"includeRadios":true})"));
  nlohmann::json device;
  for (const auto& entry : found) {
    if (entry.at("address") == fake->address()) device = entry;
  }
  ASSERT_FALSE(device.is_null()) << found.dump();
  EXPECT_EQ(device.at("transport"), "tcp");

  // Connected, and remembered in the settings file.
  ASSERT_EQ(rig.call("connect_device", nlohmann::json{{"device", device}}.dump()), Reply::ok("null"));
  const nlohmann::json settings = saved_settings(rig);
  EXPECT_EQ(settings.at("lastDeviceAddress"), fake->address());
  EXPECT_EQ(settings.at("lastDeviceTransport"), "tcp");
  ASSERT_TRUE(wait_for_connection(rig, core::ConnectionState::Connected));

  // The configuration goes to the controller and is remembered.
  EXPECT_EQ(rig.call("set_device_config", "{\"config\":" + std::string(kConfig) + "}"), Reply::ok("null"));
  EXPECT_TRUE(fake->wait_for<protocol::SetConfig>().has_value());
  EXPECT_TRUE(rig.daemon->app_settings().deviceConfig.invertRight);
  EXPECT_TRUE(saved_settings(rig).at("deviceConfig").at("invertRight").get<bool>());

  EXPECT_EQ(rig.call("run_device_self_test"), Reply::ok("null"));
  EXPECT_TRUE(fake->wait_for<protocol::SelfTest>().has_value());
  EXPECT_EQ(rig.call("scan_controller_wifi"), Reply::ok("null"));
  EXPECT_TRUE(fake->wait_for<protocol::WifiScan>().has_value());

  // Over TCP the password never leaves the computer.
  EXPECT_EQ(rig.call("set_controller_wifi", R"({"ssid":"Garage","password":"hunter2-wifi"})"),
            Reply::command_error(error_json("Connect the controller by USB to set up Wi-Fi.")));
  for (const auto& record : capture.records()) {
    EXPECT_EQ(log::format_text(record).find("hunter2-wifi"), std::string::npos) << log::format_text(record);
  }
  // The earlier checks still come first.
  EXPECT_EQ(rig.call("set_controller_wifi", R"({"ssid":" ","password":"x"})"),
            Reply::command_error(error_json("Choose a network first.")));

  // A reboot makes the device manager connect again.
  EXPECT_EQ(rig.call("reboot_device"), Reply::ok("null"));
  EXPECT_TRUE(fake->wait_for<protocol::Reboot>().has_value());
  // Messages arrive in order: had the credentials been sent, they would be here by now.
  EXPECT_FALSE(fake->wait_for<protocol::SetWifi>(0, 0ms).has_value());
  EXPECT_TRUE(fake->wait_for<protocol::Hello>(1, std::chrono::milliseconds(kReplyDeadline)).has_value());
  ASSERT_TRUE(wait_for_connection(rig, core::ConnectionState::Connected));

  EXPECT_EQ(rig.call("disconnect_device"), Reply::ok("null"));
  EXPECT_NE(rig.daemon->devices().state().connection, core::ConnectionState::Connected);
  EXPECT_EQ(rig.call("run_device_self_test"), Reply::command_error(error_json(kNotConnected)));
  // The state still names TCP as the transport last opened; without a link that is "not connected".
  EXPECT_EQ(rig.call("set_controller_wifi", R"({"ssid":"Garage","password":"hunter2-wifi"})"),
            Reply::command_error(error_json(kNotConnected, kByUsb)));
  // The controller stays remembered, and so does the configuration it reported.
  EXPECT_EQ(saved_settings(rig).at("lastDeviceAddress"), fake->address());
}

TEST(ControllerCommands, AWirelessSearchLeavesTheConnectedControllerAloneAndListsIt) {
  auto fake = testkit::FakeController::listen_tcp().value();
  CommandRig rig;
  rig.discovery.tcp.port = fake->port();
  ASSERT_EQ(rig.call("connect_device", connect_args(fake->address())), Reply::ok("null"));
  ASSERT_TRUE(wait_for_connection(rig, core::ConnectionState::Connected));
  const std::size_t connections = fake->connections();

  for (int search = 0; search < 3; ++search) {
    const nlohmann::json found = parsed(rig.call("discover_devices", R"({"durationMs":400,"includeRadios":true})"));
    const bool listed = std::any_of(found.begin(), found.end(),
                                    [&](const nlohmann::json& entry) { return entry.at("address") == fake->address(); });
    EXPECT_TRUE(listed) << search << ": " << found.dump();
  }
  EXPECT_EQ(fake->connections(), connections);
  EXPECT_EQ(rig.daemon->devices().state().connection, core::ConnectionState::Connected);
  EXPECT_EQ(rig.daemon->devices().reconnects(), 0u);
}

// A controller identified itself at a place; later the place says nothing at the handshake. The
// user picks it from a new search: it fails as a device that did not identify itself, and is not
// tried again as a controller that stopped responding.
TEST(ControllerCommands, APlaceChosenFromANewSearchMustIdentifyItselfAgain) {
  auto fake = testkit::FakeController::listen_tcp().value();
  CommandRig rig;
  rig.discovery.tcp.port = fake->port();
  ASSERT_EQ(rig.call("connect_device", connect_args(fake->address())), Reply::ok("null"));
  ASSERT_TRUE(wait_for_connection(rig, core::ConnectionState::Connected));
  ASSERT_EQ(rig.call("disconnect_device"), Reply::ok("null"));

  fake->set_answering(false);
  const nlohmann::json found = parsed(rig.call("discover_devices", R"({"durationMs":400,"includeRadios":true})"));
  const auto listed = std::find_if(found.begin(), found.end(),
                                   [&](const nlohmann::json& entry) { return entry.at("address") == fake->address(); });
  ASSERT_NE(listed, found.end()) << found.dump();
  ASSERT_EQ(rig.call("connect_device", nlohmann::json{{"device", *listed}}.dump()), Reply::ok("null"));
  ASSERT_TRUE(wait_for_connection(rig, core::ConnectionState::Failed));
  const daemon::DeviceState state = rig.daemon->devices().state();
  EXPECT_EQ(state.error, "The device did not identify itself as a Borvane controller.");
  EXPECT_EQ(rig.daemon->devices().reconnects(), 0u);
}

// The disconnect waits for the link to end; the runtime's threads serve other commands meanwhile.
TEST(ControllerCommands, ADisconnectUnderWayHoldsNoThreadOfTheRuntime) {
  // A controller that never answers the handshake: the link takes no close before its handshake
  // gives up (3 s), and the disconnect waits that long.
  testkit::FakeControllerOptions silent;
  silent.handshake = testkit::HandshakeMode::Ignore;
  auto fake = testkit::FakeController::listen_tcp(silent);
  ASSERT_TRUE(fake) << fake.error();
  // One thread: a disconnect that held it would hold every other asynchronous reply.
  CommandRig rig(nullptr, 1);
  ASSERT_EQ(rig.call("connect_device", connect_args((*fake)->address())), Reply::ok("null"));
  ASSERT_TRUE((*fake)->wait_for<protocol::Hello>(0, std::chrono::milliseconds(kReplyDeadline)).has_value());

  // Shared with the replies, which could come after a failed test returned.
  struct Answers {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> replies;  // the command, its reply as the bridge sends it
    std::promise<void> disconnected;
    std::promise<void> searched;
  };
  auto answers = std::make_shared<Answers>();
  auto disconnected = answers->disconnected.get_future();
  auto searched = answers->searched.get_future();
  rig.dispatcher->invoke("disconnect_device", "{}", [answers](Reply reply) {
    std::lock_guard lock(answers->mutex);
    answers->replies.emplace_back("disconnect_device", shell::encode_reply(reply));
    answers->disconnected.set_value();
  });
  rig.dispatcher->invoke("discover_devices", R"({"durationMs":0})", [answers](Reply reply) {
    std::lock_guard lock(answers->mutex);
    answers->replies.emplace_back("discover_devices", shell::encode_reply(reply));
    answers->searched.set_value();
  });
  ASSERT_EQ(searched.wait_for(kReplyDeadline), std::future_status::ready);
  ASSERT_EQ(disconnected.wait_for(kReplyDeadline), std::future_status::ready);
  std::lock_guard lock(answers->mutex);
  EXPECT_EQ(answers->replies, (std::vector<std::pair<std::string, std::string>>{{"discover_devices", "o[]"},
                                                                                {"disconnect_device", "onull"}}));
  EXPECT_EQ(rig.daemon->devices().state().connection, core::ConnectionState::Disconnected);
  EXPECT_EQ(rig.daemon->diagnostics().events().back().message, "disconnected");
}

// The device manager's waits between attempts without real time, so its own search for a
// controller that moved comes after six failed attempts at once.
class NoBackoff final : public bv::daemon::AsyncSleeper {
 public:
  asio::awaitable<void> sleep_for(std::chrono::nanoseconds) override { co_return; }
};

// A port on loopback that nothing listens on.
std::uint16_t closed_port() {
  auto probe = testkit::FakeController::listen_tcp().value();
  return probe->port();
}

TEST(ControllerCommands, TheDeviceManagersOwnSearchGoesThroughTheHostsDiscovery) {
  NoBackoff backoff;
  auto fake = testkit::FakeController::listen_tcp().value();
  CommandRig rig(&backoff);
  {
    std::lock_guard lock(rig.mutex);
    rig.discovery.tcp.port = fake->port();
  }
  // Remembered at an address where it no longer answers: the manager looks for it through the
  // rig's loopback search and finds it at its new port.
  ASSERT_EQ(rig.call("connect_device", connect_args("127.0.0.1:" + std::to_string(closed_port()))),
            Reply::ok("null"));
  ASSERT_TRUE(fake->wait_for<protocol::Hello>(0, std::chrono::milliseconds(kReplyDeadline)).has_value());
  ASSERT_TRUE(wait_for_connection(rig, core::ConnectionState::Connected));

  using K = core::TransportKind;
  std::lock_guard lock(rig.mutex);
  ASSERT_FALSE(rig.searches.empty());
  EXPECT_EQ(rig.searches.front().limit, bv::daemon::device_timing::kRediscoveryTime);
  EXPECT_EQ(rig.searches.front().kinds, (std::vector<K>{K::Serial, K::Tcp}));
}

}  // namespace
}  // namespace bv::app::commands::testing
