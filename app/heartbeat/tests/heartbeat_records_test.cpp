// The endpoint rule, the identity file and the payload and status records.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "bv/heartbeat/endpoint.hpp"
#include "bv/heartbeat/identity.hpp"
#include "bv/heartbeat/payload.hpp"

namespace bv::heartbeat {
namespace {

namespace fs = std::filesystem;

// An accepted URL comes back exactly as given, upper case included.
TEST(HeartbeatEndpoint, AcceptsHttpsAndLocalHttpOnly) {
  // Scheme and host are matched without regard to case, a local host may carry a port, and an @ is
  // fine in the path because it is no user name there.
  for (const char* good : {"https://heartbeat.example/api/heartbeat", "HTTPS://Example.org:8443/x",
                           "http://localhost:8080/api/heartbeat", "http://127.0.0.1:1/h", "http://[::1]:9/h",
                           "http://LOCALHOST/h", "https://example.org/a@b"}) {
    EXPECT_EQ(usable_endpoint(good), std::optional<std::string>(good)) << good;
  }
  // Plain http is refused even for a loopback address other than the accepted one. User names,
  // queries and fragments are refused even when empty, as in a bare trailing ? or #, and so are a
  // missing host and line breaks.
  for (const char* bad : {"", "http://example.org/h", "http://127.0.0.2/h", "http://10.0.0.1/h", "ftp://localhost/h",
                          "https://user@example.org/h", "https://user:pw@example.org/h", "https://@example.org/h",
                          "https://example.org/h?", "https://example.org/h?a=1", "https://example.org/h#",
                          "https://example.org/h#top", "not a url", "https:///path", "mailto:a@b",
                          "https://example.org/h\r\nX: y"}) {
    EXPECT_FALSE(usable_endpoint(bad)) << bad;
  }
}

TEST(HeartbeatEndpoint, FromTheEnvironment) {
  ::unsetenv(kEndpointVariable);
  // Without the variable the built-in endpoint applies.
  EXPECT_EQ(endpoint_from_environment(), std::optional<std::string>(built_in_endpoint()));
  EXPECT_TRUE(built_in_endpoint().starts_with("https://"));
  EXPECT_TRUE(built_in_endpoint().ends_with("/api/heartbeat"));
  ::setenv(kEndpointVariable, "", 1);
  // Set but empty is different from unset: it gives no endpoint at all instead of the built-in
  // one.
  EXPECT_FALSE(endpoint_from_environment());
  ::setenv(kEndpointVariable, "http://127.0.0.1:4000/api/heartbeat", 1);
  EXPECT_EQ(endpoint_from_environment(), "http://127.0.0.1:4000/api/heartbeat");
  ::setenv(kEndpointVariable, "http://192.168.1.2/api/heartbeat", 1);
  // A readable but unusable value also gives no endpoint. It does not fall back to the built-in
  // one, so a mistyped address never sends reports there.
  EXPECT_FALSE(endpoint_from_environment());
  ::setenv(kEndpointVariable, "https://h\xff/api", 1);  // not UTF-8: as if unset
  EXPECT_EQ(endpoint_from_environment(), std::optional<std::string>(built_in_endpoint()));
  ::unsetenv(kEndpointVariable);
}

TEST(HeartbeatIdentity, FreshIdentitiesAreIndependentVersion4Uuids) {
  const Identity a = new_identity();
  const Identity b = new_identity();
  for (const auto& uuid : {a.id, a.token, b.id}) {
    ASSERT_EQ(uuid.size(), 36u);
    // Position 14 holds the version digit. Position 19 holds the variant, whose top two bits are
    // 10, which leaves 8, 9, a or b.
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
    EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef-"), std::string::npos);
  }
  // The id appears in payloads while the token authorises requests, so one must not be a copy of
  // the other.
  EXPECT_NE(a.id, a.token);
  EXPECT_NE(a.id, b.id);
  EXPECT_FALSE(a.registered);
}

// An identity is written as an object with a fixed key order, but read more loosely: keys in any
// order, unknown keys ignored, or an array of exactly id, token and registered.
TEST(HeartbeatIdentity, ReadingForms) {
  const Identity expected{"i", "t", true};
  EXPECT_EQ(to_json(expected), R"({"id":"i","token":"t","registered":true})");
  for (const char* good : {R"({"id":"i","token":"t","registered":true})", R"({"registered":true,"token":"t","id":"i","x":[1]})",
                           R"(["i","t",true])"}) {
    auto read = identity_from_json(good);
    ASSERT_TRUE(read) << good;
    EXPECT_EQ(*read, expected);
  }
  // Nothing is filled in or converted: a missing member, a repeated key, an array of two or four
  // items and a value of the wrong type each fail the whole read.
  for (const char* bad : {R"({"id":"i","token":"t"})", R"({"id":"i","id":"j","token":"t","registered":false})",
                          R"(["i","t"])", R"(["i","t",true,1])", R"({"id":1,"token":"t","registered":true})",
                          R"({"id":"i","token":"t","registered":"yes"})", "null", "", "{"}) {
    EXPECT_FALSE(identity_from_json(bad)) << bad;
  }
  // A broken file never puts its token in the error.
  auto broken = identity_from_json(R"({"id":"i","token":"secret-token","registered":1})");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().find("secret-token"), std::string::npos);
}

TEST(HeartbeatIdentity, PersistWritesTheOwnerOnlyFileInANewFolder) {
  std::string pattern = (fs::temp_directory_path() / "bv-identity-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // Neither config nor borvane exists yet, so persist has to create both levels.
  const fs::path path = fs::path(pattern) / "config" / "borvane" / kIdentityFileName;
  const Identity identity = new_identity();
  ASSERT_TRUE(persist(path, identity));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_identity(path), identity);
  // Replaced whole, nothing left beside it.
  ASSERT_TRUE(persist(path, Identity{identity.id, identity.token, true}));
  EXPECT_TRUE(read_identity(path)->registered);
  // Counts the entries of the folder: exactly one means that the second write left no temporary or
  // backup file.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
  fs::remove_all(pattern);
}

TEST(HeartbeatPayload, OneControllerOnlyWhenConnectedWithADeviceId) {
  // hardwareVersion is left unset on purpose, to see the "unknown" fallback below.
  core::DeviceIdentity identity;
  identity.deviceId = "AABBCC";
  identity.firmwareVersion = "1.4.0";
  identity.fanChannels = 4;
  const HeartbeatDevice connected{core::ConnectionState::Connected, core::TransportKind::Tcp, identity};
  const auto payload = make_payload("0b8e4d36-2f43-4b7e-9a57-3e1fbc2ac9d1", "0.6.0", connected);
  ASSERT_EQ(payload.controllers.size(), 1u);
  const auto& c = payload.controllers[0];
  // A SHA-256 digest has 32 bytes, which makes 64 hex digits.
  EXPECT_EQ(c.id.size(), 64u);
  EXPECT_EQ(c.firmwareVersion, "1.4.0");
  EXPECT_EQ(c.hardwareVersion, "unknown");
  EXPECT_EQ(c.transport, core::TransportKind::Tcp);
  // Position 0 means that the text starts this way. The check stops where the hashed id begins,
  // and the next one picks up right after it.
  EXPECT_EQ(to_json(payload).find(R"({"schemaVersion":1,"installationId":"0b8e4d36-2f43-4b7e-9a57-3e1fbc2ac9d1","appVersion":"0.6.0","platform":"linux","controllers":[{"id":")"), 0u);
  EXPECT_NE(to_json(payload).find(R"(","firmwareVersion":"1.4.0","hardwareVersion":"unknown","fanChannels":4,"transport":"tcp"}]})"),
            std::string::npos);
  EXPECT_EQ(to_json(payload).find("AABBCC"), std::string::npos);  // the device id itself is never sent

  // The hash is over "<installation id>:<device id>" (sha256sum of "x:AABBCC").
  EXPECT_EQ(make_payload("x", "0.6.0", connected).controllers[0].id,
            "162a85013c27e7cc6b1bd23864315180912487a21ce1872ee6ccbf0179c0079e");

  // Pairs the fan count a controller reports with the one the payload must carry.
  struct Case {
    std::optional<std::uint8_t> reported;
    std::uint8_t sent;
  };
  // 0 is raised to 1, 8 is lowered to 6 and a missing count becomes 2, while the limits 1 and 6
  // pass unchanged.
  for (const Case c2 : {Case{0, 1}, Case{8, 6}, Case{std::nullopt, 2}, Case{6, 6}, Case{1, 1}}) {
    auto with = connected;
    with.identity->fanChannels = c2.reported;
    EXPECT_EQ(make_payload("x", "0.6.0", with).controllers.at(0).fanChannels, c2.sent);
  }
  // Each variant starts from the complete device and takes away one condition, so every condition
  // is shown to be required by itself. The default device in the loop below has none of them set
  // up.
  auto no_id = connected;
  no_id.identity->deviceId.reset();
  auto not_connected = connected;
  not_connected.connection = core::ConnectionState::Reconnecting;
  auto no_transport = connected;
  no_transport.transport.reset();
  auto no_identity = connected;
  no_identity.identity.reset();
  for (const auto& device : {no_id, not_connected, no_transport, no_identity, HeartbeatDevice{}}) {
    EXPECT_TRUE(make_payload("x", "0.6.0", device).controllers.empty());
  }
}

