#pragma once
// The system's text for an errno value ("No such file or directory"), safe from any thread.

#include <string>

namespace bv::support {

std::string errno_text(int error);

// "<what>: <errno text>" for the current errno.
std::string errno_text(const char* what);

}  // namespace bv::support
