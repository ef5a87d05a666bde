#pragma once
// The answer to a request: status, reason, the final response's headers and the body.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bv/http/error.hpp"

namespace bv::http {

struct Header {
  std::string name;
  std::string value;
};

struct Response {
  int status = 0;
  // The reason phrase the server sent, or the standard one for the code when it sent none (as
  // over HTTP/2); empty for a code without a standard phrase.
  std::string reason;
  // The headers of the final response (after redirects), in the order received.
  std::vector<Header> headers;
  // The length the final response announced (Content-Length), if any.
  std::optional<std::uint64_t> content_length;
  // The body; empty for a successful streamed download, whose pieces went to the callback.
  std::string body;
  // The URL of the final response.
  std::string url;

  bool success() const { return status >= 200 && status <= 299; }
  // The first header of that name (ASCII case ignored).
  std::optional<std::string_view> header(std::string_view name) const;
  // "404 Not Found", or just "599" for a code without a reason.
  std::string status_text() const;
};

// The standard reason phrase of a status code ("Not Found"), or empty.
std::string_view standard_reason(int status);

// An `HttpStatus` error for a response outside 200..299: "the server answered 404 Not Found".
Error status_error(const Response& response);

}  // namespace bv::http
