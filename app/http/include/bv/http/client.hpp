#pragma once
// A small HTTPS client on libcurl. One transfer per call, performed on the calling thread; a
// `Client` holds only settings, so one client may be used from several threads at once.
//
//   auto client = bv::http::Client::create({.timeout = 15s, .user_agent = "Borvane/0.6.0",
//                                            .max_redirects = 3}).value();
//   auto answer = client.get("https://example.org/manifest.json");
//
// Rules that hold for every call:
//   - Only https URLs are requested. With `allow_local_http` an http URL to exactly localhost,
//     127.0.0.1 or [::1] is allowed too. Anything else fails as `InsecureUrl` before any
//     connection is made.
//   - Redirects are followed here, hop by hop, never by curl: each location must be https (else
//     `InsecureUrl`, before it is requested), and more than `max_redirects` fail as
//     `RedirectRefused`. With `max_redirects` 0 a redirect is returned as the response. The
//     bearer token goes only to the origin it was given for.
//   - `timeout` bounds the whole call, redirects included.
//   - The body is bounded whether or not the server announces its length: an announced length
//     over the bound fails before the body is read, more bytes than the bound fail as they
//     arrive (`TooLarge`).
//   - Cancellation (`CallOptions::cancelled`) is checked at least every 100 ms while a transfer
//     runs.
//   - Proxies come from the environment as with curl (http_proxy, https_proxy, no_proxy), except
//     that a request to the local host never goes through a proxy. Certificate authorities:
//     `CURL_CA_BUNDLE` when set (a PEM file), else `SSL_CERT_FILE` / `SSL_CERT_DIR` when set,
//     else the system's, as curl's own tool does. Peer and host name are always verified.
//   - Status codes are results: 204, 404 or 500 come back as a `Response`.
//   - With BORVANE_LOOPBACK_ONLY set (not empty, not "0") only localhost, 127.0.0.0/8 and [::1]
//     are reached: any other host, redirects included, fails as `InsecureUrl` before a
//     connection is made. The test programs and the tests of the whole application set it, so
//     that nothing they run can reach the maker's servers or any other outside address.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bv/http/error.hpp"
#include "bv/http/response.hpp"

namespace bv::http {

inline constexpr std::uint64_t kDefaultMaxBodyBytes = 16u * 1024u * 1024u;
inline constexpr const char* kLoopbackOnlyVariable = "BORVANE_LOOPBACK_ONLY";

// Whether BORVANE_LOOPBACK_ONLY is in force (read at every call).
bool loopback_only();

struct ClientSettings {
  // Whole-call time-out, redirects included; required (zero or less cannot be created).
  std::chrono::milliseconds timeout{0};
  // Sent as User-Agent; empty: no User-Agent header.
  std::string user_agent{};
  // Redirects followed at most; 0: redirects are not followed and come back as the response.
  int max_redirects = 0;
  // Allow http to localhost, 127.0.0.1 and [::1] (for a local development server).
  bool allow_local_http = false;
  // Largest body accepted (announced or received).
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
};

struct CallOptions {
  // Sent as "Authorization: Bearer <token>" when not empty; never logged or put in error texts.
  std::string bearer_token{};
  // Polled during the transfer; true abandons it with `Cancelled`.
  std::function<bool()> cancelled{};
  // Overrides the client's body bound for this call.
  std::optional<std::uint64_t> max_body_bytes{};
};

// One received piece of a streamed download.
struct Piece {
  std::span<const std::uint8_t> bytes{};
  std::uint64_t received = 0;            // bytes so far, this piece included
  std::optional<std::uint64_t> total{};  // the announced length, if any
};
// Returns false to stop the download (the call then fails with `Cancelled`).
using PieceCallback = std::function<bool(const Piece&)>;

class Client {
 public:
  // Fails (`InvalidRequest`) for a time-out of zero or less, a negative redirect count or a user
  // agent with control characters; fails (`Network`) when libcurl cannot be initialised.
  static std::expected<Client, Error> create(ClientSettings settings);

  const ClientSettings& settings() const { return settings_; }

  std::expected<Response, Error> get(std::string_view url, const CallOptions& options = {}) const;
  // POST with "Content-Type: application/json".
  std::expected<Response, Error> post_json(std::string_view url, std::string_view json,
                                           const CallOptions& options = {}) const;
  // DELETE, with a JSON body when `json` is not empty.
  std::expected<Response, Error> delete_json(std::string_view url, std::string_view json = {},
                                             const CallOptions& options = {}) const;
  // GET whose body, when the final status is 200..299, is handed to `on_piece` as it arrives
  // instead of being collected (the response's body stays empty). Any other status collects its
  // body as `get` does.
  std::expected<Response, Error> download(std::string_view url, const PieceCallback& on_piece,
                                          const CallOptions& options = {}) const;

 private:
  explicit Client(ClientSettings settings) : settings_(std::move(settings)) {}
  ClientSettings settings_;
};

}  // namespace bv::http
