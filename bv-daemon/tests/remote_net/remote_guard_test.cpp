#include "bv/daemon/remote_guard.hpp"

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace bv::daemon {
namespace {

std::uint32_t ip(const char* text) {
  in_addr a{};
  ::inet_pton(AF_INET, text, &a);
  return ntohl(a.s_addr);
}

TEST(RemoteGuard, LocalAddresses) {
  for (const char* local : {"169.254.1.1", "172.16.0.1", "172.31.255.255", "192.168.0.1", "10.255.255.255",
                            "127.0.0.2"}) {
    EXPECT_TRUE(is_private(ip(local))) << local;
  }
  for (const char* outside : {"172.15.0.1", "172.32.0.1", "192.169.0.1", "100.64.0.1", "203.0.113.7",
                              "0.0.0.0", "255.255.255.255", "224.0.0.1"}) {
    EXPECT_FALSE(is_private(ip(outside))) << outside;
  }
}

TEST(RemoteGuard, CodesHaveSixDigits) {
  EXPECT_EQ(code_from_bytes({0x39, 0x30, 0x00, 0x00}), "012345");  // 12345
  EXPECT_EQ(code_from_bytes({0x40, 0x42, 0x0F, 0x00}), "000000");  // 1,000,000
  EXPECT_EQ(code_from_bytes({0xFF, 0xFF, 0xFF, 0xFF}), "967295");  // 4,294,967,295
  const auto fresh = generate_code();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->size(), 6U);
  EXPECT_EQ(fresh->find_first_not_of("0123456789"), std::string::npos);
}

TEST(RemoteGuard, CodeComparison) {
  EXPECT_TRUE(constant_time_eq("123456", "123456"));
  EXPECT_TRUE(constant_time_eq("", ""));
  EXPECT_FALSE(constant_time_eq("123456", "123457"));
  EXPECT_FALSE(constant_time_eq("123456", "1234567"));
  EXPECT_FALSE(constant_time_eq("023456", "123456"));
}

TEST(RemoteAttempts, FiveWrongCodesBlockFor300Seconds) {
  core::FakeMonotonicClock clock;
  Attempts attempts(clock);
  for (int i = 0; i < 4; ++i) attempts.record_failure("192.168.1.5");
  EXPECT_FALSE(attempts.is_blocked("192.168.1.5"));
  attempts.record_failure("192.168.1.5");
  EXPECT_TRUE(attempts.is_blocked("192.168.1.5"));
  EXPECT_FALSE(attempts.is_blocked("192.168.1.6"));
  clock.advance(std::chrono::seconds(299));
  EXPECT_TRUE(attempts.is_blocked("192.168.1.5"));
  clock.advance(std::chrono::seconds(1));
  EXPECT_FALSE(attempts.is_blocked("192.168.1.5"));
  attempts.record_failure("192.168.1.5");
  EXPECT_EQ(attempts.failures("192.168.1.5"), 1U);  // the old entry went first
}

TEST(RemoteAttempts, ARightCodeForgetsThePeer) {
  core::FakeMonotonicClock clock;
  Attempts attempts(clock);
  for (int i = 0; i < 3; ++i) attempts.record_failure("10.0.0.9");
  attempts.clear("10.0.0.9");
  EXPECT_FALSE(attempts.failures("10.0.0.9"));
}

TEST(RemoteAttempts, AFullTableLetsGoOfTheOldestEntryOnly) {
  core::FakeMonotonicClock clock;
  Attempts attempts(clock);
  for (int i = 0; i < 512; ++i) {
    const std::string peer = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    for (int k = 0; k < (i == 0 ? 5 : 1); ++k) attempts.record_failure(peer);
    clock.advance(std::chrono::milliseconds(10));
  }
  // The first address holds five wrong codes and must stay blocked through the eviction.
  attempts.record_failure("10.0.0.1");  // already known: only its own count rises
  EXPECT_EQ(attempts.size(), 512U);
  EXPECT_EQ(attempts.failures("10.0.0.1"), 2U);
  attempts.record_failure("10.9.9.9");
  EXPECT_EQ(attempts.size(), 512U);
  EXPECT_EQ(attempts.failures("10.9.9.9"), 1U);
  EXPECT_TRUE(attempts.is_blocked("10.0.0.0"));
  EXPECT_FALSE(attempts.failures("10.0.0.2"));  // the oldest wrong code let go
}

}  // namespace
}  // namespace bv::daemon
