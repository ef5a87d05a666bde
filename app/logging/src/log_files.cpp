#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

#include "bv/app/logging/log_files.hpp"
#include "bv/core/log.hpp"
#include "bv/support/errno_text.hpp"
#include "bv/support/file.hpp"
#include "file_line.hpp"

namespace bv::app::logging {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kRetryOpenMs = 10'000;
// A burst is written in pieces of about this size rather than held whole.
constexpr std::size_t kWriteChunk = 256 * 1024;
// Kept free below a file's limit for the line that says how many were left out.
constexpr std::uint64_t kNoteRoom = 256;
// A note's count is written this wide (any 64-bit count fits), so that a larger one can be
// written over it in place.
constexpr std::size_t kCountWidth = 20;

std::string note_count(std::uint64_t count) { return fmt::format("{:<{}}", count, kCountWidth); }

// Writes `text` at `offset` of a file opened for appending (where pwrite alone would append).
bool write_at(int fd, std::uint64_t offset, std::string_view text) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_APPEND) != 0) return false;
  ssize_t written = 0;
  do {
    written = ::pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset));
  } while (written < 0 && errno == EINTR);
  (void)::fcntl(fd, F_SETFL, flags);
  return written == static_cast<ssize_t>(text.size());
}

std::uint64_t file_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

std::int64_t utc_day(std::int64_t unix_ms) {
  // Floor division, so times before 1970 land on their own day too.
  std::int64_t day = unix_ms / kMsPerDay;
  if (unix_ms % kMsPerDay < 0) --day;
  return day;
}

std::expected<support::UniqueFd, std::string> open_append(const fs::path& file) {
  support::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(file.string() + ": " + support::errno_text(errno));
  // A day's file an older install left readable by others is made private before it is
  // written to; where it cannot be (another owner's file) the private folder still guards it.
  (void)support::keep_only_mode_bits(fd.get(), 0600);
  return fd;
}

struct Candidate {
  struct timespec modified;
  fs::path path;
};

}  // namespace

std::string day_file_name(std::int64_t unix_ms) {
  using namespace std::chrono;
  const year_month_day date{sys_days{days{utc_day(unix_ms)}}};
  return fmt::format("{}.{:04}-{:02}-{:02}", kLogFilePrefix, static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

void prune_old_logs(const fs::path& folder) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return;
  std::vector<Candidate> logs;
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const fs::path& path = entries->path();
    // The prefix is ASCII, so testing the raw bytes gives the same answer as testing the name
    // with invalid bytes replaced.
    if (!std::string_view(path.filename().native()).starts_with(kLogFilePrefix)) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    logs.push_back({st.st_mtim, path});
  }
  if (error || logs.size() <= kKeptLogFiles) return;
  std::ranges::stable_sort(logs, [](const Candidate& a, const Candidate& b) {
    if (a.modified.tv_sec != b.modified.tv_sec) return a.modified.tv_sec < b.modified.tv_sec;
    return a.modified.tv_nsec < b.modified.tv_nsec;
  });
  const std::size_t excess = logs.size() - kKeptLogFiles;
  for (std::size_t i = 0; i < excess; ++i) {
    // unlink, not remove: a folder that happens to carry the prefix is never taken away.
    (void)::unlink(logs[i].path.c_str());
  }
}

std::expected<std::unique_ptr<DailyFiles>, std::string> DailyFiles::open(fs::path folder,
                                                                        std::int64_t unix_ms, DayFileLimits limits) {
  fs::path file = folder / day_file_name(unix_ms);
  auto fd = open_append(file);
  if (!fd) return std::unexpected(fd.error());
  const std::uint64_t size = file_size(fd->get());
  limits.bulk = std::min(limits.bulk, limits.total);
  std::unique_ptr<DailyFiles> files(
      new DailyFiles(std::move(folder), std::move(file), std::move(*fd), utc_day(unix_ms), limits));
  files->size_ = size;
  return files;
}

