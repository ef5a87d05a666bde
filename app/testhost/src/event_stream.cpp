#include "bv/app/testhost/event_stream.hpp"

#include <utility>

#include "bv/app/shell/event_emitter.hpp"

namespace bv::app::testhost {

std::string sse_frame(const StreamEvent& event) {
  std::string frame;
  frame.reserve(event.name.size() + event.payload_json.size() + 24);
  frame += "event: ";
  frame += event.name;
  frame += '\n';
  std::string_view rest = event.payload_json;
  // A reader joins the data lines with "\n" again; a lone "\r" would end a line too.
  for (;;) {
    const auto end = rest.find_first_of("\r\n");
    frame += "data: ";
    frame += rest.substr(0, end);
    frame += '\n';
    if (end == std::string_view::npos) break;
    const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
    rest.remove_prefix(end + (crlf ? 2 : 1));
  }
  frame += '\n';
  return frame;
}

void EventStream::push(StreamEvent event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (event.name == shell::kTickEvent) {
      tick_ = std::move(event);
    } else {
      if (events_.size() == kMaxWaiting) events_.pop_front();
      events_.push_back(std::move(event));
    }
  }
  changed_.notify_all();
}

void EventStream::new_page() {
  {
    std::lock_guard lock(mutex_);
    events_.clear();
    tick_.reset();
    // The old page's stream ends now, before it can take an event meant for the new page, and
    // the old page cannot come back.
    page_.clear();
    ++reader_;
  }
  changed_.notify_all();
}

std::optional<std::uint64_t> EventStream::connect(std::string_view page) {
  // Enough for any test run; beyond it an old page could take over again, which only costs
  // the newest its events until it reconnects.
  constexpr std::size_t kRememberedPages = 4096;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return std::nullopt;
    if (page != page_) {
      if (pages_.contains(page)) return std::nullopt;
      if (pages_.size() == kRememberedPages) pages_.clear();
      pages_.emplace(page);
      page_ = std::string(page);
    }
    id = ++reader_;
  }
  changed_.notify_all();
  return id;
}

EventStream::Next EventStream::next(std::uint64_t reader, std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  const bool woken = changed_.wait_for(lock, wait, [&] {
    return closed_ || reader != reader_ || !events_.empty() || tick_.has_value();
  });
  if (closed_ || reader != reader_) return Ended{};
  if (!woken) return Idle{};
  // Events in the order they came, the newest tick after those that were waiting before it.
  if (!events_.empty()) {
    StreamEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  StreamEvent event = std::move(*tick_);
  tick_.reset();
  return event;
}

void EventStream::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    events_.clear();
    tick_.reset();
  }
  changed_.notify_all();
}

std::size_t EventStream::waiting() const {
  std::lock_guard lock(mutex_);
  return events_.size() + (tick_ ? 1 : 0);
}

}  // namespace bv::app::testhost
