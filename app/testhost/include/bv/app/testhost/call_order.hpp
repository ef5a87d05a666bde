#pragma once
// The order of the page's bridge calls across the host's HTTP connections. The window's message
// channel delivers in the order the page sent; the browser spreads its requests over several
// connections, so a later call can reach the host first (a burst of slider steps would end on an
// older value). Each call carries its page run and number; a call waits until every earlier one
// of its run has been handed to the shell, or until a deadline, since a request that never comes
// (the page went away mid-burst) must not hold the others for ever.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace bv::app::testhost {

inline constexpr std::string_view kCallOrderHeader = "X-Borvane-Order";

struct CallTicket {
  std::string run;
  std::uint64_t number = 0;
};

// "<run>:<number>", the run 1 to 64 letters, digits or '-'; nothing for anything else.
std::optional<CallTicket> parse_call_ticket(std::string_view header);

class CallOrder {
 public:
  explicit CallOrder(std::chrono::milliseconds deadline = std::chrono::seconds(5), std::size_t runs_kept = 16)
      : deadline_(deadline), runs_kept_(runs_kept) {}

  // Returns once every earlier call of the ticket's run has left, or the deadline passed.
  void enter(const CallTicket& ticket);
  // The call was handed on: later ones may follow.
  void leave(const CallTicket& ticket);
  // Calls waiting in enter() now.
  std::size_t waiting() const;

 private:
  std::uint64_t& next_of(const std::string& run);  // mutex_ held

  std::chrono::milliseconds deadline_;
  std::size_t runs_kept_;
  mutable std::mutex mutex_;
  std::condition_variable turned_;
  std::deque<std::pair<std::string, std::uint64_t>> runs_;  // newest last
  std::size_t waiting_ = 0;
};

}  // namespace bv::app::testhost
