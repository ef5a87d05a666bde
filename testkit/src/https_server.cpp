// HttpTestServer: HTTP/1.1 over TLS (OpenSSL) or plain TCP on loopback. Sockets are
// non-blocking; every wait is a poll of at most kSlice so that a stop is seen at once, and every
// read from a client has a deadline.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "bv/support/ascii.hpp"
#include "bv/support/errno_text.hpp"
#include "bv/support/fd.hpp"
#include "bv/testkit/https_server.hpp"

namespace bv::testkit {
namespace {

using Clock = std::chrono::steady_clock;
using support::UniqueFd;

constexpr std::chrono::milliseconds kSlice{20};
// How long a connection waits for (the rest of) a request, and how long a stall lasts at most.
constexpr std::chrono::seconds kReadLimit{10};
constexpr std::chrono::seconds kStallLimit{60};
// Counts for each write_all call, not for a whole response, so a long body sent in slow pieces
// isn't cut off by it.
constexpr std::chrono::seconds kWriteLimit{10};
// Tested before each read, so the buffer can pass it by up to one read of 16 KiB.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
// Holds for an announced length and for the sum of the chunks alike; a request over it ends the
// connection without a response.
constexpr std::size_t kMaxRequestBody = 32 * 1024 * 1024;

// Used when the script gives no reason of its own. A code not listed still gets a phrase: 418 goes
// out as "HTTP/1.1 418 Status".
std::string_view standard_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Strips spaces and tabs only. Once a first other character is found, the search for the last one
// can't fail, so the length is at least 1.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The case of the name is ignored, and the first of several headers with the same name wins.
std::optional<std::string> find_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (support::ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

struct SslCtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslDeleter {
  void operator()(SSL* s) const { SSL_free(s); }
};

// Reports the oldest entry of the calling thread's OpenSSL error queue and then empties it, since
// leftovers would confuse a later SSL_get_error on this thread. With no entry the text is `what`
// alone.
std::string ssl_error(const char* what) {
  const unsigned long code = ERR_get_error();
  char text[256] = {};
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return std::string(what) + (code != 0 ? std::string(": ") + text : std::string());
}

// Builds the server side from PEM text in memory. It fails when either part can't be read or when
// the key doesn't belong to the certificate.
std::expected<std::unique_ptr<SSL_CTX, SslCtxDeleter>, std::string> make_tls_context(const ServerIdentity& identity) {
  std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) return std::unexpected(ssl_error("SSL_CTX_new"));
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  BIO* cert_bio = BIO_new_mem_buf(identity.certificate_pem.data(), static_cast<int>(identity.certificate_pem.size()));
  X509* cert = cert_bio != nullptr ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(cert_bio);
  BIO* key_bio = BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size()));
  EVP_PKEY* key = key_bio != nullptr ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(key_bio);
  // The null checks come first, so a failed parse never reaches the context; the last call
  // compares the key with the certificate.
  const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx.get(), cert) == 1 &&
                  SSL_CTX_use_PrivateKey(ctx.get(), key) == 1 && SSL_CTX_check_private_key(ctx.get()) == 1;
  // The context holds its own references, so these are dropped on success and failure alike; both
  // calls accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) return std::unexpected(ssl_error("server certificate"));
  return ctx;
}

// One client connection: a socket and, for TLS, its session. Every call returns false (or -1)
// once the server stops, the deadline passes or the peer fails.
class Connection {
 public:
  // Takes over `ssl`; null means plain TCP. `stopping` is kept by reference and must outlive the
  // connection, which holds because the server joins its connection threads before it is
  // destroyed.
  Connection(UniqueFd fd, SSL* ssl, const std::atomic<bool>& stopping)
      : fd_(std::move(fd)), ssl_(ssl), stopping_(stopping) {}

