// The test host over real loopback HTTP: the page's files with the application's rules, the
// bridge reaching the command sink from the host's own origin only, and events on the stream.
#include "bv/app/testhost/page_host.hpp"

#include <httplib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bv/app/assets/csp.hpp"
#include "bv/app/page/embedded_page.hpp"
#include "bv/app/shell/event_emitter.hpp"

namespace bv::app::testhost {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Answers by name, remembering what came and on which thread.
class ScriptedSink final : public shell::CommandSink {
 public:
  // The lock covers only the recording and is released before any reply runs, so a reply never
  // executes while the sink's mutex is held.
  void invoke(std::string_view name, std::string args_json, shell::ReplyFn reply) override {
    {
      std::lock_guard lock(mutex_);
      calls.push_back({std::string(name), args_json});
      threads.push_back(std::this_thread::get_id());
    }
    if (name == "get_app_settings") {
      reply(shell::Reply::ok(R"({"uiRateHz":25})"));
    } else if (name == "connect_device") {
      reply(shell::Reply::command_error(R"({"message":"no","remedy":null,"detail":null})"));
    } else if (name == "later") {
      // The reply moves into a detached thread and may run after invoke() has returned, which
      // checks that the host waits for an answer given later and from another thread.
      std::thread([reply = std::move(reply)]() mutable { reply(shell::Reply::ok("7")); }).detach();
    }
    // Anything else: the reply is dropped unanswered.
  }
  // Tests read both vectors without the lock, after the HTTP answers to the recorded calls have
  // come back. Entry i of one belongs to entry i of the other.
  std::vector<std::pair<std::string, std::string>> calls;
  std::vector<std::thread::id> threads;

 private:
  std::mutex mutex_;
};

// Gives each test its own running host, sink and client. The origin can be built only after
// start(), when the port is known, and it has to match the host's own exactly for bridge calls to
// be accepted. If start() fails, the fatal assertion keeps the test body from running with a null
// client.
class ServedPage : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start().has_value());
    origin = "http://127.0.0.1:" + std::to_string(host.port());
    client_ptr = std::make_unique<httplib::Client>("127.0.0.1", host.port());
    client_ptr->set_read_timeout(30s);
    client_ptr->set_connection_timeout(30s);
  }

  // Declared before the host, which is given a reference to it: members are destroyed in reverse
  // order, so the sink outlives the host.
  ScriptedSink sink;
  PageHost host{page::embedded_page(), std::string(assets::kBasePolicy), sink};
  std::unique_ptr<httplib::Client> client_ptr;
  std::string origin;
};

TEST_F(ServedPage, DocumentsCarryThePolicyWithTheScriptHashesAndUnknownRoutesFallBack) {
  EXPECT_THAT(host.url(), StartsWith("http://127.0.0.1:"));
  // The root, the named document, an unknown route and a route with a query all have to give the
  // same kind of HTML answer with status 200.
  for (const char* path : {"/", "/index.html", "/wind", "/cockpit/?x=1"}) {
    auto result = client_ptr->Get(path);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 200) << path;
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
    const auto policy = result->get_header_value("Content-Security-Policy");
    EXPECT_THAT(policy, HasSubstr("script-src 'self' 'sha256-")) << path;
    EXPECT_THAT(policy, HasSubstr("connect-src 'self'")) << path;
    EXPECT_THAT(result->body, HasSubstr("<html")) << path;
  }
  for (const auto& entry : page::embedded_page().entries) {
    if (!entry.key.ends_with(".js") && !entry.key.ends_with(".css")) continue;
    auto result = client_ptr->Get(std::string(entry.key));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->get_header_value("Content-Type"),
              entry.key.ends_with(".js") ? "text/javascript; charset=utf-8" : "text/css; charset=utf-8");
    // The policy belongs to documents only; scripts and styles go out without it.
    EXPECT_FALSE(result->has_header("Content-Security-Policy"));
    EXPECT_EQ(result->body.size(), entry.plain_size);
  }
}

