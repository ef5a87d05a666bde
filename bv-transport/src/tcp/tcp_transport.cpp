#include "bv/transport/tcp_transport.hpp"

#include <charconv>
#include <optional>

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/transport/async/gather.hpp"
#include "bv/transport/async/wait_ready.hpp"
#include "tcp_socket.hpp"

namespace bv::transport {

using asio::ip::tcp;

struct TcpTransport::Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}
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
    if (auto opened = open_cloexec(socket, endpoint.protocol()); opened) {
      last = opened;
      continue;
    }
    auto [cec] = co_await socket.async_connect(endpoint, kToken);
    if (!cec) co_return ConnectOutcome{{}, std::move(socket)};
    if (cec == asio::error::operation_aborted) co_return ConnectOutcome{cec, std::nullopt};
    last = cec;
  }
  co_return ConnectOutcome{last, std::nullopt};
}

}  // namespace

std::expected<TcpHostPort, std::string> parse_tcp_address(const std::string& address) {
  const auto invalid = [&] { return std::unexpected("invalid port in address " + address); };
  const auto read_port = [&](std::string_view text) -> std::optional<std::uint16_t> {
    std::uint16_t port = 0;
    const char* end = text.data() + text.size();
    if (auto [p, e] = std::from_chars(text.data(), end, port); text.empty() || e != std::errc{} || p != end) {
      return std::nullopt;
    }
    return port;
  };
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    if (close == std::string::npos) return std::unexpected("invalid IPv6 address in " + address);
    TcpHostPort target{address.substr(1, close - 1), kControllerTcpPort};
    const std::string_view rest = std::string_view(address).substr(close + 1);
    if (rest.empty()) return target;
    if (rest.front() != ':') return invalid();
    const auto port = read_port(rest.substr(1));
    if (!port) return invalid();
    target.port = *port;
    return target;
  }
  const auto colon = address.find(':');
  if (colon == std::string::npos) return TcpHostPort{address, kControllerTcpPort};
  // More than one colon without brackets: a bare IPv6 address.
  if (address.find(':', colon + 1) != std::string::npos) return TcpHostPort{address, kControllerTcpPort};
  const auto port = read_port(std::string_view(address).substr(colon + 1));
  if (!port) return invalid();
  return TcpHostPort{address.substr(0, colon), *port};
}

std::string tcp_target(const std::string& address) {
  const auto target = parse_tcp_address(address);
  if (!target) return address;  // connect reports it
  const bool v6 = target->host.find(':') != std::string::npos;
  return (v6 ? "[" + target->host + "]" : target->host) + ":" + std::to_string(target->port);
}

TcpTransport::TcpTransport(std::string address, TcpTransportOptions options)
    : address_(std::move(address)), options_(options) {}

TcpTransport::~TcpTransport() = default;

asio::awaitable<TransportResult<void>> TcpTransport::connect() {
  const auto target = parse_tcp_address(address_);
  if (!target) co_return std::unexpected(error::Io{target.error()});
  const std::string host = target->host;
  const std::uint16_t port = target->port;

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
  // A controller that lost power leaves the connection open without a word: keep-alive finds out
  // when nothing is sent, the user time-out when what is sent is never acknowledged.
  set_dead_peer_limits(*socket, kTcpKeepAliveIdle, kTcpUserTimeout);
  // Only now, with the new connection up, does the old one close.
  connection_ = std::make_shared<Connection>(std::move(*socket));
  co_return TransportResult<void>{};
}

asio::awaitable<TransportResult<void>> TcpTransport::send(std::span<const std::uint8_t> bytes,
                                                          std::chrono::nanoseconds timeout) {
  const Deadline deadline(timeout);
  // Held for the whole send: a disconnect while it waits must not free the socket under the
  // wait (see `connection_`).
  const std::shared_ptr<Connection> connection = connection_;
  if (!connection) co_return std::unexpected(disconnected());
  while (!bytes.empty()) {
    if (connection_ != connection) co_return std::unexpected(disconnected());
    std::error_code ec;
    const std::size_t n = connection->socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    if (!ec) {
      bytes = bytes.subspan(n);
      continue;
    }
    if (ec != asio::error::would_block && ec != asio::error::try_again) {
      co_return std::unexpected(disconnected());
    }
    const auto waited = co_await wait_ready(connection->socket, tcp::socket::wait_write, deadline.left());
    if (connection_ != connection) co_return std::unexpected(disconnected());
    if (waited == WaitResult::TimedOut) co_return std::unexpected(TransportError(error::Timeout{}));
    if (waited == WaitResult::Failed) co_return std::unexpected(disconnected());
  }
  if (connection_ != connection) co_return std::unexpected(disconnected());
  co_return TransportResult<void>{};
}

asio::awaitable<TransportResult<std::size_t>> TcpTransport::recv(std::span<std::uint8_t> buffer,
                                                                 std::chrono::nanoseconds timeout) {
  // Held until the read is over, as in `send`.
  const std::shared_ptr<Connection> connection = connection_;
  if (!connection) co_return std::unexpected(disconnected());
  if (buffer.empty()) co_return std::size_t{0};
  const auto read_now = [&]() -> std::optional<TransportResult<std::size_t>> {
    std::error_code ec;
    const std::size_t n =
        connection->socket.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return std::nullopt;
    if (ec == asio::error::eof) return std::unexpected(disconnected());
    if (ec) return std::unexpected(io_error(ec.message()));
    return n;
  };
  if (auto got = read_now()) co_return *got;
  const auto waited = co_await wait_ready(connection->socket, tcp::socket::wait_read, timeout);
  // Closed or replaced while waiting: what this connection still held is not the new one's.
  if (connection_ != connection) co_return std::unexpected(disconnected());
  if (waited == WaitResult::TimedOut) co_return std::size_t{0};
  if (waited == WaitResult::Failed) {
    co_return std::unexpected(io_error("waiting for data from the controller failed"));
  }
  if (auto got = read_now()) co_return *got;
  co_return std::size_t{0};
}

asio::awaitable<TransportResult<void>> TcpTransport::disconnect() {
  // Closing completes a read or write waiting on the socket with an error; the socket itself
  // lives on in that operation until it has finished.
  const auto connection = std::move(connection_);
  if (connection) {
    std::error_code ignored;
    connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
    connection->socket.close(ignored);
  }
  co_return TransportResult<void>{};
}

}  // namespace bv::transport
