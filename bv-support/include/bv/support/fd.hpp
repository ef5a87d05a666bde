#pragma once
// An owned file descriptor, and writing a whole buffer to one.

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

namespace bv::support {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes every byte (retrying short writes and EINTR) to a blocking descriptor; the error is the
// errno value of the failed write.
std::expected<void, int> write_all(int fd, std::span<const std::byte> bytes);
std::expected<void, int> write_all(int fd, std::string_view bytes);

}  // namespace bv::support
