/*
 * Turns errno values into text through the standard library's generic category.
 */
#include "bv/support/errno_text.hpp"

#include <cerrno>
#include <system_error>

namespace bv::support {

std::string errno_text(int error) { return std::generic_category().message(error); }

std::string errno_text(const char* what) {
  // Saved first, since building the string may change errno.
  const int error = errno;
  return std::string(what) + ": " + errno_text(error);
}

}  // namespace bv::support
