#pragma once
// A pseudo-terminal pair for tests of serial code. The test keeps the master end; the code under
// test opens `slave_path()` like a real serial port. The master is left in its default mode on
// purpose: whatever line processing the slave's settings do is visible to the test.
//
// On Linux a read of the master fails with EIO while no one holds the slave open; `read` reports
// that as `PtyRead::hung_up`, and the pair works again once the slave is reopened.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bv::testkit {

struct PtyRead {
  std::size_t count = 0;  // bytes read; 0 when nothing arrived in time
  bool hung_up = false;   // no one holds the slave end open
};

class PtyPair {
 public:
  // Opens a new pair; the error text says what failed.
  static std::expected<PtyPair, std::string> open();

  PtyPair(PtyPair&& other) noexcept;
  PtyPair& operator=(PtyPair&& other) noexcept;
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  ~PtyPair();

  // The device path of the slave end, e.g. "/dev/pts/3".
  const std::string& slave_path() const { return slave_path_; }
  // The master's non-blocking descriptor; -1 after `close_master`.
  int master_fd() const { return master_; }

  // Writes every byte to the master (the slave reads them), waiting up to `limit` for room.
  std::expected<void, std::string> write(std::span<const std::uint8_t> bytes,
                                         std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reads what the slave wrote, waiting up to `limit` for the first byte.
  std::expected<PtyRead, std::string> read(std::span<std::uint8_t> buffer,
                                           std::chrono::milliseconds limit);
  // Reads until `count` bytes have arrived or `limit` has passed; returns what arrived.
  std::vector<std::uint8_t> read_exactly(std::size_t count,
                                         std::chrono::milliseconds limit = std::chrono::seconds(5));
  // True once the slave end has been opened and then closed by everyone who held it.
  bool slave_hung_up() const;
  // The line speed the slave end is set to (the two ends share their settings), in baud; nothing
  // for a rate the serial port does not know.
  std::optional<std::uint32_t> slave_baud() const;

  // Closes the master: the slave end then sees end of file (a device that went away).
  void close_master();

 private:
  PtyPair(int master, std::string slave_path) : master_(master), slave_path_(std::move(slave_path)) {}
  int master_ = -1;
  std::string slave_path_;
};

}  // namespace bv::testkit
