#include "bv/app/testhost/page_host.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "bv/app/assets/page_server.hpp"
#include "bv/app/shell/bridge.hpp"
#include "bv/app/testhost/call_order.hpp"
#include "bv/app/testhost/event_stream.hpp"
#include "bv/core/log.hpp"

namespace bv::app::testhost {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLogTarget = "bv_testhost";
// Beyond any command the page sends (a USB flash takes minutes).
constexpr auto kReplyDeadline = 15min;
constexpr auto kStopPoll = 250ms;
constexpr auto kStreamWait = 1000ms;
constexpr int kKeepAliveAfterIdleWaits = 15;
// As in the window: a few notices wait for the page to listen.
constexpr std::size_t kHeldNotices = 4;
constexpr std::size_t kServerThreads = 16;
// How long a connection may wait for its request: longer than a browser keeps one it opened
// ahead of a request unused (Chromium: 10 s).
constexpr time_t kFirstRequestWaitSeconds = 30;
constexpr auto kStartDeadline = 30s;

// One reply, given from any thread, waited for by the HTTP thread.
class ReplySlot {
 public:
  void set(shell::Reply reply) {
    {
      std::lock_guard lock(mutex_);
      if (reply_) return;
      reply_ = std::move(reply);
    }
    ready_.notify_all();
  }
  // The reply, or nothing when `stopping` turned true or the deadline passed first.
  std::optional<shell::Reply> wait(const std::atomic<bool>& stopping) {
    const auto deadline = std::chrono::steady_clock::now() + kReplyDeadline;
    std::unique_lock lock(mutex_);
    while (!reply_) {
      if (stopping.load() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      ready_.wait_for(lock, kStopPoll);
    }
    return std::move(*reply_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<shell::Reply> reply_;
};

// The reply function handed to the bridge: a call that is dropped unanswered still answers.
class SlotAnswer {
 public:
  explicit SlotAnswer(std::shared_ptr<ReplySlot> slot) : slot_(std::move(slot)) {}
  SlotAnswer(SlotAnswer&& other) noexcept : slot_(std::move(other.slot_)) {}
  SlotAnswer& operator=(SlotAnswer&&) = delete;
  SlotAnswer(const SlotAnswer&) = delete;
  ~SlotAnswer() {
    if (slot_) slot_->set(shell::Reply::rejection("the shell dropped the call without an answer"));
  }
  void operator()(shell::Reply reply) {
    if (auto slot = std::exchange(slot_, nullptr)) slot->set(std::move(reply));
  }

 private:
  std::shared_ptr<ReplySlot> slot_;
};

std::string_view path_of_target(std::string_view target) {
  const auto end = target.find_first_of("?#");
  std::string_view path = target.substr(0, end);
  return path.empty() ? std::string_view("/") : path;
}

// Sends `body` as it is. The server library compresses a body set as content whenever the
// client accepts that, at Brotli's slowest level, on every response: on loopback that only
// costs time, most of the host's, as each page load takes the whole script through it. A body
// of known length handed out by a provider goes out uncompressed.
void set_body(httplib::Response& response, std::string body, std::string content_type) {
  if (body.empty()) {
    response.set_content(std::string(), std::move(content_type));
    return;
  }
  auto shared = std::make_shared<const std::string>(std::move(body));
  response.set_content_provider(shared->size(), std::move(content_type),
                                [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  return sink.write(shared->data() + offset, length);
                                });
}

}  // namespace

struct PageHost::Impl final : shell::ShellPlatform, shell::EventEmitter {
  Impl(const assets::AssetTable& page_table, std::string base_policy, shell::CommandSink& sink)
      : page(page_table), policy(std::move(base_policy)), bridge(sink, *this) {
    shell_thread = std::thread([this] { shell.run(); });
  }

  // The window's platform: a dialog takes the test program's next queued answer, else it is
  // cancelled as if nobody were there.
  void show_dialog(shell::DialogRequest request, shell::DialogReply reply) override {
    std::optional<std::filesystem::path> chosen;
    {
      std::lock_guard lock(dialog_mutex);
      dialogs_asked.push_back(std::move(request));
      if (!dialog_answers.empty()) {
        chosen = std::move(dialog_answers.front());
        dialog_answers.pop_front();
      }
    }
    asio::post(shell, [reply = std::move(reply), chosen = std::move(chosen)]() mutable { reply(std::move(chosen)); });
  }
  void run_blocking(std::move_only_function<void()> job) override {
    auto shared = std::make_shared<std::move_only_function<void()>>(std::move(job));
    asio::post(blocking, [shared] { (*shared)(); });
  }

  void emit(std::string_view event, std::string payload_json) override {
    if (!shell::is_backend_event(event)) return;
    asio::post(shell, [this, event = std::string(event), payload = std::move(payload_json)]() mutable {
      if (bridge.has_listeners(event)) {
        stream.push({std::move(event), std::move(payload)});
      } else if (event == shell::kNoticeEvent) {
        if (held_notices.size() == kHeldNotices) held_notices.pop_front();
        held_notices.push_back({std::move(event), std::move(payload)});
      }
    });
  }

  // On the shell thread, after each message: notices that waited go out once the page listens.
  void release_held_notices() {
    if (held_notices.empty() || !bridge.has_listeners(shell::kNoticeEvent)) return;
    for (auto& notice : held_notices) stream.push(std::move(notice));
    held_notices.clear();
  }

  bool from_this_host(const httplib::Request& request) const {
    return request.get_header_value("Host") == authority;
  }

  void serve_page(const httplib::Request& request, httplib::Response& response) {
    if (!from_this_host(request)) {
      response.status = 403;
      set_body(response, "not served to this host name", "text/plain; charset=utf-8");
      return;
    }
    const std::string_view path = path_of_target(request.target);
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    if (path == kInitScriptPath) {
      set_body(response, init_script(), "text/javascript; charset=utf-8");
      return;
    }
    auto answer = assets::serve(page, path, policy);
    if (!answer) {
      response.status = 404;
      set_body(response, "no such page file", "text/plain; charset=utf-8");
      return;
    }
    if (answer->content_security_policy) {
      response.set_header("Content-Security-Policy", *answer->content_security_policy);
      // A browser loading a new document: the listeners and events of the page before it are
      // gone. (Not for a document fetched otherwise, such as a missing file's fallback.)
      if (request.get_header_value("Sec-Fetch-Dest") == "document") {
        stream.new_page();
        asio::post(shell, [this] { bridge.reset_page(); });
      }
    }
    set_body(response, std::move(answer->body), std::string(answer->content_type) + "; charset=utf-8");
  }

  // Only the test program itself: a browser marks its requests with an origin or a fetch site,
  // and no page may choose files for the bridge's scope.
  bool from_test_program(const httplib::Request& request) const {
    return from_this_host(request) && !request.has_header("Origin") && !request.has_header("Sec-Fetch-Site");
  }

  void serve_dialogs(const httplib::Request& request, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    if (!from_test_program(request)) {
      response.status = 403;
      set_body(response, "dialog answers come only from the test program", "text/plain; charset=utf-8");
      return;
    }
    if (request.method == "POST") {
      std::optional<std::filesystem::path> answer;
      if (!request.body.empty()) {
        answer = std::filesystem::path(request.body);
        if (!answer->is_absolute()) {
          response.status = 400;
          set_body(response, "a dialog answer is an absolute path, or empty for a cancel", "text/plain; charset=utf-8");
          return;
        }
      }
      std::lock_guard lock(dialog_mutex);
      dialog_answers.push_back(std::move(answer));
      response.status = 204;
      return;
    }
    nlohmann::json asked = nlohmann::json::array();
    std::size_t queued = 0;
    {
      std::lock_guard lock(dialog_mutex);
      queued = dialog_answers.size();
      for (const auto& d : dialogs_asked) {
        nlohmann::json filters = nlohmann::json::array();
        for (const auto& f : d.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
        asked.push_back({{"kind", d.kind == shell::DialogRequest::Kind::Open ? "open" : "save"},
                         {"title", d.title ? nlohmann::json(*d.title) : nlohmann::json()},
                         {"filters", std::move(filters)},
                         {"defaultPath", d.default_path ? nlohmann::json(*d.default_path) : nlohmann::json()}});
      }
    }
    nlohmann::json body = {{"asked", std::move(asked)}, {"queued", queued}};
    set_body(response, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
  }

  void serve_bridge(const httplib::Request& request, httplib::Response& response) {
    if (!from_this_host(request) || request.get_header_value("Origin") != origin) {
      log::warn(kLogTarget, "bridge call from another origin refused", {{"origin", request.get_header_value("Origin")}});
      response.status = 403;
      set_body(response, "bridge calls come only from the page of this host", "text/plain; charset=utf-8");
      return;
    }
    auto slot = std::make_shared<ReplySlot>();
    // Handed to the shell in the order the page sent them, as the window's channel does.
    const auto ticket = parse_call_ticket(request.get_header_value(std::string(kCallOrderHeader)));
    if (ticket) call_order.enter(*ticket);
    asio::post(shell, [this, message = request.body, answer = SlotAnswer(slot)]() mutable {
      bridge.handle(assets::kPageStartUri, message, std::move(answer));
      release_held_notices();
    });
    if (ticket) call_order.leave(*ticket);
    auto reply = slot->wait(stopping);
    if (!reply) reply = shell::Reply::rejection("the test host stopped waiting for the shell's answer");
    response.set_header("Cache-Control", "no-store");
    set_body(response, shell::encode_reply(*reply), "text/plain; charset=utf-8");
  }

  void serve_events(const httplib::Request& request, httplib::Response& response) {
    if (!from_this_host(request)) {
      response.status = 403;
      return;
    }
    response.set_header("Cache-Control", "no-store");
    const auto connected = stream.connect(request.get_param_value("page"));
    if (!connected) {
      // An older page, or the host closes: 204 tells its event source not to come back.
      response.status = 204;
      return;
    }
    const std::uint64_t reader = *connected;
    auto idle_waits = std::make_shared<int>(0);
    response.set_chunked_content_provider(
        "text/event-stream", [this, reader, idle_waits](std::size_t, httplib::DataSink& sink) {
          auto next = stream.next(reader, kStreamWait);
          if (auto* event = std::get_if<StreamEvent>(&next)) {
            *idle_waits = 0;
            const std::string frame = sse_frame(*event);
            return sink.write(frame.data(), frame.size());
          }
          if (std::holds_alternative<EventStream::Ended>(next)) {
            sink.done();
            return true;
          }
          if (++*idle_waits >= kKeepAliveAfterIdleWaits) {
            *idle_waits = 0;
            return sink.write(kKeepAliveFrame.data(), kKeepAliveFrame.size());
          }
          return true;
        });
  }

  const assets::AssetTable& page;
  std::string policy;
  asio::io_context shell;
  asio::executor_work_guard<asio::io_context::executor_type> shell_work{shell.get_executor()};
  asio::thread_pool blocking{2};
  shell::Bridge bridge;  // shell thread only
  std::deque<StreamEvent> held_notices;  // shell thread only
  std::mutex dialog_mutex;
  std::deque<std::optional<std::filesystem::path>> dialog_answers;  // dialog_mutex
  std::vector<shell::DialogRequest> dialogs_asked;                 // dialog_mutex
  EventStream stream;
  CallOrder call_order;
  httplib::Server server;
  std::thread shell_thread;
  std::thread server_thread;
  std::atomic<bool> stopping{false};
  std::uint16_t bound_port = 0;
  std::string authority;  // "127.0.0.1:<port>"
  std::string origin;     // "http://127.0.0.1:<port>"
  bool stopped = false;
};

PageHost::PageHost(const assets::AssetTable& page, std::string policy, shell::CommandSink& sink)
    : impl_(std::make_unique<Impl>(page, std::move(policy), sink)) {}

PageHost::~PageHost() { stop(); }

std::expected<void, std::string> PageHost::start(std::uint16_t port) {
  Impl& d = *impl_;
  if (d.server_thread.joinable() || d.stopped) return std::unexpected("the test host was started before");
  d.server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  d.server.set_payload_max_length(shell::Bridge::kMaxMessageBytes);
  d.server.set_read_timeout(30s);
  d.server.set_write_timeout(30s);
  // One request a connection: the server library otherwise keeps a connection for 5 s after an
  // answer and then closes it, while the browser keeps it for minutes and takes it again for its
  // next request. A request sent on it as the host closed it was lost ("Failed to fetch",
  // net::ERR_SOCKET_NOT_CONNECTED, a failed command on the page), which a busy machine, that holds
  // the browser up between finding the connection open and sending on it, made happen.
  d.server.set_keep_alive_max_count(1);
  d.server.set_keep_alive_timeout(kFirstRequestWaitSeconds);
  d.server.Get(std::string(kEventsPath), [&d](const httplib::Request& q, httplib::Response& r) { d.serve_events(q, r); });
  d.server.Get(std::string(kDialogsPath), [&d](const httplib::Request& q, httplib::Response& r) { d.serve_dialogs(q, r); });
  d.server.Post(std::string(kDialogsPath), [&d](const httplib::Request& q, httplib::Response& r) { d.serve_dialogs(q, r); });
  d.server.Get(".*", [&d](const httplib::Request& q, httplib::Response& r) { d.serve_page(q, r); });
  d.server.Post(std::string(kBridgePath), [&d](const httplib::Request& q, httplib::Response& r) { d.serve_bridge(q, r); });

  int bound = -1;
  if (port == 0) {
    bound = d.server.bind_to_any_port("127.0.0.1");
  } else if (d.server.bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound <= 0) return std::unexpected("no port to listen on at 127.0.0.1" + (port == 0 ? std::string() : ":" + std::to_string(port)));
  d.bound_port = static_cast<std::uint16_t>(bound);
  d.authority = "127.0.0.1:" + std::to_string(bound);
  d.origin = "http://" + d.authority;
  d.server_thread = std::thread([&d] {
    if (!d.server.listen_after_bind() && !d.stopping.load()) log::error(kLogTarget, "the test host stopped serving");
  });
  // A stop before the accept loop runs would not reach it: wait for the loop.
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (!d.server.is_running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      stop();
      return std::unexpected("the test host's server did not start");
    }
    std::this_thread::sleep_for(1ms);
  }
  return {};
}

std::string PageHost::url() const { return impl_->origin + "/"; }
std::uint16_t PageHost::port() const { return impl_->bound_port; }
shell::EventEmitter& PageHost::emitter() { return *impl_; }

void PageHost::stop() {
  Impl& d = *impl_;
  if (d.stopped) return;
  d.stopped = true;
  d.stopping = true;
  d.stream.close();
  d.server.stop();
  if (d.server_thread.joinable()) d.server_thread.join();
  d.blocking.join();
  d.shell_work.reset();
  d.shell.stop();
  if (d.shell_thread.joinable()) d.shell_thread.join();
}

}  // namespace bv::app::testhost
