/*
 * Opens a terminal device, locks it, puts it in raw mode and moves bytes through a non-blocking
 * descriptor. The blocking calls are built from the non-blocking ones: read waits with wait_for
 * and then calls read_available, while write_all calls write_some first and waits only when
 * nothing was accepted. fd_ is the shared state: -1 means closed, and the calls that touch the
 * device then fail with Disconnected. System failures pass through system_error, which keeps the
 * errno value next to a readable text.
 */
#include "bv/serial/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "bv/support/baud_rate.hpp"
#include "bv/support/errno_text.hpp"

namespace bv::serial {

namespace {

// Takes the errno value as an argument because building the text can itself change errno.
SerialPortError system_error(SerialErrorKind kind, int err, std::string_view what,
                             std::string_view path) {
  std::string text(what);
  text += ' ';
  text += path;
  text += ": ";
  text += support::errno_text(err);
  return SerialPortError{kind, err, std::move(text)};
}

// Serves both opening and locking: flock with LOCK_NB reports a held lock as EWOULDBLOCK, which
// becomes Busy.
SerialErrorKind open_error_kind(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return SerialErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return SerialErrorKind::PermissionDenied;
    case EBUSY:
    case EEXIST:
    case EWOULDBLOCK:
      return SerialErrorKind::Busy;
    default:
      return SerialErrorKind::Other;
  }
}

// Errors of a read or write on an open port that mean the device is gone.
bool is_gone(int err) {
  return err == EIO || err == ENXIO || err == ENODEV || err == EPIPE || err == ENOTCONN;
}

SerialResult<void> configure(int fd, speed_t speed, std::string_view path) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    return std::unexpected(system_error(SerialErrorKind::Other, errno, "configure", path));
  }
  ::cfmakeraw(&tio);
  // CSIZE has to be cleared before CS8 is set, because the character size is a multi-bit field.
  // CLOCAL makes the port ignore the carrier line, and CREAD enables the receiver.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With VMIN 0 a read without data returns 0, which could not be told from end of file; with
  // VMIN 1 on the non-blocking descriptor it fails with EAGAIN and 0 means the device is gone.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    return std::unexpected(system_error(SerialErrorKind::Other, errno, "configure", path));
  }
  return {};
}

// Waits for `events` on fd; false on time-out. A negative timeout waits without a limit. A poll
// interrupted by a signal goes on with the time that is left, not with a fresh time-out.
SerialResult<bool> wait_for(int fd, short events, std::chrono::milliseconds timeout,
                            std::string_view path) {
  using Clock = std::chrono::steady_clock;
  // A time-out too long to add to the clock waits without a limit too.
  const bool bounded = timeout.count() >= 0 && timeout < std::chrono::hours(24 * 365 * 100);
  const auto deadline = bounded ? Clock::now() + timeout : Clock::time_point::max();
  pollfd p{fd, events, 0};
  for (;;) {
    int ms = -1;
    if (bounded) {
      // Rounds up so that the wait never ends early: with 49.6 ms left, rounding down would poll
      // for only 49.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      // A deadline that has passed gives 0, so a zero time-out still polls once and sees data that
      // is already there. The upper limit is the largest int poll can take.
      ms = left.count() <= 0 ? 0 : left.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(left.count());
    }
    const int r = ::poll(&p, 1, ms);
    // poll also returns above 0 for an error or a hang-up. The read or write that follows then
    // reports the actual failure.
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) {
      return std::unexpected(system_error(SerialErrorKind::Other, errno, "poll", path));
    }
  }
}

}  // namespace

// Asks the same speed_code as open and set_baud, so a rate accepted here is not refused there as
// Unsupported.
bool is_supported_baud(std::uint32_t baud) { return support::speed_code(baud).has_value(); }

SerialResult<SerialPort> SerialPort::open(const std::string& path, std::uint32_t baud,
                                          bool exclusive) {
  const auto speed = support::speed_code(baud);
  if (!speed) {
    return std::unexpected(SerialPortError{SerialErrorKind::Unsupported, 0,
                                           "unsupported baud rate " + std::to_string(baud)});
  }
  // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK keeps open from
  // waiting for a carrier. O_CLOEXEC matters for the lock: a flock lives as long as any copy of
  // the descriptor, so a program started by this process would otherwise hold on to it.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(system_error(open_error_kind(err), err, "open", path));
  }
  // From here on the port object owns fd and closes it on every early return.
  SerialPort port(fd, path, baud, false);
  // termios calls need a terminal, so a regular file or another kind of device is turned away
  // before it is locked.
  if (!::isatty(fd)) {
    return std::unexpected(system_error(SerialErrorKind::Other, ENOTTY, "open", path));
  }
  if (exclusive) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      return std::unexpected(system_error(open_error_kind(err), err, "lock", path));
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
      const int err = errno;
      return std::unexpected(system_error(open_error_kind(err), err, "lock", path));
    }
    // Set only once TIOCEXCL has succeeded. If the flock was refused, close must not clear an
    // exclusive flag that belongs to the other holder.
    port.exclusive_ = true;
  }
  // Comes after locking, so an open refused as Busy leaves the current holder's line settings
  // alone.
  if (auto ok = configure(fd, *speed, path); !ok) return std::unexpected(ok.error());
  return port;
}