// On loopback compression only costs time: every answer goes out as it is, also to a browser
// that accepts Brotli and gzip.
TEST_F(ServedPage, AnswersGoOutUncompressedWhateverTheClientAccepts) {
  // Without this the client would unpack a compressed body itself, and the size checks below would
  // compare the unpacked bytes instead of what was sent.
  client_ptr->set_decompress(false);
  const httplib::Headers accepting{{"Accept-Encoding", "br, gzip, deflate"}};
  struct Asked {
    std::string path;
    std::size_t plain_size;
  };
  // Size 0 means that no expected size is known, so the body length is compared only with
  // Content-Length. Embedded entries bring their plain size, which the body has to match as well.
  std::vector<Asked> files{{"/", 0}, {std::string(kInitScriptPath), 0}};
  for (const auto& entry : page::embedded_page().entries) files.push_back({std::string(entry.key), entry.plain_size});
  for (const auto& [path, plain_size] : files) {
    auto result = client_ptr->Get(path, accepting);
    ASSERT_TRUE(result) << path;
    EXPECT_EQ(result->status, 200) << path;
    EXPECT_FALSE(result->has_header("Content-Encoding")) << path;
    EXPECT_EQ(result->get_header_value("Content-Length"), std::to_string(result->body.size())) << path;
    if (plain_size > 0) {
      EXPECT_EQ(result->body.size(), plain_size) << path;
    }
  }

  httplib::Headers from_page = accepting;
  from_page.emplace("Origin", origin);
  auto reply = client_ptr->Post(std::string(kBridgePath), from_page,
                                R"({"op":"invoke","command":"get_app_settings","args":"{}"})", "text/plain");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->has_header("Content-Encoding"));
  EXPECT_EQ(reply->body, R"(o{"uiRateHz":25})");
  // This request carries no Origin header, so it gets the 403 answer, which has to be uncompressed
  // like the successful ones.
  auto refused = client_ptr->Post(std::string(kBridgePath), accepting, "{}", "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_FALSE(refused->has_header("Content-Encoding"));
  EXPECT_EQ(refused->body, "bridge calls come only from the page of this host");
}

// A browser keeps a connection for minutes and sends on it again; a host that closed it after a
// few idle seconds lost a request sent as it did. Every answer, a page file's or a bridge call's,
// closes its connection instead, also for a client that asks to keep it.
TEST_F(ServedPage, EveryAnswerClosesItsConnectionSoThatNoneIsSentOnAgain) {
  // Both the client setting and the explicit request header ask to keep the connection, so the
  // close in the answer is the host's own decision.
  client_ptr->set_keep_alive(true);
  auto document = client_ptr->Get("/", {{"Connection", "keep-alive"}});
  ASSERT_TRUE(document);
  EXPECT_EQ(document->status, 200);
  EXPECT_EQ(document->get_header_value("Connection"), "close");
  auto reply = client_ptr->Post(std::string(kBridgePath), {{"Origin", origin}, {"Connection", "keep-alive"}},
                                R"({"op":"invoke","command":"get_app_settings","args":"{}"})", "text/plain");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, R"(o{"uiRateHz":25})");
  EXPECT_EQ(reply->get_header_value("Connection"), "close");
}

// The script has to name both the bridge path and the events path, since the page sends its calls
// to the one and reads its events from the other.
TEST_F(ServedPage, TheInitScriptHoldsTheWindowsBridgeOverTheHostsChannel) {
  auto result = client_ptr->Get(std::string(kInitScriptPath));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_THAT(result->body, HasSubstr("__BORVANE__"));
  EXPECT_THAT(result->body, HasSubstr("messageHandlers"));
  EXPECT_THAT(result->body, HasSubstr(std::string(kBridgePath)));
  EXPECT_THAT(result->body, HasSubstr(std::string(kEventsPath)));
}

