/*
 * Runs tables of addresses through the two functions that decide where a navigation may go.
 * decide_navigation weighs an address together with the flags of its request and answers Allow,
 * OpenOutside or Refuse, while may_open_outside judges the address alone. Neither test keeps state
 * between rows, so a new case is just one more row.
 */
#include "bv/app/shell/navigation.hpp"

#include <gtest/gtest.h>

namespace {

using bv::app::shell::decide_navigation;
using bv::app::shell::may_open_outside;
using bv::app::shell::NavigationRequest;
using bv::app::shell::NavigationVerdict;

TEST(Navigation, ThePageStaysOnItsOwnOrigin) {
  struct Case {
    // Rows that give only an address leave the flags at their defaults.
    NavigationRequest request;
    NavigationVerdict verdict;
  };
  // The host must match whole: `localhost.example.org` begins with `localhost` and is still
  // refused. The last two rows differ only in their second flag, and with it false the verdict
  // falls from OpenOutside to Refuse, so asking for the link elsewhere is not enough by itself.
  const Case cases[] = {
      {{"borvane://localhost/index.html"}, NavigationVerdict::Allow},
      {{"borvane://localhost/settings", false, true, true}, NavigationVerdict::Allow},
      // A plain link, a script's redirect, a dropped file: refused.
      {{"https://example.org/", false, true, true}, NavigationVerdict::Refuse},
      {{"https://example.org/"}, NavigationVerdict::Refuse},
      {{"file:///home/user/profiles.json"}, NavigationVerdict::Refuse},
      {{"about:blank"}, NavigationVerdict::Refuse},
      {{"borvane://localhost.example.org/", false, true, true}, NavigationVerdict::Refuse},
      {{"http://127.0.0.1:8080/"}, NavigationVerdict::Refuse},
      // A link meant for a new window, clicked: the user's browser.
      {{"https://borvane.example/download", true, true, true}, NavigationVerdict::OpenOutside},
      {{"mailto:support@borvane.example", true, true, true}, NavigationVerdict::OpenOutside},
      // ... but not without a click, and only https and mailto.
      {{"https://borvane.example/", true, false, false}, NavigationVerdict::Refuse},
      {{"http://borvane.example/", true, true, true}, NavigationVerdict::Refuse},
      {{"tel:+4912345", true, true, true}, NavigationVerdict::Refuse},
      {{"file:///etc/passwd", true, true, true}, NavigationVerdict::Refuse},
      {{"borvane://localhost/index.html", true, true, true}, NavigationVerdict::Refuse},
      // Ctrl- or shift-click on a link asks for it elsewhere.
      {{"https://borvane.example/", false, true, true, true}, NavigationVerdict::OpenOutside},
      {{"https://borvane.example/", false, false, true, true}, NavigationVerdict::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(c.request), c.verdict) << c.request.uri << " new_window=" << c.request.new_window;
  }
}

TEST(Navigation, OnlyWellFormedHttpsAndMailtoGoOutside) {
  // The scheme matches in either case, a path is optional, and a user name before the host is
  // accepted.
  for (const auto* uri : {"https://borvane.example", "https://borvane.example/a?b#c", "HTTPS://borvane.example/",
                          "https://user@borvane.example/", "mailto:a@b.example"}) {
    EXPECT_TRUE(may_open_outside(uri)) << uri;
  }
  for (const auto* uri : {"https://", "https:///path", "https:borvane.example", "https://:443/", "mailto:",
                          "https://borvane.example/a b", "https://borvane.example/\n", "javascript:alert(1)",
                          "data:text/html,x", "ftp://borvane.example/", "smb://host/share", ""}) {
    EXPECT_FALSE(may_open_outside(uri)) << uri;
  }
}

}  // namespace
