/*
 * Performs one HTTP exchange on a curl easy handle and turns the outcome into a response or an
 * error. Session::perform sets the options and drives the transfer, while curl calls back into
 * on_header, on_body and on_progress, which share one HopState. The header callback fills the
 * response and, when the header block ends, settles where the body goes; the body callback then
 * counts and routes the bytes. A callback that stops the transfer leaves its reason in the state,
 * and perform prefers that to curl's code. Session::open must have succeeded before perform is
 * called.
 */
#include "hop.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "bv/support/ascii.hpp"
#include "bv/support/utf8.hpp"

namespace bv::http::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The cancellation check runs at least this often while a transfer waits.
constexpr std::chrono::milliseconds kPollPeriod{100};
// All header lines of one response together; curl bounds a single line itself.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;
constexpr std::size_t kMaxReasonBytes = 128;

// Where body bytes go: into the response, to the piece callback, or nowhere. headers_complete
// makes the choice before the first byte is handled.
enum class Sink { Collect, Pieces, Discard };

// Lives on the stack of perform. The callbacks run on that same thread, inside curl's calls, so it
// needs no lock.
struct HopState {
  const HopRequest* request = nullptr;
  Response response;
  bool headers_done = false;
  Sink sink = Sink::Collect;
  // Body bytes accepted so far, discarded ones included; it never exceeds the request's
  // max_body_bytes.
  std::uint64_t received = 0;
  std::size_t header_bytes = 0;
  // Set by a callback (or the wait loop) that stops the transfer; it wins over curl's own code.
  std::optional<Error> failure;
};

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

// A reason phrase from outside: printable, valid UTF-8, short.
std::string clean_reason(std::string_view raw) {
  std::string printable;
  // The cut at 128 bytes may split a UTF-8 character, so the conversion to valid UTF-8 has to come
  // after it.
  for (char c : raw.substr(0, kMaxReasonBytes)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) printable.push_back(c);
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(printable.data());
  return std::string(trim(support::lossy_utf8({bytes, printable.size()})));
}

// "HTTP/1.1 404 Not Found" → status and reason.
void parse_status_line(std::string_view line, Response& response) {
  // Starting from an empty response drops the status and headers of an interim answer that came
  // before.
  response = Response{};
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return;
  std::string_view rest = line.substr(space + 1);
  const auto code = rest.substr(0, std::min<std::size_t>(3, rest.size()));
  int status = 0;
  for (char c : code) {
    // A non-digit leaves the status at 0 and the reason empty.
    if (c < '0' || c > '9') return;
    status = status * 10 + (c - '0');
  }
  response.status = status;
  // In "404 Not Found" the reason starts at index 4, after the code and a blank. A bare "404" has
  // nothing there and gets the standard phrase.
  const std::string reason = rest.size() > 4 ? clean_reason(rest.substr(4)) : std::string();
  response.reason = reason.empty() ? std::string(standard_reason(status)) : reason;
}

std::optional<std::uint64_t> announced_length(const Response& response) {
  // A length beside a transfer coding does not count.
  if (response.header("transfer-encoding")) return std::nullopt;
  const auto value = response.header("content-length");
  // Nineteen digits give at most 9999999999999999999, which is below the unsigned 64-bit maximum
  // of 18446744073709551615, so the sum below cannot overflow. A longer number counts as no
  // announced length, and on_body still enforces the limit.
  if (!value || value->empty() || value->size() > 19) return std::nullopt;
  std::uint64_t length = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return length;
}

// Runs when the header block of the final response ends. It refuses a body announced as larger
// than the limit before taking any of it, and otherwise picks the sink.
void headers_complete(HopState& state) {
  Response& response = state.response;
  response.content_length = announced_length(response);
  const auto bound = state.request->max_body_bytes;
  if (response.content_length && *response.content_length > bound) {
    state.failure = Error{ErrorKind::TooLarge, "the server announced " + std::to_string(*response.content_length) +
                                                   " bytes, more than the limit of " + std::to_string(bound)};
    return;
  }
  // The same test as in the client's redirect loop, so a body the client is going to skip is
  // neither collected nor handed to the callback.
  if (state.request->following_redirects && is_redirect_status(response.status) && response.header("location")) {
    state.sink = Sink::Discard;
  } else if (state.request->on_piece != nullptr && response.success()) {
    // Only a 2xx body goes out in pieces; the page that comes with a 404 is collected, so the
    // caller finds it in the response.
    state.sink = Sink::Pieces;
  } else {
    state.sink = Sink::Collect;
  }
}

