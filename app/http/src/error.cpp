/*
 * Turns an error kind into a short lower-case label.
 */
#include "bv/http/error.hpp"

namespace bv::http {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidUrl: return "invalid url";
    case ErrorKind::InsecureUrl: return "insecure url";
    case ErrorKind::InvalidRequest: return "invalid request";
    case ErrorKind::RedirectRefused: return "redirect refused";
    case ErrorKind::TooLarge: return "too large";
    case ErrorKind::TimedOut: return "timed out";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::Tls: return "tls";
    case ErrorKind::Network: return "network";
    case ErrorKind::HttpStatus: return "http status";
  }
  // Reached only by a value outside the listed kinds; as the switch has no default, a compiler can
  // warn when a new kind lacks a case.
  return "unknown";
}

}  // namespace bv::http
