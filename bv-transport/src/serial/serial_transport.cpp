#include "bv/transport/serial_transport.hpp"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>

#include "bv/transport/async/wait_ready.hpp"

namespace bv::transport {

// An open port and its registration with the asynchronous runtime. The runtime only waits on the
// descriptor; the port owns it and closes it.
struct SerialTransport::Open {
  serial::SerialPort port;
  asio::posix::stream_descriptor waiter;

  Open(serial::SerialPort p, const asio::any_io_executor& executor)
      : port(std::move(p)), waiter(executor, port.native_handle()) {}
  Open(const Open&) = delete;
  Open& operator=(const Open&) = delete;
  ~Open() { close(); }

  // Deregisters without closing; the port then ends exclusive access and closes. A wait on
  // `waiter` completes with an error, and `waiter` itself must outlive that wait.
  void close() {
    waiter.release();
    port.close();
  }
};

namespace {

TransportError io_failure(const serial::SerialPortError& e) {
  if (e.kind == serial::SerialErrorKind::Disconnected) return error::Disconnected{};
  return error::Io{e.text};
}

}  // namespace

TransportError serial_open_error(const serial::SerialPortError& e, const std::string& path,
                                 const serial::PortLister& lister) {
  using serial::port_exists;
  using serial::SerialErrorKind;
  switch (e.kind) {
    case SerialErrorKind::NotFound:
      if (port_exists(path, lister)) return error::PortBusy{path};
      return error::NotFound{};
    case SerialErrorKind::PermissionDenied:
      return error::PermissionDenied{path};
    case SerialErrorKind::Busy:
      return error::PortBusy{path};
    default:
      if (port_exists(path, lister)) return error::Io{e.text};
      return error::NotFound{};
  }
}

SerialTransport::SerialTransport(std::string path, std::uint32_t baud, serial::PortLister lister)
    : path_(std::move(path)), baud_(baud), lister_(std::move(lister)) {}

SerialTransport::~SerialTransport() = default;

asio::awaitable<TransportResult<void>> SerialTransport::connect() {
  // Our own exclusive lock would refuse a second open of the device, so the old port goes first.
  close_port();
  auto opened = serial::SerialPort::open(path_, baud_, true);
  if (!opened) co_return std::unexpected(serial_open_error(opened.error(), path_, lister_));
  const auto executor = co_await asio::this_coro::executor;
  open_ = std::make_shared<Open>(std::move(*opened), executor);
  co_return TransportResult<void>{};
}

asio::awaitable<TransportResult<void>> SerialTransport::send(std::span<const std::uint8_t> bytes,
                                                             std::chrono::nanoseconds timeout) {
  const Deadline deadline(timeout);
  // Held for the whole send: a disconnect while it waits must not free the descriptor's
  // registration under the wait (see `open_`).
  const std::shared_ptr<Open> open = open_;
  if (!open) co_return std::unexpected(disconnected());
  while (!bytes.empty()) {
    if (open_ != open) co_return std::unexpected(disconnected());
    auto written = open->port.write_some(bytes);
    if (!written) co_return std::unexpected(io_failure(written.error()));
    if (*written > 0) {
      bytes = bytes.subspan(*written);
      continue;
    }
    const auto waited = co_await wait_ready(open->waiter, asio::posix::descriptor_base::wait_write,
                                            deadline.left());
    if (open_ != open) co_return std::unexpected(disconnected());
    if (waited == WaitResult::TimedOut) co_return std::unexpected(TransportError(error::Timeout{}));
    if (waited == WaitResult::Failed) {
      co_return std::unexpected(io_error("waiting to write to " + path_ + " failed"));
    }
  }
  co_return TransportResult<void>{};
}

asio::awaitable<TransportResult<std::size_t>> SerialTransport::recv(
    std::span<std::uint8_t> buffer, std::chrono::nanoseconds timeout) {
  // Held until the read is over, as in `send`.
  const std::shared_ptr<Open> open = open_;
  if (!open) co_return std::unexpected(disconnected());
  auto got = open->port.read_available(buffer);
  if (!got) co_return std::unexpected(io_failure(got.error()));
  if (*got > 0 || buffer.empty()) co_return *got;

  const auto waited =
      co_await wait_ready(open->waiter, asio::posix::descriptor_base::wait_read, timeout);
  if (open_ != open) co_return std::unexpected(disconnected());
  if (waited == WaitResult::TimedOut) co_return std::size_t{0};
  if (waited == WaitResult::Failed) {
    co_return std::unexpected(io_error("waiting to read from " + path_ + " failed"));
  }
  got = open->port.read_available(buffer);
  if (!got) co_return std::unexpected(io_failure(got.error()));
  co_return *got;
}

void SerialTransport::close_port() {
  // The device closes now (a new open would meet our own exclusive lock otherwise); the rest of
  // `Open` lives on in a read or write still waiting on it.
  if (const auto open = std::move(open_)) open->close();
}

asio::awaitable<TransportResult<void>> SerialTransport::disconnect() {
  // A read or write waiting on the port completes with an error; the port closes once it has.
  close_port();
  co_return TransportResult<void>{};
}

}  // namespace bv::transport
