/*
 * Finds controllers on the local network by trying a TCP connection to each host address that
 * shares the machine's first three address bytes. The prefix is settled at construction, either
 * given or derived from the local address the system would use for outgoing traffic. `discover`
 * then runs all probes together under one outer time limit and lists the hosts that accepted.
 * Addresses already in use are reported as found without a second connection.
 */
#include "bv/transport/tcp_discovery.hpp"

#include <algorithm>
#include <charconv>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "bv/transport/async/gather.hpp"
#include "tcp_socket.hpp"

namespace bv::transport {

namespace {

constexpr auto kToken = asio::experimental::as_tuple(asio::use_awaitable);

// "a.b.c.d:port" as an IPv4 endpoint.
std::optional<asio::ip::tcp::endpoint> parse_ipv4_endpoint(const std::string& text) {
  // Splits at the last colon and then requires the left side to be a numeric IPv4 address, so host
  // names and IPv6 text are refused.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::error_code ec;
  const auto address = asio::ip::make_address_v4(text.substr(0, colon), ec);
  if (ec) return std::nullopt;
  std::uint16_t port = 0;
  const char* begin = text.data() + colon + 1;
  const char* end = text.data() + text.size();
  if (auto [p, e] = std::from_chars(begin, end, port); begin == end || e != std::errc{} || p != end) {
    return std::nullopt;
  }
  return asio::ip::tcp::endpoint(address, port);
}

// Stands in for a probe, so an address in use keeps its place in the list of awaitables and result
// indexes still line up with hosts.
asio::awaitable<bool> known_found() { co_return true; }

}  // namespace

std::optional<std::string> private_prefix(const asio::ip::address& local) {
  if (!local.is_v4()) return std::nullopt;
  const auto b = local.to_v4().to_bytes();
  // The private IPv4 ranges: 10.x.x.x, 172.16.x.x to 172.31.x.x and 192.168.x.x. A machine with
  // any other address gets no prefix, so no sweep of public hosts is derived from it.
  const bool is_private = b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) ||
                          (b[0] == 192 && b[1] == 168);
  if (!is_private) return std::nullopt;
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + ".";
}

asio::ip::udp::endpoint route_probe_endpoint() {
  // Any routable public address serves; connecting a UDP socket sends nothing.
  return {asio::ip::make_address_v4("1.1.1.1"), 80};
}

std::optional<asio::ip::address> route_local_address(const asio::ip::udp::endpoint& target) {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  std::error_code ec = open_cloexec(socket, target.protocol());
  if (ec) return std::nullopt;
  socket.bind(asio::ip::udp::endpoint(target.protocol(), 0), ec);
  if (ec) return std::nullopt;
  // Connecting a UDP socket makes the system choose a route and with it a source address, which
  // `local_endpoint` then reports. Before this step the socket is bound to the unspecified
  // address. With no route the connect fails and the result is `nullopt`.
  socket.connect(target, ec);
  if (ec) return std::nullopt;
  const auto local = socket.local_endpoint(ec);
  if (ec) return std::nullopt;
  return local.address();
}

std::optional<std::string> find_local_prefix() {
  const auto local = route_local_address();
  if (!local) return std::nullopt;
  return private_prefix(*local);
}

std::chrono::nanoseconds outer_timeout(std::chrono::nanoseconds duration,
                                       std::chrono::nanoseconds minimum) {
  return duration > minimum ? duration : minimum;
}