// Setting the source's descriptor to -1 passes on ownership; without it both objects would close
// the same descriptor.
SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      baud_(other.baud_),
      exclusive_(other.exclusive_) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    // Releases the port held so far before its descriptor is overwritten. The self-assignment
    // check keeps this from closing the port that is being moved.
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    baud_ = other.baud_;
    exclusive_ = other.exclusive_;
  }
  return *this;
}

SerialPort::~SerialPort() { close(); }

void SerialPort::close() {
  if (fd_ < 0) return;
  if (exclusive_) {
    // The exclusive flag belongs to the terminal, not to our descriptor: a pseudo-terminal keeps
    // it after we close unless it is cleared. The flock ends with the descriptor.
    ::ioctl(fd_, TIOCNXCL);
  }
  ::close(fd_);
  // Marks the port closed, which makes a second close return early. path_ and baud_ keep their
  // last values.
  fd_ = -1;
}

SerialResult<std::size_t> SerialPort::read_available(std::span<std::uint8_t> buffer) {
  if (fd_ < 0) {
    return std::unexpected(SerialPortError{SerialErrorKind::Disconnected, 0, "port is closed"});
  }
  // A read of zero bytes returns 0, which would be taken for end of file below.
  if (buffer.empty()) return std::size_t{0};
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      return std::unexpected(
          SerialPortError{SerialErrorKind::Disconnected, 0, "read " + path_ + ": end of file"});
    }
    const int err = errno;
    if (err == EINTR) continue;
    // Nothing has arrived yet, which is a normal result for a non-blocking read and not an error.
    if (err == EAGAIN || err == EWOULDBLOCK) return std::size_t{0};
    return std::unexpected(system_error(
        is_gone(err) ? SerialErrorKind::Disconnected : SerialErrorKind::Other, err, "read", path_));
  }
}

SerialResult<std::size_t> SerialPort::read(std::span<std::uint8_t> buffer,
                                           std::chrono::milliseconds timeout) {
  if (fd_ < 0) {
    return std::unexpected(SerialPortError{SerialErrorKind::Disconnected, 0, "port is closed"});
  }
  auto ready = wait_for(fd_, POLLIN, timeout, path_);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return std::size_t{0};
  // Makes one read, so fewer bytes than the buffer holds may come back. It can also return 0 if
  // the data is gone by then, without waiting again.
  return read_available(buffer);
}

SerialResult<std::size_t> SerialPort::write_some(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) {
    return std::unexpected(SerialPortError{SerialErrorKind::Disconnected, 0, "port is closed"});
  }
  if (bytes.empty()) return std::size_t{0};
  for (;;) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) {
      return std::unexpected(
          SerialPortError{SerialErrorKind::Other, 0, "write " + path_ + ": accepted no bytes"});
    }
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) return std::size_t{0};
    return std::unexpected(system_error(
        is_gone(err) ? SerialErrorKind::Disconnected : SerialErrorKind::Other, err, "write",
        path_));
  }
}

SerialResult<void> SerialPort::write_all(std::span<const std::uint8_t> bytes,
                                         std::chrono::milliseconds timeout) {
  // The time-out starts afresh at each stall, so it does not limit the whole call. With 100 bytes,
  // a write may take 60, the next one 0, and after the wait the last 40 go out. When an error is
  // returned, bytes accepted before it have already been handed to the device and their count is
  // not reported.
  while (!bytes.empty()) {
    auto n = write_some(bytes);
    if (!n) return std::unexpected(n.error());
    if (*n > 0) {
      bytes = bytes.subspan(*n);
      continue;
    }
    auto ready = wait_for(fd_, POLLOUT, timeout, path_);
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) {
      return std::unexpected(SerialPortError{SerialErrorKind::Timeout, ETIMEDOUT,
                                             "write " + path_ + ": timed out"});
    }
  }
  return {};
}

