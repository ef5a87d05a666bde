// The window's command front: the automation commands exist only with automation on, a set
// answer replaces the named command's own until it is cleared, and the tray's status and the
// quit are the window's own to answer once it offers them.

#include "page_commands.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using bv::app::PageCommands;
using bv::app::shell::Reply;

// The command layer's stand-in: records what reaches it and answers with the name it got.
class RecordingSink final : public bv::app::shell::CommandSink {
 public:
  // The list belongs to the caller and must outlive the sink, which `PageCommands` owns: a test
  // can still read it there after handing the sink over.
  explicit RecordingSink(std::vector<std::string>& seen) : seen_(seen) {}
  void invoke(std::string_view name, std::string, bv::app::shell::ReplyFn reply) override {
    seen_.emplace_back(name);
    reply(Reply::ok("\"ran " + std::string(name) + "\""));
  }

 private:
  std::vector<std::string>& seen_;
};

// `automation_emit` calls this from a second thread. The list needs no lock because that thread is
// joined before the test reads it.
class RecordingEmitter final : public bv::app::shell::EventEmitter {
 public:
  void emit(std::string_view event, std::string payload) override { events.emplace_back(std::string(event) + " " + payload); }
  std::vector<std::string> events;
};

// Turns the callback into a return value. The callback writes to a local, so this suits commands
// that answer before `invoke` returns; a missing answer fails the test and comes back as a
// rejection instead of reading an empty optional.
Reply call(PageCommands& commands, std::string_view name, std::string args) {
  std::optional<Reply> got;
  commands.invoke(name, std::move(args), [&](Reply reply) { got = std::move(reply); });
  EXPECT_TRUE(got.has_value()) << name << " answered at once";
  return got.value_or(Reply::rejection("no answer"));
}

// The order of the members matters: `commands` is declared last and so destroyed first, while the
// list its sink refers to and the emitter it points to still exist.
struct Rig {
  explicit Rig(bool automation) : commands(automation) {
    commands.set_commands(std::make_unique<RecordingSink>(seen));
    commands.set_emitter(&emitter);
  }
  std::vector<std::string> seen;
  RecordingEmitter emitter;
  PageCommands commands;
};

TEST(PageCommands, WithoutAutomationTheTestCommandsGoToTheCommandLayer) {
  Rig rig(false);
  EXPECT_EQ(call(rig.commands, "automation_answer", R"({"command":"get_diagnostics","result":{"events":7}})"),
            Reply::ok("\"ran automation_answer\""));
  EXPECT_EQ(call(rig.commands, "automation_emit", R"({"event":"bv://tick","payloads":[1]})"),
            Reply::ok("\"ran automation_emit\""));
  EXPECT_EQ(call(rig.commands, "get_diagnostics", "{}"), Reply::ok("\"ran get_diagnostics\""));
  // All three names reached the sink in call order, so the set answer was never stored and
  // `get_diagnostics` ran as usual.
  EXPECT_EQ(rig.seen, (std::vector<std::string>{"automation_answer", "automation_emit", "get_diagnostics"}));
  EXPECT_TRUE(rig.emitter.events.empty());
}

TEST(PageCommands, ASetAnswerReplacesTheCommandUntilCleared) {
  Rig rig(true);
  EXPECT_EQ(call(rig.commands, "automation_answer", R"({"command":"get_diagnostics","result":{"events":[null]}})"),
            Reply::ok("null"));
  EXPECT_EQ(call(rig.commands, "get_diagnostics", "{}"), Reply::ok(R"({"events":[null]})"));
  // An answer is tied to one name: another command still runs while it is set.
  EXPECT_EQ(call(rig.commands, "get_app_settings", "{}"), Reply::ok("\"ran get_app_settings\""));
  EXPECT_EQ(call(rig.commands, "automation_answer", R"({"command":"get_diagnostics","result":null})"), Reply::ok("null"));
  EXPECT_EQ(call(rig.commands, "get_diagnostics", "{}"), Reply::ok("\"ran get_diagnostics\""));
  // `get_diagnostics` was called twice but is listed once, for the call after the clearing; the
  // first was answered from the stored text.
  EXPECT_EQ(rig.seen, (std::vector<std::string>{"get_app_settings", "get_diagnostics"}));
}

TEST(PageCommands, AutomationCommandsRefuseBadArguments) {
  Rig rig(true);
  // In turn: not an object, no command, not JSON, an empty name, a name that is a number, and no
  // result at all. The last differs from a null result, which would be accepted as a clearing.
  for (const char* args : {"[]", "{}", "not json", R"({"command":"","result":1})", R"({"command":3,"result":1})",
                           R"({"command":"get_diagnostics"})"}) {
    EXPECT_EQ(call(rig.commands, "automation_answer", args).kind, Reply::Kind::Rejection) << args;
  }
  EXPECT_EQ(call(rig.commands, "automation_emit", R"({"event":"bv://tick"})").kind, Reply::Kind::Rejection);
  // The refused calls left no answer behind, though the last of them named this command.
  EXPECT_EQ(call(rig.commands, "get_diagnostics", "{}"), Reply::ok("\"ran get_diagnostics\""));
}

TEST(PageCommands, TheTrayStatusTellsWhetherAHostIsThereAsAskedEachTime) {
  Rig rig(false);
  // Before the tray is set up the command layer has the name (and knows no such command).
  EXPECT_EQ(call(rig.commands, "tray_status", "{}"), Reply::ok("\"ran tray_status\""));
  bool present = false;
  rig.commands.set_tray_host([&] { return present; });
  EXPECT_EQ(call(rig.commands, "tray_status", "{}"), Reply::ok(R"({"hostPresent":false})"));
  // The callback holds `present` by reference, so the new value shows without setting the callback
  // again: the status is asked for at each call, not remembered.
  present = true;
  EXPECT_EQ(call(rig.commands, "tray_status", "{}"), Reply::ok(R"({"hostPresent":true})"));
  // The one entry is from the call made before the callback was set.
  EXPECT_EQ(rig.seen, (std::vector<std::string>{"tray_status"}));
}

TEST(PageCommands, QuitIsAnsweredThenEndsTheApplicationOnceTheWindowOffersIt) {
  Rig rig(false);
  // Before the window offers it the command layer has the name (and knows no such command).
  EXPECT_EQ(call(rig.commands, "quit_app", "{}"), Reply::ok("\"ran quit_app\""));
  std::vector<std::string> order;
  rig.commands.set_quit([&] { order.emplace_back("quit"); });
  // Calls `invoke` directly, as the reply itself has to leave a mark in `order` to be compared
  // with the quit.
  rig.commands.invoke("quit_app", "{}", [&](Reply reply) {
    EXPECT_EQ(reply, Reply::ok("null"));
    order.emplace_back("answered");
  });
  EXPECT_EQ(order, (std::vector<std::string>{"answered", "quit"}));
  EXPECT_EQ(rig.seen, (std::vector<std::string>{"quit_app"}));
}

TEST(PageCommands, EmitSendsEachPayloadInTurn) {
  Rig rig(true);
  EXPECT_EQ(call(rig.commands, "automation_emit", R"({"event":"bv://notice","payloads":[{"a":1},2]})"), Reply::ok("null"));
  // Payloads arrive as compact JSON text after the event's name and a space, in list order: the
  // object as `{"a":1}` and the number as `2`.
  EXPECT_EQ(rig.emitter.events, (std::vector<std::string>{R"(bv://notice {"a":1})", "bv://notice 2"}));
  EXPECT_TRUE(rig.seen.empty());
}

}  // namespace
