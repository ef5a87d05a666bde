#pragma once
// One request and its response over a curl easy handle driven by a multi handle (so that the
// caller's cancellation is polled on a short period, and the time-out is ours to enforce).
// Redirects are not followed here; the client decides about each one.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "bv/http/client.hpp"
#include "curl_handles.hpp"
#include "target_url.hpp"

namespace bv::http::detail {

enum class Method { Get, Post, Delete };

struct HopRequest {
  Method method = Method::Get;
  const TargetUrl* url = nullptr;
  std::string_view body;  // sent as JSON when not empty (or always for POST)
  std::string_view user_agent;
  std::string_view bearer_token;  // empty: no Authorization header
  std::chrono::steady_clock::time_point deadline;
  std::chrono::milliseconds timeout{0};  // the whole call's, for the error text
  std::uint64_t max_body_bytes = 0;
  const std::function<bool()>* cancelled = nullptr;
  const PieceCallback* on_piece = nullptr;  // null: the body is collected
  // The client follows redirects: the body of a redirect response is discarded.
  bool following_redirects = false;
};

struct HopResult {
  Response response;
  // Where a redirect response points, resolved against the request URL (empty: nowhere).
  std::string redirect_url;
};

bool is_redirect_status(int status);

class Session {
 public:
  // Handles for one call; false when curl could not create them.
  bool open();
  std::expected<HopResult, Error> perform(const HopRequest& request);

 private:
  Multi multi_;
  Easy easy_;
};

}  // namespace bv::http::detail
