#include "bv/app/shell/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "bv/support/errno_text.hpp"
#include "bv/support/file.hpp"

namespace bv::app::shell {

namespace fs = std::filesystem;

namespace {

// Whether opening for writing failed for want of the right to write (the file's mode, its owner,
// an immutable file or a read-only file system), so that reading may still be allowed.
bool write_refused(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

std::expected<InstanceLock, InstanceLock::Refusal> InstanceLock::take(const fs::path& file) {
  const auto refused = [&file](const std::string& what) {
    return std::unexpected(Refusal{false, file.string() + ": " + what});
  };
  // Non-blocking, so that a named pipe planted in its place cannot hold the start up.
  constexpr int kFlags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  support::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | kFlags, 0600));
  if (!fd && write_refused(errno)) {
    // flock needs no right to write: a lock file this user may only read keeps the copies
    // apart as well as any.
    const int write_error = errno;
    fd = support::UniqueFd(::open(file.c_str(), O_RDONLY | kFlags));
    if (!fd) errno = write_error;
  }
  if (!fd) return refused(errno == ELOOP ? "a symbolic link stands in place of the lock file" : support::errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refused(support::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return refused("not a regular file");
  // Another user's file cannot be tightened; it is locked as it is all the same, since running
  // without the lock would let two copies share the settings.
  if (st.st_uid == ::geteuid()) {
    if (auto kept = support::keep_only_mode_bits(fd.get(), 0600); !kept) return refused(kept.error());
  }
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::unexpected(Refusal{true, file.string() + ": held by another process"});
    return refused(support::errno_text(errno));
  }
  return InstanceLock(std::move(fd), file);
}

}  // namespace bv::app::shell
