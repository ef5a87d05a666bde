#pragma once
// Where the back end's events go: the window delivers them to the page's listeners. Callable
// from any thread; delivery happens later on the window's thread, in the order emitted. An
// event nobody listens to is dropped, as is every event while no window exists; only a notice
// waits (a few at most) until the page listens to notices.

#include <string>
#include <string_view>

namespace bv::app::shell {

inline constexpr std::string_view kTickEvent = "bv://tick";          // payload: the UiSnapshot
inline constexpr std::string_view kNoticeEvent = "bv://notice";      // {"level", "message"[, "remedy"]}
inline constexpr std::string_view kProgressEvent = "bv://progress";  // flashing or download progress

// True for the three event names above, the only ones the page can listen to.
bool is_backend_event(std::string_view name);

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // `payload_json` is the event's JSON value as text. Of ticks that queue up while the page is
  // busy only the newest is delivered; other events are delivered one by one.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace bv::app::shell