// True when the host accepts a connection within `timeout`; no data is exchanged. The address is
// taken by value because the coroutine starts later than the call, when the caller's vector may
// have moved its strings.
asio::awaitable<bool> probe_tcp(std::string address, std::chrono::nanoseconds timeout) {
  using asio::experimental::awaitable_operators::operator||;
  const auto endpoint = parse_ipv4_endpoint(address);
  if (!endpoint) co_return false;
  const auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::socket socket(executor);
  if (open_cloexec(socket, endpoint->protocol())) co_return false;
  asio::steady_timer timer(executor);
  if (is_bounded(timeout)) {
    timer.expires_after(timeout);
  } else {
    // With no bound the timer is set to the far end of the clock, so the connect alone decides the
    // outcome.
    timer.expires_at(asio::steady_timer::time_point::max());
  }
  // Whichever finishes first cancels the other. Errors arrive as values in a tuple, not as
  // exceptions, so a refused connection also counts as finished and ends the probe at once instead
  // of waiting for the timer.
  auto first = co_await (socket.async_connect(*endpoint, kToken) || timer.async_wait(kToken));
  // Index 0 means the connect finished first, and its error code must also be clear for the host
  // to count.
  if (first.index() != 0 || std::get<0>(std::get<0>(first))) co_return false;
  std::error_code ignored;
  socket.close(ignored);
  co_return true;
}

// Looks up the prefix once, during construction; a later change of network needs a new object.
TcpDiscovery::TcpDiscovery() : TcpDiscovery(find_local_prefix()) {}

TcpDiscovery::TcpDiscovery(std::optional<std::string> prefix, TcpSweepOptions options,
                           std::vector<std::string> in_use)
    : prefix_(std::move(prefix)), options_(options) {
  // Keeps only entries with a numeric IPv4 host, the form the sweep can compare. The rest are
  // skipped without an error. The original text is moved last, after parsing has read it.
  for (std::string& address : in_use) {
    const auto target = parse_tcp_address(address);
    if (!target) continue;
    std::error_code ec;
    const auto ip = asio::ip::make_address_v4(target->host, ec);
    if (ec) continue;
    in_use_.push_back({ip, target->port, std::move(address)});
  }
}

asio::awaitable<TransportResult<std::vector<core::DiscoveredDevice>>> TcpDiscovery::discover(
    std::chrono::nanoseconds duration) {
  std::vector<core::DiscoveredDevice> found;
  // Without a prefix there is nothing to sweep, and the answer is an empty success, not an error.
  if (!prefix_) co_return found;

  std::vector<std::string> swept;     // "a.b.c.d:port"
  std::vector<std::string> addresses;  // as listed: an address in use as it was given
  std::vector<asio::awaitable<bool>> probes;
  // Leaves out 0 and 255, the network and broadcast addresses of a 24-bit network. Each pass adds
  // one element to `swept`, `addresses` and `probes`, so index i means host i + 1 in all of them.
  for (int host = 1; host <= 254; ++host) {
    const std::string ip = *prefix_ + std::to_string(host);
    swept.push_back(ip + ":" + std::to_string(options_.port));
    std::error_code ec;
    const auto v4 = asio::ip::make_address_v4(ip, ec);
    // Compares the parsed address and port, not the text, so an entry given without a port still
    // matches when its default port is the one swept.
    const auto in_use = std::ranges::find_if(
        in_use_, [&](const InUse& u) { return !ec && u.ip == v4 && u.port == options_.port; });
    addresses.push_back(in_use != in_use_.end() ? in_use->address : swept.back());
    probes.push_back(in_use != in_use_.end() ? known_found() : probe_tcp(swept.back(), options_.probe_timeout));
  }
  // Probes still running when the outer time-out passes are abandoned, but the hosts that did
  // answer in time are kept.
  const auto results = co_await gather(
      std::move(probes), outer_timeout(duration, options_.min_outer_timeout));
  for (std::size_t i = 0; i < results.size(); ++i) {
    // A probe without a result by the deadline counts as not found, the same as one that answered
    // false.
    if (!results[i].value_or(false)) continue;
    core::DiscoveredDevice device;
    device.address = addresses[i];
    device.transport = core::TransportKind::Tcp;
    device.label = "Borvane Controller (" + swept[i] + ")";
    device.likelyBorvane = true;
    found.push_back(std::move(device));
  }
  co_return found;
}

}  // namespace bv::transport
