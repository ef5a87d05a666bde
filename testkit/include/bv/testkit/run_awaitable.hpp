#pragma once
// Runs one asynchronous task to completion from a plain test body:
//
//   asio::io_context io;
//   auto result = bv::testkit::run_awaitable(io, transport.connect());
//
// The context runs until it has no work left, so objects made on it (sockets, transports) stay
// usable by the next call with the same context.

#include <future>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace bv::testkit {

template <class T>
T run_awaitable(asio::io_context& io, asio::awaitable<T> task) {
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.restart();
  io.run();
  return result.get();
}

}  // namespace bv::testkit
