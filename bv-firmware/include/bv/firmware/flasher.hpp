#pragma once
// Writing a firmware image into the controller's flash over its USB serial port, through the
// ESP32 ROM serial bootloader, with progress reports.

// The standard headers before Asio's: Asio uses aligned_alloc for its recycled memory only when
// the standard library was seen first, and every file must make the same choice, or one frees
// the other's blocks the wrong way.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "bv/core/clock.hpp"
#include "bv/firmware/esp_loader.hpp"
#include "bv/firmware/flash_error.hpp"
#include "bv/firmware/flash_progress.hpp"
#include "bv/firmware/image.hpp"
#include "bv/serial/port_listing.hpp"

namespace bv::firmware {

// Must be callable from any thread and must not fail.
using ProgressCallback = std::function<void(const FlashProgress&)>;

using PortOpener = std::function<std::expected<std::unique_ptr<SerialLink>, serial::SerialPortError>(
    const std::string& path, std::uint32_t baud)>;

// What a flash run uses of the outside world; the defaults are the real ones.
struct FlashEnvironment {
  serial::PortLister list_ports = serial::enumerate_ports;
  PortOpener open_port;                         // empty: the termios serial port
  const core::MonotonicClock* clock = nullptr;  // null: the system's monotonic clock
  LoaderOptions loader;
};

// The flashing library's progress receiver: turns its callbacks into `FlashProgress` reports.
class Progress final : public WriteProgress {
 public:
  explicit Progress(const ProgressCallback& callback) : callback_(callback) {}
  void start(std::uint64_t total) override;
  void update(std::uint64_t written) override;
  void verification_started() override;
  void finished() override;

 private:
  const ProgressCallback& callback_;
  std::uint64_t total_ = 0;
};

// The write offset for an inspected image: its `flash_offset`.
std::uint32_t write_offset(const ImageInfo& info);

// The blocking part: find the port, open it, connect, check the chip, optionally erase, write,
// verify and reset. Reports every phase after "connecting"; never "done" for an image that did
// not verify.
std::expected<void, FlashError> flash_blocking(std::string_view port_name, bool erase_all,
                                               bool verify, std::span<const std::uint8_t> image,
                                               std::uint32_t offset,
                                               const ProgressCallback& progress,
                                               const FlashEnvironment& environment = {});

// Inspects the image, reports "connecting" and runs `flash_blocking` (verify on) on
// `blocking_executor` (a pool for blocking work), resuming on the caller's executor.
asio::awaitable<std::expected<void, FlashError>> flash_image(
    std::vector<std::uint8_t> image, std::optional<std::string> expected_chip,
    std::string port_name, bool erase_all, ProgressCallback progress,
    asio::any_io_executor blocking_executor, FlashEnvironment environment = {});

// The "failed" report for an error.
FlashProgress failed_progress(const FlashError& error);

}  // namespace bv::firmware
