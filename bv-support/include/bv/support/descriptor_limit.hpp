#pragma once
// The process's limit on open descriptors.

#include <cstdint>
#include <expected>

namespace bv::support {

// Raises the soft limit on open descriptors to the hard one (a desktop session starts programs
// at 1024, which a few hundred connections use up) and returns the limit now in force; the
// error is the errno value. Made only of system calls, so a child may call it after fork.
std::expected<std::uint64_t, int> raise_descriptor_limit();

}  // namespace bv::support