  // Plain TCP has nothing to negotiate and succeeds at once. For TLS, SSL_accept is repeated after
  // each wait until it finishes, since the socket never blocks.
  bool handshake(Clock::time_point deadline) {
    if (!ssl_) return true;
    for (;;) {
      const int rc = SSL_accept(ssl_.get());
      if (rc == 1) return true;
      if (!wait_for_ssl(SSL_get_error(ssl_.get(), rc), deadline)) return false;
    }
  }

  // Bytes read, 0 at the end of the stream, -1 on failure, stop or deadline.
  long read_some(char* buffer, std::size_t size, Clock::time_point deadline) {
    for (;;) {
      if (ssl_) {
        const int rc = SSL_read(ssl_.get(), buffer, static_cast<int>(size));
        if (rc > 0) return rc;
        // Must directly follow the SSL call on the same thread, as it reads that thread's error
        // state.
        const int error = SSL_get_error(ssl_.get(), rc);
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;  // closed without close_notify
        if (!wait_for_ssl(error, deadline)) return -1;
      } else {
        const ssize_t rc = ::recv(fd_.get(), buffer, size, 0);
        if (rc >= 0) return rc;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!wait(POLLIN, deadline)) return -1;
      }
    }
  }

  // Sends everything or fails; a failure may come after part of the data has gone out. Empty data
  // succeeds without touching the socket.
  bool write_all(std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
      if (ssl_) {
        const int rc = SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()));
        if (rc > 0) {
          data.remove_prefix(static_cast<std::size_t>(rc));
          continue;
        }
        // On a retry `data` is unchanged, so SSL_write gets the same pointer and length again, as
        // OpenSSL demands.
        if (!wait_for_ssl(SSL_get_error(ssl_.get(), rc), deadline)) return false;
      } else {
        // Without MSG_NOSIGNAL a write to a departed client would raise SIGPIPE instead of
        // returning EPIPE.
        const ssize_t rc = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
        if (rc >= 0) {
          data.remove_prefix(static_cast<std::size_t>(rc));
          continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (!wait(POLLOUT, deadline)) return false;
      }
    }
    return true;
  }

  // Pauses (without sending) until `until`; false when the server stops or the peer goes.
  bool pause(Clock::time_point until) {
    while (Clock::now() < until) {
      if (stopping_) return false;
      // POLLRDHUP reports that the peer has shut its sending side, so a client that only half
      // closes ends the pause too.
      pollfd p{fd_.get(), POLLIN | POLLRDHUP, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      // The clamp keeps the timeout from going negative when `until` passes between the two clock
      // reads: poll would take that as waiting for ever.
      const int rc = ::poll(&p, 1, static_cast<int>(std::clamp<long>(left.count(), 0, kSlice.count())));
      if (rc > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return false;
    }
    return true;
  }

  // The session goes before the socket, since the TLS closing message still has to be written to
  // it.
  void close() {
    if (ssl_) {
      SSL_shutdown(ssl_.get());  // best effort, non-blocking
      ssl_.reset();
    }
    fd_.reset();
  }

 private:
  // The wait follows what OpenSSL asks for, not the call that was made: a read may have to wait
  // until the socket can be written. Any other error is final, and the queue is emptied so that it
  // can't colour a later call.
  bool wait_for_ssl(int error, Clock::time_point deadline) {
    if (error == SSL_ERROR_WANT_READ) return wait(POLLIN, deadline);
    if (error == SSL_ERROR_WANT_WRITE) return wait(POLLOUT, deadline);
    ERR_clear_error();
    return false;
  }

  // True means that the call is worth trying again, not that it will succeed.
  bool wait(short events, Clock::time_point deadline) {
    for (;;) {
      if (stopping_) return false;
      const auto now = Clock::now();
      if (now >= deadline) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      pollfd p{fd_.get(), events, 0};
      // The cast drops fractions, so 1 is added: with 0.4 ms left poll waits 1 ms instead of
      // spinning on a timeout of 0. With 5 s left it waits one slice, and `stopping_` is looked at
      // again.
      const int rc = ::poll(&p, 1, static_cast<int>(std::min<long>(left.count() + 1, kSlice.count())));
      if (rc < 0 && errno != EINTR) return false;
      // POLLHUP and POLLERR count as ready as well; the read or write that follows then reports
      // the end or the error.
      if (rc > 0) return (p.revents & POLLNVAL) == 0;
    }
  }

  // Declared before the session, so it is destroyed after it. SSL_set_fd leaves the descriptor to
  // its owner, so it is closed once, here.
  UniqueFd fd_;
  std::unique_ptr<SSL, SslDeleter> ssl_;
  const std::atomic<bool>& stopping_;
};

// What the head says about the request and about the bytes after it. Without a length and without
// chunks there is no body.
struct ParsedHead {
  RecordedRequest request;
  std::optional<std::size_t> content_length;
  bool chunked = false;
  bool close = false;
};

// Expects the head up to and including the line break of its last line, without the blank line, so
// the first search always finds one. Returns nullopt for a request line with fewer than two
// spaces, a header without a colon or a bad length.
std::optional<ParsedHead> parse_head(std::string_view head) {
  ParsedHead parsed;
  std::size_t line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto sp1 = request_line.find(' ');
  // Without a first space, npos is passed on as it is: npos + 1 would wrap to 0 and search from
  // the start.
  const auto sp2 = request_line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
  parsed.request.method = std::string(request_line.substr(0, sp1));
  parsed.request.target = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
  // "/a?b=1" gives the path "/a". Routes are looked up by this, so the query plays no part in the
  // choice; without a '?' the whole target is taken.
  parsed.request.path = parsed.request.target.substr(0, parsed.request.target.find('?'));
  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    line_end = head.find("\r\n", pos);
    if (line_end == std::string_view::npos) line_end = head.size();
    const std::string_view line = head.substr(pos, line_end - pos);
    pos = line_end + 2;
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    parsed.request.headers.push_back(
        HttpHeader{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  if (auto length = find_header(parsed.request.headers, "content-length")) {
    std::size_t value = 0;
    for (char c : *length) {
      // Testing the value before it is multiplied keeps it to about ten times the limit, so a long
      // row of digits can't overflow. The last digit is covered by the test after the loop.
      if (c < '0' || c > '9' || value > kMaxRequestBody) return std::nullopt;
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    if (value > kMaxRequestBody) return std::nullopt;
    parsed.content_length = value;
  }
  if (auto coding = find_header(parsed.request.headers, "transfer-encoding")) {
    // A search within the value, so "gzip, chunked" counts too.
    parsed.chunked = support::ascii_lower(*coding).find("chunked") != std::string::npos;
  }
  if (auto connection = find_header(parsed.request.headers, "connection")) {
    // The connection is kept open unless the client asks for its end here.
    parsed.close = support::ascii_lower(*connection).find("close") != std::string::npos;
  }
  return parsed;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const { return find_header(headers, name); }

// The Content-Type goes into the script's headers; the length is left to respond(), which derives
// it from the body.
ScriptedResponse ScriptedResponse::text(int status, std::string body, std::string content_type) {
  ScriptedResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers.push_back({"Content-Type", std::move(content_type)});
  return response;
}

ScriptedResponse ScriptedResponse::redirect(int status, std::string location) {
  ScriptedResponse response;
  response.status = status;
  response.headers.push_back({"Location", std::move(location)});
  response.body = "moved";
  return response;
}

// Shared by the acceptor thread, one thread for each connection and the test's own. The options,
// the TLS context and the port are set before the acceptor starts and only read afterwards; the
// mutex guards the routes, requests, connection count, workers and `stopped`.
struct HttpTestServer::Impl {
  HttpTestServerOptions options;
  std::unique_ptr<SSL_CTX, SslCtxDeleter> tls;
  UniqueFd listener;
  std::uint16_t port = 0;
  // Atomic because the waits in the connections read it without the mutex.
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  mutable std::mutex mutex;
  // Signalled after each recorded request and each accepted connection.
  mutable std::condition_variable changed;
  std::map<std::string, RequestHandler, std::less<>> routes;
  std::vector<RecordedRequest> requests;
  std::size_t connections = 0;
  // Threads that have finished stay here too, until stop() joins them.
  std::vector<std::thread> workers;
  bool stopped = false;

  void accept_loop();
  void serve(UniqueFd fd);
  // Reads one request; nullopt when the connection should end.
  std::optional<ParsedHead> read_request(Connection& connection, std::string& buffer);
  // Sends the response; false when the connection should end afterwards.
  bool respond(Connection& connection, const ScriptedResponse& response, bool client_closes);
  RequestHandler handler_for(const std::string& path) const;
};

// OpenSSL writes to the socket without MSG_NOSIGNAL: a client that has gone would raise SIGPIPE
// and end the whole test program. Blocked in the server's threads (the connection threads
// inherit it), the write fails with EPIPE instead.
namespace {
void block_sigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  // Changes the calling thread alone, so the test's own threads keep their handling of the signal.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
}  // namespace

// The only place that adds workers. That lets stop() join this thread first and then take the list
// as complete.
void HttpTestServer::Impl::accept_loop() {
  block_sigpipe();
  while (!stopping) {
    pollfd p{listener.get(), POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(kSlice.count()));
    if (rc <= 0) continue;
    // An accepted socket doesn't inherit the non-blocking mode of the listener on Linux, so it is
    // asked for here; the timed waits rest on it.
    const int client = ::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) continue;
    // Without TCP_NODELAY the kernel could hold back small pieces and join them, which would blur
    // the piecewise sending in respond().
    const int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex);
    // Counted before the handshake, so a client that refuses the certificate is counted as well.
    ++connections;
    changed.notify_all();
    workers.emplace_back([this, client] { serve(UniqueFd(client)); });
  }
}

// Returns a copy, so the handler runs without the lock and may itself change routes or read the
// recorded requests. Paths match exactly, and an unknown one gets a 404.
RequestHandler HttpTestServer::Impl::handler_for(const std::string& path) const {
  std::lock_guard lock(mutex);
  const auto it = routes.find(path);
  if (it != routes.end()) return it->second;
  return [](const RecordedRequest&) { return ScriptedResponse::text(404, "no route"); };
}

// `buffer` lives as long as the connection: bytes read past the end of this request stay in it and
// begin the next one.
std::optional<ParsedHead> HttpTestServer::Impl::read_request(Connection& connection, std::string& buffer) {
  // One deadline for the head and the body together. It also covers the idle time before a further
  // request, so a silent kept-open connection ends after 10 s.
  const auto deadline = Clock::now() + kReadLimit;
  char chunk[16 * 1024];
  std::size_t head_end;
  // Looks before it reads, as the whole next request may already be in the buffer.
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxRequestHead) return std::nullopt;
    const long n = connection.read_some(chunk, sizeof chunk, deadline);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" head_end is 23: the parser gets 25 bytes, including
  // the break after "a", and 27 are removed.
  auto parsed = parse_head(std::string_view(buffer).substr(0, head_end + 2));
  buffer.erase(0, head_end + 4);
  if (!parsed) return std::nullopt;
  // Reads until the buffer holds at least `want` bytes; it may take in more, which is left for the
  // next step.
  const auto fill = [&](std::size_t want) {
    while (buffer.size() < want) {
      const long n = connection.read_some(chunk, sizeof chunk, deadline);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  };
  // Chunked coding comes before a Content-Length when a request carries both.
  if (parsed->chunked) {
    for (;;) {
      std::size_t line_end;
      while ((line_end = buffer.find("\r\n")) == std::string::npos) {
        // Asking for one byte more than is there forces at least one read. A size line that goes
        // on past 64 bytes ends the connection.
        if (buffer.size() > 64 || !fill(buffer.size() + 1)) return std::nullopt;
      }
      std::size_t size = 0;
      // Anything after a ';' is an extension and is skipped: "1A;x=1" gives 1, then 1 * 16 + 10 =
      // 26. The minimum also covers a ';' that lies beyond this line or is absent.
      const std::size_t digits = std::min(buffer.find(';'), line_end);
      for (std::size_t i = 0; i < digits; ++i) {
        const char c = support::ascii_lower(buffer[i]);
        const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        // As with Content-Length, the test before the multiplication keeps the size from
        // overflowing.
        if (v < 0 || size > kMaxRequestBody) return std::nullopt;
        size = size * 16 + static_cast<std::size_t>(v);
      }
      // The body never exceeds the limit, so the subtraction can't wrap, whereas adding the two
      // sizes would need its own check.
      if (size > kMaxRequestBody - parsed->request.body.size()) return std::nullopt;
      buffer.erase(0, line_end + 2);
      if (size == 0) {  // trailers, then the blank line
        std::size_t end;
        while ((end = buffer.find("\r\n")) == std::string::npos) {
          if (buffer.size() > kMaxRequestHead || !fill(buffer.size() + 1)) return std::nullopt;
        }
        if (end == 0) {
          buffer.erase(0, 2);
          break;
        }
        buffer.erase(0, end + 2);
        continue;
      }
      // The line break that closes the chunk must have arrived too, since it is removed together
      // with the data.
      if (!fill(size + 2)) return std::nullopt;
      parsed->request.body.append(buffer, 0, size);
      buffer.erase(0, size + 2);
    }
  } else if (parsed->content_length) {
    if (!fill(*parsed->content_length)) return std::nullopt;
    parsed->request.body = buffer.substr(0, *parsed->content_length);
    buffer.erase(0, *parsed->content_length);
  }
  return parsed;
}

// Plays the script in a fixed order: the header delay, the head, then the body in pieces, each
// after its delay, and last the end marker of chunked framing. A stall can cut in before the head,
// within the body or before the end marker.
bool HttpTestServer::Impl::respond(Connection& connection, const ScriptedResponse& response, bool client_closes) {
  const auto write_deadline = [] { return Clock::now() + kWriteLimit; };
  // Holds the connection open in silence until the client leaves, the server stops or 60 s pass.
  // The result is false in each case, since the response is left unfinished.
  const auto stall = [&] {
    connection.pause(Clock::now() + kStallLimit);
    return false;
  };
  if (response.header_delay.count() > 0 && !connection.pause(Clock::now() + response.header_delay)) return false;
  // A stall after 0 bytes holds back the head as well, so the client sees no answer at all.
  if (response.stall_after && *response.stall_after == 0) return stall();

  const std::string& body = response.body;
  // With Close framing the end of the connection is the only mark of where the body ends.
  bool close_after = client_closes || response.framing == BodyFraming::Close;
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     (response.reason.empty() ? std::string(standard_reason(response.status)) : response.reason) +
                     "\r\n";
  for (const auto& h : response.headers) head += h.name + ": " + h.value + "\r\n";
  switch (response.framing) {
    case BodyFraming::ContentLength: {
      // The script may announce a length other than the real one. With 100 announced and 40 sent,
      // the client would take the next response for the missing 60 bytes, so the connection has to
      // close.
      const std::uint64_t announced = response.announced_length.value_or(body.size());
      if (announced != body.size()) close_after = true;
      head += "Content-Length: " + std::to_string(announced) + "\r\n";
      break;
    }
    case BodyFraming::Chunked:
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case BodyFraming::Close:
      break;
  }
  if (close_after) head += "Connection: close\r\n";
  head += "\r\n";
  if (!connection.write_all(head, write_deadline())) return false;

  // A piece size of 0 sends the whole body at once. The result is at least 1, so every round of
  // the loop makes progress.
  const std::size_t piece = response.piece_size == 0 ? std::max<std::size_t>(body.size(), 1) : response.piece_size;
  std::size_t sent = 0;
  while (sent < body.size()) {
    std::size_t take = std::min(piece, body.size() - sent);
    if (response.stall_after) {
      if (sent >= *response.stall_after) return stall();
      // Cuts the piece so that the stall falls on the exact byte: a body of 100 with pieces of 40
      // and a stall after 50 sends 40, then 10, then stalls.
      take = std::min(take, *response.stall_after - sent);
    }
    if (response.piece_delay.count() > 0 && !connection.pause(Clock::now() + response.piece_delay)) return false;
    const std::string_view part = std::string_view(body).substr(sent, take);
    bool ok;
    if (response.framing == BodyFraming::Chunked) {
      char size_line[32];
      // The size is in hexadecimal, so 26 bytes go out as "1a". `take` is at least 1 here; a chunk
      // of size 0 would end the body early.
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
      ok = connection.write_all(std::string(size_line) + std::string(part) + "\r\n", write_deadline());
    } else {
      ok = connection.write_all(part, write_deadline());
    }
    if (!ok) return false;
    sent += take;
  }
  // Reached when the stall lies exactly at the end of the body: everything is sent except the end
  // marker of a chunked response. A stall set beyond the end doesn't happen.
  if (response.stall_after && sent >= *response.stall_after) return stall();
  if (response.framing == BodyFraming::Chunked && !connection.write_all("0\r\n\r\n", write_deadline())) return false;
  return !close_after;
}

// The whole life of one connection, on its own thread: the handshake, then requests in turn until
// one side ends it.
void HttpTestServer::Impl::serve(UniqueFd fd) {
  SSL* ssl = nullptr;
  if (tls) {
    ssl = SSL_new(tls.get());
    if (ssl == nullptr || SSL_set_fd(ssl, fd.get()) != 1) {
      // No Connection owns the session yet, so it is freed by hand; null is accepted. The socket
      // closes with `fd`.
      SSL_free(ssl);
      return;
    }
  }
  Connection connection(std::move(fd), ssl, stopping);
  if (!connection.handshake(Clock::now() + kReadLimit)) return;
  std::string buffer;
  while (!stopping) {
    auto parsed = read_request(connection, buffer);
    if (!parsed) break;
    {
      std::lock_guard lock(mutex);
      // Recorded before the handler runs, so a test woken by wait_for_requests() may find the
      // response not yet sent.
      requests.push_back(parsed->request);
      changed.notify_all();
    }
    const RequestHandler handler = handler_for(parsed->request.path);
    // Called without the lock, on this connection's thread. Handlers for different connections can
    // run at the same time and must guard what they share.
    const ScriptedResponse response = handler(parsed->request);
    if (!respond(connection, response, parsed->close)) break;
  }
  connection.close();
}

HttpTestServer::HttpTestServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The threads hold plain pointers into Impl, so they must have ended before it is freed.
HttpTestServer::~HttpTestServer() { stop(); }

// Everything that can fail happens before the thread starts, so an early return only has to let
// `impl` release what it holds.
std::expected<std::unique_ptr<HttpTestServer>, std::string> HttpTestServer::start(HttpTestServerOptions options) {
  auto impl = std::make_unique<Impl>();
  const bool v6 = options.ip.find(':') != std::string::npos;
  sockaddr_storage address{};
  socklen_t address_size = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(options.port);
    // Only loopback is accepted, which keeps the test server out of reach of other machines.
    if (::inet_pton(AF_INET6, options.ip.c_str(), &a->sin6_addr) != 1 || !IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) {
      return std::unexpected("not a loopback address: " + options.ip);
    }
    address_size = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&address);
    a->sin_family = AF_INET;
    a->sin_port = htons(options.port);
    if (::inet_pton(AF_INET, options.ip.c_str(), &a->sin_addr) != 1 || (ntohl(a->sin_addr.s_addr) >> 24) != 127) {
      return std::unexpected("not a loopback address: " + options.ip);
    }
    address_size = sizeof *a;
  }

  if (options.tls) {
    // An authority passed in is used as it is, so several servers can share one and a client needs
    // to trust only that.
    if (!options.authority) {
      auto authority = TestCertificateAuthority::create();
      if (!authority) return std::unexpected(authority.error());
      options.authority = std::move(*authority);
    }
    auto identity = options.authority->issue_server_identity();
    if (!identity) return std::unexpected(identity.error());
    auto ctx = make_tls_context(*identity);
    if (!ctx) return std::unexpected(ctx.error());
    impl->tls = std::move(*ctx);
  } else {
    // Makes authority() return null for a plain server, even if the caller passed one.
    options.authority.reset();
  }

  impl->listener.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!impl->listener) return std::unexpected(support::errno_text("socket"));
  // SO_REUSEADDR must be set before bind to have an effect: it lets a fixed port be taken again
  // while old connections on it are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(impl->listener.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), address_size) != 0) {
    return std::unexpected(support::errno_text("bind"));
  }
  // From here on clients can connect; they wait in the kernel's queue until the acceptor runs.
  if (::listen(impl->listener.get(), 64) != 0) return std::unexpected(support::errno_text("listen"));
  // With port 0 the kernel picks a free one, so the real number is read back from the socket.
  sockaddr_storage bound{};
  socklen_t bound_size = sizeof bound;
  if (::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&bound), &bound_size) != 0) {
    return std::unexpected(support::errno_text("getsockname"));
  }
  impl->port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  impl->options = std::move(options);
  // Moving the unique_ptr doesn't move the Impl, so this pointer stays valid for the thread.
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<HttpTestServer>(new HttpTestServer(std::move(impl)));
}