// curl passes one complete header line per call, line end included. Returning a number other than
// the given length makes it abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<HopState*>(user);
  const std::size_t length = size * count;
  state.header_bytes += length;
  if (state.header_bytes > kMaxHeaderBytes) {
    state.failure = Error{ErrorKind::Network, "the response headers are larger than 256 KiB"};
    return 0;
  }
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {  // a new response (an interim 1xx one came before)
    parse_status_line(line, state.response);
    state.headers_done = false;
    // The limit applies to each response separately, so the count starts again with the status
    // line.
    state.header_bytes = length;
    return length;
  }
  if (state.headers_done) return length;  // trailers after a chunked body
  if (line.empty()) {
    // The blank line after an interim answer such as 100 does not end the final headers;
    // headers_done stays false until the real response has come.
    if (state.response.status >= 100 && state.response.status <= 199) return length;
    state.headers_done = true;
    headers_complete(state);
    return state.failure ? 0 : length;
  }
  auto& headers = state.response.headers;
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {  // obsolete line folding
    // A folded line continues the header before it: "A: one" followed by " two" gives the value
    // "one two".
    headers.back().value += " " + std::string(trim(line));
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  // The split is at the first colon, so later ones stay in the value: "A: b:c" gives the name "A"
  // and the value "b:c".
  headers.push_back(Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return length;
}

// curl may call this many times for one body, with pieces of varying size. As with headers,
// returning another count than the given one aborts the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& state = *static_cast<HopState*>(user);
  const std::size_t length = size * count;
  if (!state.headers_done) {  // cannot happen with HTTP; stay safe
    state.headers_done = true;
    headers_complete(state);
    if (state.failure) return 0;
  }
  const auto bound = state.request->max_body_bytes;
  // Written as a subtraction because received never exceeds the bound, while received + length
  // could wrap around under a very large limit. With a limit of 10 and 8 bytes received, 2 more
  // pass and 3 fail. This also covers bodies that announced no length.
  if (length > bound - state.received) {
    state.failure = Error{ErrorKind::TooLarge, "the server sent more than " + std::to_string(bound) + " bytes"};
    return 0;
  }
  // Added before the callback runs, so the total a piece reports includes that piece.
  state.received += length;
  switch (state.sink) {
    case Sink::Collect:
      state.response.body.append(data, length);
      break;
    case Sink::Discard:
      break;
    case Sink::Pieces: {
      const Piece piece{{reinterpret_cast<const std::uint8_t*>(data), length}, state.received,
                        state.response.content_length};
      bool go_on = false;
      // An exception must not travel through curl's C frames, so it is caught here and kept as the
      // failure.
      try {
        go_on = (*state.request->on_piece)(piece);
      } catch (const std::exception& e) {
        state.failure = Error{ErrorKind::Cancelled, std::string("the piece callback failed: ") + e.what()};
        return 0;
      } catch (...) {
        state.failure = Error{ErrorKind::Cancelled, "the piece callback failed"};
        return 0;
      }
      if (!go_on) {
        state.failure = Error{ErrorKind::Cancelled, "the download was stopped by its receiver"};
        return 0;
      }
      break;
    }
  }
  return length;
}

// Asks the caller's check, if there is one, and records the failure itself, so that the progress
// callback and the wait loop only have to stop.
bool cancel_requested(HopState& state) {
  const auto* cancelled = state.request->cancelled;
  if (cancelled == nullptr || !*cancelled) return false;
  try {
    if (!(*cancelled)()) return false;
  } catch (...) {
    // A check that cannot answer stops the transfer rather than letting it run unchecked.
  }
  state.failure = Error{ErrorKind::Cancelled, "the request was cancelled"};
  return true;
}

Error timed_out(const HopRequest& request) {
  return Error{ErrorKind::TimedOut, "the request timed out after " + std::to_string(request.timeout.count()) + " ms"};
}

