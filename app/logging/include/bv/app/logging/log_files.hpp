#pragma once
// The log folder's files: one per UTC day, named "borvane.log.YYYY-MM-DD", pruned at each start
// to the 14 most recently modified.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bv/support/fd.hpp"

namespace bv::app::logging {

inline constexpr std::string_view kLogFilePrefix = "borvane.log";
inline constexpr std::size_t kKeptLogFiles = 14;
// A day's file grows to this size at most, whatever outside input the log carries.
inline constexpr std::uint64_t kDayFileLimit = 20 * 1024 * 1024;

// The day's file name for a wall-clock time in milliseconds since the Unix epoch:
// "borvane.log.2025-03-07" (UTC).
std::string day_file_name(std::int64_t unix_ms);

// Deletes all but the 14 most recently modified entries of `folder` whose names begin with
// "borvane.log" (so "borvane.log" itself and "borvane.log.old" count, "app.log" does not).
// Entries with equal times keep their listing order. What cannot be listed, read or deleted is
// skipped silently.
void prune_old_logs(const std::filesystem::path& folder);

// Where the background writer puts finished lines; called on the writer thread only.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // One line ending in '\n', logged at `unix_ms` (which picks the day's file).
  virtual void write(std::int64_t unix_ms, std::string_view line) = 0;
  // The end of a batch: hand what is buffered to the destination.
  virtual void flush() = 0;
};

// Appends lines to the file of their UTC day in one folder, beginning a new file when a line's
// day differs from the open file's. When the next day's file cannot be opened, lines stay in
// the open file and the opening is tried again 10 s (of line time) later. A file that has
// reached `limit` bytes (less a little room for the note) takes no more lines; one line says how
// many were left out when the file is left (the next day, or the end).
class DailyFiles final : public LineSink {
 public:
  // Opens (or creates, private to the user) the file of the day of `unix_ms`; the error is the
  // failed file's path and the system's text.
  static std::expected<std::unique_ptr<DailyFiles>, std::string> open(std::filesystem::path folder,
                                                                      std::int64_t unix_ms,
                                                                      std::uint64_t limit = kDayFileLimit);
  // Writes the note of lines left out, if any.
  ~DailyFiles() override;
  DailyFiles(const DailyFiles&) = delete;
  DailyFiles& operator=(const DailyFiles&) = delete;

  void write(std::int64_t unix_ms, std::string_view line) override;
  void flush() override;

  // The file lines go to now.
  const std::filesystem::path& current_file() const { return current_; }

 private:
  DailyFiles(std::filesystem::path folder, std::filesystem::path file, support::UniqueFd fd,
             std::int64_t day, std::uint64_t limit)
      : folder_(std::move(folder)), current_(std::move(file)), fd_(std::move(fd)), day_(day), limit_(limit) {}
  void roll_over(std::int64_t unix_ms, std::int64_t day);
  // Buffers the line that says how many lines the open file left out, if any.
  void note_left_out();

  std::filesystem::path folder_;
  std::filesystem::path current_;
  support::UniqueFd fd_;
  std::int64_t day_;  // days since the epoch of the open file
  std::int64_t retry_at_ms_ = 0;
  std::string buffer_;
  const std::uint64_t limit_;
  std::uint64_t size_ = 0;  // the open file's, with what is buffered
  std::uint64_t left_out_ = 0;
  std::int64_t last_ms_ = 0;  // the time of the latest line, for the note
};

}  // namespace bv::app::logging
