#pragma once
// The events of the one page a test host serves, waiting for its server-sent event stream.
//
// The page registers its listeners through the bridge and opens the stream from its init
// script; the two race, so events wait here until a stream takes them. Of ticks only the newest
// waits (as in the window); other events wait in order, a bounded number, the oldest dropped
// first. A new document starts a new page: what waited for the old one is dropped. Each page's
// stream names the page: a stream of a page not seen before, or a reconnect of the newest page,
// takes over from the stream before it, which ends; an older page is refused, so that two pages
// never take the stream from each other in turn.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace bv::app::testhost {

struct StreamEvent {
  std::string name;
  std::string payload_json;
  friend bool operator==(const StreamEvent&, const StreamEvent&) = default;
};

// One event as server-sent event text: "event: <name>", one "data:" line per line of the
// payload, a blank line.
std::string sse_frame(const StreamEvent& event);

// The comment line streams send while idle, so a vanished reader is noticed.
inline constexpr std::string_view kKeepAliveFrame = ":\n\n";

class EventStream {
 public:
  static constexpr std::size_t kMaxWaiting = 256;

  struct Ended {};  // the stream was replaced by a newer one, or the host closes
  struct Idle {};   // nothing came within the wait
  using Next = std::variant<StreamEvent, Idle, Ended>;

  // Queues one event for the page.
  void push(StreamEvent event);
  // A new document: drops everything waiting and ends the old page's stream for good.
  void new_page();

  // A new reader for the page `page`, or nothing when a newer page took over; the reader
  // before it ends.
  std::optional<std::uint64_t> connect(std::string_view page);
  // The next event for `reader`, waiting at most `wait`.
  Next next(std::uint64_t reader, std::chrono::milliseconds wait);

  // Ends every reader for good.
  void close();

  std::size_t waiting() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StreamEvent> events_;
  std::optional<StreamEvent> tick_;
  std::uint64_t reader_ = 0;
  std::string page_;
  std::set<std::string, std::less<>> pages_;
  bool closed_ = false;
};

}  // namespace bv::app::testhost