// curl calls this while it works on the transfer, and a nonzero result aborts it. It covers a long
// stretch inside curl_multi_perform, during which the wait loop gets no turn.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& state = *static_cast<HopState*>(user);
  if (cancel_requested(state)) return 1;
  if (Clock::now() >= state.request->deadline) {
    state.failure = timed_out(*state.request);
    return 1;
  }
  return 0;
}

bool is_tls_code(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// curl's texts start with a capital ("Failed to connect…"); ours are lower case. Acronyms
// ("SSL certificate problem…") stay as they are.
std::string lower_first(std::string text) {
  // Each test compares a character with its converted self: "Failed" passes both and becomes
  // "failed", while "SSL" fails at its second letter and stays.
  if (text.size() >= 2 && support::ascii_upper(text[0]) == text[0] && support::ascii_lower(text[1]) == text[1]) {
    text[0] = support::ascii_lower(text[0]);
  }
  return text;
}

Error curl_error(CURLcode code, const char* buffer, const HopRequest& request) {
  // The buffer holds the details of this very transfer; curl's general text for the code stands in
  // when it was left empty.
  std::string text = buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  text = lower_first(std::move(text));
  // A time-out reads the same whether curl's timer or our own check noticed it first.
  if (code == CURLE_OPERATION_TIMEDOUT) return timed_out(request);
  if (is_tls_code(code)) return Error{ErrorKind::Tls, std::move(text)};
  switch (code) {
    case CURLE_URL_MALFORMAT: return Error{ErrorKind::InvalidUrl, "invalid url: " + text};
    case CURLE_UNSUPPORTED_PROTOCOL: return Error{ErrorKind::InsecureUrl, std::move(text)};
    case CURLE_ABORTED_BY_CALLBACK: return Error{ErrorKind::Cancelled, "the request was cancelled"};
    case CURLE_FILESIZE_EXCEEDED: return Error{ErrorKind::TooLarge, std::move(text)};
    default: return Error{ErrorKind::Network, std::move(text)};
  }
}

// The certificate authorities, as curl's own tool takes them from the environment.
void set_certificate_authorities(CURL* easy) {
  // This variable, when set, wins alone; otherwise the directory and the file below may both
  // apply. An empty variable counts as unset, and with none set curl keeps its defaults.
  const char* bundle = std::getenv("CURL_CA_BUNDLE");
  if (bundle != nullptr && *bundle != '\0') {
    curl_easy_setopt(easy, CURLOPT_CAINFO, bundle);
    return;
  }
  const char* dir = std::getenv("SSL_CERT_DIR");
  if (dir != nullptr && *dir != '\0') curl_easy_setopt(easy, CURLOPT_CAPATH, dir);
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file != nullptr && *file != '\0') curl_easy_setopt(easy, CURLOPT_CAINFO, file);
}

}  // namespace

// Other 3xx codes, such as 304, count as ordinary responses and go back to the caller.
bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Members are destroyed in reverse order of declaration, so the easy handle is cleaned up before
// the multi handle.
bool Session::open() {
  multi_ = new_multi();
  easy_.reset(curl_easy_init());
  return multi_ && easy_;
}

