#pragma once
// A URL parsed by curl's own parser (so that what is checked is exactly what curl requests) and
// checked against the client's scheme rule.

#include <expected>
#include <string>
#include <string_view>

#include "bv/http/error.hpp"
#include "curl_handles.hpp"

namespace bv::http::detail {

struct TargetUrl {
  UrlHandle handle;
  std::string scheme;  // "https" or "http"
  std::string host;    // lower case; IPv6 in brackets
  std::string port;    // explicit or the scheme's default
  // localhost, 127.0.0.0/8 or [::1]: never sent through a proxy.
  bool loopback = false;

  std::string origin() const { return scheme + "://" + host + ":" + port; }
};

enum class UrlSource { Caller, Redirect };

// Parses `url` and applies the scheme rule: https always; http only when `allow_local_http` and
// the host is exactly localhost, 127.0.0.1 or [::1]; a redirect must always lead to https.
std::expected<TargetUrl, Error> check_url(std::string_view url, bool allow_local_http, UrlSource source);

}  // namespace bv::http::detail
