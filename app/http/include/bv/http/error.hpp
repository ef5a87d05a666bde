#pragma once
// What can go wrong with an HTTP request, as a value. A status code the server answered is not an
// error of the client (see response.hpp); `status_error` turns one into an `Error` for callers
// that treat every answer outside 200..299 as a failure.

#include <cstdint>
#include <string>
#include <string_view>

namespace bv::http {

enum class ErrorKind : std::uint8_t {
  InvalidUrl,       // not a URL (or one curl cannot request)
  InsecureUrl,      // not https (and not an allowed http URL to the local host), also after a redirect
  InvalidRequest,   // a setting or header value that cannot be sent (control characters, no time-out)
  RedirectRefused,  // more redirects than allowed, or a redirect to an unusable location
  TooLarge,         // the response body is, or is announced to be, larger than the bound
  TimedOut,         // the whole request took longer than its time-out
  Cancelled,        // the caller's cancellation check or piece callback stopped it
  Tls,              // handshake, certificate or certificate-authority file problems
  Network,          // name resolution, connection, broken transfer, malformed answer
  HttpStatus,       // an answer outside 200..299, made an error by `status_error`
};

// "invalid url", "insecure url", … (lower case, for logs).
std::string_view kind_name(ErrorKind kind);

struct Error {
  ErrorKind kind;
  // Lower-case technical text, for logs and error details. Never carries the bearer token.
  std::string text;
  // The status code for `HttpStatus`, otherwise 0.
  int status = 0;
};

}  // namespace bv::http
