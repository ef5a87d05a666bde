#pragma once
// The log folder's files: one per UTC day, named "borvane.log.YYYY-MM-DD", pruned at each start
// to the 14 most recently modified.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bv/app/logging/line_class.hpp"
#include "bv/support/fd.hpp"

namespace bv::app::logging {

inline constexpr std::string_view kLogFilePrefix = "borvane.log";
inline constexpr std::size_t kKeptLogFiles = 14;
// A day's file grows to this size at most, whatever outside input the log carries.
inline constexpr std::uint64_t kDayFileLimit = 20 * 1024 * 1024;
// Bulk lines (see `LineClass`) stop here, so the rest of the day's file stays for what matters.
inline constexpr std::uint64_t kDayFileBulkLimit = 15 * 1024 * 1024;

struct DayFileLimits {
  std::uint64_t total = kDayFileLimit;
  std::uint64_t bulk = kDayFileBulkLimit;  // at most `total`
};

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
  virtual void write(std::int64_t unix_ms, std::string_view line, LineClass kind = {}) = 0;
  // The end of a batch: hand what is buffered to the destination.
  virtual void flush() = 0;
};

// Appends lines to the file of their UTC day in one folder, beginning a new file when a line's
// day differs from the open file's. When the next day's file cannot be opened, lines stay in
// the open file and the opening is tried again 10 s (of line time) later.
//
// Near a file's limits lines are left out: bulk lines once the file has reached the bulk limit,
// the others once it has reached the total limit (less room for a note); once a line is left
// out, the later lines of its group are too. The first line left out at a limit puts a note in
// the file at once ("the day's log file reached its limit of N bytes; lines left out: K"), and
// the end of every batch writes its current count over the old one in place, so that the note
// and its count are there even when the program does not get to close the file. A note counts
// the lines left out from its own on, until a note for a higher limit takes over. A start that
// finds the day's file full already adds its one note past the limit.
class DailyFiles final : public LineSink {
 public:
  // Opens (or creates, private to the user) the file of the day of `unix_ms`; the error is the
  // failed file's path and the system's text.
  static std::expected<std::unique_ptr<DailyFiles>, std::string> open(std::filesystem::path folder,
                                                                      std::int64_t unix_ms,
                                                                      DayFileLimits limits = {});
  // Writes out what is buffered and the notes' counts.
  ~DailyFiles() override;
  DailyFiles(const DailyFiles&) = delete;
  DailyFiles& operator=(const DailyFiles&) = delete;

  void write(std::int64_t unix_ms, std::string_view line, LineClass kind = {}) override;
  void flush() override;

  // The file lines go to now.
  const std::filesystem::path& current_file() const { return current_; }

 private:
  // A note of lines left out in the open file.
  struct Note {
    std::uint64_t limit;              // the one reached
    std::uint64_t count;              // lines left out so far
    std::uint64_t shown;              // the count the file shows
    std::optional<std::uint64_t> at;  // where the count stands in the file, if the note was written whole
  };

  DailyFiles(std::filesystem::path folder, std::filesystem::path file, support::UniqueFd fd,
             std::int64_t day, DayFileLimits limits)
      : folder_(std::move(folder)), current_(std::move(file)), fd_(std::move(fd)), day_(day), limits_(limits) {}
  void roll_over(std::int64_t unix_ms, std::int64_t day);
  // Counts one line left out at `limit` (for a line of a group that lost one already: the bulk
  // limit, the lowest), beginning a note when none covers that limit yet.
  void leave_out(std::int64_t unix_ms, std::uint64_t limit);
  // Writes the note of the first line left out at `limit`, stamped `unix_ms`, after what is
  // buffered.
  void begin_note(std::int64_t unix_ms, std::uint64_t limit);
  // Writes the notes' counts that changed over their old ones.
  void update_notes();

  std::filesystem::path folder_;
  std::filesystem::path current_;
  support::UniqueFd fd_;
  std::int64_t day_;  // days since the epoch of the open file
  std::int64_t retry_at_ms_ = 0;
  std::string buffer_;
  const DayFileLimits limits_;
  std::uint64_t size_ = 0;  // the open file's, with what is buffered
  std::vector<Note> notes_;  // of the open file, by rising limit
  LeftOutGroups left_out_groups_;
};

}  // namespace bv::app::logging
