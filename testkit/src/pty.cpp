/*
 * Holds the master end of a pseudo-terminal, so a test can play the device while other code opens
 * the slave path like a serial port. The master is non-blocking, and write() and read() do their
 * waiting in poll(). read_exactly() repeats read() under one overall deadline. A moved-from object
 * holds -1, which the methods check before they touch the descriptor.
 */
#include "bv/testkit/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "bv/support/baud_rate.hpp"
#include "bv/support/errno_text.hpp"

namespace bv::testkit {

namespace {

using support::errno_text;

// poll() takes a negative time as "wait for ever", so a negative limit becomes 0. A limit too
// large for an int is cut: 5000000000 ms becomes 2147483647.
int poll_ms(std::chrono::milliseconds limit) {
  if (limit.count() < 0) return 0;
  return limit.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(limit.count());
}

}  // namespace

std::expected<PtyPair, std::string> PtyPair::open() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) return std::unexpected(errno_text("posix_openpt"));
  char name[128] = {};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
      ::ptsname_r(master, name, sizeof name) != 0) {
    // The text is made before close(), which may change errno.
    auto text = errno_text("pty set-up");
    ::close(master);
    return std::unexpected(std::move(text));
  }
  return PtyPair(master, name);
}

PtyPair::PtyPair(PtyPair&& other) noexcept
    : master_(std::exchange(other.master_, -1)), slave_path_(std::move(other.slave_path_)) {}

PtyPair& PtyPair::operator=(PtyPair&& other) noexcept {
  // Without this check a self-move would close the master it is meant to keep.
  if (this != &other) {
    close_master();
    master_ = std::exchange(other.master_, -1);
    slave_path_ = std::move(other.slave_path_);
  }
  return *this;
}

PtyPair::~PtyPair() { close_master(); }

void PtyPair::close_master() {
  if (master_ >= 0) {
    ::close(master_);
    master_ = -1;
  }
}

std::expected<void, std::string> PtyPair::write(std::span<const std::uint8_t> bytes,
                                                std::chrono::milliseconds limit) {
  if (master_ < 0) return std::unexpected(std::string("master is closed"));
  // A short write leaves a remainder: if 4 of 10 bytes are taken, the next round offers the other
  // 6. The limit applies to each wait for room, so the whole call may take longer.
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno_text("write"));
    pollfd p{master_, POLLOUT, 0};
    const int r = ::poll(&p, 1, poll_ms(limit));
    if (r == 0) return std::unexpected(std::string("write: no room within the limit"));
    if (r < 0 && errno != EINTR) return std::unexpected(errno_text("poll"));
  }
  return {};
}

std::expected<PtyRead, std::string> PtyPair::read(std::span<std::uint8_t> buffer,
                                                  std::chrono::milliseconds limit) {
  if (master_ < 0) return std::unexpected(std::string("master is closed"));
  pollfd p{master_, POLLIN, 0};
  for (;;) {
    const int r = ::poll(&p, 1, poll_ms(limit));
    // Running out of time is not an error here; the caller gets a default PtyRead.
    if (r == 0) return PtyRead{};
    if (r > 0) break;
    if (errno != EINTR) return std::unexpected(errno_text("poll"));
  }
  for (;;) {
    const ssize_t n = ::read(master_, buffer.data(), buffer.size());
    if (n >= 0) return PtyRead{static_cast<std::size_t>(n), false};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return PtyRead{};
    // On Linux the master reads EIO when no slave is open. That is reported as a hang-up, so the
    // caller can wait for someone to open it.
    if (errno == EIO) return PtyRead{0, true};
    return std::unexpected(errno_text("read"));
  }
}

// May return fewer than `count` bytes: what had arrived when the deadline passed or a read failed.
std::vector<std::uint8_t> PtyPair::read_exactly(std::size_t count,
                                                std::chrono::milliseconds limit) {
  std::vector<std::uint8_t> out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint8_t chunk[512];
  while (out.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // Never asks for more than is missing, so later bytes stay in the terminal for the next call.
    // For 600 bytes the first read asks for 512, and after a full one the next asks for 88.
    const std::size_t want = std::min(sizeof chunk, count - out.size());
    auto r = read(std::span(chunk, want), left);
    if (!r) break;
    // poll() returns at once on a hung-up master, so without the pause this loop would spin until
    // the deadline.
    if (r->hung_up) {
      // Nobody holds the slave yet (or any more); look again shortly.
      ::poll(nullptr, 0, 5);
      continue;
    }
    out.insert(out.end(), chunk, chunk + r->count);
  }
  return out;
}

std::optional<std::uint32_t> PtyPair::slave_baud() const {
  // On Linux, asking the master gives the settings made on the slave side.
  termios tio{};
  if (master_ < 0 || ::tcgetattr(master_, &tio) != 0) return std::nullopt;
  return support::baud_of(::cfgetospeed(&tio));
}

bool PtyPair::slave_hung_up() const {
  if (master_ < 0) return true;
  // POLLHUP is reported even when no events are asked for, and a time of 0 only samples the state.
  pollfd p{master_, 0, 0};
  ::poll(&p, 1, 0);
  return (p.revents & POLLHUP) != 0;
}

}  // namespace bv::testkit
