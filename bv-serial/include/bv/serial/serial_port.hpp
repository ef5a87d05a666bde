#pragma once
// A serial port opened by path on our own small termios layer: raw mode, 8 data bits, no parity,
// one stop bit, no flow control, and exclusive (TIOCEXCL plus an flock, because root ignores
// TIOCEXCL). The descriptor is non-blocking; the blocking calls below wait with poll and a
// time-out, and `native_handle` lets an asynchronous runtime wait on it instead.
//
// Used by the serial transport and by the USB flasher (bv-firmware), which needs nothing else of
// the transports. Pseudo-terminals work too: they have no
// modem-control lines, so `ENOTTY`/`EINVAL` from the DTR/RTS calls is tolerated.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace bv::serial {

enum class SerialErrorKind : std::uint8_t {
  NotFound,          // no such device (ENOENT, ENODEV, ENXIO at open)
  PermissionDenied,  // EACCES, EPERM
  Busy,              // held by someone else (EBUSY, an flock conflict)
  Disconnected,      // end of file, or the device went away (EIO, ENXIO after open)
  Unsupported,       // e.g. a baud rate termios cannot express
  Timeout,           // a bounded wait passed (a write the device did not take in time)
  Other,
};

struct SerialPortError {
  SerialErrorKind kind = SerialErrorKind::Other;
  int errno_value = 0;  // 0 when the error did not come from the system
  std::string text;     // e.g. "open /dev/ttyUSB0: No such file or directory"

  friend bool operator==(const SerialPortError&, const SerialPortError&) = default;
};

template <class T>
using SerialResult = std::expected<T, SerialPortError>;

// The default port time-out of the blocking calls.
inline constexpr std::chrono::milliseconds kDefaultSerialTimeout{50};

class SerialPort {
 public:
  // Opens `path` in raw 8N1 mode at `baud` without flow control. With `exclusive`, a second open
  // of the same device (by this or another process, also as root) fails with `Busy`.
  static SerialResult<SerialPort> open(const std::string& path, std::uint32_t baud,
                                       bool exclusive = true);

  SerialPort() = default;
  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  std::uint32_t baud() const { return baud_; }
  // The non-blocking descriptor, for an asynchronous runtime to wait on; -1 when closed.
  int native_handle() const { return fd_; }

  // Reads what is there, waiting up to `timeout` for the first byte. Returns 0 when nothing
  // arrived in time; fails with `Disconnected` at end of file or when the device went away. A
  // wait interrupted by a signal goes on for the time that is left.
  SerialResult<std::size_t> read(std::span<std::uint8_t> buffer,
                                 std::chrono::milliseconds timeout = kDefaultSerialTimeout);
  // Reads what is there without waiting (0 when nothing is).
  SerialResult<std::size_t> read_available(std::span<std::uint8_t> buffer);
  // Writes every byte, waiting up to `timeout` each time the device accepts nothing; `Timeout`
  // when it took nothing for that long.
  SerialResult<void> write_all(std::span<const std::uint8_t> bytes,
                               std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // Writes what the device accepts now without waiting; returns the count (0 when it is full).
  SerialResult<std::size_t> write_some(std::span<const std::uint8_t> bytes);
  // Waits until every written byte has left (tcdrain).
  SerialResult<void> drain();
  // Drops received bytes not yet read.
  SerialResult<void> discard_input();

  SerialResult<void> set_baud(std::uint32_t baud);
  // Raise (true) or drop (false) the modem-control lines. A device without them (a
  // pseudo-terminal) succeeds without effect.
  SerialResult<void> set_dtr(bool level);
  SerialResult<void> set_rts(bool level);
  SerialResult<void> set_dtr_rts(bool dtr, bool rts);
  // Whether the device has modem-control lines at all (a pseudo-terminal and some adapters do
  // not), for a caller that must know whether a line change can act.
  SerialResult<bool> has_modem_lines();

  // Ends exclusive access and closes; a closed port stays closed. Safe to call twice.
  void close();

 private:
  SerialPort(int fd, std::string path, std::uint32_t baud, bool exclusive)
      : fd_(fd), path_(std::move(path)), baud_(baud), exclusive_(exclusive) {}
  SerialResult<void> modem_lines(int set_bits, int clear_bits);

  int fd_ = -1;
  std::string path_;
  std::uint32_t baud_ = 0;
  bool exclusive_ = false;
};

// Whether termios can set this rate (the standard rates up to 4000000).
bool is_supported_baud(std::uint32_t baud);

}  // namespace bv::serial
