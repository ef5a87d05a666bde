#pragma once
// A TLS test server on 127.0.0.1 whose authority the client trusts through CURL_CA_BUNDLE, and a
// client maker with the settings the product's callers use.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <string>

#include "bv/http/client.hpp"
#include "bv/testkit/https_server.hpp"

namespace bv::http::testing {

using namespace std::chrono_literals;
using testkit::BodyFraming;
using testkit::HttpTestServer;
using testkit::ScriptedResponse;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = HttpTestServer::start();
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    ::setenv("CURL_CA_BUNDLE", server_->authority()->pem_file().c_str(), 1);
  }
  void TearDown() override { ::unsetenv("CURL_CA_BUNDLE"); }

  static Client client(ClientSettings settings = {}) {
    if (settings.timeout.count() == 0) settings.timeout = 10s;
    if (settings.user_agent.empty()) settings.user_agent = "Borvane/0.6.0";
    auto made = Client::create(std::move(settings));
    EXPECT_TRUE(made) << made.error().text;
    return std::move(*made);
  }

  static std::unique_ptr<HttpTestServer> plain_server(const std::string& ip = "127.0.0.1") {
    auto server = HttpTestServer::start({.tls = false, .ip = ip});
    if (!server) return nullptr;
    return std::move(*server);
  }

  std::unique_ptr<HttpTestServer> server_;
};

}  // namespace bv::http::testing