// Blocks until the exchange has ended. The request and what it points to must live that long,
// since the callbacks reach them through the state. The handles stay open between calls, so a
// later hop to the same host can reuse its connection.
std::expected<HopResult, Error> Session::perform(const HopRequest& request) {
  CURL* easy = easy_.get();
  curl_easy_reset(easy);
  // The handle must not keep pointers to this call's buffers, headers and URL past it.
  struct ResetOnExit {
    CURL* easy;
    ~ResetOnExit() { curl_easy_reset(easy); }
  } reset_on_exit{easy};
  HopState state;
  state.request = &request;
  char error_buffer[CURL_ERROR_SIZE] = {};

  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - Clock::now());
  // A remaining time of 0 must not reach curl, which takes a time-out of 0 as no time-out at all.
  if (remaining.count() <= 0) return std::unexpected(timed_out(request));

  Slist headers;
  const auto add_header = [&](const std::string& line) {
    // On failure curl returns null and leaves the old list as it was, so ownership changes only on
    // success. The new head is usually the old one, hence the release before the reset, which
    // would otherwise free the list just extended.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown != nullptr) {
      (void)headers.release();
      headers.reset(grown);
    }
    return grown != nullptr;
  };
  // A name with nothing after the colon makes curl leave that header out, so it does not hold back
  // a larger body to wait for a 100 answer.
  bool headers_ok = add_header("Expect:");
  if (!request.bearer_token.empty()) headers_ok = headers_ok && add_header("Authorization: Bearer " + std::string(request.bearer_token));
  const bool json_body = request.method == Method::Post || !request.body.empty();
  if (json_body) headers_ok = headers_ok && add_header("Content-Type: application/json");
  if (!headers_ok) return std::unexpected(Error{ErrorKind::Network, "out of memory for the request headers"});

  const std::string protocol = request.url->scheme;
  curl_easy_setopt(easy, CURLOPT_CURLU, request.url->handle.get());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocol.c_str());
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // The client has to check each target and decide about the token, so curl only reports the
  // resolved location, read below as CURLINFO_REDIRECT_URL.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_close_on_exec_socket);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
  // curl's separate limit for connecting, 300 seconds by default, would otherwise cut a longer
  // time-out short.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining.count()));
  // This is the lowest version accepted; newer ones can still be negotiated.
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  set_certificate_authorities(easy);
  // A proxy elsewhere would reach its own loopback, not ours.
  if (request.url->loopback) curl_easy_setopt(easy, CURLOPT_PROXY, "");
  // Keeps a proxy's answer to CONNECT away from on_header, which would take its status line for
  // the start of a response.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  if (!request.user_agent.empty()) {
    const std::string agent(request.user_agent);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());  // curl copies option strings
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  switch (request.method) {
    case Method::Get:
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      break;
    case Method::Post:
      curl_easy_setopt(easy, CURLOPT_POST, 1L);
      break;
    case Method::Delete:
      // This replaces only the method word; a body is sent when the fields below are set.
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
      break;
  }
  if (json_body) {
    // The size has to be set first: the next option copies that many bytes at once, so nul bytes
    // survive and the temporary string may go right after.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, std::string(request.body).c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
  // Progress calls are off by default, and on_progress would not run without this.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);

  CURLM* multi = multi_.get();
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
    return std::unexpected(Error{ErrorKind::Network, "could not start the transfer"});
  }
  std::optional<CURLcode> result;
  // Each round lets curl do what it can without blocking, picks up the finish message, then checks
  // for cancellation and the deadline before it waits.
  while (!result) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      state.failure = Error{ErrorKind::Network, lower_first(curl_multi_strerror(mc))};
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
    }
    // Looking at the result first means that a cancellation arriving after the end does not throw
    // away a finished response.
    if (result || state.failure) break;
    if (cancel_requested(state)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline - Clock::now());
    if (left.count() <= 0) {
      state.failure = timed_out(request);
      break;
    }
    // With 5 s left this waits up to 100 ms, with 30 ms left up to 30 ms; activity on a socket
    // ends the wait sooner.
    const auto wait = std::min(left, kPollPeriod);
    if (curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) {
      state.failure = Error{ErrorKind::Network, "waiting for the transfer failed"};
      break;
    }
  }
  HopResult hop;
  if (!state.failure && result && *result == CURLE_OK) {
    // Both texts belong to the easy handle, so they are copied before it is reset on return.
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
      state.response.url = effective;
    }
    char* location = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      hop.redirect_url = location;
    }
  }
  // The loop is left only by its condition or a break, so each way out passes here and the handle
  // can be added again for the next hop.
  curl_multi_remove_handle(multi, easy);

  // The stored failure goes first because curl reports a stop by a callback only as a general
  // write or abort error.
  if (state.failure) return std::unexpected(std::move(*state.failure));
  if (!result) return std::unexpected(Error{ErrorKind::Network, "the transfer ended without a result"});
  if (*result != CURLE_OK) return std::unexpected(curl_error(*result, error_buffer, request));
  if (!state.headers_done) return std::unexpected(Error{ErrorKind::Network, "the server sent no complete response"});
  hop.response = std::move(state.response);
  return hop;
}

}  // namespace bv::http::detail
