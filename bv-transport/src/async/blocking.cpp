/*
 * Keeps one process-wide pool of two threads, created on first use.
 */
#include "bv/transport/async/blocking.hpp"

namespace bv::transport {

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(2);
  return pool;
}

}  // namespace bv::transport
