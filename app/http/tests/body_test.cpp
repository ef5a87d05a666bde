// The body bound, time-outs, cancellation and streamed downloads.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "bv/testkit/descriptors.hpp"
#include "server_fixture.hpp"

namespace bv::http::testing {
namespace {

ScriptedResponse body_of(std::size_t size, BodyFraming framing, std::size_t piece_size = 0) {
  ScriptedResponse response;
  response.body.resize(size);
  for (std::size_t i = 0; i < size; ++i) response.body[i] = static_cast<char>('a' + i % 26);
  response.framing = framing;
  response.piece_size = piece_size;
  return response;
}

const char* framing_name(BodyFraming framing) {
  switch (framing) {
    case BodyFraming::ContentLength: return "with a length";
    case BodyFraming::Chunked: return "chunked";
    case BodyFraming::Close: return "ended by closing";
  }
  return "?";
}

constexpr BodyFraming kFramings[] = {BodyFraming::ContentLength, BodyFraming::Chunked, BodyFraming::Close};

TEST_F(ServerTest, TheBodyBoundHoldsWithAndWithoutAnAnnouncedLength) {
  const Client bounded = client({.max_body_bytes = 1000});
  for (const BodyFraming framing : kFramings) {
    SCOPED_TRACE(framing_name(framing));
    server_->set_route("/exact", body_of(1000, framing, 300));
    server_->set_route("/over", body_of(1001, framing, 300));

    auto exact = bounded.get(server_->url("/exact"));
    ASSERT_TRUE(exact) << exact.error().text;
    EXPECT_EQ(exact->body.size(), 1000u);

    auto over = bounded.get(server_->url("/over"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, ErrorKind::TooLarge) << over.error().text;

    // The same bound for a streamed download, here set for the one call.
    std::uint64_t streamed = 0;
    auto download = client().download(
        server_->url("/over"), [&](const Piece& piece) { return streamed += piece.bytes.size(), true; },
        {.max_body_bytes = 1000});
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error().kind, ErrorKind::TooLarge) << download.error().text;
    EXPECT_LE(streamed, 1000u);
  }
}

TEST_F(ServerTest, AnAnnouncedLengthOverTheBoundFailsBeforeTheBody) {
  auto huge = body_of(10, BodyFraming::ContentLength);
  huge.announced_length = 5'000'000'000ull;
  server_->set_route("/huge", huge);
  bool piece_seen = false;
  auto answer = client({.max_body_bytes = 524'288}).download(server_->url("/huge"), [&](const Piece&) {
    piece_seen = true;
    return true;
  });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::TooLarge);
  EXPECT_EQ(answer.error().text, "the server announced 5000000000 bytes, more than the limit of 524288");
  EXPECT_FALSE(piece_seen);
}

TEST_F(ServerTest, TimesOutAgainstAStalledServer) {
  auto silent = ScriptedResponse::text(200, "never");
  silent.stall_after = 0;  // not even the headers
  server_->set_route("/silent", silent);
  auto trickle = body_of(100, BodyFraming::ContentLength);
  trickle.stall_after = 10;  // headers and ten bytes, then nothing
  server_->set_route("/trickle", trickle);

  for (const std::string path : {"/silent", "/trickle"}) {
    SCOPED_TRACE(path);
    const auto started = std::chrono::steady_clock::now();
    auto answer = client({.timeout = 300ms}).get(server_->url(path));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::TimedOut) << answer.error().text;
    EXPECT_EQ(answer.error().text, "the request timed out after 300 ms");
    // It ends near its time-out, not when the server gives up (a generous bound, not a timing test).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  }
}

TEST_F(ServerTest, ACancellationStopsADownloadThatReceivesNothing) {
  auto stalled = body_of(10'000, BodyFraming::ContentLength);
  stalled.stall_after = 100;
  server_->set_route("/firmware.bin", stalled);
  std::atomic<bool> cancel{false};
  std::uint64_t received = 0;
  const auto started = std::chrono::steady_clock::now();
  auto answer = client({.timeout = 60s}).download(
      server_->url("/firmware.bin"),
      [&](const Piece& piece) {
        received = piece.received;
        cancel = true;  // from here on no piece comes: only the polled check can stop it
        return true;
      },
      {.cancelled = [&] { return cancel.load(); }});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Cancelled) << answer.error().text;
  EXPECT_EQ(received, 100u);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(ServerTest, APieceCallbackCanStopTheDownload) {
  server_->set_route("/update.tar.gz", body_of(50'000, BodyFraming::ContentLength, 1000));
  int pieces = 0;
  auto answer = client().download(server_->url("/update.tar.gz"), [&](const Piece&) { return ++pieces < 2; });
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(pieces, 2);
}

TEST_F(ServerTest, PiecesCarryTheRunningTotalAndTheAnnouncedLength) {
  for (const BodyFraming framing : kFramings) {
    SCOPED_TRACE(framing_name(framing));
    const auto script = body_of(10'000, framing, 1000);
    server_->set_route("/update.tar.gz", script);
    std::string joined;
    std::vector<Piece> seen;
    auto answer = client().download(server_->url("/update.tar.gz"), [&](const Piece& piece) {
      EXPECT_EQ(piece.received, joined.size() + piece.bytes.size());
      joined.append(reinterpret_cast<const char*>(piece.bytes.data()), piece.bytes.size());
      seen.push_back(Piece{{}, piece.received, piece.total});
      return true;
    });
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "");  // it went to the callback
    EXPECT_EQ(joined, script.body);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().received, 10'000u);
    const std::optional<std::uint64_t> expected_total =
        framing == BodyFraming::ContentLength ? std::optional<std::uint64_t>(10'000) : std::nullopt;
    for (const auto& piece : seen) EXPECT_EQ(piece.total, expected_total);
  }
}

// A socket of this process.
struct OpenSocket {
  int fd = -1;
  std::string name;  // "socket:[inode]"
  bool close_on_exec = false;
  int domain = 0;
  int peer_port = 0;  // 0 when it has no IPv4 peer
};

std::vector<OpenSocket> open_sockets() {
  std::vector<OpenSocket> out;
  for (const auto& [fd, name] : testkit::open_descriptors()) {
    if (!name.starts_with("socket:")) continue;
    OpenSocket socket{.fd = fd, .name = name};
    const int flags = ::fcntl(fd, F_GETFD);
    socket.close_on_exec = flags >= 0 && (flags & FD_CLOEXEC) != 0;
    socklen_t length = sizeof socket.domain;
    ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &socket.domain, &length);
    sockaddr_storage peer{};
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.ss_family == AF_INET) {
      socket.peer_port = ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    }
    out.push_back(socket);
  }
  return out;
}

// A program the application starts while a download runs (the restart of an update above all)
// must not inherit the download's connection or curl's own wake-up sockets.
TEST_F(ServerTest, EverySocketOfADownloadIsCloseOnExec) {
  server_->set_route("/release", body_of(64 * 1024, BodyFraming::ContentLength, 16 * 1024));
  std::set<std::string> before;
  for (const auto& socket : open_sockets()) before.insert(socket.name);

  std::set<std::string> inherited;
  bool connection_seen = false;
  int local_sockets = 0;
  auto download = client().download(server_->url("/release"), [&](const Piece&) {
    for (const auto& socket : open_sockets()) {
      if (before.contains(socket.name)) continue;
      if (socket.peer_port == server_->port()) connection_seen = true;
      if (socket.domain == AF_UNIX) ++local_sockets;
      if (!socket.close_on_exec) inherited.insert(std::to_string(socket.fd) + " " + socket.name);
    }
    return true;
  });
  ASSERT_TRUE(download) << download.error().text;
  EXPECT_TRUE(connection_seen) << "the download's connection was not among the sockets";
  EXPECT_GE(local_sockets, 2) << "curl's wake-up socket pair was not among the sockets";
  EXPECT_EQ(inherited, std::set<std::string>{});
}

TEST_F(ServerTest, ADownloadAnsweredWithAnErrorStatusCollectsTheBodyInstead) {
  bool piece_seen = false;
  auto answer = client().download(server_->url("/missing.bin"), [&](const Piece&) { return piece_seen = true; });
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 404);
  EXPECT_EQ(answer->body, "no route");
  EXPECT_FALSE(piece_seen);
}

TEST_F(ServerTest, ATruncatedBodyIsANetworkError) {
  auto truncated = body_of(500, BodyFraming::ContentLength);
  truncated.announced_length = 1000;
  server_->set_route("/short", truncated);
  auto answer = client().get(server_->url("/short"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Network) << answer.error().text;
}

}  // namespace
}  // namespace bv::http::testing
