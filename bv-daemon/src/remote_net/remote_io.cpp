/*
 * Sets up the sockets and does their reads and writes for the remote's coroutines. A caller waits
 * for readability, calls read_available to move bytes into its LineReader, and sends its lines
 * through write_line, which gives each line its own time limit.
 */
#include "remote_io.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <asio/write.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/this_coro.hpp>

namespace bv::daemon::remote_io {

void prepare(tcp::socket& socket, int send_buffer) {
  std::error_code ignored;
  const int fd = socket.native_handle();
  if (fd >= 0) {
    // Reads the old flags first so that setting close-on-exec keeps them.
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  socket.set_option(tcp::no_delay(true), ignored);
  if (send_buffer > 0) socket.set_option(asio::socket_base::send_buffer_size(send_buffer), ignored);
  socket.non_blocking(true, ignored);
}

ReadOutcome read_available(tcp::socket& socket, LineReader& reader) {
  std::error_code ec;
  const std::span<std::uint8_t> space = reader.read_space();
  const std::size_t n = socket.read_some(asio::buffer(space.data(), space.size()), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return {};
  if (ec == asio::error::interrupted) return {};
  if (ec == asio::error::eof) {
    // The empty commit passes the end on to the reader; got is true so that the caller steps the
    // reader and finds it.
    reader.commit(0);
    return {true, {}};
  }
  if (ec) return {false, ec};
  reader.commit(n);
  return {true, {}};
}

asio::awaitable<std::error_code> write_line(tcp::socket& socket, const std::string& line,
                                            std::chrono::nanoseconds limit) {
  using asio::experimental::awaitable_operators::operator||;
  asio::steady_timer deadline(co_await asio::this_coro::executor);
  deadline.expires_after(limit);
  auto first = co_await (asio::async_write(socket, asio::buffer(line), kToken) ||
                         deadline.async_wait(kToken));
  // Part of the line may already be out by now, so the stream cannot carry another whole line.
  if (first.index() == 1) co_return std::make_error_code(std::errc::timed_out);
  auto [ec, written] = std::get<0>(first);
  if (!ec && written != line.size()) co_return std::make_error_code(std::errc::io_error);
  co_return ec;
}

}  // namespace bv::daemon::remote_io
