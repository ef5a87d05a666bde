#pragma once
// One running copy per user where the session bus cannot tell (there is no bus, or it refused
// the application's name): an exclusive lock (flock) on a small file. The system gives the lock
// back when the process ends, however it ends, so a crashed copy never locks the user out.
//
// The lock file is opened without following a symbolic link and must be a regular file of this
// user; it is made with mode 0600, and an existing one that others could open is tightened to
// that, since anyone who can open it could hold the lock. Its descriptor is not inherited by
// programs the application starts.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bv/support/fd.hpp"

namespace bv::app::shell {

// Where the lock file may lie, in the order tried: the user's runtime folder ($XDG_RUNTIME_DIR,
// when it names an absolute folder), then the configuration folder. `name` is the file's name.
std::vector<std::filesystem::path> instance_lock_files(const std::filesystem::path& config_dir,
                                                       std::string_view name);

class InstanceLock {
 public:
  // Why a lock was not taken.
  struct Refusal {
    bool held_elsewhere = false;  // another process holds it: another copy runs
    std::string text;             // lower case, for the log
  };

  // Takes the lock on `file` without waiting.
  static std::expected<InstanceLock, Refusal> take(const std::filesystem::path& file);

  // The first place of `files` that can hold a lock decides: its lock, or the refusal because
  // another process holds it. A place that cannot hold one (missing folder, a link, a file of
  // another user) is passed over; when none can, the last refusal.
  static std::expected<InstanceLock, Refusal> take_first(std::span<const std::filesystem::path> files);

  const std::filesystem::path& file() const { return file_; }

 private:
  InstanceLock(support::UniqueFd fd, std::filesystem::path file) : fd_(std::move(fd)), file_(std::move(file)) {}

  support::UniqueFd fd_;  // the lock lasts as long as this descriptor
  std::filesystem::path file_;
};

}  // namespace bv::app::shell