// Ends the acceptor first, then the connections, then closes the listener. A handler must not call
// it, as its own thread would then be joined from within. Recorded requests can still be read
// afterwards.
void HttpTestServer::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    // Makes a later call, such as the one from the destructor after an explicit stop, do nothing.
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->stopping = true;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  // The acceptor has ended, so no worker is added any more.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(impl_->mutex);
    // The workers are taken out and joined without the lock: a worker may need the mutex to record
    // a request, and holding it here would block both for good.
    workers.swap(impl_->workers);
  }
  for (auto& worker : workers) worker.join();
  impl_->listener.reset();
}

std::uint16_t HttpTestServer::port() const { return impl_->port; }

std::string HttpTestServer::origin() const {
  const std::string host = impl_->options.ip.find(':') != std::string::npos ? "[" + impl_->options.ip + "]" : impl_->options.ip;
  return std::string(impl_->tls ? "https://" : "http://") + host + ":" + std::to_string(impl_->port);
}

// The path is appended unchanged, so it has to bring its own leading '/'.
std::string HttpTestServer::url(std::string_view path) const { return origin() + std::string(path); }

const std::shared_ptr<TestCertificateAuthority>& HttpTestServer::authority() const { return impl_->options.authority; }

void HttpTestServer::set_route(std::string path, ScriptedResponse response) {
  // The handler holds its own copy of the response and gives out a fresh one for each request.
  set_handler(std::move(path), [response = std::move(response)](const RecordedRequest&) { return response; });
}

void HttpTestServer::set_handler(std::string path, RequestHandler handler) {
  std::lock_guard lock(impl_->mutex);
  // Replaces an earlier handler for the path. Open connections see the change with their next
  // request; one already being answered keeps its copy of the old handler.
  impl_->routes[std::move(path)] = std::move(handler);
}

void HttpTestServer::clear_routes() {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.clear();
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy, so the caller can go through it while more requests come in.
  return impl_->requests;
}

std::size_t HttpTestServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

void HttpTestServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  // Restarts the count that wait_for_requests() compares with; the connection count is left alone.
  impl_->requests.clear();
}

bool HttpTestServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // Compares the total since the start or the last clear, so requests that came before the call
  // count and it may return at once. False means that the limit passed first.
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

std::size_t HttpTestServer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  // Stays below the number of requests when clients reuse their connections, which lets a test
  // check for reuse.
  return impl_->connections;
}

}  // namespace bv::testkit
