// Requests against the local test server: TLS trust, the scheme rule, methods, headers and
// status codes.

#include <thread>
#include <vector>

#include "bv/testkit/loopback.hpp"
#include "server_fixture.hpp"

namespace bv::http::testing {
namespace {

TEST_F(ServerTest, GetsOverHttpsTrustingTheTestAuthority) {
  server_->set_route("/hello", ScriptedResponse::text(200, "hi there", "application/json; charset=utf-8"));
  auto answer = client().get(server_->url("/hello?x=1"));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->reason, "OK");
  EXPECT_EQ(answer->body, "hi there");
  EXPECT_EQ(answer->content_length, 8u);
  EXPECT_EQ(answer->header("CONTENT-TYPE"), "application/json; charset=utf-8");
  EXPECT_EQ(answer->url, server_->url("/hello?x=1"));

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/hello?x=1");
  EXPECT_EQ(requests[0].header("user-agent"), "Borvane/0.6.0");
  EXPECT_FALSE(requests[0].header("authorization"));
  EXPECT_FALSE(requests[0].header("expect"));
}

TEST_F(ServerTest, AnAuthorityTheClientDoesNotTrustFailsTheHandshake) {
  auto stranger = testkit::TestCertificateAuthority::create("Someone Else");
  ASSERT_TRUE(stranger);
  ::setenv("CURL_CA_BUNDLE", (*stranger)->pem_file().c_str(), 1);
  auto answer = client().get(server_->url("/hello"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Tls) << answer.error().text;
  EXPECT_EQ(server_->request_count(), 0u);

  ::setenv("CURL_CA_BUNDLE", "/nonexistent/ca.pem", 1);
  answer = client().get(server_->url("/hello"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::Tls) << answer.error().text;
}

TEST_F(ServerTest, RefusesInsecureAndInvalidUrlsBeforeAnyConnection) {
  auto plain = plain_server();
  ASSERT_TRUE(plain);
  const std::string plain_port = std::to_string(plain->port());
  struct Case {
    std::string url;
    bool allow_local_http;
    ErrorKind kind;
  };
  const std::vector<Case> cases = {
      {plain->url("/x"), false, ErrorKind::InsecureUrl},
      {"http://localhost:" + plain_port + "/x", false, ErrorKind::InsecureUrl},
      {"http://127.0.0.2:" + plain_port + "/x", true, ErrorKind::InsecureUrl},  // only the three names
      {"http://localhost.localdomain:" + plain_port + "/x", true, ErrorKind::InsecureUrl},
      {"ftp://127.0.0.1:" + plain_port + "/x", true, ErrorKind::InsecureUrl},
      {"ws://127.0.0.1:" + plain_port + "/x", false, ErrorKind::InsecureUrl},
      {"127.0.0.1:" + plain_port + "/x", false, ErrorKind::InvalidUrl},
      {"", false, ErrorKind::InvalidUrl},
      {"https://", false, ErrorKind::InvalidUrl},
      {"https://127.0.0.1:" + plain_port + "/a b", false, ErrorKind::InvalidUrl},
      {std::string("https://127.0.0.1/\0x", 20), false, ErrorKind::InvalidUrl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto answer = client({.allow_local_http = c.allow_local_http}).get(c.url);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, c.kind) << answer.error().text;
  }
  EXPECT_EQ(plain->connection_count(), 0u);
}

TEST_F(ServerTest, AllowsHttpToTheLocalHostOnlyWhenAskedTo) {
  auto plain = plain_server();
  ASSERT_TRUE(plain);
  plain->set_route("/beat", ScriptedResponse::text(204, ""));
  const std::string port = std::to_string(plain->port());
  for (const std::string host : {"127.0.0.1", "localhost", "LOCALHOST"}) {
    auto answer = client({.allow_local_http = true}).post_json("http://" + host + ":" + port + "/beat", "{}");
    ASSERT_TRUE(answer) << host << ": " << answer.error().text;
    EXPECT_EQ(answer->status, 204);
  }
  EXPECT_EQ(plain->request_count(), 3u);

  auto v6 = plain_server("::1");
  if (!v6) GTEST_SKIP() << "no IPv6 loopback on this machine";
  v6->set_route("/beat", ScriptedResponse::text(204, ""));
  auto answer = client({.allow_local_http = true}).get(v6->url("/beat"));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 204);
}

TEST_F(ServerTest, SendsTheBearerTokenAndKeepsItOutOfErrors) {
  server_->set_route("/me", ScriptedResponse::text(200, "ok"));
  const CallOptions options{.bearer_token = "0b1c2d3e-4f50-4617-8899-aabbccddeeff"};
  ASSERT_TRUE(client().get(server_->url("/me"), options));
  EXPECT_EQ(server_->requests().at(0).header("authorization"), "Bearer 0b1c2d3e-4f50-4617-8899-aabbccddeeff");

  auto closed = testkit::ClosedLoopbackPort::open();
  ASSERT_TRUE(closed);
  auto failed = client().get("https://" + closed->address() + "/me", options);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Network) << failed.error().text;
  EXPECT_EQ(failed.error().text.find(options.bearer_token), std::string::npos);

  for (const std::string token : {"abc\r\nX-Injected: 1", "two words"}) {
    auto refused = client().get(server_->url("/me"), CallOptions{.bearer_token = token});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::InvalidRequest);
    EXPECT_EQ(refused.error().text.find(token), std::string::npos);
  }
  EXPECT_EQ(server_->request_count(), 1u);
}