// The connection does reach the loopback address, but the Host header names another site. The 403
// shows that the host checks the name in the request and not just where it arrived.
TEST_F(ServedPage, AnotherHostNameIsRefused) {
  auto result = client_ptr->Get("/index.html", {{"Host", "attacker.example:80"}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 403);
}

// The first letter of a reply body tells its kind: o for a result, e for a command's error, r for
// a call that was refused or dropped. The rest is the JSON value or, after r, a plain message. All
// three kinds come with HTTP status 200, so the page has to look at the letter; 403 is kept for
// calls from a wrong origin.
TEST_F(ServedPage, BridgeCallsReachTheSinkOnOneShellThreadAndAnswerInTheShellsReplyForm) {
  auto call = [&](const std::string& message, const std::string& from) {
    httplib::Headers headers;
    if (!from.empty()) headers.emplace("Origin", from);
    return client_ptr->Post(std::string(kBridgePath), headers, message, "text/plain;charset=UTF-8");
  };
  struct Case {
    std::string message;
    std::string reply;
  };
  const Case cases[] = {
      {R"({"op":"invoke","command":"get_app_settings","args":"{}"})", R"(o{"uiRateHz":25})"},
      {R"({"op":"invoke","command":"connect_device","args":"{\"device\":null}"})",
       R"(e{"message":"no","remedy":null,"detail":null})"},
      {R"({"op":"invoke","command":"later","args":"{}"})", "o7"},
      {R"({"op":"invoke","command":"dropped","args":"{}"})", "rthe shell dropped the call without an answer"},
      {R"({"op":"dialogOpen","options":null})", "onull"},
  };
  for (const auto& c : cases) {
    auto result = call(c.message, origin);
    ASSERT_TRUE(result) << c.message;
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, c.reply) << c.message;
  }
  auto unknown = call(R"({"op":"eval"})", origin);
  ASSERT_TRUE(unknown);
  EXPECT_THAT(unknown->body, StartsWith("r"));

  // Five cases and the unknown op make six calls, but only the four invoke messages reach the
  // sink; the dialog and the unknown op are answered without it. Entry 1 is connect_device, whose
  // args travel as a JSON string inside the message and arrive with the escaping removed.
  ASSERT_EQ(sink.calls.size(), 4U);
  EXPECT_EQ(sink.calls[1].second, R"({"device":null})");
  // All commands run on one and the same thread, and it is not the thread of the test.
  for (const auto& id : sink.threads) {
    EXPECT_EQ(id, sink.threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
  }

  const std::string message = R"({"op":"invoke","command":"get_app_settings","args":"{}"})";
  // No origin, another host name, the right address with a wrong port, and the literal null are
  // all refused. The sink's count stays at 4, so the refusal comes before the command runs.
  for (const std::string from : {"", "http://localhost:1", "http://127.0.0.1:1", "null"}) {
    auto refused = call(message, from);
    ASSERT_TRUE(refused) << from;
    EXPECT_EQ(refused->status, 403) << from;
  }
  EXPECT_EQ(sink.calls.size(), 4U);
}

// Reads the event stream on a thread of its own until `want` frames came.
class StreamReader {
 public:
  // Connects as the named page and stops after the wanted number of frames. The thread starts in
  // the constructor body, when all members it uses have been constructed.
  StreamReader(std::uint16_t port, std::size_t want, std::string page = "p")
      : client_("127.0.0.1", port), want_(want) {
    client_.set_read_timeout(30s);
    thread_ = std::thread([this, page] {
      // The receiver runs for each chunk, and a chunk need not be a whole frame, so the text is
      // gathered and counted anew each time. Returning false makes the client end the request,
      // which would otherwise stay open as long as the host streams.
      client_.Get(std::string(kEventsPath) + "?page=" + page, [this](const char* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        text_.append(data, size);
        changed_.notify_all();
        return frames_locked() < want_;
      });
      // Reached also when the request fails or is refused, so that wait() returns then instead of
      // sitting out its full minute.
      std::lock_guard lock(mutex_);
      finished_ = true;
      changed_.notify_all();
    });
  }
  // stop() breaks off a request that is still waiting for data, so the join need not wait for more
  // events. The join itself is required: destroying a joinable thread terminates the program.
  ~StreamReader() {
    client_.stop();
    thread_.join();
  }
  // Returns whatever has arrived, even after a timeout, so a missing frame shows up as a failed
  // match on the text and not as a hang.
  std::string wait() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 60s, [this] { return finished_ || frames_locked() >= want_; });
    return text_;
  }

 private:
  // Counts the event lines that open each frame. The caller must hold mutex_, since the reading
  // thread appends to the text.
  std::size_t frames_locked() const {
    std::size_t count = 0;
    for (std::size_t at = text_.find("event: "); at != std::string::npos; at = text_.find("event: ", at + 1)) ++count;
    return count;
  }
  httplib::Client client_;
  std::size_t want_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool finished_ = false;
  std::thread thread_;
};

