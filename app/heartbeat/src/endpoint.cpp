#include "bv/heartbeat/endpoint.hpp"

#include <stdlib.h>
#include <uriparser/Uri.h>

#include "bv/support/ascii.hpp"
#include "bv/support/utf8.hpp"

namespace bv::heartbeat {
namespace {

std::string_view range(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) return {};
  return {r.first, static_cast<std::size_t>(r.afterLast - r.first)};
}

bool present(const UriTextRangeA& r) { return r.first != nullptr; }

}  // namespace

std::string_view built_in_endpoint() { return BV_HEARTBEAT_URL; }

std::optional<std::string> usable_endpoint(std::string_view url) {
  if (url.empty()) return std::nullopt;
  // Blanks and control characters are never part of an address (and must not reach a request line).
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  }
  UriUriA uri;
  const char* error = nullptr;
  if (uriParseSingleUriExA(&uri, url.data(), url.data() + url.size(), &error) != URI_SUCCESS) return std::nullopt;
  struct Free {
    UriUriA* u;
    ~Free() { uriFreeUriMembersA(u); }
  } free_uri{&uri};

  if (present(uri.userInfo) || present(uri.query) || present(uri.fragment)) return std::nullopt;
  // A query or fragment marker with nothing after it leaves no range in some parsers: look at the text too.
  if (url.find('?') != std::string_view::npos || url.find('#') != std::string_view::npos) return std::nullopt;
  const std::string scheme = support::ascii_lower(range(uri.scheme));
  std::string host = support::ascii_lower(range(uri.hostText));
  if (host.empty()) return std::nullopt;
  if (uri.hostData.ip6 != nullptr || uri.hostData.ipFuture.first != nullptr) host = "[" + host + "]";
  if (scheme == "https") return std::string(url);
  if (scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "[::1]")) return std::string(url);
  return std::nullopt;
}

std::optional<std::string> endpoint_from_environment() {
  const char* value = ::getenv(kEndpointVariable);
  if (value == nullptr || !support::is_valid_utf8(value)) return usable_endpoint(built_in_endpoint());
  return usable_endpoint(value);
}

}  // namespace bv::heartbeat
