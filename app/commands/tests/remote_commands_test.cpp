// The phone-remote commands through the dispatcher on a headless Daemon whose server listens on
// loopback only.

#include <fstream>
#include <sstream>

#include "bv/daemon/remote_client.hpp"
#include "bv/daemon/remote_protocol.hpp"
#include "bv/testkit/scripted_host.hpp"
#include "command_rig.hpp"

namespace bv::app::commands::testing {
namespace {

// Each test drives the remote commands through a RemoteRig and checks the JSON replies. Where two
// computers are needed, two rigs with separate daemons stand for the host and the watcher. A host
// has to be started first, because its pairing code comes from the start reply and its real port
// from bound_port. The enabled flag is also read back from the settings file, so a reply that is
// right while the saved state is wrong still fails.
bool saved_remote_enabled(const CommandRig& rig) {
  std::ifstream in(rig.settings_file());
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str()).at("app").at("remoteEnabled").get<bool>();
}

TEST(RemoteCommands, StartStatusAndStopTheServer) {
  RemoteRig rig;
  const Reply started = rig.call("start_remote");
  ASSERT_EQ(started.kind, Reply::Kind::Ok) << started.text;
  const auto status = parsed(started);
  EXPECT_EQ(status["enabled"], true);
  // The reply gives the configured port, which stays 0 here, and not the one the server got. Tests
  // that need the real port ask bound_port.
  EXPECT_EQ(status["port"], 0);
  const std::string code = status["pairingCode"];
  EXPECT_EQ(code.size(), 6U);
  EXPECT_TRUE(status["addresses"].is_array());
  EXPECT_EQ(status["connectedClients"], nlohmann::json::array());
  EXPECT_EQ(status["pairingSlowed"], nullptr);
  EXPECT_TRUE(saved_remote_enabled(rig));
  // The raw text is compared because a parsed object would hide the order of the keys.
  EXPECT_TRUE(started.text.starts_with(R"({"enabled":true,"port":0,"pairingCode":")")) << started.text;

  // Started again: the same code.
  EXPECT_EQ(parsed(rig.call("start_remote"))["pairingCode"], code);
  EXPECT_EQ(parsed(rig.call("remote_status"))["pairingCode"], code);

  EXPECT_EQ(rig.call("stop_remote"), Reply::ok("null"));
  const auto stopped = parsed(rig.call("remote_status"));
  EXPECT_EQ(stopped["enabled"], false);
  EXPECT_TRUE(stopped["pairingCode"].is_null());
  EXPECT_FALSE(saved_remote_enabled(rig));
  // Stopping a server that is already stopped succeeds as well.
  EXPECT_EQ(rig.call("stop_remote"), Reply::ok("null"));
}

TEST(RemoteCommands, AStartOnATakenPortIsACommandError) {
  RemoteRig first;
  ASSERT_EQ(first.call("start_remote").kind, Reply::Kind::Ok);
  const std::uint16_t taken = bound_port(first);
  // The first rig has to stay alive to the end of the test, since its listening socket is what
  // makes the second start fail.
  RemoteRig second;
  (void)second.daemon->update_app_settings([&](bv::daemon::AppSettings& s) { s.remotePort = taken; });
  const auto error = parsed(second.call("start_remote"));
  EXPECT_EQ(error["message"], "The phone remote could not be started.");
  EXPECT_EQ(error["remedy"], "Another program may already be using that port. Try a different one in Settings.");
  EXPECT_EQ(error["detail"], "could not listen on port " + std::to_string(taken) + ": Address already in use");
  const auto status = parsed(second.call("remote_status"));
  EXPECT_EQ(status["enabled"], false);
  EXPECT_TRUE(status["pairingCode"].is_null());
  // A failed start must not be saved as enabled.
  EXPECT_FALSE(saved_remote_enabled(second));
}

TEST(RemoteCommands, ConnectToAnotherComputerAndToThisOne) {
  RemoteRig host;
  const std::string code = parsed(host.call("start_remote"))["pairingCode"];
  const std::uint16_t port = bound_port(host);
  RemoteRig watcher;
  // The object is left open on purpose: each call below appends its own code and the closing
  // brace.
  const std::string target = R"({"host":"127.0.0.1","port":)" + std::to_string(port);

  const auto wrong = parsed(watcher.call("remote_connect", target + R"(,"code":"x"})"));
  EXPECT_EQ(wrong["message"], "That pairing code is not right.");
  EXPECT_EQ(wrong["remedy"], "Check the pairing code on the other computer \u2014 it changes each time the remote is switched on.");
  EXPECT_EQ(wrong["detail"], "That pairing code is not right.");

  // The code is the right one here, so the refusal can only come from the host recognising itself.
  const auto self = parsed(host.call("remote_connect", target + R"(,"code":")" + code + "\"}"));
  EXPECT_EQ(self["message"], "That is this computer. Pair from your phone, or from the computer you want to watch.");
  EXPECT_EQ(self["remedy"], "Enter the address shown on the other computer's Settings page, not this one's.");
  EXPECT_EQ(parsed(host.call("remote_client_status"))["state"]["detail"]["reasonKey"], "self");

  // With a null clientName the host lists the watcher under a default name followed by its
  // address, as checked below.
  const Reply connected = watcher.call("remote_connect", target + R"(,"code":")" + code + R"(","clientName":null})");
  ASSERT_EQ(connected.kind, Reply::Kind::Ok) << connected.text;
  const auto status = parsed(connected);
  EXPECT_EQ(status["state"]["state"], "connected");
  EXPECT_EQ(status["state"]["detail"]["hostVersion"], "0.6.0");
  EXPECT_EQ(status["host"], "127.0.0.1:" + std::to_string(port));
  EXPECT_TRUE(connected.text.starts_with(R"({"state":{"state":"connected","detail":{"hostName":)")) << connected.text;
  EXPECT_EQ(parsed(host.call("remote_status"))["connectedClients"],
            nlohmann::json::array({"Borvane (127.0.0.1)"}));

  EXPECT_EQ(watcher.call("remote_disconnect"), Reply::ok("null"));
  const auto after = parsed(watcher.call("remote_client_status"));
  // The whole state object is compared, so a detail left over from the connection would fail here.
  EXPECT_EQ(after["state"], nlohmann::json({{"state", "disconnected"}}));
  EXPECT_TRUE(after["snapshotAgeMs"].is_null());

  // This counts on nothing listening on port 1 of the loopback address.
  const auto unreachable = parsed(watcher.call("remote_connect", R"({"host":"127.0.0.1","port":1,"code":"1"})"));
  EXPECT_EQ(unreachable["message"],
            "Borvane could not reach that computer. Check the address and that both devices are on the same network.");
  EXPECT_EQ(unreachable["remedy"],
            "Make sure both devices are on the same network and that the phone remote is switched on over there.");
}

// A host that did not compare the code, for codes from this computer's address (or from every
// address) are slowed: the remedy is time or a new code, not a check of the code typed.
TEST(RemoteCommands, ACodeTheHostDidNotCompareIsNotToldToBeChecked) {
  namespace text = bv::daemon::remote_text;
  for (const std::string_view reason : {text::kCodesSlowed, text::kCodesSlowedEveryAddress}) {
    // Declared before the host, whose callback refers to it, so it is destroyed after the host.
    const bv::daemon::RemoteResponse refusal(bv::daemon::response::Rejected{std::string(reason)});
    // The scripted host reads one line and answers with the refusal whatever the code was, so no
    // real slowing has to be provoked.
    bv::testkit::ScriptedHost host([&](int fd) {
      bv::testkit::hear_line(fd);
      bv::testkit::say(fd, bv::daemon::encode_line(refusal));
    });
    RemoteRig watcher;
    const auto error = parsed(watcher.call(
        "remote_connect", R"({"host":"127.0.0.1","port":)" + std::to_string(host.port()) + R"(,"code":"123456"})"));
    EXPECT_EQ(error["message"], reason);
    EXPECT_EQ(error["remedy"], "Try again in a minute, or with a new code from the other computer.");
    const auto failed = parsed(watcher.call("remote_client_status"))["state"];
    EXPECT_EQ(failed["state"], "failed");
    // The code was never judged, so the client must not treat it as used up. The reason key tells
    // this failure apart from a wrong code.
    EXPECT_EQ(failed["detail"]["needsNewCode"], false);
    EXPECT_EQ(failed["detail"]["reasonKey"], "slowed");
  }
}

}  // namespace
}  // namespace bv::app::commands::testing