TEST(HeartbeatStatusRecord, JsonForm) {
  // A default status is enabled and waiting, and its three optional members appear as null instead
  // of being left out.
  EXPECT_EQ(to_json(HeartbeatStatus{}), R"({"enabled":true,"delivery":"waiting","endpoint":null,"lastSuccessMs":null,"payload":null})");
  // The empty device gives a payload without controllers, which must still be written as an empty
  // array and not as null.
  const HeartbeatStatus sent{.enabled = true, .delivery = Delivery::Sent, .endpoint = "http://127.0.0.1:9/h",
                             .lastSuccessMs = 1700000000123, .payload = make_payload("i", "0.6.0", {})};
  EXPECT_EQ(to_json(sent),
            R"({"enabled":true,"delivery":"sent","endpoint":"http://127.0.0.1:9/h","lastSuccessMs":1700000000123,)"
            R"("payload":{"schemaVersion":1,"installationId":"i","appVersion":"0.6.0","platform":"linux","controllers":[]}})");
  // Spells out each text by hand, since readers of the status JSON see these words and not the
  // enumerators.
  const std::pair<Delivery, const char*> texts[] = {{Delivery::LocalOnly, "localOnly"}, {Delivery::Waiting, "waiting"},
                                                    {Delivery::Sent, "sent"},           {Delivery::Error, "error"},
                                                    {Delivery::Removing, "removing"},   {Delivery::Disabled, "disabled"}};
  for (const auto& [delivery, text] : texts) EXPECT_EQ(delivery_text(delivery), text);
}

}  // namespace
}  // namespace bv::heartbeat
