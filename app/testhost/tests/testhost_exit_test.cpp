// bv_ui_testhost itself: started as the page's browser tests start it, driven over its bridge,
// ended by SIGTERM.

#include <signal.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <httplib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bv/app/testhost/page_host.hpp"
#include "child_program.hpp"
#include "host_exit_scene.hpp"

namespace bv::app::commands::testing {
namespace {

using nlohmann::json;

// The test host in a home folder of the test's, its commands sent as the page's bridge sends them.
class TestHostUnderTest final : public HostUnderTest {
 public:
  // The program under test gets its home only through the --home argument and sees an environment
  // holding just PATH. Until the end of this constructor client_ is null, and it stays null when
  // no usable URL line comes before the deadline, so call() then answers "not started".
  explicit TestHostUnderTest(const fs::path& home)
      : home_(home), program_(beside_this_program(BV_UI_TESTHOST), {"--home", home.string()}, {"PATH=/usr/bin:/bin"}) {
    const auto url = program_.next_line(ChildProgram::Clock::now() + kReplyDeadline);
    const std::string_view prefix = "http://127.0.0.1:";
    if (!url || !url->starts_with(prefix)) {
      ADD_FAILURE() << "the test host named no URL";
      return;
    }
    const std::string_view rest = std::string_view(*url).substr(prefix.size());
    // from_chars stops at the first character that is not a digit, so a rest of "43121/" gives
    // port 43121 and the tail is dropped. With no digits the port stays 0.
    std::uint16_t port = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), port);
    // The origin is built anew from the port, without a path or trailing slash, because call()
    // sends it as the Origin header.
    origin_ = "http://127.0.0.1:" + std::to_string(port);
    client_ = std::make_unique<httplib::Client>("127.0.0.1", port);
    client_->set_read_timeout(kReplyDeadline);
    client_->set_connection_timeout(kReplyDeadline);
  }

  json call(std::string_view command, const json& args) override {
    if (!client_) return json{{"err", "not started"}};
    // The arguments travel as JSON text inside the JSON message: an args object {"a":1} is sent as
    // the string "{\"a\":1}".
    const json message = {{"op", "invoke"}, {"command", command}, {"args", args.dump()}};
    auto answer = client_->Post(std::string(testhost::kBridgePath), {{"Origin", origin_}}, message.dump(),
                                "text/plain;charset=UTF-8");
    if (!answer || answer->body.empty()) return json{{"err", "no answer"}};
    // The first byte of an answer is its tag and the rest its payload, so a body of o{"a":1}
    // becomes {"ok":{"a":1}}. The empty body has to be ruled out before this, as it has no tag to
    // read.
    const std::string body = answer->body.substr(1);
    switch (answer->body[0]) {
      case 'o':
        return json{{"ok", json::parse(body)}};
      case 'e':
        return json{{"err", json::parse(body)}};
      default:
        return json{{"err", body}};
    }
  }
  // This only sends the signal and does not wait; the exit status comes from wait_exit().
  void end() override { program_.signal(SIGTERM); }
  std::optional<int> wait_exit(ChildProgram::Clock::duration limit) override { return program_.wait_exit(limit); }
  fs::path settings_file() const override { return home_ / ".config" / "borvane" / "borvane.json"; }

 private:
  fs::path home_;
  ChildProgram program_;
  std::string origin_;
  std::unique_ptr<httplib::Client> client_;
};

TEST(UiTestHost, EndsOnSigtermWithTheFansStoppedAndTheSettingsSavedWhateverTheRemoteRuns) {
  check_host_exits([](const fs::path& home) { return std::make_unique<TestHostUnderTest>(home); });
}

}  // namespace
}  // namespace bv::app::commands::testing
