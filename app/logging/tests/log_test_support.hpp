#pragma once
// Helpers for the logging tests: a temporary folder, file contents and times, and environment
// variables set for one test.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bv/testkit/temp_folder.hpp"

namespace bv::app::logging::testing {

namespace fs = std::filesystem;

using ::bv::testkit::TempFolder;

inline void write_file(const fs::path& p, const std::string& content = "x\n") {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Sets a path's modification time (of a link itself, not its target).
inline void set_mtime(const fs::path& p, std::time_t seconds, long nanoseconds = 0) {
  const struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    ADD_FAILURE() << "utimensat failed on " << p;
  }
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::ranges::sort(names);
  return names;
}

inline mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) ADD_FAILURE() << "stat failed on " << p;
  return st.st_mode & 07777;
}

// Sets (or, with nothing, unsets) an environment variable for the life of a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    apply(value);
  }
  ~ScopedEnv() { apply(previous_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> previous_;
};

// The line a day's file gets when lines are left out at `limit`, as it reads with `count`: the
// time (UTC, "2025-03-07T12:00:00.000Z"), then the count written wide enough to grow in place.
inline std::string left_out_note(const std::string& time, std::uint64_t limit, std::uint64_t count) {
  std::string digits = std::to_string(count);
  digits.resize(20, ' ');
  return time + " warn bv-log-writer bv_app::logging: the day's log file reached its limit of " +
         std::to_string(limit) + " bytes; lines left out: " + digits + "\n";
}

// Wall-clock times of the tests, in milliseconds since the Unix epoch (UTC).
inline constexpr std::int64_t kMarch7Midnight = 1'741'305'600'000;  // 2025-03-07T00:00:00Z
inline constexpr std::int64_t kMarch7Noon = 1'741'348'800'000;      // 2025-03-07T12:00:00Z
inline constexpr std::int64_t kMarch8Midnight = 1'741'392'000'000;  // 2025-03-08T00:00:00Z

}  // namespace bv::app::logging::testing
