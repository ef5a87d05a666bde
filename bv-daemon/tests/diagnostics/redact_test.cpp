/*
 * Checks how redact rewrites text: home folders become a tilde, user names, IP addresses and MAC
 * addresses become placeholders, and lookalikes stay as they are. The first tests go through
 * masked, which hands over the home folders explicitly, while one test calls redact with the text
 * alone and steers it through HOME and USERPROFILE. redact_pattern, which handles one folder
 * prefix at a time, is tested by itself. The last test feeds in texts of a megabyte to hold the
 * scanners to linear time.
 */
#include "bv/daemon/redact.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using bv::daemon::redact;
using bv::daemon::redact_pattern;

// With the default empty list no folder turns into a tilde, so the cases see the user folder rule
// alone.
std::string masked(std::string_view text, std::vector<std::string> homes = {}) {
  return redact(text, homes);
}

TEST(Redact, ExamplesAndEdgeCases) {
  // Many cases pin where a match starts or ends. In "12345.6.7.8" a group holds at most three
  // digits, so the match starts at 345 and the leading 12 stays. "1.2.3.4567" has a last group
  // that is too long and is left whole. A user name runs to the next separator, spaces included,
  // so "/Users/player and then more text" loses its tail. A MAC address keeps its last byte, which
  // still tells two devices apart in a log.
  const std::pair<std::string_view, std::string_view> cases[] = {
      // User folders.
      {"/Users/player/Library/Logs", "/Users/<user>/Library/Logs"},
      {"cannot open /home/player", "cannot open /home/<user>"},
      {R"(C:\Users\player\AppData)", R"(C:\Users\<user>\AppData)"},
      {"/Users/guest/x", "/Users/<user>/x"},
      {"log ends in /Users/", "log ends in /Users/<user>"},
      {"/Users/player", "/Users/<user>"},
      {"/Users/player and then more text", "/Users/<user>"},
      {"/home/a/b and /home/c/d", "/home/<user>/b and /home/<user>/d"},
      {"/home/a/home/b/c", "/home/<user>/home/<user>/c"},
      {"/usr/lib/homes/x", "/usr/lib/homes/x"},
      {"/usr/lib/home/x", "/usr/lib/home/<user>"},
      // IPv4.
      {"host 192.168.1.20:3411 up", "host <ip>:3411 up"},
      {"12345.6.7.8", "12<ip>"},
      {"1.2.3.4567", "1.2.3.4567"},
      {"firmware 1.4.2", "firmware 1.4.2"},
      {"1.2.3.4.5", "<ip>.5"},
      {"999.999.999.999", "<ip>"},
      {"version 1.2.3.4", "version <ip>"},  // four groups read as an address
      {"from 10.0.0.1, to 127.0.0.1.", "from <ip>, to <ip>."},
      {"1..2.3.4", "1..2.3.4"},
      // MAC addresses: the usual form in either case, and as BlueZ and Windows write them.
      {"AA:BB:CC:DD:EE:0F", "<mac:0F>"},
      {"aa:bb:cc:dd:ee:ff", "<mac:ff>"},
      {"connecting to C8:2B:96:1A:4F:E0 over ble", "connecting to <mac:E0> over ble"},
      {"detected esp32s3 24:0a:c4:12:34:56", "detected esp32s3 <mac:56>"},
      {"tail aa:bb:cc:dd:ee:f", "tail aa:bb:cc:dd:ee:f"},
      {"/org/bluez/hci0/dev_C8_2B_96_1A_4F_E0/service0010",
       "/org/bluez/hci0/dev_<mac:E0>/service0010"},
      {"C8-2B-96-1A-4F-E0", "<mac:E0>"},
      {"C8:2B-96:1A-4F:E0", "C8:2B-96:1A-4F:E0"},
      {"aa:bb:cc:dd:ee:fg", "aa:bb:cc:dd:ee:fg"},
      // IPv6, in the forms resolvers, sockets and URLs print.
      {"peer 2001:db8:85a3:0:0:8a2e:370:7334 left", "peer <ip> left"},
      {"2001:0db8:85a3:0000:0000:8a2e:0370:7334", "<ip>"},
      {"listening on [::1]:3412", "listening on [<ip>]:3412"},
      {"connect to fe80::1ff:fe23:4567:890a%eth0 failed", "connect to <ip> failed"},
      {"http://[2001:db8::7]:8080/x", "http://[<ip>]:8080/x"},
      {"mapped ::ffff:192.168.1.20 ok", "mapped <ip> ok"},
      {"fe80::", "<ip>"},
      {"FE80::ABCD:1", "<ip>"},
      {"peer fe80::1: reset", "peer <ip>: reset"},
      {"ip:fe80::1", "ip:<ip>"},
      {"1:2:3:4:5:6:7:8:9", "<ip>:9"},
      // Texts that stay as they are.
      {"any address [::]:3412", "any address [::]:3412"},
      {"ControlMode::Manual and std::string", "ControlMode::Manual and std::string"},
      {"at 12:30:05 the link dropped", "at 12:30:05 the link dropped"},
      {"sha256 3f786850e387550fdab836ed7e6dc881de23001b", "sha256 3f786850e387550fdab836ed7e6dc881de23001b"},
      {"uuid 6e400001-b5a3-f393-e0a9-e50e24dcca9e", "uuid 6e400001-b5a3-f393-e0a9-e50e24dcca9e"},
      {"deadbeef::1", "deadbeef::1"},
      {"", ""},
      {"größe 1.2.3.4 ✓", "größe <ip> ✓"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(masked(text), expected) << text;
}

TEST(Redact, HomeFoldersBecomeTildeBeforeUserFolders) {
  EXPECT_EQ(masked("/Users/player/x", {"/Users/player"}), "~/x");
  EXPECT_EQ(masked("/Users/guest/x", {"/Users/player"}), "/Users/<user>/x");
  EXPECT_EQ(masked("/Users/player/a:/Users/player/b", {"/Users/player"}), "~/a:~/b");
  // The empty entry must be skipped: taken as a folder, it would match at every position.
  EXPECT_EQ(masked(R"(C:\Users\player\AppData)", {"", R"(C:\Users\player)"}), R"(~\AppData)");
  // Shorter than four bytes: not used.
  EXPECT_EQ(masked("/a/b/x", {"/"}), "/a/b/x");
  // "/abc" has exactly four bytes and is the shortest folder that counts; "/ab" has three and is
  // ignored.
  EXPECT_EQ(masked("/abc/x", {"/abc"}), "~/x");
  EXPECT_EQ(masked("/ab/x", {"/ab"}), "/ab/x");
}

TEST(Redact, ReadsHomeAndUserProfileFromTheEnvironment) {
  ASSERT_EQ(setenv("HOME", "/Users/player", 1), 0);
  // Cleared so that a value from the machine running the test cannot add a second folder.
  ASSERT_EQ(unsetenv("USERPROFILE"), 0);
  EXPECT_EQ(redact("/Users/player/x and /Users/guest/y"), "~/x and /Users/<user>/y");
  // A HOME of one byte is too short to use, so the user folder rule handles the path instead.
  ASSERT_EQ(setenv("HOME", "/", 1), 0);
  EXPECT_EQ(redact("/Users/player/x"), "/Users/<user>/x");
  // HOME is still "/", so the tilde can only come from USERPROFILE.
  ASSERT_EQ(setenv("USERPROFILE", R"(D:\Profiles\player)", 1), 0);
  EXPECT_EQ(redact(R"(D:\Profiles\player\Desktop)"), R"(~\Desktop)");
  // Bytes that are not UTF-8 become U+FFFD before matching, so they match nothing written.
  ASSERT_EQ(setenv("HOME", "/home/pl\xff" "ayer", 1), 0);
  ASSERT_EQ(unsetenv("USERPROFILE"), 0);
  // The literal is split before "ayer" because a hex escape takes every hex digit that follows,
  // and "a" is one.
  EXPECT_EQ(redact("/home/pl\xef\xbf\xbd" "ayer/x"), "~/x");
}

TEST(Redact, PatternDropsTheRestWithoutSeparator) {
  // An empty name at the end of the text still gets the placeholder.
  EXPECT_EQ(redact_pattern("/home/", "/home/", '/'), "/home/<user>");
  EXPECT_EQ(redact_pattern("x /home/name", "/home/", '/'), "x /home/<user>");
  EXPECT_EQ(redact_pattern("no folder here", "/home/", '/'), "no folder here");
  EXPECT_EQ(redact_pattern(R"(C:\Users\a\b)", R"(C:\Users\)", '\\'), R"(C:\Users\<user>\b)");
}

// Hostile texts a megabyte long: a scanner that backtracks or rescans would take hours here
// (the test then runs into its time limit); the linear ones take milliseconds.
TEST(Redact, LongHostileTextsAreScannedOnce) {
  const std::size_t n = 1 << 20;
  EXPECT_EQ(masked(std::string(n, '7')), std::string(n, '7'));
  EXPECT_EQ(masked(std::string(n, ':')), std::string(n, ':'));
  EXPECT_EQ(masked(std::string(n, 'a')), std::string(n, 'a'));

  std::string dotted;
  while (dotted.size() < n) dotted += "1.";
  // Each run of four groups is replaced and the dot after it stays, so "1.1.1.1." turns into
  // "<ip>." over and over.
  EXPECT_EQ(masked(dotted).substr(0, 12), "<ip>.<ip>.<i");

  std::string colons;
  while (colons.size() < n) colons += "ab:";
  const std::string colons_masked = masked(colons);
  EXPECT_EQ(colons_masked.substr(0, 4), "<ip>");
  EXPECT_LT(colons_masked.size(), colons.size());

  std::string homes;
  while (homes.size() < n) homes += "/home/";
  // Between two copies of "/home/" the name is empty, so the placeholder goes in and the next
  // "/home/" follows at once. The home folder of 64 slashes starts like the text at every slash
  // but never matches.
  EXPECT_EQ(masked(homes, {std::string(64, '/')}).substr(0, 18), "/home/<user>/home/");

  // The zone after the percent sign belongs to the address, so the whole megabyte goes with it.
  std::string zone = "fe80::1%" + std::string(n, 'z');
  EXPECT_EQ(masked(zone), "<ip>");
}

}  // namespace
