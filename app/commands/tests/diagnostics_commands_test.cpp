/*
 * Records two events in a rig's Daemon, reads them through the dispatcher as JSON and as text,
 * then clears them and reads both forms again.
 */
#include <gtest/gtest.h>

#include "command_rig.hpp"

namespace bv::app::commands::testing {
namespace {

TEST(DiagnosticsCommands, TheReportAsJsonAndAsTextAndClearingTheRing) {
  CommandRig rig;
  // The export shortens paths under HOME to ~, so a fixed HOME keeps the expected text independent
  // of who runs the test.
  testkit::EnvGuard home("HOME", "/home/racer");
  rig.daemon->diagnostics().record("warn", "remote", "blocked 192.168.4.2 after wrong codes");
  rig.daemon->diagnostics().record("info", "device", "connecting to /home/racer/dev/ttyUSB0");

  const Reply report = rig.call("get_diagnostics");
  ASSERT_EQ(report.kind, Reply::Kind::Ok) << report.text;
  const auto json = parsed(report);
  // Counts the top-level keys, so a field added or dropped fails here even if no line below names
  // it.
  EXPECT_EQ(json.size(), 19U);
  EXPECT_EQ(json["appVersion"], std::string(kAppVersion));
  EXPECT_EQ(json["platform"], "linux");
  EXPECT_EQ(json["connectionState"], "Disconnected");
  EXPECT_EQ(json["transport"], nullptr);
  ASSERT_EQ(json["events"].size(), 2U);
  EXPECT_EQ(json["events"][0]["message"], "blocked 192.168.4.2 after wrong codes");  // unmasked

  const Reply text = rig.call("export_diagnostics");
  ASSERT_EQ(text.kind, Reply::Kind::Ok) << text.text;
  // The text arrives as a JSON string; parsing restores its line breaks.
  const std::string exported = parsed(text).get<std::string>();
  EXPECT_TRUE(exported.starts_with("Borvane Diagnostics\n===================\n\nApp version      " +
                                   std::string(kAppVersion) + "\nPlatform         linux ("))
      << exported;
  // Oldest first: WARN is padded to five characters, and /home/racer/dev/ttyUSB0 becomes
  // ~/dev/ttyUSB0.
  EXPECT_TRUE(exported.ends_with("Recent events\n-------------\n"
                                 "[ WARN] remote       blocked <ip> after wrong codes\n"
                                 "[ INFO] device       connecting to ~/dev/ttyUSB0\n"))
      << exported;

  EXPECT_EQ(rig.call("clear_diagnostics"), Reply::ok("null"));
  EXPECT_TRUE(parsed(rig.call("get_diagnostics"))["events"].empty());
  // With no events the heading stays and nothing follows it.
  EXPECT_TRUE(parsed(rig.call("export_diagnostics")).get<std::string>().ends_with("Recent events\n-------------\n"));
}

}  // namespace
}  // namespace bv::app::commands::testing