// A notice emitted before anybody listens is kept until its listener registers, while a tick in
// the same position is lost and an event outside the known names never comes through.
TEST_F(ServedPage, EventsReachTheStreamOnceThePageListensAndANoticeWaitsForItsListener) {
  ASSERT_TRUE(client_ptr->Get("/index.html"));  // a page
  host.emitter().emit(shell::kNoticeEvent, R"({"level":"warning","message":"settings recovered"})");
  host.emitter().emit(shell::kTickEvent, R"({"nobody":"listens"})");
  host.emitter().emit("bv://other", "1");

  // Two frames are wanted: the kept notice and the tick emitted after both listen calls were
  // answered. Waiting for those answers first makes sure that this tick finds its listener.
  StreamReader reader(host.port(), 2);
  auto listen = [&](std::string_view event) {
    return client_ptr->Post(std::string(kBridgePath), {{"Origin", origin}},
                            R"({"op":"listen","event":")" + std::string(event) + R"("})", "text/plain");
  };
  auto tick_id = listen(shell::kTickEvent);
  ASSERT_TRUE(tick_id);
  EXPECT_THAT(tick_id->body, StartsWith("o"));
  ASSERT_TRUE(listen(shell::kNoticeEvent));
  host.emitter().emit(shell::kTickEvent, R"({"speedKph":120.0})");

  const std::string text = reader.wait();
  EXPECT_THAT(text, HasSubstr("event: bv://notice\ndata: {\"level\":\"warning\",\"message\":\"settings recovered\"}\n\n"));
  EXPECT_THAT(text, HasSubstr("event: bv://tick\ndata: {\"speedKph\":120.0}\n\n"));
  EXPECT_THAT(text, Not(HasSubstr("nobody")));
  EXPECT_THAT(text, Not(HasSubstr("bv://other")));
}

// Listeners belong to the current page. Loading a document as a page ends them, but the same HTML
// sent in answer to an image request must not, or one missing picture would silence the running
// page.
TEST_F(ServedPage, OnlyANewDocumentEndsThePagesListenersAndAnOlderPageGetsNoStream) {
  auto listen = [&] {
    auto result = client_ptr->Post(std::string(kBridgePath), {{"Origin", origin}}, R"({"op":"listen","event":"bv://tick"})",
                                   "text/plain");
    ASSERT_TRUE(result);
    EXPECT_THAT(result->body, StartsWith("o"));
  };
  listen();
  // A missing image falls back to the document, which is no new page.
  auto fallback = client_ptr->Get("/missing.png", {{"Sec-Fetch-Dest", "image"}});
  ASSERT_TRUE(fallback);
  EXPECT_THAT(fallback->body, HasSubstr("<html"));
  {
    // The reader may still be connecting when the tick is emitted, so the event has to wait for
    // the stream. Leaving the block ends this stream before the next page is loaded.
    StreamReader reader(host.port(), 1, "a");
    host.emitter().emit(shell::kTickEvent, "1");
    EXPECT_THAT(reader.wait(), HasSubstr("event: bv://tick\ndata: 1\n"));
  }

  // The Sec-Fetch-Dest value document marks this as a page load, in contrast to the image request
  // above, and ends the tick listener registered earlier.
  ASSERT_TRUE(client_ptr->Get("/", {{"Sec-Fetch-Dest", "document"}}));
  StreamReader reader(host.port(), 1, "b");
  host.emitter().emit(shell::kTickEvent, "2");  // nobody listens on the new page yet
  auto notice = client_ptr->Post(std::string(kBridgePath), {{"Origin", origin}}, R"({"op":"listen","event":"bv://notice"})",
                                 "text/plain");
  ASSERT_TRUE(notice);
  // Emitted after the tick and read by a reader that wants a single frame: had the tick been
  // passed on, it would have been queued first and shown up in the text.
  host.emitter().emit(shell::kNoticeEvent, "3");
  const std::string text = reader.wait();
  EXPECT_THAT(text, HasSubstr("event: bv://notice\ndata: 3\n"));
  EXPECT_THAT(text, Not(HasSubstr("bv://tick")));

  // Page b has taken the stream, so page a is turned away. Status 204 tells a browser's
  // EventSource to stop reconnecting.
  auto old_page = client_ptr->Get(std::string(kEventsPath) + "?page=a");
  ASSERT_TRUE(old_page);
  EXPECT_EQ(old_page->status, 204);
}

