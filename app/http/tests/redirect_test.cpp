// Redirects: followed hop by hop to https only, counted, and the token kept to its origin.

#include "server_fixture.hpp"

namespace bv::http::testing {
namespace {

TEST_F(ServerTest, FollowsRedirectsFromHttpsToHttps) {
  server_->set_route("/old", ScriptedResponse::redirect(301, "/middle"));
  server_->set_route("/middle", ScriptedResponse::redirect(307, server_->url("/new")));
  server_->set_route("/new", ScriptedResponse::text(200, "arrived"));
  auto answer = client({.max_redirects = 3}).get(server_->url("/old"), {.bearer_token = "t0k3n"});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "arrived");
  EXPECT_EQ(answer->url, server_->url("/new"));

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].path, "/middle");
  EXPECT_EQ(requests[2].path, "/new");
  // The same origin throughout: the token goes along.
  for (const auto& r : requests) EXPECT_EQ(r.header("authorization"), "Bearer t0k3n") << r.path;
}

TEST_F(ServerTest, TheTokenDoesNotFollowARedirectToAnotherOrigin) {
  auto other = HttpTestServer::start({.authority = server_->authority()});
  ASSERT_TRUE(other) << other.error();
  (*other)->set_route("/there", ScriptedResponse::text(200, "elsewhere"));
  server_->set_route("/here", ScriptedResponse::redirect(302, (*other)->url("/there")));
  auto answer = client({.max_redirects = 3}).get(server_->url("/here"), {.bearer_token = "secret"});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "elsewhere");
  EXPECT_EQ(server_->requests().at(0).header("authorization"), "Bearer secret");
  ASSERT_EQ((*other)->request_count(), 1u);
  EXPECT_FALSE((*other)->requests()[0].header("authorization"));
}

TEST_F(ServerTest, ARedirectToHttpIsRefusedBeforeItIsRequested) {
  auto plain = plain_server();
  ASSERT_TRUE(plain);
  plain->set_route("/image.bin", ScriptedResponse::text(200, "unsafe"));
  server_->set_route("/image.bin", ScriptedResponse::redirect(302, plain->url("/image.bin")));
  // Even with http allowed to the local host: a redirect must lead to https.
  for (const bool allow_local_http : {false, true}) {
    auto answer = client({.max_redirects = 3, .allow_local_http = allow_local_http}).get(server_->url("/image.bin"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::InsecureUrl) << answer.error().text;
  }
  EXPECT_EQ(plain->connection_count(), 0u);
}

TEST_F(ServerTest, RefusesMoreRedirectsThanAllowed) {
  for (int i = 0; i < 5; ++i) {
    server_->set_route("/r" + std::to_string(i), ScriptedResponse::redirect(302, "/r" + std::to_string(i + 1)));
  }
  server_->set_route("/r5", ScriptedResponse::text(200, "end"));

  // /r2 → /r3 → /r4 → /r5: three redirects are allowed.
  auto three = client({.max_redirects = 3}).get(server_->url("/r2"));
  ASSERT_TRUE(three) << three.error().text;
  EXPECT_EQ(three->body, "end");

  server_->clear_requests();
  auto four = client({.max_redirects = 3}).get(server_->url("/r1"));
  ASSERT_FALSE(four);
  EXPECT_EQ(four.error().kind, ErrorKind::RedirectRefused);
  EXPECT_EQ(four.error().text, "more than 3 redirects");
  // /r1 … /r4 were asked; the fourth redirect's target /r5 never was.
  EXPECT_EQ(server_->request_count(), 4u);
  for (const auto& r : server_->requests()) EXPECT_NE(r.path, "/r5");
}

TEST_F(ServerTest, WithoutRedirectsARedirectIsTheAnswer) {
  server_->set_route("/api/heartbeat", ScriptedResponse::redirect(301, "/elsewhere"));
  auto answer = client().post_json(server_->url("/api/heartbeat"), "{}");
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 301);
  EXPECT_EQ(answer->header("location"), "/elsewhere");
  EXPECT_EQ(server_->request_count(), 1u);
}

TEST_F(ServerTest, A303AfterAPostContinuesAsGet) {
  server_->set_route("/submit", ScriptedResponse::redirect(303, "/result"));
  server_->set_route("/result", ScriptedResponse::text(200, "done"));
  auto answer = client({.max_redirects = 1}).post_json(server_->url("/submit"), R"({"a":1})");
  ASSERT_TRUE(answer) << answer.error().text;
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, "");
}

TEST_F(ServerTest, ARedirectWithAnUnusableLocationIsRefused) {
  server_->set_route("/bad", ScriptedResponse::redirect(302, "https://127.0.0.1:99999/x"));
  auto answer = client({.max_redirects = 3}).get(server_->url("/bad"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::RedirectRefused) << answer.error().text;
}

}  // namespace
}  // namespace bv::http::testing
