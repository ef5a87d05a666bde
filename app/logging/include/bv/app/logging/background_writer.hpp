#pragma once
// The background writer: logging threads format their records and hand the lines to a bounded
// queue; one writer thread ("bv-log-writer") takes them from there to a `LineSink` (the day
// files). A logging thread never waits for the disk: when the queue is full, new lines are
// dropped, and so are the later lines of their record groups.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "bv/app/logging/log_files.hpp"
#include "bv/core/clock.hpp"
#include "bv/core/log.hpp"

namespace bv::app::logging {

inline constexpr std::size_t kQueueLines = 128'000;

class BackgroundWriter {
 public:
  // Starts the writer thread. `clock` stamps each record (its time and its day's file) and must
  // outlive the writer; the error is the thread's creation failure.
  static std::expected<std::unique_ptr<BackgroundWriter>, std::string> start(
      std::unique_ptr<LineSink> out, const core::WallClock& clock,
      std::size_t capacity = kQueueLines);

  // Stops as `stop` does.
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // The sink for the logging facade. Each record is formatted on the logging thread as
  // "<UTC time> <level> <thread name> <target>: <text>" (no colour codes) and queued with its
  // class (bulk when marked so or below info, its group), or dropped when the queue is full, the
  // writer has stopped or a line of its group was dropped.
  log::SinkPtr sink() const;

  // Queues one finished line logged at `unix_ms`; false when it was dropped.
  bool offer(std::int64_t unix_ms, std::string line, LineClass kind = {});

  // Waits until every line queued before the call has been written, at most `limit`; false
  // when the time ran out first.
  bool flush(std::chrono::milliseconds limit);

  // Writes out what is still queued, closes the sink and ends the thread. Lines offered later
  // are dropped. Safe to call more than once.
  void stop();

  std::uint64_t written() const;
  std::uint64_t dropped() const;
  // Lines waiting in the queue (not counting a batch the writer is writing).
  std::size_t queued() const;

  struct State;

 private:
  explicit BackgroundWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace bv::app::logging
