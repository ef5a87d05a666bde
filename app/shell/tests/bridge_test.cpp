/*
 * Sends Bridge the JSON messages a page would send and checks its replies and side effects. A
 * recording sink stands below it for commands and a fake platform for dialogs and blocking work;
 * both answer before they return, which lets the tests read a reply straight after the call. File
 * tests follow one path: choose answers a dialog, the bridge grants that file, and read or write
 * then tries it. The last two tests check the reply encoding and the dialog filter patterns
 * without a bridge.
 */
#include "bv/app/shell/bridge.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bv/app/shell/event_emitter.hpp"
#include "bv/support/file.hpp"

namespace {

namespace fs = std::filesystem;
using bv::app::shell::Bridge;
using bv::app::shell::DialogRequest;
using bv::app::shell::Reply;

constexpr std::string_view kPage = "borvane://localhost/index.html";

// Replies at once with the arguments wrapped in an echo object, so a test can compare the text
// both as it arrived and as it went back.
struct RecordingSink final : bv::app::shell::CommandSink {
  struct Call {
    std::string name;
    std::string args;
  };
  std::vector<Call> calls;
  void invoke(std::string_view name, std::string args_json, bv::app::shell::ReplyFn reply) override {
    // The arguments are copied, not moved, because the reply below still uses them.
    calls.push_back({std::string(name), args_json});
    reply(Reply::ok(R"({"echo":)" + args_json + "}"));
  }
};

// Dialogs answer with what the test set; blocking work runs at once.
struct FakePlatform final : bv::app::shell::ShellPlatform {
  std::vector<DialogRequest> dialogs;
  // Empty stands for a dialog the user cancelled. It stays set until a test changes it, so several
  // dialogs can get the same answer.
  std::optional<fs::path> answer;
  int blocking_jobs = 0;
  void show_dialog(DialogRequest request, bv::app::shell::DialogReply reply) override {
    dialogs.push_back(std::move(request));
    reply(answer);
  }
  void run_blocking(std::move_only_function<void()> job) override {
    // The job runs on the caller's thread here, so the count is what shows that the bridge handed
    // it over instead of doing the work itself.
    ++blocking_jobs;
    job();
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("bv-bridge-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The callback writes to a local, so the reply must come before handle returns, as it does with
  // these fakes. An empty result means that no reply came.
  std::optional<Reply> send(std::string_view message, std::string_view page = kPage) {
    std::optional<Reply> out;
    bridge_.handle(page, message, [&out](Reply reply) { out = std::move(reply); });
    return out;
  }

  // A path chosen in the open (read) or save (write) dialog.
  Reply choose(const fs::path& path, bool save) {
    platform_.answer = path;
    auto reply = send(save ? R"({"op":"dialogSave","options":{}})" : R"({"op":"dialogOpen","options":null})");
    // The answer holds for this one dialog; a later one counts as cancelled unless the test sets
    // it again.
    platform_.answer.reset();
    return reply.value_or(Reply::rejection("no reply"));
  }

  // Adds the quotes and escapes nothing, so the path must hold no quote, backslash or control
  // character.
  static std::string json_string(const fs::path& path) { return "\"" + path.string() + "\""; }

  Reply read(const fs::path& path) {
    return send(R"({"op":"readTextFile","path":)" + json_string(path) + "}").value_or(Reply::rejection("none"));
  }
  // The text goes into the message as it stands, so callers write it with JSON escapes already in
  // place.
  Reply write(const fs::path& path, std::string_view text) {
    return send(R"({"op":"writeTextFile","path":)" + json_string(path) + R"(,"text":")" + std::string(text) + "\"}")
        .value_or(Reply::rejection("none"));
  }

  fs::path folder_;
  RecordingSink sink_;
  FakePlatform platform_;
  // Declared after the sink and the platform because it is built from them; members are destroyed
  // in reverse order, so the bridge goes first.
  Bridge bridge_{sink_, platform_};
};

TEST_F(BridgeTest, CommandsGoToTheSinkWithTheirArgumentTextUnchanged) {
  // The arguments are JSON inside a JSON string. One layer of escapes is taken off on the way, and
  // the sink gets the inner text without it being parsed and written anew.
  auto reply = send(R"({"op":"invoke","command":"set_wind_settings","args":"{\"settings\":{},\"profileId\":null}"})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Reply::ok(R"({"echo":{"settings":{},"profileId":null}})"));
  ASSERT_EQ(sink_.calls.size(), 1U);
  EXPECT_EQ(sink_.calls[0].name, "set_wind_settings");
  EXPECT_EQ(sink_.calls[0].args, R"({"settings":{},"profileId":null})");
}

TEST_F(BridgeTest, RefusesWithPlainTextWhatIsNotTheAppsOwnPageOrService) {
  struct Case {
    std::string_view page;
    std::string_view message;
  };
  // The first four rows come from a wrong page, among them a host that merely begins with
  // "localhost". The others come from the right page but name a shell service or an unknown
  // operation or event, lack a field or give it the wrong type, or are not a usable message: a
  // list, a cut-off text, and one nested too deeply.
  const Case cases[] = {
      {"https://example.org/", R"({"op":"invoke","command":"get_snapshot","args":"{}"})"},
      {"about:blank", R"({"op":"invoke","command":"get_snapshot","args":"{}"})"},
      {"borvane://localhost.example/", R"({"op":"invoke","command":"get_snapshot","args":"{}"})"},
      {"", R"({"op":"listen","event":"bv://tick"})"},
      {kPage, R"({"op":"invoke","command":"plugin:dialog|confirm","args":"{}"})"},
      {kPage, R"({"op":"invoke","command":"plugin:window|set_size","args":"{}"})"},
      {kPage, R"({"op":"openUrl","url":"https://example.org"})"},
      {kPage, R"({"op":"invoke","command":"get_snapshot"})"},    // arguments missing
      {kPage, R"({"op":"invoke","command":"get_snapshot","args":{}})"},  // not as text
      {kPage, R"({"op":"invoke","args":"{}"})"},
      {kPage, R"({"op":"listen","event":"bv://secret"})"},
      {kPage, R"({"op":"unlisten","event":"bv://tick","id":-1})"},
      {kPage, R"({"op":"readTextFile"})"},
      {kPage, R"(["invoke"])"},
      {kPage, R"({"op":)"},
      {kPage, R"({"op":"invoke","command":"x","args":"{}","deep":[[[[[[[[[[[[1]]]]]]]]]]]]})"},
  };
  for (const auto& c : cases) {
    auto reply = send(c.message, c.page);
    ASSERT_TRUE(reply) << c.message;
    EXPECT_EQ(reply->kind, Reply::Kind::Rejection) << c.page << " " << c.message;
    EXPECT_FALSE(reply->text.empty());
  }
  // Checked once after the loop: a single forwarded message from any row would show here.
  EXPECT_TRUE(sink_.calls.empty()) << "nothing reached the command layer";
  EXPECT_TRUE(platform_.dialogs.empty());
  EXPECT_EQ(send(R"({"op":"invoke","command":"plugin:fs|read_text_file","args":"{}"})")->text,
            "the shell service `plugin:fs|read_text_file` is not available to the page");
}

TEST_F(BridgeTest, ListenersHaveIdsOfTheirOwnAndEndWithThePage) {
  EXPECT_FALSE(bridge_.has_listeners(bv::app::shell::kTickEvent));
  auto first = send(R"({"op":"listen","event":"bv://tick"})");
  auto second = send(R"({"op":"listen","event":"bv://notice"})");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, Reply::ok("1"));
  // One counter serves all event names, so the first listener for notices gets 2, not 1.
  EXPECT_EQ(*second, Reply::ok("2"));
  EXPECT_TRUE(bridge_.has_listeners("bv://tick"));
  EXPECT_TRUE(bridge_.has_listeners("bv://notice"));
  EXPECT_FALSE(bridge_.has_listeners("bv://progress"));

  // An id under another event name, or one not listening, changes nothing and does not fail.
  EXPECT_EQ(*send(R"({"op":"unlisten","event":"bv://notice","id":1})"), Reply::ok("null"));
  EXPECT_EQ(*send(R"({"op":"unlisten","event":"bv://tick","id":99})"), Reply::ok("null"));
  EXPECT_TRUE(bridge_.has_listeners("bv://tick"));
  EXPECT_EQ(*send(R"({"op":"unlisten","event":"bv://tick","id":1})"), Reply::ok("null"));
  EXPECT_FALSE(bridge_.has_listeners("bv://tick"));

  // The notice listener with id 2 was never ended, so the check below shows that the reset itself
  // removes it.
  bridge_.reset_page();
  EXPECT_FALSE(bridge_.has_listeners("bv://notice"));
  // Ids stay unique across documents.
  EXPECT_EQ(*send(R"({"op":"listen","event":"bv://progress"})"), Reply::ok("3"));
}

TEST_F(BridgeTest, DialogOptionsReachThePlatformAndTheChosenPathComesBack) {
  platform_.answer = folder_ / "profiles.json";
  auto reply = send(R"({"op":"dialogSave","options":{"title":"Export","defaultPath":"borvane-profiles.json",
      "filters":[{"name":"Profiles","extensions":["json"]}]}})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Reply::ok(json_string(folder_ / "profiles.json")));
  ASSERT_EQ(platform_.dialogs.size(), 1U);
  // Pins how the options map to the request: the title, one filter with its extension, and the
  // suggested name as the page gave it.
  const DialogRequest expected{DialogRequest::Kind::Save, "Export", {{"Profiles", {"json"}}}, "borvane-profiles.json"};
  EXPECT_EQ(platform_.dialogs[0], expected);

  platform_.answer.reset();
  // "multiple" may be present as long as it is false; true is refused below, since a dialog
  // answers with one path at most.
  EXPECT_EQ(*send(R"({"op":"dialogOpen","options":{"multiple":false}})"), Reply::ok("null")) << "cancelled";

  // Wrong types, a wildcard and a path as extension, filters that are no list, and options that
  // are no object.
  for (const auto* bad : {R"({"op":"dialogOpen","options":{"multiple":true}})",
                          R"({"op":"dialogOpen","options":{"title":5}})",
                          R"({"op":"dialogOpen","options":{"filters":[{"name":"x","extensions":["*"]}]}})",
                          R"({"op":"dialogOpen","options":{"filters":[{"name":"x","extensions":["js/../x"]}]}})",
                          R"({"op":"dialogOpen","options":{"filters":{"name":"x"}}})",
                          R"({"op":"dialogSave","options":"x"})"}) {
    auto refused = send(bad);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind, Reply::Kind::Rejection) << bad;
  }
  // The two are the save and the cancelled open from before the loop.
  EXPECT_EQ(platform_.dialogs.size(), 2U) << "bad options never open a dialog";
}

// Read and write grants are separate: the dialog a path came from decides which of the two it
// gets, and neither includes the other.
TEST_F(BridgeTest, AnOpenedFileIsReadableOnlyAndASavedOneWritableOnly) {
  const fs::path opened = folder_ / "import.json";
  const fs::path saved = folder_ / "export.json";
  ASSERT_TRUE(bv::support::replace_file(opened, "{\"kind\":\"borvane-profiles\"}"));

  // Nothing is granted before a dialog returned it.
  EXPECT_EQ(read(opened).kind, Reply::Kind::Rejection);
  EXPECT_EQ(write(saved, "x").kind, Reply::Kind::Rejection);
  // A refused write must not leave an empty file behind either.
  EXPECT_FALSE(fs::exists(saved));

  ASSERT_EQ(choose(opened, false).kind, Reply::Kind::Ok);
  // The file to save does not exist yet, and the grant must work all the same.
  ASSERT_EQ(choose(saved, true).kind, Reply::Kind::Ok);
  EXPECT_EQ(read(opened), Reply::ok(R"("{\"kind\":\"borvane-profiles\"}")"));
  EXPECT_EQ(write(opened, "overwritten").kind, Reply::Kind::Rejection) << "opened: read only";
  // Read past the bridge, to show that the refused write left the content as it was.
  EXPECT_EQ(bv::support::read_file(opened, 1000).value(), "{\"kind\":\"borvane-profiles\"}");

  // The doubled backslash in C++ puts a JSON "\n" in the message, so the file gets a real line
  // break.
  EXPECT_EQ(write(saved, "line\\nnext"), Reply::ok("null"));
  EXPECT_EQ(bv::support::read_file(saved, 1000).value(), "line\nnext");
  EXPECT_EQ(read(saved).kind, Reply::Kind::Rejection) << "saved: write only";
  // The read and the write allowed above account for one job each. The check is "at least", so it
  // leaves open whether refused requests use one too.
  EXPECT_GE(platform_.blocking_jobs, 2) << "file work runs away from the window's thread";

  // Another spelling of the same file is the same file; a neighbour is not.
  EXPECT_EQ(read(folder_ / "." / "import.json").kind, Reply::Kind::Ok);
  // No folder "sub" exists; the path is resolved before it is compared with the grants, which
  // drops "sub" together with the "..".
  EXPECT_EQ(read(folder_ / "sub" / ".." / "import.json").kind, Reply::Kind::Ok);
  EXPECT_EQ(read(folder_ / "other.json").kind, Reply::Kind::Rejection);
  EXPECT_EQ(send(R"({"op":"readTextFile","path":"import.json"})")->kind, Reply::Kind::Rejection) << "relative";
}

TEST_F(BridgeTest, ALinkPlantedInPlaceOfAGrantedFileIsNotFollowed) {
  const fs::path secret = folder_ / "secret.txt";
  const fs::path saved = folder_ / "export.json";
  ASSERT_TRUE(bv::support::replace_file(secret, "keep"));
  ASSERT_EQ(choose(saved, true).kind, Reply::Kind::Ok);
  // The link appears after the grant, when the dialog's part is over, so it has to be caught at
  // the write. It points to an existing file whose content would betray a write through the link.
  fs::create_symlink(secret, saved);
  EXPECT_EQ(write(saved, "overwritten").kind, Reply::Kind::Rejection);
  EXPECT_EQ(bv::support::read_file(secret, 100).value(), "keep");
}

TEST_F(BridgeTest, ReadFailuresAreClearTexts) {
  const fs::path missing = folder_ / "missing.json";
  const fs::path binary = folder_ / "image.bin";
  // The length is given because of the zero byte: built from the literal alone, the string would
  // end after two bytes.
  ASSERT_TRUE(bv::support::replace_file(binary, std::string("\xE9\xFF\x00\x01", 4)));
  // Both files are granted, so the rejections below come from the reading itself and not from a
  // missing grant. An absent file can be granted as well.
  ASSERT_EQ(choose(missing, false).kind, Reply::Kind::Ok);
  ASSERT_EQ(choose(binary, false).kind, Reply::Kind::Ok);
  const Reply gone = read(missing);
  EXPECT_EQ(gone.kind, Reply::Kind::Rejection);
  EXPECT_NE(gone.text.find("could not read"), std::string::npos) << gone.text;
  const Reply not_text = read(binary);
  EXPECT_EQ(not_text.kind, Reply::Kind::Rejection);
  EXPECT_NE(not_text.text.find("not UTF-8"), std::string::npos) << not_text.text;
}

TEST_F(BridgeTest, AFileScopeIsForThisRunOnly) {
  const fs::path chosen = folder_ / "import.json";
  ASSERT_TRUE(bv::support::replace_file(chosen, "[]"));
  ASSERT_EQ(choose(chosen, false).kind, Reply::Kind::Ok);
  // Shows that the grant works in this run, so the later refusal cannot be blamed on the file.
  EXPECT_EQ(read(chosen).kind, Reply::Kind::Ok);
  // A new run: a new bridge with an empty scope.
  RecordingSink sink;
  FakePlatform platform;
  Bridge next_run(sink, platform);
  std::optional<Reply> reply;
  // Calls handle directly because send and read go to the fixture's own bridge, which still holds
  // the grant.
  next_run.handle(kPage, R"({"op":"readTextFile","path":)" + json_string(chosen) + "}",
                  [&reply](Reply r) { reply = std::move(r); });
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->kind, Reply::Kind::Rejection);
}

TEST(BridgeReply, EncodedWithTheirKindFirst) {
  using bv::app::shell::encode_reply;
  // One letter in front tells the kind: "o" for a result, "e" for a command's error object, "r"
  // for a plain rejection text. The rest follows without a separator.
  EXPECT_EQ(encode_reply(Reply::ok("null")), "onull");
  EXPECT_EQ(encode_reply(Reply::command_error(R"({"message":"m","remedy":null,"detail":null})")),
            R"(e{"message":"m","remedy":null,"detail":null})");
  EXPECT_EQ(encode_reply(Reply::rejection("unknown command")), "runknown command");
  // The byte that is not UTF-8 is replaced by U+FFFD, which is EF BF BD in UTF-8, so the encoded
  // reply is valid text.
  EXPECT_EQ(encode_reply(Reply::rejection("bad \xFF name")), "rbad \xEF\xBF\xBD name");
}

TEST(BridgeDialogFilters, ExtensionsMatchInAnyLetterCase) {
  using bv::app::shell::extension_pattern;
  // Each letter becomes a bracket with both its cases, while digits and inner dots stand for
  // themselves, as in "*.7[zZ]" below.
  EXPECT_EQ(extension_pattern("json"), "*.[jJ][sS][oO][nN]");
  EXPECT_EQ(extension_pattern("tar.gz"), "*.[tT][aA][rR].[gG][zZ]");
  EXPECT_EQ(extension_pattern("7z"), "*.7[zZ]");
  // Refused are an empty text, a dot at either end, wildcard and bracket characters, a space, a
  // slash and a letter outside ASCII. None of them may reach the pattern, where some would have a
  // meaning of their own.
  for (const auto* bad : {"", ".json", "json.", "*", "a b", "a/b", "[ab]", "j\xC3\xA9"}) {
    EXPECT_FALSE(extension_pattern(bad)) << bad;
  }
}

}  // namespace
