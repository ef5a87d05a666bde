#include "bv/support/descriptor_limit.hpp"

#include <sys/resource.h>

#include <cerrno>

namespace bv::support {

std::expected<std::uint64_t, int> raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(errno);
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(errno);
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace bv::support
