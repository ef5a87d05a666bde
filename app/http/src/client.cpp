/*
 * Runs a call as a chain of single requests: it checks the settings and the URL, performs one hop
 * at a time, and decides after each response whether to return it or go on to the redirect target.
 * The public request methods differ only in method, body and piece callback and hand over to run.
 * One session and one deadline serve the whole chain, so redirects share the time-out instead of
 * renewing it. Every new target passes check_url before anything is sent to it.
 */
#include "bv/http/client.hpp"

#include <string>
#include <utility>

#include "curl_handles.hpp"
#include "hop.hpp"
#include "target_url.hpp"

namespace bv::http {
namespace {

using detail::Method;

// Header values travel on one line: no control characters (CR or LF would start a new header).
bool header_safe(std::string_view value) {
  for (char c : value) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative; without the cast it would
    // compare below 0x20 and be refused.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

// A bearer token is one token68-like word: visible ASCII without blanks.
bool token_safe(std::string_view token) {
  // An empty token passes, and perform then sends no Authorization header.
  for (char c : token) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) return false;
  }
  return true;
}

}  // namespace

std::expected<Client, Error> Client::create(ClientSettings settings) {
  if (settings.timeout.count() <= 0) {
    return std::unexpected(Error{ErrorKind::InvalidRequest, "every request needs a time-out above zero"});
  }
  if (settings.max_redirects < 0) {
    return std::unexpected(Error{ErrorKind::InvalidRequest, "the redirect count cannot be negative"});
  }
  if (!header_safe(settings.user_agent)) {
    return std::unexpected(Error{ErrorKind::InvalidRequest, "the user agent contains control characters"});
  }
  // The outcome of the first initialisation is kept for the process, so after a failure later
  // calls fail here too.
  if (!detail::curl_ready()) return std::unexpected(Error{ErrorKind::Network, "libcurl could not be initialised"});
  return Client(std::move(settings));
}

namespace {

// Refers to the caller's objects without owning them, so it must not outlive the public method
// that builds it.
struct Call {
  const ClientSettings& settings;
  const CallOptions& options;
  const PieceCallback* on_piece = nullptr;
};

std::expected<Response, Error> run(const Call& call, Method method, std::string_view url, std::string_view body) {
  const auto& settings = call.settings;
  if (!token_safe(call.options.bearer_token)) {
    return std::unexpected(Error{ErrorKind::InvalidRequest, "the bearer token contains characters a header cannot carry"});
  }
  auto target = detail::check_url(url, settings.allow_local_http, detail::UrlSource::Caller);
  if (!target) return std::unexpected(std::move(target.error()));
  // Later hops are compared with this first origin, not with the previous hop: a chain that leaves
  // it loses the token, and one that comes back gets it again.
  const std::string token_origin = target->origin();

  detail::Session session;
  if (!session.open()) return std::unexpected(Error{ErrorKind::Network, "could not create a curl handle"});

  // Fixed before the first hop: with a time-out of 30 s and a first hop of 20 s, the second has 10
  // s left.
  const auto deadline = std::chrono::steady_clock::now() + settings.timeout;
  std::string current_body(body);
  int redirects = 0;
  for (;;) {
    detail::HopRequest hop{
        .method = method,
        .url = &*target,
        .body = current_body,
        .user_agent = settings.user_agent,
        .bearer_token = target->origin() == token_origin ? std::string_view(call.options.bearer_token) : std::string_view(),
        .deadline = deadline,
        .timeout = settings.timeout,
        .max_body_bytes = call.options.max_body_bytes.value_or(settings.max_body_bytes),
        .cancelled = &call.options.cancelled,
        .on_piece = call.on_piece,
        .following_redirects = settings.max_redirects > 0,
    };
    auto result = session.perform(hop);
    if (!result) return std::unexpected(std::move(result.error()));
    Response& response = result->response;
    // With max_redirects at 0 a redirect response goes back to the caller as it is, and so does
    // one without a Location header.
    const bool follow = settings.max_redirects > 0 && detail::is_redirect_status(response.status) &&
                        response.header("location").has_value();
    if (!follow) return std::move(response);

    // Counts the redirects already followed: with a limit of 2, the third redirect response ends
    // the call.
    if (redirects == settings.max_redirects) {
      return std::unexpected(Error{ErrorKind::RedirectRefused,
                                   "more than " + std::to_string(settings.max_redirects) + " redirects"});
    }
    if (result->redirect_url.empty()) {
      return std::unexpected(Error{ErrorKind::RedirectRefused, "the server redirected to a location that is not a url"});
    }
    // The false holds even when the settings allow local http: that permission covers the caller's
    // own URL, not a place a server points to.
    auto next = detail::check_url(result->redirect_url, false, detail::UrlSource::Redirect);
    if (!next) {
      if (next.error().kind == ErrorKind::InvalidUrl) {
        return std::unexpected(Error{ErrorKind::RedirectRefused, "the server redirected to an " + next.error().text});
      }
      return std::unexpected(std::move(next.error()));
    }
    // As browsers and curl do: 303 always, and 301/302 after a POST, continue as GET; 307 and
    // 308 repeat the request as it was.
    const int status = response.status;
    // A DELETE answered with 301 keeps its method and body; answered with 303 it becomes a GET
    // without one.
    if (status == 303 || ((status == 301 || status == 302) && method == Method::Post)) {
      method = Method::Get;
      current_body.clear();
    }
    target = std::move(next);
    ++redirects;
  }
}

}  // namespace

std::expected<Response, Error> Client::get(std::string_view url, const CallOptions& options) const {
  return run(Call{settings_, options}, Method::Get, url, {});
}

std::expected<Response, Error> Client::post_json(std::string_view url, std::string_view json,
                                                 const CallOptions& options) const {
  return run(Call{settings_, options}, Method::Post, url, json);
}

std::expected<Response, Error> Client::delete_json(std::string_view url, std::string_view json,
                                                   const CallOptions& options) const {
  return run(Call{settings_, options}, Method::Delete, url, json);
}

std::expected<Response, Error> Client::download(std::string_view url, const PieceCallback& on_piece,
                                                const CallOptions& options) const {
  if (!on_piece) return std::unexpected(Error{ErrorKind::InvalidRequest, "a download needs a piece callback"});
  return run(Call{settings_, options, &on_piece}, Method::Get, url, {});
}

}  // namespace bv::http
