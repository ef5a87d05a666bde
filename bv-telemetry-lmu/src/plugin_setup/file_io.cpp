#include "file_io.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <utility>

namespace bv::telemetry::lmu {
namespace {

std::string errno_text(int error) { return std::generic_category().message(error); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A new, uniquely named sibling of `target`, removed again unless committed.
class SiblingFile {
 public:
  static std::expected<SiblingFile, std::string> create(const std::filesystem::path& target) {
    std::string name = target.string() + ".borvane-XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return std::unexpected(errno_text(errno));
    // Keep the permissions of the file being replaced; a new file is readable by all, as files
    // the game's own tools create are.
    struct stat st {};
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (::fchmod(fd, mode) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(name.c_str());
      return std::unexpected(errno_text(error));
    }
    return SiblingFile(fd, std::move(name));
  }
  SiblingFile(SiblingFile&& other) noexcept
      : fd_(other.fd_.release()), path_(std::move(other.path_)), committed_(other.committed_) {
    other.committed_ = true;
  }
  SiblingFile& operator=(SiblingFile&&) = delete;
  ~SiblingFile() {
    if (!committed_) ::unlink(path_.c_str());
  }

  int fd() const { return fd_.get(); }

  std::expected<void, std::string> commit(const std::filesystem::path& target) {
    if (::fsync(fd_.get()) != 0) return std::unexpected(errno_text(errno));
    if (::close(fd_.release()) != 0) return std::unexpected(errno_text(errno));
    if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno_text(errno));
    committed_ = true;
    return {};
  }

 private:
  SiblingFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  Fd fd_;
  std::string path_;
  bool committed_ = false;
};

}  // namespace

std::expected<std::string, ReadError> read_whole_file(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    return std::unexpected(
        ReadError{error == ENOENT ? ReadFailure::Missing : ReadFailure::Other, errno_text(error)});
  }
  std::string content;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{ReadFailure::Other, errno_text(errno)});
    }
    if (n == 0) break;
    content.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return content;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view content) {
  auto sibling = SiblingFile::create(target);
  if (!sibling) return std::unexpected(sibling.error());
  if (!write_all(sibling->fd(), content.data(), content.size())) return std::unexpected(errno_text(errno));
  return sibling->commit(target);
}

std::expected<void, std::string> replace_file_with_copy(const std::filesystem::path& target,
                                                        const std::filesystem::path& source) {
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return std::unexpected(errno_text(errno));
  auto sibling = SiblingFile::create(target);
  if (!sibling) return std::unexpected(sibling.error());
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    if (!write_all(sibling->fd(), chunk.data(), static_cast<std::size_t>(n))) {
      return std::unexpected(errno_text(errno));
    }
  }
  return sibling->commit(target);
}

}  // namespace bv::telemetry::lmu
