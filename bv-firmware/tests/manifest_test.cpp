/*
 * Pins how a firmware manifest is read from JSON, how the newest release for a board is picked
 * from it, and how that pick becomes an update status. The release builder fills in a complete
 * record, so a test names just the fields it varies, and the status helper asks for one fixed
 * board and prints compact JSON. Selection and status tests build manifests in memory; the reader
 * tests start from JSON text and check the parsed records or the error wording. Whole status
 * strings are compared byte for byte, so key order and left-out keys are pinned too.
 */
#include "bv/firmware/manifest.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bv/firmware/manifest_json.hpp"
#include "bv/json/tree.hpp"

namespace bv::firmware {
namespace {

// The url, digest and changelog are derived from the version, so an expected status can be written
// out by hand: 1.2.9 gives the digest "sha-1.2.9" and the note "notes 1.2.9". The version text is
// not checked here, which lets tests pass unreadable ones such as "next".
FirmwareRelease release(std::string version, Channel channel = Channel::Stable,
                        bool mandatory = false, std::string chip = "esp32",
                        std::string hardware = "wroom32-r1") {
  FirmwareRelease r;
  r.version = std::move(version);
  r.channel = channel;
  r.chip = std::move(chip);
  r.hardware = std::move(hardware);
  // Reads r.version, not the parameter, which was moved from above and may no longer hold the
  // text.
  r.url = "https://example.invalid/fw/" + r.version + ".bin";
  r.sha256 = "sha-" + r.version;
  r.sizeBytes = 1000;
  r.releasedAt = "2026-01-01";
  r.changelog = {"notes " + r.version};
  r.protocolVersion = 1;
  r.mandatory = mandatory;
  return r;
}

// Asks for the default chip and hardware of release(), so a release built with the defaults is a
// candidate and one with another chip or hardware is not.
std::string status_json(const FirmwareManifest& m, std::optional<std::string_view> current,
                        bool beta = false) {
  return to_compact(m.status(current, beta, "esp32", "wroom32-r1"));
}

// Absent minor and patch numbers become zero, so "1" reads as 1.0.0. The prefixes accepted here
// fit a run of lowercase v followed by a run of uppercase V: "vV3.0.0" is read, "Vv1.0.0" is not.
TEST(ParseVersion, Fallbacks) {
  struct Case {
    const char* text;
    const char* expected;  // nullptr: nothing
  };
  // A pre-release or build suffix is accepted after three numbers, but "1.2-beta" is refused
  // rather than padded. Padding covers absent parts, not empty ones, so "1." fails; a fourth
  // number and a leading zero fail as well.
  const std::vector<Case> cases{
      {"1", "1.0.0"},
      {"V2.1", "2.1.0"},
      {"v2.1", "2.1.0"},
      {"  1.4.2 \t", "1.4.2"},
      {"1.2.3-beta.1", "1.2.3-beta.1"},
      {"vV3.0.0", "3.0.0"},
      {"vvv1.2", "1.2.0"},
      {"VV1", "1.0.0"},
      {"1.2.3+build.7", "1.2.3+build.7"},
      {"Vv1.0.0", nullptr},
      {"1.2-beta", nullptr},
      {"1.2.3.4", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"latest", nullptr},
      {"v", nullptr},
      {"1.", nullptr},
      {"01", nullptr},
      {"1..", nullptr},
      // White space at both ends, Unicode white space included (as the descriptor reader trims).
      {" \t1.2.3\n", "1.2.3"},
      {"\u00A0v1.4\u3000", "1.4.0"},
      {"\u2003 2\u00A0", "2.0.0"},
      {"1.2.3\u00A0beta", nullptr},
  };
  for (const auto& c : cases) {
    const auto v = parse_version(c.text);
    if (c.expected == nullptr) {
      EXPECT_FALSE(v) << '"' << c.text << '"';
    } else {
      // Has to be an ASSERT, because the next line dereferences v, which holds nothing when
      // parsing failed.
      ASSERT_TRUE(v) << '"' << c.text << '"';
      EXPECT_EQ(v->to_string(), c.expected) << '"' << c.text << '"';
    }
  }
}

// As in semantic versioning, 1.6.0-beta.1 ranks above 1.5.0 but below 1.6.0. Stable releases stay
// candidates when betas are allowed, so adding 1.6.0 at the end of the list changes both answers.
TEST(LatestFor, ChannelAndVersionOrder) {
  FirmwareManifest m{{release("1.4.0"), release("1.5.0"), release("1.6.0-beta.1", Channel::Beta)}};
  ASSERT_NE(m.latest_for(false, "esp32", "wroom32-r1"), nullptr);
  EXPECT_EQ(m.latest_for(false, "esp32", "wroom32-r1")->version, "1.5.0");
  EXPECT_EQ(m.latest_for(true, "esp32", "wroom32-r1")->version, "1.6.0-beta.1");
  m.releases.push_back(release("1.6.0"));
  EXPECT_EQ(m.latest_for(true, "esp32", "wroom32-r1")->version, "1.6.0");
  EXPECT_EQ(m.latest_for(false, "esp32", "wroom32-r1")->version, "1.6.0");
}

// The two 1.5.0 records differ just in their url, which tells that the one listed later was
// returned. "next" does not parse as a version and is passed over without failing the lookup. Both
// 9.0.0 releases lose despite the higher number, one for its chip and one for its hardware.
TEST(LatestFor, LaterOfEqualVersionsWinsAndUnreadableOrForeignAreSkipped) {
  FirmwareRelease first = release("1.5.0");
  FirmwareRelease second = release("1.5.0");
  second.url = "https://example.invalid/second.bin";
  FirmwareManifest m{{first, second, release("next"),
                      release("9.0.0", Channel::Stable, false, "esp32c3"),
                      release("9.0.0", Channel::Stable, false, "esp32", "wroom32-r2")}};
  const FirmwareRelease* r = m.latest_for(false, "esp32", "wroom32-r1");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->url, "https://example.invalid/second.bin");
  // An empty manifest and a chip without a release both give null, so callers have to check before
  // they dereference.
  EXPECT_EQ(FirmwareManifest{}.latest_for(true, "esp32", "wroom32-r1"), nullptr);
  EXPECT_EQ(m.latest_for(true, "esp32s3", "wroom32-r1"), nullptr);
}

TEST(LatestFor, TheChipIsComparedAsOneNameWhateverItsSpelling) {
  // The controller reports "ESP32-S3"; a manifest may write the chip either way.
  for (const std::string manifest_chip : {"esp32s3", "ESP32-S3", "ESP32S3", "esp32_s3"}) {
    // The 9.0.0 release for plain esp32 would win on version if the comparison stopped at the
    // shared prefix, so getting 1.6.0 shows that the S3 suffix counts.
    FirmwareManifest m{{release("1.6.0", Channel::Stable, true, manifest_chip, "rev-c"),
                        release("9.0.0", Channel::Stable, true, "esp32", "rev-c")}};
    for (const std::string_view controller : {"ESP32-S3", "esp32s3", "ESP32S3"}) {
      SCOPED_TRACE(manifest_chip + " for " + std::string(controller));
      const FirmwareRelease* r = m.latest_for(false, controller, "rev-c");
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->version, "1.6.0");
      const std::string status = to_compact(m.status("1.5.0", false, controller, "rev-c"));
      // The current 1.5.0 lies below the mandatory 1.6.0, so the offer is mandatory. Both keys are
      // matched as one piece of text, which also fixes that they are neighbours.
      EXPECT_NE(status.find(R"("available":"1.6.0","mandatory":true)"), std::string::npos) << status;
    }
  }
  // Another chip is another chip; the hardware is compared exactly.
  const FirmwareManifest esp32_only{{release("9.0.0", Channel::Stable, false, "esp32", "rev-c")}};
  EXPECT_EQ(esp32_only.latest_for(false, "ESP32-S3", "rev-c"), nullptr);
  EXPECT_EQ(esp32_only.latest_for(false, "ESP32", "REV-C"), nullptr);
  EXPECT_NE(esp32_only.latest_for(false, "ESP32", "rev-c"), nullptr);
}