TEST_F(ServedPage, DialogsTakeTheTestProgramsQueuedAnswersInOrderThenCancel) {
  namespace fs = std::filesystem;
  // The port is held by this host while the test runs, so putting it in the name keeps test runs
  // going on at the same time out of each other's folder.
  const fs::path folder = fs::temp_directory_path() / ("bv-testhost-dialogs-" + std::to_string(host.port()));
  fs::create_directories(folder);
  const fs::path chosen = folder / "borvane-profiles.json";

  // Only the test program queues answers: no browser, no relative path.
  auto refused = client_ptr->Post(std::string(kDialogsPath), {{"Origin", origin}}, chosen.string(), "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  // Carries no Origin but a Sec-Fetch-Site header, which browsers add themselves; that alone is
  // enough to be refused, even with the value same-origin.
  auto fetched = client_ptr->Post(std::string(kDialogsPath), {{"Sec-Fetch-Site", "same-origin"}}, chosen.string(), "text/plain");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->status, 403);
  auto relative = client_ptr->Post(std::string(kDialogsPath), "borvane-profiles.json", "text/plain");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->status, 400);
  // Queues two answers: the chosen path, then an empty body, which stands for a cancelled dialog.
  // The refused posts above must have queued nothing, or their path would answer the first
  // dialogOpen below.
  for (const std::string& body : {chosen.string(), std::string()}) {
    auto queued = client_ptr->Post(std::string(kDialogsPath), body, "text/plain");
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->status, 204);
  }

  // A failed request yields a text that starts with none of the reply letters, so the comparisons
  // below fail cleanly instead of dereferencing an empty result.
  auto bridge = [&](const std::string& message) {
    auto result = client_ptr->Post(std::string(kBridgePath), {{"Origin", origin}}, message, "text/plain;charset=UTF-8");
    return result ? result->body : std::string("no answer");
  };
  // A file no dialog chose is outside the page's scope.
  const std::string write =
      R"({"op":"writeTextFile","path":")" + chosen.string() + R"(","text":"[1]"})";
  EXPECT_THAT(bridge(write), StartsWith("r")) << "not chosen yet";
  EXPECT_FALSE(fs::exists(chosen));
  const std::string save =
      R"({"op":"dialogSave","options":{"defaultPath":"borvane-profiles.json","filters":[{"name":"Borvane profiles","extensions":["json"]}]}})";
  EXPECT_EQ(bridge(save), "o\"" + chosen.string() + "\"");
  // The answered path joined the page's file scope like a chosen one.
  EXPECT_EQ(bridge(write), "onull");
  std::ifstream written(chosen);
  std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "[1]");
  // This dialog takes the queued empty answer, and the next one finds the queue used up. Both
  // report a cancel as null.
  EXPECT_EQ(bridge(R"({"op":"dialogOpen","options":{"title":"Plugin"}})"), "onull");
  EXPECT_EQ(bridge(R"({"op":"dialogOpen","options":null})"), "onull");

  auto listed = client_ptr->Get(std::string(kDialogsPath));
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->status, 200);
  const auto asked = nlohmann::json::parse(listed->body);
  // The list holds the three dialogs in the order they were asked, with the options the page gave;
  // the one opened with null options still has an entry, with a null title.
  EXPECT_EQ(asked["queued"], 0);
  ASSERT_EQ(asked["asked"].size(), 3U);
  EXPECT_EQ(asked["asked"][0]["kind"], "save");
  EXPECT_EQ(asked["asked"][0]["defaultPath"], "borvane-profiles.json");
  EXPECT_EQ(asked["asked"][0]["filters"][0]["name"], "Borvane profiles");
  EXPECT_EQ(asked["asked"][0]["filters"][0]["extensions"], nlohmann::json::array({"json"}));
  EXPECT_EQ(asked["asked"][1]["kind"], "open");
  EXPECT_EQ(asked["asked"][1]["title"], "Plugin");
  EXPECT_TRUE(asked["asked"][2]["title"].is_null());
  auto browsed = client_ptr->Get(std::string(kDialogsPath), {{"Origin", origin}});
  ASSERT_TRUE(browsed);
  EXPECT_EQ(browsed->status, 403);
  fs::remove_all(folder);
}

// A second stop() has to be harmless, the port must no longer answer, and a stopped host cannot be
// started again: start() reports an error.
TEST(PageHostStop, StopsServingAndCanBeCalledTwice) {
  ScriptedSink sink;
  PageHost host(page::embedded_page(), std::string(assets::kBasePolicy), sink);
  ASSERT_TRUE(host.start().has_value());
  const auto port = host.port();
  host.stop();
  host.stop();
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(5s);
  EXPECT_FALSE(client.Get("/index.html"));
  EXPECT_FALSE(host.start().has_value());
}

}  // namespace
}  // namespace bv::app::testhost