TEST_F(ServerTest, PostAndDeleteArriveWithTheirJsonBodies) {
  server_->set_route("/api/heartbeat", ScriptedResponse::text(204, ""));
  const std::string payload = R"({"schemaVersion":1,"installationId":"abc"})";
  auto posted = client().post_json(server_->url("/api/heartbeat"), payload);
  ASSERT_TRUE(posted) << posted.error().text;
  auto deleted = client().delete_json(server_->url("/api/heartbeat"), R"({"installationId":"abc"})");
  ASSERT_TRUE(deleted) << deleted.error().text;
  auto bare_delete = client().delete_json(server_->url("/api/heartbeat"));
  ASSERT_TRUE(bare_delete) << bare_delete.error().text;

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, payload);
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].body, R"({"installationId":"abc"})");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  EXPECT_EQ(requests[2].method, "DELETE");
  EXPECT_EQ(requests[2].body, "");
  EXPECT_FALSE(requests[2].header("content-type"));
}

TEST_F(ServerTest, StatusCodesAreResults) {
  server_->set_route("/none", ScriptedResponse::text(204, ""));
  server_->set_route("/broken", ScriptedResponse::text(500, "oops"));
  auto teapot = ScriptedResponse::text(418, "short and stout");
  teapot.reason = "I'm a teapot";
  server_->set_route("/teapot", teapot);

  auto none = client().get(server_->url("/none"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 204);
  EXPECT_TRUE(none->success());
  EXPECT_EQ(none->body, "");

  auto missing = client().get(server_->url("/nowhere"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_FALSE(missing->success());
  const Error error = status_error(*missing);
  EXPECT_EQ(error.kind, ErrorKind::HttpStatus);
  EXPECT_EQ(error.status, 404);
  EXPECT_EQ(error.text, "the server answered 404 Not Found");

  auto broken = client().get(server_->url("/broken"));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status_text(), "500 Internal Server Error");
  EXPECT_EQ(broken->body, "oops");

  auto tea = client().get(server_->url("/teapot"));
  ASSERT_TRUE(tea);
  EXPECT_EQ(tea->status_text(), "418 I'm a teapot");
}

TEST_F(ServerTest, LoopbackRequestsBypassAProxyFromTheEnvironment) {
  auto closed = testkit::ClosedLoopbackPort::open();
  ASSERT_TRUE(closed);
  const std::string proxy = "http://" + closed->address();
  ::setenv("https_proxy", proxy.c_str(), 1);
  ::setenv("HTTPS_PROXY", proxy.c_str(), 1);
  ::setenv("http_proxy", proxy.c_str(), 1);
  server_->set_route("/x", ScriptedResponse::text(200, "direct"));
  auto answer = client().get(server_->url("/x"));
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("http_proxy");
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "direct");
}

TEST_F(ServerTest, TheLoopbackOnlySwitchRefusesEveryOtherHostBeforeAnyConnection) {
  // Should the switch fail, the refused requests would go to this loopback proxy, not outside.
  auto proxy = plain_server();
  ASSERT_TRUE(proxy);
  const std::string proxy_url = proxy->url("");
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy"}) ::setenv(name, proxy_url.c_str(), 1);
  ::setenv(kLoopbackOnlyVariable, "1", 1);
  server_->set_route("/here", ScriptedResponse::text(200, "local"));
  server_->set_route("/away", ScriptedResponse::redirect(302, "https://updates.borvane.app/feed"));

  EXPECT_TRUE(loopback_only());
  for (const char* url : {"https://updates.borvane.app/updates/linux/x86_64/0.6.0", "https://192.0.2.1/firmware.json",
                          "https://[2001:db8::1]/x", "https://localhost.borvane.app/x"}) {
    auto refused = client({.allow_local_http = true}).get(url);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().kind, ErrorKind::InsecureUrl) << url;
    EXPECT_NE(refused.error().text.find("only the local host"), std::string::npos) << refused.error().text;
  }
  // The local host is still reached; a redirect away from it is refused before it is followed.
  auto local = client().get(server_->url("/here"));
  auto redirected = client({.max_redirects = 3}).get(server_->url("/away"));

  ::setenv(kLoopbackOnlyVariable, "0", 1);
  EXPECT_FALSE(loopback_only());
  ::unsetenv(kLoopbackOnlyVariable);
  EXPECT_FALSE(loopback_only());
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy"}) ::unsetenv(name);

  ASSERT_TRUE(local) << local.error().text;
  EXPECT_EQ(local->body, "local");
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().kind, ErrorKind::InsecureUrl) << redirected.error().text;
  EXPECT_EQ(server_->request_count(), 2u);
  EXPECT_EQ(proxy->connection_count(), 0u);
}

TEST_F(ServerTest, OneClientServesSeveralThreadsAtOnce) {
  server_->set_handler("/echo", [](const testkit::RecordedRequest& request) {
    return ScriptedResponse::text(200, request.target);
  });
  const Client shared = client();
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::vector<int> good(kThreads, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          const std::string target = "/echo?t=" + std::to_string(t) + "&i=" + std::to_string(i);
          auto answer = shared.get(server_->url(target));
          if (answer && answer->body == target) ++good[t];
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[t], kEach) << "thread " << t;
}

TEST(ClientSettingsTest, RefusesSettingsThatCannotBeSent) {
  const auto refused = [](ClientSettings settings) {
    auto made = Client::create(std::move(settings));
    return !made && made.error().kind == ErrorKind::InvalidRequest;
  };
  EXPECT_TRUE(refused({}));  // no time-out
  EXPECT_TRUE(refused({.timeout = std::chrono::milliseconds(-5)}));
  EXPECT_TRUE(refused({.timeout = 1s, .user_agent = "Borvane\r\nX: y"}));
  EXPECT_TRUE(refused({.timeout = 1s, .max_redirects = -1}));
  EXPECT_TRUE(Client::create({.timeout = 1s}));
}

}  // namespace
}  // namespace bv::http::testing
