/*
 * Decides whether a URL may be requested and breaks it into the parts the client needs. check_url
 * lets curl parse the text, copies out scheme, host and port, and then applies the loopback-only
 * switch from the environment before the rules about https. Plain http passes only for the
 * caller's own URL, to the local host, when the settings allow it. The parsed handle stays in the
 * result and is the one the transfer uses, so the URL is not parsed a second time.
 */
#include "target_url.hpp"

#include <stdlib.h>

#include <string>

#include "bv/http/client.hpp"
#include "bv/support/ascii.hpp"

namespace bv::http {

// Unset, empty and "0" mean off; another value, even "false", means on.
bool loopback_only() {
  const char* value = ::getenv(kLoopbackOnlyVariable);
  return value != nullptr && value[0] != '\0' && std::string_view(value) != "0";
}

}  // namespace bv::http

namespace bv::http::detail {
namespace {

std::expected<std::string, CURLUcode> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  const CURLUcode rc = curl_url_get(url, which, &raw, flags);
  if (rc != CURLUE_OK) return std::unexpected(rc);
  // curl allocated the text, and this owner frees it even if building the string throws.
  CurlText owned(raw);
  return std::string(raw);
}

bool is_loopback(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // curl normalises numeric IPv4 forms ("127.1", "0x7f000001") to dotted quads.
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

Error invalid(std::string_view what) { return Error{ErrorKind::InvalidUrl, "invalid url: " + std::string(what)}; }

}  // namespace

std::expected<TargetUrl, Error> check_url(std::string_view url, bool allow_local_http, UrlSource source) {
  // The C string handed to curl would end at the nul, so a shorter URL than the given one would be
  // checked.
  if (url.find('\0') != std::string_view::npos) return std::unexpected(invalid("it contains a nul character"));
  TargetUrl target;
  target.handle.reset(curl_url());
  if (!target.handle) return std::unexpected(Error{ErrorKind::Network, "could not create a curl url handle"});
  const std::string text(url);
  // No scheme guessing and no default scheme: "example.org/x" is not a URL here.
  const CURLUcode rc = curl_url_set(target.handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(invalid(curl_url_strerror(rc)));

  auto scheme = part(target.handle.get(), CURLUPART_SCHEME);
  auto host = part(target.handle.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::unexpected(invalid("it has no host"));
  target.scheme = support::ascii_lower(*scheme);
  target.host = support::ascii_lower(*host);
  // With this flag curl answers 443 for an https URL that names no port.
  auto port = part(target.handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  target.port = port ? *port : std::string();
  target.loopback = is_loopback(target.host);
  // Tested before the scheme, so that https to another host is refused as well.
  if (!target.loopback && loopback_only()) {
    return std::unexpected(Error{ErrorKind::InsecureUrl, "only the local host may be reached (" +
                                                             std::string(kLoopbackOnlyVariable) + " is set): " +
                                                             target.host});
  }

  if (target.scheme == "https") return target;
  if (source == UrlSource::Redirect) {
    return std::unexpected(Error{ErrorKind::InsecureUrl, "refused a redirect to a url that is not https (" +
                                                             target.scheme + "://" + target.host + ")"});
  }
  const bool local_host = target.host == "localhost" || target.host == "127.0.0.1" || target.host == "[::1]";
  if (target.scheme == "http" && allow_local_http && local_host) return target;
  if (target.scheme == "http" && allow_local_http) {
    return std::unexpected(
        Error{ErrorKind::InsecureUrl, "the url must use https (http is allowed only to localhost, 127.0.0.1 or [::1])"});
  }
  return std::unexpected(Error{ErrorKind::InsecureUrl, "the url must use https"});
}

}  // namespace bv::http::detail