// The newest release is 1.2.9. The current version is echoed as it was written, as with "V1.2.9",
// while the comparison uses its parsed form. A missing or unreadable one gives the unknown state
// and no offer.
TEST(UpdateStatus, Table) {
  const FirmwareManifest m{{release("1.2.0"), release("1.2.9")}};
  struct Case {
    std::optional<std::string_view> current;
    const char* json;
  };
  // Build metadata takes part in the order: "1.2.9+local" counts as ahead of 1.2.9. "1.2" is read
  // as 1.2.0 and is therefore offered 1.2.9.
  const std::vector<Case> cases{
      {std::nullopt, R"({"state":"unknown"})"},
      {"unknown", R"({"state":"unknown"})"},
      {"V1.2.9", R"({"state":"upToDate","detail":{"current":"V1.2.9"}})"},
      {"1.3.0", R"({"state":"ahead","detail":{"current":"1.3.0","latest":"1.2.9"}})"},
      {"1.2.9+local", R"({"state":"ahead","detail":{"current":"1.2.9+local","latest":"1.2.9"}})"},
      {"1.2", R"({"state":"updateAvailable","detail":{"current":"1.2","available":"1.2.9",)"
              R"("mandatory":false,"url":"https://example.invalid/fw/1.2.9.bin",)"
              R"("sha256":"sha-1.2.9","sizeBytes":1000,"changelog":["notes 1.2.9"]}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_json(m, c.current), c.json) << (c.current ? *c.current : "(none)");
  }
  // Padding holds for equality too: V1.2 equals 1.2.0, so nothing is offered.
  const FirmwareManifest v12{{release("1.2.0")}};
  EXPECT_EQ(status_json(v12, "V1.2"), R"({"state":"upToDate","detail":{"current":"V1.2"}})");
}

// Neither 9.0.0 release fits, one for its chip and one for its hardware. With no candidate left a
// readable current version counts as up to date, not as unknown or ahead.
TEST(UpdateStatus, NothingForThisBoardIsUpToDate) {
  const FirmwareManifest m{{release("9.0.0", Channel::Stable, false, "esp32s3"),
                            release("9.0.0", Channel::Stable, false, "esp32", "other")}};
  EXPECT_EQ(status_json(m, "1.0.0"), R"({"state":"upToDate","detail":{"current":"1.0.0"}})");
}

// An offer is mandatory when a mandatory release for this board lies above the current version and
// not above the offered one. From 1.0.0 to the offer 1.5.0, both 1.2.0 and 1.5.0 count; 1.0.0 is
// already installed and 1.6.0 lies beyond the offer. The unreadable "soon" does not count.
TEST(UpdateStatus, MandatoryRange) {
  struct Case {
    const char* mandatory_version;
    Channel channel;
    bool expected;
  };
  const std::vector<Case> cases{
      {"1.2.0", Channel::Stable, true},  {"1.5.0", Channel::Stable, true},
      {"1.0.0", Channel::Stable, false}, {"1.6.0", Channel::Stable, false},
      {"1.2.0", Channel::Beta, true},  // the channel is not looked at
      {"v1.3", Channel::Stable, true},   {"soon", Channel::Stable, false},
  };
  for (const auto& c : cases) {
    FirmwareManifest m{{release("1.5.0"), release(c.mandatory_version, c.channel, true)}};
    // A stable 1.6.0 would become the offer itself, and the case could not show that a mandatory
    // release above the offer is ignored. As a beta it drops out, since the status is asked for
    // without betas.
    if (c.channel == Channel::Beta || std::string_view(c.mandatory_version) == "1.6.0") {
      // Keep the offer at 1.5.0 without betas.
      m.releases[1].channel = Channel::Beta;
    }
    const UpdateStatus s = m.status("1.0.0", false, "esp32", "wroom32-r1");
    const auto* offer = std::get_if<update_status::UpdateAvailable>(&s);
    ASSERT_NE(offer, nullptr) << c.mandatory_version;
    EXPECT_EQ(offer->available, "1.5.0") << c.mandatory_version;
    EXPECT_EQ(offer->mandatory, c.expected) << c.mandatory_version;
  }
  // A mandatory release of another board does not count.
  FirmwareManifest other{{release("1.5.0"), release("1.2.0", Channel::Stable, true, "esp32s3")}};
  const auto s = other.status("1.0.0", false, "esp32", "wroom32-r1");
  // std::get throws when the status holds another state, so a missing offer fails the test here
  // too.
  EXPECT_FALSE(std::get<update_status::UpdateAvailable>(s).mandatory);
}

// Left without its closing brace so that a test can append members before closing it. It has no
// "mandatory" member, which the reader takes as false.
constexpr const char* kRelease =
    R"({"version":"1.5.0","channel":"stable","chip":"esp32","hardware":"wroom32-r1",)"
    R"("url":"https://example.invalid/a.bin","sha256":"abc","sizeBytes":123456,)"
    R"("releasedAt":"2026-02-01","changelog":["one","two"],"protocolVersion":1)";

// Unknown keys are skipped along with their nested values, both beside "releases" and inside a
// release.
TEST(ManifestReader, ReadsObjectsAndArrays) {
  const std::string text = std::string(R"({"extra":[1,{"x":2}],"releases":[)") + kRelease +
                           R"(,"mandatory":true},)" + kRelease + R"(,"future":{"a":1}}]})";
  const auto m = read_manifest(text);
  ASSERT_TRUE(m) << m.error().text();
  ASSERT_EQ(m->releases.size(), 2u);
  EXPECT_TRUE(m->releases[0].mandatory);
  EXPECT_FALSE(m->releases[1].mandatory);
  EXPECT_EQ(m->releases[1].sizeBytes, 123456u);
  EXPECT_EQ(m->releases[1].changelog, (std::vector<std::string>{"one", "two"}));

  // A struct may also come as an array of its fields in a fixed order. The outer array has one
  // element, the release list. The first release has ten elements and leaves out the last, so
  // mandatory is false; the second gives all eleven.
  const auto arrays = read_manifest(R"([[["1.0.0",{"beta":null},"esp32","hw","u","s",1,"d",[],2],)"
                                    R"(["1.1.0","stable","esp32","hw","u","s",1,"d",[],2,true]]])");
  ASSERT_TRUE(arrays) << arrays.error().text();
  EXPECT_EQ(arrays->releases[0].channel, Channel::Beta);
  EXPECT_FALSE(arrays->releases[0].mandatory);
  EXPECT_TRUE(arrays->releases[1].mandatory);
}

// A null message means that the refusal itself is checked but not its wording.
TEST(ManifestReader, Refusals) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Complete except for the changelog, which has no default, unlike mandatory.
  const std::string no_changelog =
      R"({"releases":[{"version":"1.5.0","channel":"stable","chip":"esp32","hardware":"h",)"
      R"("url":"u","sha256":"s","sizeBytes":1,"releasedAt":"d","protocolVersion":1}]})";
  const std::vector<Case> cases{
      {no_changelog, "missing field `changelog`"},
      {std::string(R"({"releases":[)") + kRelease + R"(,"channel":"beta"}]})",
       "duplicate field `channel`"},
      {R"({"releases":[],"releases":[]})", "duplicate field `releases`"},
      {R"({})", "missing field `releases`"},
      {std::string(R"({"releases":[)") +
           std::string(kRelease).replace(std::string(kRelease).find("\"stable\""), 8,
                                         "\"Stable\"") +
           "}]}",
       "unknown variant `Stable`, expected one of `stable`, `beta`"},
      {R"({"releases":[["1.0.0","stable","esp32","hw","u","s",1,"d",[]]]})",
       "invalid length 9, expected struct FirmwareRelease with 11 elements"},
      {R"([])", "invalid length 0, expected struct FirmwareManifest with 1 element"},
      {R"({"releases":[]} x)", nullptr},
      {std::string(R"({"releases":[)") + kRelease + R"(,"sizeBytes":-1}]})", nullptr},
      {std::string(R"({"releases":[)") + kRelease + R"(,"protocolVersion":70000}]})", nullptr},
  };
  for (const auto& c : cases) {
    const auto m = read_manifest(c.text);
    ASSERT_FALSE(m) << c.text;
    if (c.message) {
      EXPECT_EQ(m.error().message(), c.message) << c.text;
      // message() is the bare reason and text() adds the position. These inputs have no line
      // breaks, so the line is 1, while the column is left open.
      EXPECT_NE(m.error().text().find(" at line 1 column "), std::string::npos) << m.error().text();
    }
  }
}

