/*
 * Moves the soft RLIMIT_NOFILE up to the hard limit and back, with the first soft value kept in
 * two atomics. Restoring does nothing until a raise has run.
 */
#include "bv/support/descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace bv::support {

namespace {

// The soft limit before the first raise; read after fork, so plain atomics, set once.
std::atomic<bool> g_started_known{false};
std::atomic<rlim_t> g_started_soft{0};

}  // namespace

std::expected<std::uint64_t, int> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(errno);
  if (!g_started_known.load()) {
    // Stored before the flag, so whoever sees the flag set also reads the real value.
    g_started_soft.store(limit.rlim_cur);
    g_started_known.store(true);
  }
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(errno);
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

void restore_starting_descriptor_limit() noexcept {
  if (!g_started_known.load()) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // Capped, as a soft limit above the hard one would be refused.
  limit.rlim_cur = std::min(g_started_soft.load(), limit.rlim_max);
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace bv::support
