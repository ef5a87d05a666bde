#pragma once
// One running copy per settings folder: an exclusive lock (flock) on a small file in that folder.
// The session bus cannot keep the copies apart on its own (there may be none, or a copy may run
// on a bus of its own), nor can the runtime folder (it differs between sessions). The system
// gives the lock back when the process ends, however it ends, so a crashed copy never locks the
// user out.
//
// The lock file is opened without following a symbolic link and must be a regular file; it is
// made with mode 0600, and an existing one of this user's that others could open is tightened to
// that, since anyone who can open it could hold the lock. One this user may read but not write
// (left read-only, another user's, on a read-only file system) is locked through a read-only
// descriptor: flock needs no right to write. Its descriptor is not inherited by programs the
// application starts.

#include <expected>
#include <filesystem>
#include <string>

#include "bv/support/fd.hpp"

namespace bv::app::shell {

class InstanceLock {
 public:
  // Why a lock was not taken.
  struct Refusal {
    bool held_elsewhere = false;  // another process holds it: another copy runs
    std::string text;             // lower case, for the log
  };

  // Takes the lock on `file` without waiting.
  static std::expected<InstanceLock, Refusal> take(const std::filesystem::path& file);

  const std::filesystem::path& file() const { return file_; }

 private:
  InstanceLock(support::UniqueFd fd, std::filesystem::path file) : fd_(std::move(fd)), file_(std::move(file)) {}

  support::UniqueFd fd_;  // the lock lasts as long as this descriptor
  std::filesystem::path file_;
};

}  // namespace bv::app::shell