DailyFiles::~DailyFiles() { flush(); }

void DailyFiles::write(std::int64_t unix_ms, std::string_view line, LineClass kind) {
  const std::int64_t day = utc_day(unix_ms);
  if (day != day_ && unix_ms >= retry_at_ms_) roll_over(unix_ms, day);
  if (left_out_groups_.lost(kind.group)) {
    leave_out(unix_ms, limits_.bulk);
    return;
  }
  const std::uint64_t full = limits_.total > kNoteRoom ? limits_.total - kNoteRoom : 0;
  const std::uint64_t room = kind.bulk ? std::min(limits_.bulk, full) : full;
  const std::uint64_t after = size_ + line.size();
  if (after > room) {
    left_out_groups_.add(kind.group);
    leave_out(unix_ms, after > full ? limits_.total : limits_.bulk);
    return;
  }
  buffer_.append(line);
  size_ = after;
  if (buffer_.size() >= kWriteChunk) flush();
}

void DailyFiles::leave_out(std::int64_t unix_ms, std::uint64_t limit) {
  if (notes_.empty() || notes_.back().limit < limit) {
    begin_note(unix_ms, limit);
    return;
  }
  ++notes_.back().count;
}

void DailyFiles::begin_note(std::int64_t unix_ms, std::uint64_t limit) {
  // The lines before the note reach the file first.
  flush();
  const std::string text =
      fmt::format("the day's log file reached its limit of {} bytes; lines left out: {}", limit, note_count(1));
  // Laid out like the writer's lines, in its name whichever thread leaves the file.
  spdlog::details::log_msg msg("bv_app::logging", spdlog::level::warn, text);
  msg.time = spdlog::log_clock::time_point(std::chrono::milliseconds(unix_ms));
  spdlog::memory_buf_t line;
  log::make_formatter(file_pattern(kWriterThread))->format(msg, line);
  Note note{.limit = limit, .count = 1, .shown = 1, .at = std::nullopt};
  // Written alone and at once: where this write ends tells where the count stands, also when
  // another program appends to the same file.
  ssize_t written = 0;
  do {
    written = ::write(fd_.get(), line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  if (written == static_cast<ssize_t>(line.size())) {
    const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
    if (end >= static_cast<off_t>(line.size())) note.at = static_cast<std::uint64_t>(end) - 1 - kCountWidth;
  } else if (written > 0) {
    // Cut short (a full disk): the rest keeps the line whole if it can, but where its count
    // stands is not known, so it stays as written.
    (void)support::write_all(fd_.get(), std::string_view(line.data(), line.size()).substr(written));
  }
  size_ += line.size();
  notes_.push_back(note);
}

void DailyFiles::update_notes() {
  for (Note& note : notes_) {
    if (note.count == note.shown || !note.at) continue;
    if (write_at(fd_.get(), *note.at, note_count(note.count))) note.shown = note.count;
  }
}

void DailyFiles::roll_over(std::int64_t unix_ms, std::int64_t day) {
  // What is buffered belongs to the open file's day, and so do its notes.
  flush();
  fs::path file = folder_ / day_file_name(unix_ms);
  auto fd = open_append(file);
  if (!fd) {
    // Better in the previous day's file than lost; try again a little later.
    retry_at_ms_ = unix_ms + kRetryOpenMs;
    return;
  }
  size_ = file_size(fd->get());
  fd_ = std::move(*fd);
  current_ = std::move(file);
  day_ = day;
  retry_at_ms_ = 0;
  notes_.clear();
  left_out_groups_.clear();
}

void DailyFiles::flush() {
  if (!buffer_.empty()) {
    // A failed write (a full disk) loses these lines but not the next ones.
    (void)support::write_all(fd_.get(), buffer_);
    buffer_.clear();
  }
  update_notes();
}

}  // namespace bv::app::logging