// A channel is written as a bare string but read either as that string or as an object with the
// name as its one key and null as its value. Case matters in both forms, and a value other than
// null or a second key is refused.
TEST(ChannelJson, WritersAndReaders) {
  EXPECT_EQ(json::to_compact(Channel::Stable), "\"stable\"");
  EXPECT_EQ(json::to_pretty(Channel::Beta), "\"beta\"");
  EXPECT_EQ(json::from_text<Channel>("\"beta\""), Channel::Beta);
  EXPECT_EQ(json::from_text<Channel>(R"({"stable":null})"), Channel::Stable);
  EXPECT_EQ(json::from_tree<Channel>(nlohmann::json("beta")), Channel::Beta);
  EXPECT_EQ(json::from_tree<Channel>(nlohmann::json{{"stable", nullptr}}), Channel::Stable);
  const auto bad = json::from_tree<Channel>(nlohmann::json("Beta"));
  ASSERT_FALSE(bad);
  // An error from a tree has no position to add, so text() can be compared whole here; for the
  // error from text below, message() is compared instead.
  EXPECT_EQ(bad.error().text(), "unknown variant `Beta`, expected one of `stable`, `beta`");
  const auto bad_key = json::from_text<Channel>(R"({"Stable":null})");
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().message(),
            "unknown variant `Stable`, expected one of `stable`, `beta`");
  EXPECT_FALSE(json::from_text<Channel>(R"({"stable":1})"));
  EXPECT_FALSE(json::from_text<Channel>(R"({"stable":null,"beta":null})"));
}

}  // namespace
}  // namespace bv::firmware
