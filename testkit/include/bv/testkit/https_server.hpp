#pragma once
// A local HTTPS (or plain HTTP) server for tests of HTTP clients, with a certificate authority
// the test makes itself:
//
//   auto server = bv::testkit::HttpTestServer::start().value();       // TLS on 127.0.0.1, free port
//   ::setenv("CURL_CA_BUNDLE", server->authority().pem_file().c_str(), 1);
//   server->set_route("/feed.json", bv::testkit::ScriptedResponse::text(200, "{}"));
//   … request server->url("/feed.json") …
//   EXPECT_EQ(server->requests().at(0).method, "GET");
//
// `TestCertificateAuthority` makes a fresh EC P-256 key and a self-signed CA certificate with
// OpenSSL and writes the certificate to a PEM file in a private temporary folder (removed with
// it); the server certificate it issues names 127.0.0.1, ::1 and localhost.
//
// Routes are scripted per path (the part of the request target before '?'): status, reason,
// headers and body, framed with a Content-Length (the true one or another), chunked, or ended by
// closing the connection; sent whole or in pieces with a pause before each; stalled after some
// bytes (the connection is then held open without sending until the client goes or the server
// stops); or made by a handler from the request. A path without a route answers 404. Every
// request is recorded (method, target, headers, body) before it is answered.
//
// The server runs on its own threads (one for accepting, one per connection), listens only on
// loopback, and stops cleanly (`stop` or the destructor): every wait inside it is cut into short
// slices that watch for the stop, and every read from a client has a deadline.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bv/testkit/wait_limit.hpp"

namespace bv::testkit {

struct ServerIdentity {
  std::string certificate_pem;
  std::string key_pem;
};

class TestCertificateAuthority {
 public:
  static std::expected<std::shared_ptr<TestCertificateAuthority>, std::string> create(
      std::string common_name = "Borvane Test CA");
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  // The CA certificate as a PEM file, for CURL_CA_BUNDLE.
  const std::filesystem::path& pem_file() const;
  const std::string& certificate_pem() const;
  // A certificate for 127.0.0.1, ::1 and localhost signed by this authority, with its key.
  std::expected<ServerIdentity, std::string> issue_server_identity() const;

  struct Impl;

 private:
  explicit TestCertificateAuthority(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // the target before '?'
  std::vector<HttpHeader> headers;
  std::string body;

  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

enum class BodyFraming {
  ContentLength,  // Content-Length (the body's size, or `announced_length`)
  Chunked,        // Transfer-Encoding: chunked, one chunk per piece
  Close,          // no length: the body ends when the server closes the connection
};

struct ScriptedResponse {
  int status = 200;
  std::string reason{};  // empty: the standard phrase
  std::vector<HttpHeader> headers{};
  std::string body{};
  BodyFraming framing = BodyFraming::ContentLength;
  // Content-Length to announce in place of the body's true size (ContentLength framing); the
  // connection is closed after the body when they differ.
  std::optional<std::uint64_t> announced_length{};
  // 0: the body in one write; otherwise pieces of this many bytes.
  std::size_t piece_size = 0;
  // Pause before the headers, and before each piece of the body.
  std::chrono::milliseconds header_delay{0};
  std::chrono::milliseconds piece_delay{0};
  // Stop sending after this many body bytes (0: before the headers) and hold the connection.
  std::optional<std::size_t> stall_after{};

  static ScriptedResponse text(int status, std::string body, std::string content_type = "text/plain");
  static ScriptedResponse redirect(int status, std::string location);
};

using RequestHandler = std::function<ScriptedResponse(const RecordedRequest&)>;

struct HttpTestServerOptions {
  bool tls = true;
  // The authority that signs the server certificate; absent: a fresh one is made.
  std::shared_ptr<TestCertificateAuthority> authority{};
  // Loopback only: an address in 127.0.0.0/8 or "::1".
  std::string ip = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free one
};

class HttpTestServer {
 public:
  static std::expected<std::unique_ptr<HttpTestServer>, std::string> start(HttpTestServerOptions options = {});
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:40123" ("http://…" without TLS, "[::1]" for IPv6).
  std::string origin() const;
  // The origin followed by `path` ("/feed.json").
  std::string url(std::string_view path) const;
  // The authority of a TLS server (null for plain HTTP).
  const std::shared_ptr<TestCertificateAuthority>& authority() const;

  // Scripting; takes effect for the next request.
  void set_route(std::string path, ScriptedResponse response);
  void set_handler(std::string path, RequestHandler handler);
  void clear_routes();

  // Observing.
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;
  void clear_requests();
  // Waits until at least `count` requests have arrived.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = kWaitLimit) const;
  // Connections accepted so far (also those that never sent a request, such as a failed handshake).
  std::size_t connection_count() const;

  // Stops accepting, ends every connection and joins the threads; also done by the destructor.
  void stop();

  struct Impl;

 private:
  explicit HttpTestServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv::testkit
