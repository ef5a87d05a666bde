#include "bv/transport/tcp_transport.hpp"

#include <charconv>
#include <optional>

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "bv/transport/async/wait_ready.hpp"
#include "bv/transport/async/gather.hpp"

namespace bv::transport {

using asio::ip::tcp;

struct TcpTransport::Connection {
  tcp::socket socket;
};

namespace {

constexpr auto kToken = asio::experimental::as_tuple(asio::use_awaitable);

TransportError connect_error(const std::error_code& ec) {
  if (ec == asio::error::connection_refused || ec == asio::error::host_unreachable) {
    return error::NotFound{};
  }
  if (ec == asio::error::timed_out) return error::Timeout{};
  return error::Io{ec.message()};
}

struct ConnectOutcome {
  std::error_code ec;
  std::optional<tcp::socket> socket;
};

// Resolves `host` (a numeric address needs no resolver) and tries each address in turn. The
// socket is made on `executor`, the transport's.
asio::awaitable<ConnectOutcome> resolve_and_connect(asio::any_io_executor executor,
                                                    std::string host, std::uint16_t port) {
  std::vector<tcp::endpoint> endpoints;
  std::error_code ec;
  const auto numeric = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(numeric, port);
  } else {
    tcp::resolver resolver(executor);
    auto [rec, results] = co_await resolver.async_resolve(host, std::to_string(port), kToken);
    if (rec) co_return ConnectOutcome{rec, std::nullopt};
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  std::error_code last = asio::error::host_not_found;
  for (const auto& endpoint : endpoints) {
    tcp::socket socket(executor);
    auto [cec] = co_await socket.async_connect(endpoint, kToken);
    if (!cec) co_return ConnectOutcome{{}, std::move(socket)};
    if (cec == asio::error::operation_aborted) co_return ConnectOutcome{cec, std::nullopt};
    last = cec;
  }
  co_return ConnectOutcome{last, std::nullopt};
}

}  // namespace

std::string tcp_target(const std::string& address) {
  if (address.find(':') != std::string::npos) return address;
  return address + ":" + std::to_string(kControllerTcpPort);
}

TcpTransport::TcpTransport(std::string address, TcpTransportOptions options)
    : address_(std::move(address)), options_(options) {}

TcpTransport::~TcpTransport() = default;

asio::awaitable<TransportResult<void>> TcpTransport::connect() {
  const auto target = tcp_target(address_);
  const auto colon = target.rfind(':');
  const std::string host = target.substr(0, colon);
  const std::string port_text = target.substr(colon + 1);
  std::uint16_t port = 0;
  const auto* end = port_text.data() + port_text.size();
  if (auto [p, e] = std::from_chars(port_text.data(), end, port);
      port_text.empty() || e != std::errc{} || p != end) {
    co_return std::unexpected(error::Io{"invalid port in address " + target});
  }

  // Name resolution cannot be cancelled, so the attempt runs as its own task: when the time-out
  // passes first, the transport answers at once and the attempt's result is discarded.
  const auto executor = co_await asio::this_coro::executor;
  std::vector<asio::awaitable<ConnectOutcome>> attempt;
  attempt.push_back(resolve_and_connect(executor, host, port));
  auto outcome = std::move(
      (co_await gather(std::move(attempt), options_.connect_timeout)).front());
  if (!outcome) co_return std::unexpected(error::Timeout{});
  auto& socket = outcome->socket;
  if (outcome->ec || !socket) co_return std::unexpected(connect_error(outcome->ec));

  std::error_code ignored;
  socket->set_option(tcp::no_delay(true), ignored);
  socket->non_blocking(true, ignored);
  // Only now, with the new connection up, does the old one close.
  connection_ = std::make_unique<Connection>(Connection{std::move(*socket)});
  co_return TransportResult<void>{};
}

asio::awaitable<TransportResult<void>> TcpTransport::send(std::span<const std::uint8_t> bytes) {
  if (!connection_) co_return std::unexpected(disconnected());
  auto [ec, written] =
      co_await asio::async_write(connection_->socket, asio::buffer(bytes.data(), bytes.size()),
                                 kToken);
  if (ec || written != bytes.size()) co_return std::unexpected(disconnected());
  co_return TransportResult<void>{};
}

asio::awaitable<TransportResult<std::size_t>> TcpTransport::recv(std::span<std::uint8_t> buffer,
                                                                 std::chrono::nanoseconds timeout) {
  if (!connection_) co_return std::unexpected(disconnected());
  if (buffer.empty()) co_return std::size_t{0};
  const auto read_now = [&]() -> std::optional<TransportResult<std::size_t>> {
    std::error_code ec;
    const std::size_t n =
        connection_->socket.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return std::nullopt;
    if (ec == asio::error::eof) return std::unexpected(disconnected());
    if (ec) return std::unexpected(io_error(ec.message()));
    return n;
  };
  if (auto got = read_now()) co_return *got;
  const auto waited =
      co_await wait_ready(connection_->socket, tcp::socket::wait_read, timeout);
  if (waited == WaitResult::TimedOut) co_return std::size_t{0};
  if (!connection_) co_return std::unexpected(disconnected());
  if (waited == WaitResult::Failed) {
    co_return std::unexpected(io_error("waiting for data from the controller failed"));
  }
  if (auto got = read_now()) co_return *got;
  co_return std::size_t{0};
}

asio::awaitable<TransportResult<void>> TcpTransport::disconnect() {
  auto connection = std::move(connection_);
  if (connection) {
    std::error_code ignored;
    connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
    connection->socket.close(ignored);
  }
  co_return TransportResult<void>{};
}

}  // namespace bv::transport