SerialResult<void> SerialPort::drain() {
  if (fd_ < 0) {
    return std::unexpected(SerialPortError{SerialErrorKind::Disconnected, 0, "port is closed"});
  }
  // A signal only restarts the wait. There is no time-out here, so a device that stops taking data
  // can block the caller.
  while (::tcdrain(fd_) != 0) {
    if (errno != EINTR) {
      const int err = errno;
      return std::unexpected(system_error(
          is_gone(err) ? SerialErrorKind::Disconnected : SerialErrorKind::Other, err, "drain",
          path_));
    }
  }
  return {};
}

SerialResult<void> SerialPort::discard_input() {
  if (fd_ < 0) {
    return std::unexpected(SerialPortError{SerialErrorKind::Disconnected, 0, "port is closed"});
  }
  if (::tcflush(fd_, TCIFLUSH) != 0) {
    return std::unexpected(system_error(SerialErrorKind::Other, errno, "flush", path_));
  }
  return {};
}

SerialResult<void> SerialPort::set_baud(std::uint32_t baud) {
  if (fd_ < 0) {
    return std::unexpected(SerialPortError{SerialErrorKind::Disconnected, 0, "port is closed"});
  }
  const auto speed = support::speed_code(baud);
  if (!speed) {
    return std::unexpected(SerialPortError{SerialErrorKind::Unsupported, 0,
                                           "unsupported baud rate " + std::to_string(baud)});
  }
  // Starts from the current settings, so raw mode and the other flags from configure are kept.
  // TCSANOW switches at once without waiting for pending output; a caller that needs earlier bytes
  // sent at the old rate must drain first.
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0 || ::cfsetispeed(&tio, *speed) != 0 ||
      ::cfsetospeed(&tio, *speed) != 0 || ::tcsetattr(fd_, TCSANOW, &tio) != 0) {
    return std::unexpected(system_error(SerialErrorKind::Other, errno, "set baud", path_));
  }
  // Changed only after the device took the new rate, so a failed call leaves baud() as it was.
  baud_ = baud;
  return {};
}

// Raises the lines in set_bits, drops those in clear_bits and leaves the others as read. From RTS
// alone, setting DTR and clearing RTS gives (RTS | DTR) & ~RTS = DTR.
SerialResult<void> SerialPort::modem_lines(int set_bits, int clear_bits) {
  if (fd_ < 0) {
    return std::unexpected(SerialPortError{SerialErrorKind::Disconnected, 0, "port is closed"});
  }
  // Read, change and write the lines in one go, so DTR and RTS move together.
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) == 0) {
    lines = (lines | set_bits) & ~clear_bits;
    if (::ioctl(fd_, TIOCMSET, &lines) == 0) return {};
  }
  // Reached when either ioctl failed, and errno is then that of the failed one.
  const int err = errno;
  // Pseudo-terminals and some adapters have no control lines.
  if (err == ENOTTY || err == EINVAL) return {};
  return std::unexpected(system_error(
      is_gone(err) ? SerialErrorKind::Disconnected : SerialErrorKind::Other, err,
      "set modem lines", path_));
}

// Tells apart what modem_lines treats alike: there a device without control lines succeeds, here
// it gives false. The lines are only read, not changed.
SerialResult<bool> SerialPort::has_modem_lines() {
  if (fd_ < 0) {
    return std::unexpected(SerialPortError{SerialErrorKind::Disconnected, 0, "port is closed"});
  }
  int lines = 0;
  if (::ioctl(fd_, TIOCMGET, &lines) == 0) return true;
  const int err = errno;
  if (err == ENOTTY || err == EINVAL) return false;
  return std::unexpected(system_error(
      is_gone(err) ? SerialErrorKind::Disconnected : SerialErrorKind::Other, err,
      "read modem lines", path_));
}

SerialResult<void> SerialPort::set_dtr(bool level) {
  return level ? modem_lines(TIOCM_DTR, 0) : modem_lines(0, TIOCM_DTR);
}

SerialResult<void> SerialPort::set_rts(bool level) {
  return level ? modem_lines(TIOCM_RTS, 0) : modem_lines(0, TIOCM_RTS);
}

SerialResult<void> SerialPort::set_dtr_rts(bool dtr, bool rts) {
  // Each line lands in exactly one of the two masks, so both end up in a known state whatever they
  // were before. Two separate calls to set_dtr and set_rts would pass through a state in between.
  const int set = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  const int clear = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
  return modem_lines(set, clear);
}

}  // namespace bv::serial
