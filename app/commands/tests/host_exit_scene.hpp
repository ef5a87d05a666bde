#pragma once
// The end of a host program (the command host, the page's test host) while the phone remote's
// server runs or another computer is watched, as the fake controller and the settings file see
// it: the program exits 0, the fans stop at once and for good, the settings are written.

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bv/testkit/fake_controller.hpp"
#include "command_rig.hpp"

namespace bv::app::commands::testing {

// What the scene needs of a host program.
class HostUnderTest {
 public:
  virtual ~HostUnderTest() = default;
  // One command's reply as {"ok": value} or {"err": the error}.
  virtual nlohmann::json call(std::string_view command, const nlohmann::json& args) = 0;
  // Ends it as its user does (the end of its input, a signal).
  virtual void end() = 0;
  // Its exit status, or nothing while it still runs after `limit`.
  virtual std::optional<int> wait_exit(std::chrono::steady_clock::duration limit) = 0;
  virtual std::filesystem::path settings_file() const = 0;
};

// What runs on the phone remote's side while the host ends.
enum class RemoteSide { Server, Watching };

struct ExitCase {
  std::string_view name;
  RemoteSide side;
};
inline constexpr std::array kExitCases{ExitCase{"the phone remote's server running", RemoteSide::Server},
                                       ExitCase{"another computer watched", RemoteSide::Watching}};

// The shutdown's own waits add up to a few seconds; this bounds a host that never ends.
inline constexpr std::chrono::seconds kExitDeadline{30};

inline void expect_ok(const nlohmann::json& reply, std::string_view command) {
  EXPECT_TRUE(reply.contains("ok")) << command << ": " << reply.dump();
}

// Drives the fans to 60 % through `host`, starts the remote side, ends the host and checks what
// the controller received from then on.
inline void check_host_exit(HostUnderTest& host, RemoteSide side) {
  using nlohmann::json;
  using namespace std::chrono_literals;
  auto fake = testkit::FakeController::listen_tcp();
  ASSERT_TRUE(fake) << fake.error();
  testkit::FakeController& controller = **fake;

  json settings = host.call("get_app_settings", json::object())["ok"];
  settings["remotePort"] = 0;  // any free port
  expect_ok(host.call("set_app_settings", {{"settings", settings}}), "set_app_settings");
  const json device = {{"address", controller.address()}, {"transport", "tcp"},     {"label", "Borvane"},
                       {"likelyBorvane", true},           {"identity", json::object()}, {"rssi", nullptr}};
  expect_ok(host.call("connect_device", {{"device", device}}), "connect_device");
  expect_ok(host.call("set_manual_output", {{"left", 60}, {"right", 60}, {"linked", true}}), "set_manual_output");
  ASSERT_TRUE(controller.wait_until(
      [](const testkit::FakeControllerCore& c) { return c.applied()[0] >= 500 && c.applied()[1] >= 500; },
      std::chrono::duration_cast<std::chrono::milliseconds>(kReplyDeadline)));

  std::optional<RemoteRig> watched;
  if (side == RemoteSide::Server) {
    expect_ok(host.call("start_remote", json::object()), "start_remote");
  } else {
    watched.emplace();
    const std::string code = parsed(watched->call("start_remote"))["pairingCode"];
    expect_ok(host.call("remote_connect", {{"host", "127.0.0.1"}, {"port", bound_port(*watched)}, {"code", code}}),
              "remote_connect");
    ASSERT_EQ(parsed(watched->call("remote_status"))["connectedClients"].size(), 1U);
  }

  // Whatever the file holds after this is the exit's save.
  std::filesystem::remove(host.settings_file());
  const auto ended = std::chrono::steady_clock::now();
  host.end();
  ASSERT_EQ(host.wait_exit(kExitDeadline), 0);

  EXPECT_TRUE(controller.wait_for_disconnect());
  EXPECT_EQ(testkit::fan_stop_fault(controller.fan_frames(), ended, 140ms), std::nullopt);
  EXPECT_EQ(controller.applied(), (std::array<std::uint16_t, 6>{}));
  std::ifstream file(host.settings_file());
  ASSERT_TRUE(file) << "no settings file written at the exit";
  std::stringstream text;
  text << file.rdbuf();
  const json saved = json::parse(text.str()).at("app");
  EXPECT_EQ(saved.at("lastDeviceAddress"), controller.address());
  EXPECT_EQ(saved.at("remoteEnabled"), side == RemoteSide::Server);
  if (watched) {
    EXPECT_TRUE(eventually([&] { return parsed(watched->call("remote_status"))["connectedClients"].empty(); }));
  }
}

// Every case with a host that `start` starts in a fresh home folder.
inline void check_host_exits(
    const std::function<std::unique_ptr<HostUnderTest>(const std::filesystem::path& home)>& start) {
  for (const ExitCase& c : kExitCases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    const std::unique_ptr<HostUnderTest> host = start(home.path());
    check_host_exit(*host, c.side);
  }
}

}  // namespace bv::app::commands::testing
