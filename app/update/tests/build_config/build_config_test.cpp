/*
 * Checks how the environment variable changes the built updater configuration: unset gives the
 * baseline, a URL replaces the endpoint but not the key, and an empty value leaves no endpoint.
 * The steps share the process environment, so their order matters.
 */
#include "bv/update/build_config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace bv::update {
namespace {

TEST(BuildUpdaterConfig, TheEnvironmentReplacesTheEndpointOnly) {
  ::unsetenv(kUpdateEndpointVariable);
  const auto built_in = build_updater_config("0.6.0");
  EXPECT_EQ(built_in.current_version, "0.6.0");
  EXPECT_NE(built_in.endpoint.find("{{target}}"), std::string::npos);
  EXPECT_TRUE(built_in.endpoint.starts_with("https://"));

  ::setenv(kUpdateEndpointVariable, "https://127.0.0.1:9/updates/{{target}}/{{arch}}/{{current_version}}", 1);
  const auto local = build_updater_config("0.6.0");
  EXPECT_EQ(local.endpoint, "https://127.0.0.1:9/updates/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_EQ(local.public_key, built_in.public_key);

  ::setenv(kUpdateEndpointVariable, "", 1);
  // obtain() tests the endpoint before the key, hence this message.
  auto off = Updater::obtain(build_updater_config("0.6.0"));
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), "no update endpoint is set");
  ::unsetenv(kUpdateEndpointVariable);
  EXPECT_FALSE(website_host().empty());
}

}  // namespace
}  // namespace bv::update
