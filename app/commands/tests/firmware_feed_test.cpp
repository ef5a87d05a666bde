// The release feed through the commands, against a local HTTPS server on 127.0.0.1 whose test
// certificate authority libcurl trusts through CURL_CA_BUNDLE: the manifest check and the image
// download with every refusal, and what lands in the cache folder.

#include <stdlib.h>

#include "bv/testkit/fake_controller.hpp"
#include "bv/testkit/https_server.hpp"
#include "command_rig.hpp"
#include "firmware_files.hpp"

namespace bv::app::commands::testing {
namespace {

using testkit::BodyFraming;
using testkit::HttpTestServer;
using testkit::ScriptedResponse;

// Serves release manifests and firmware images from local test servers, runs the check and
// download commands against them, and compares replies, stored files, progress events and request
// counts. The FirmwareFeed fixture starts an HTTPS server, plus a plain HTTP one that is there to
// show it is never asked. FirmwareManifestCheck adds a fake controller, because a release is
// offered only by comparison with the connected controller's version, chip and hardware. A route
// has to be set before the command that fetches it, and the certificate variable before any
// download. Most expected values are computed from the served image, so image, digest and size
// have to stay in step.
std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Reads the whole file unchanged. A file that cannot be opened gives an empty vector, so a missing
// image fails the caller's comparison instead of throwing.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class FirmwareFeed : public ::testing::Test {
 protected:
  // The HTTPS server comes first because the certificate file is taken from it. A failed ASSERT in
  // SetUp keeps the test body from running, so the tests can use both servers without checking the
  // pointers.
  void SetUp() override {
    auto server = HttpTestServer::start();
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    ::setenv("CURL_CA_BUNDLE", server_->authority()->pem_file().c_str(), 1);
    auto plain = HttpTestServer::start({.tls = false});
    ASSERT_TRUE(plain) << plain.error();
    plain_ = std::move(*plain);
  }
  // The variable belongs to the whole process, so it is removed after each test. Left in place, it
  // would keep pointing later tests at this server's authority.
  void TearDown() override { ::unsetenv("CURL_CA_BUNDLE"); }

  Reply download(const std::string& url, const std::string& sha256, std::uint64_t size) {
    return rig_.call("download_firmware_update",
                     nlohmann::json{{"url", url}, {"sha256", sha256}, {"sizeBytes", size}}.dump());
  }
  // Turns an unexpected reply into an empty object, so the callers' value() lookups fall back to
  // their defaults and the test goes on to report its comparisons. ASSERT is not possible here,
  // since it needs a function that returns void.
  nlohmann::json error_of(const Reply& reply) {
    EXPECT_EQ(reply.kind, Reply::Kind::CommandError) << reply.text;
    return reply.kind == Reply::Kind::CommandError ? parsed(reply) : nlohmann::json::object();
  }
  fs::path firmware_folder() const { return rig_.folder.path() / "cache" / "firmware"; }
  // Gives 0 both when the folder was never created and when it is empty. It counts each entry
  // whatever its name, so a temporary file left by a failed download would show.
  std::size_t stored_files() const {
    std::error_code ec;
    if (!fs::exists(firmware_folder(), ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(firmware_folder()), fs::directory_iterator()));
  }

  CommandRig rig_;
  std::unique_ptr<HttpTestServer> server_;
  std::unique_ptr<HttpTestServer> plain_;
};

TEST_F(FirmwareFeed, AVerifiedImageIsStoredUnderItsDigestWithOneProgressEvent) {
  const auto image = application_image(1000);
  server_->set_route("/fw.bin", ScriptedResponse::text(200, bytes_text(image), "application/octet-stream"));
  const std::string digest = sha256_of(image);
  // The digest in capitals, sent below with blanks and a tab around it: the command has to ignore
  // case and outer whitespace. The cast to unsigned char is needed because toupper is undefined
  // for negative char values.
  std::string shouted;
  for (char c : digest) shouted.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));

  // The file name takes the first 16 of the 64 hex digits from the lower-case digest, not from the
  // capitals that are sent, so every spelling of one digest leads to one file.
  const fs::path expected_path = firmware_folder() / ("borvane-controller-" + digest.substr(0, 16) + ".bin");
  const Reply reply = download(server_->url("/fw.bin"), "  " + shouted + "\t", 1000);
  // The path comes back as a JSON string, so the expected text is dumped as well, which adds the
  // quotes and any escapes.
  ASSERT_EQ(reply, Reply::ok(nlohmann::json(expected_path.string()).dump()));
  EXPECT_EQ(file_bytes(expected_path), image);

  const auto events = rig_.recorded_events();
  // The whole 1000-byte image gives a single event, in which written already equals total.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "bv://progress");
  EXPECT_EQ(events[0].payload, R"({"detail":{"total":1000,"written":1000},"phase":"downloading"})");
  ASSERT_EQ(server_->request_count(), 1u);
  EXPECT_EQ(server_->requests()[0].header("user-agent"), "Borvane/0.6.0");

  // The same image again gives the same path and replaces the file; no sibling is left.
  fs::resize_file(expected_path, 10);
  // The stored file was just cut to 10 bytes, so keeping it because its name exists would fail the
  // byte comparison below. The digest goes in plain lower case this time and must still give the
  // same reply.
  ASSERT_EQ(download(server_->url("/fw.bin"), digest, 1000), reply);
  EXPECT_EQ(file_bytes(expected_path), image);
  EXPECT_EQ(stored_files(), 1u);
}

TEST_F(FirmwareFeed, TheLargestImageIsAccepted) {
  // 4'194'304 bytes is 4 * 1024 * 1024, exactly 4 MiB. The limit includes this size; the refusal
  // cases below use one byte more.
  const auto image = complete_image(4'194'304);
  server_->set_route("/full.bin", ScriptedResponse::text(200, bytes_text(image), "application/octet-stream"));
  const Reply reply = download(server_->url("/full.bin"), sha256_of(image), image.size());
  ASSERT_EQ(reply.kind, Reply::Kind::Ok) << reply.text;
  EXPECT_EQ(file_bytes(nlohmann::json::parse(reply.text).get<std::string>()), image);
}

TEST_F(FirmwareFeed, BadDownloadsFailWithTheirReasonAndLeaveNoFile) {
  const auto image = application_image(1000);
  const std::string digest = sha256_of(image);
  // Builds a reply that announces no length and ends when the connection closes. The client then
  // cannot refuse it from the headers and has to count the bytes as they arrive.
  auto unannounced = [](std::string body) {
    ScriptedResponse r = ScriptedResponse::text(200, std::move(body), "application/octet-stream");
    r.framing = BodyFraming::Close;
    return r;
  };
  server_->set_route("/fw.bin", ScriptedResponse::text(200, bytes_text(image)));
  // 1001 bytes where 1000 were promised, which can only be noticed while reading. The next route
  // stops at 999, which can only be noticed at the end.
  server_->set_route("/longer.bin", unannounced(bytes_text(image) + "x"));
  server_->set_route("/shorter.bin", unannounced(bytes_text(image).substr(0, 999)));
  // This one does announce its length, 1000 + 200 = 1200 bytes, so the refusal names what the
  // server offered and not what was received.
  server_->set_route("/offered.bin", ScriptedResponse::text(200, bytes_text(image) + std::string(200, 'x')));
  server_->set_route("/missing.bin", ScriptedResponse::text(404, "no such file"));
  server_->set_route("/to-http.bin", ScriptedResponse::redirect(302, plain_->url("/fw.bin")));
  // The plain server has the right image, so following the redirect or accepting the http URL
  // would succeed and show up as an Ok reply.
  plain_->set_route("/fw.bin", ScriptedResponse::text(200, bytes_text(image)));

  // For remedy and detail, nullopt means that the reply must carry null there; it does not mean
  // that the member goes unchecked.
  struct Case {
    std::string name;
    std::string url;
    std::string sha256;
    std::uint64_t size;
    std::string message;
    std::optional<std::string> remedy;
    std::optional<std::string> detail;
  };
  const std::string size_remedy = "Try again. If it keeps happening, the release feed may be wrong.";
  const std::string not_secure = "That firmware URL is not secure.";
  const std::string https_only = "Firmware is only downloaded over https.";
  const std::string wrong = std::string(64, '0');
  // A digest of 63 digits is not refused for its form: the image is fetched and the comparison
  // fails, which is why its detail holds a computed digest. The capitalised URL swaps the first
  // five letters for HTTPS, and the scheme check is expected to be exact. Sizes must lie between 1
  // and 4'194'304, so 0 and 4'194'305 are the nearest values outside.
  const std::vector<Case> cases = {
      {"a wrong digest", server_->url("/fw.bin"), wrong, 1000, "The downloaded firmware failed its integrity check.",
       "Borvane has discarded it. Try again, or install from a file.", "expected " + wrong + ", computed " + digest},
      {"a digest of another length", server_->url("/fw.bin"), digest.substr(0, 63), 1000,
       "The downloaded firmware failed its integrity check.", "Borvane has discarded it. Try again, or install from a file.",
       "expected " + digest.substr(0, 63) + ", computed " + digest},
      {"one byte more than promised", server_->url("/longer.bin"), digest, 1000,
       "The firmware server sent more than it promised.", "Borvane has discarded it. Try again.", std::nullopt},
      {"one byte less", server_->url("/shorter.bin"), digest, 1000, "The downloaded firmware is not the expected size.",
       size_remedy, "expected 1000 bytes, received 999"},
      {"another announced length", server_->url("/offered.bin"), digest, 1000,
       "The downloaded firmware is not the expected size.", size_remedy, "the server offered 1200 bytes, the feed promised 1000"},
      {"a status outside 2xx", server_->url("/missing.bin"), digest, 1000, "The firmware server answered 404 Not Found.",
       std::nullopt, std::nullopt},
      {"a redirect to http", server_->url("/to-http.bin"), digest, 1000, not_secure, https_only, std::nullopt},
      {"an http URL", plain_->url("/fw.bin"), digest, 1000, not_secure, https_only, std::nullopt},
      {"a capitalised scheme", "HTTPS" + server_->url("/fw.bin").substr(5), digest, 1000, not_secure, https_only, std::nullopt},
      {"the scheme alone", "https:/", digest, 1000, not_secure, https_only, std::nullopt},
      {"size 0", server_->url("/fw.bin"), digest, 0, "That firmware image is an implausible size.", std::nullopt, std::nullopt},
      {"size over 4 MiB", server_->url("/fw.bin"), digest, 4'194'305, "That firmware image is an implausible size.",
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json error = error_of(download(c.url, c.sha256, c.size));
    EXPECT_EQ(error.value("message", ""), c.message);
    // The fallback is a null value, so an absent member and an explicit null compare alike here.
    // The exact three-member text is checked by the dispatcher tests.
    EXPECT_EQ(error.value("remedy", nlohmann::json()), c.remedy ? nlohmann::json(*c.remedy) : nlohmann::json());
    EXPECT_EQ(error.value("detail", nlohmann::json()), c.detail ? nlohmann::json(*c.detail) : nlohmann::json());
  }
  EXPECT_EQ(stored_files(), 0u);
  // In the two digest cases all 1000 bytes arrived and still no event went out, so progress is not
  // announced for an image that is then discarded.
  EXPECT_TRUE(rig_.recorded_events().empty());
  // Neither an http URL nor a redirect to one was ever requested; the refused sizes and schemes
  // made no request at all.
  EXPECT_EQ(plain_->request_count(), 0u);
  // The seven are the two digest cases, the longer, shorter and over-announced images, the 404 and
  // the redirect. The other five cases fail before anything is sent.
  EXPECT_EQ(server_->request_count(), 7u);
}

TEST_F(FirmwareFeed, WithoutACacheFolderNothingIsSaved) {
  const auto image = application_image(1000);
  server_->set_route("/fw.bin", ScriptedResponse::text(200, bytes_text(image)));
  {
    // The command reads this setting on the runtime's threads, so the test changes it under the
    // rig's mutex. The block ends before the download, as holding the lock during the call could
    // block the command.
    std::lock_guard lock(rig_.mutex);
    rig_.cache_dir.reset();
  }
  const nlohmann::json error = error_of(download(server_->url("/fw.bin"), sha256_of(image), 1000));
  EXPECT_EQ(error.value("message", ""), "No place to save the download.");
  EXPECT_EQ(error.value("detail", ""), "no cache folder in this test");
  // A plain file where the folder should go.
  {
    std::lock_guard lock(rig_.mutex);
    rig_.cache_dir = rig_.folder.path() / "cache";
  }
  // Only the parent folder is made. The next line puts a three-byte file under the name the
  // firmware folder needs, so that folder cannot be created.
  fs::create_directories(rig_.folder.path() / "cache");
  write_bytes(firmware_folder(), {1, 2, 3});
  const nlohmann::json blocked = error_of(download(server_->url("/fw.bin"), sha256_of(image), 1000));
  EXPECT_EQ(blocked.value("message", ""), "Could not save the download.");
  // The text comes from the system and differs between platforms, so only its presence as a string
  // is checked.
  EXPECT_TRUE(blocked.value("detail", nlohmann::json()).is_string());
  EXPECT_TRUE(rig_.recorded_events().empty());
}

// ---- The manifest -------------------------------------------------------------------------------

std::string manifest_json(const std::string& version, const std::string& chip, const std::string& hardware,
                          const std::string& changelog = "Faster fans") {
  // The ordered type writes the members in the order they are set here; nlohmann's plain json
  // would sort them by name.
  nlohmann::ordered_json release;
  release["version"] = version;
  release["channel"] = "stable";
  release["chip"] = chip;
  release["hardware"] = hardware;
  // Nothing is served at this address. The check only passes the URL, digest and size on, so a
  // test that goes on to download has to replace all three with those of a real image.
  release["url"] = "https://127.0.0.1/fw.bin";
  release["sha256"] = std::string(64, 'a');
  release["sizeBytes"] = 1000;
  release["releasedAt"] = "2026-12-01T00:00:00Z";
  release["changelog"] = nlohmann::json::array({changelog});
  release["protocolVersion"] = 1;
  release["mandatory"] = false;
  return nlohmann::ordered_json{{"releases", nlohmann::ordered_json::array({release})}}.dump();
}

// Builds on the servers, rig and download helper of FirmwareFeed. Connecting is left to each test,
// because one of them needs the state without a controller.
class FirmwareManifestCheck : public FirmwareFeed {
 protected:
  // The fake controller, with `identity` in place of its own when given, connected.
  void connect_controller(std::optional<testkit::FakeIdentity> identity = std::nullopt) {
    auto fake = testkit::FakeController::listen_tcp();
    ASSERT_TRUE(fake) << fake.error();
    // Kept in the fixture because the connection has to outlast this helper; a local object would
    // take the controller away when the function returns.
    controller_ = std::move(*fake);
    // The identity has to be in place before the daemon connects. A later change is picked up only
    // by a new connection, as the test without a firmware version shows.
    if (identity) controller_->set_identity(*identity);
    rig_.daemon->connect_device(controller_->device());
    // Connecting finishes in the background. Without this wait a check could still find no
    // controller and fail for the wrong reason.
    ASSERT_TRUE(wait_for_connection(rig_, core::ConnectionState::Connected));
  }
  Reply check(const nlohmann::json& url) {
    return rig_.call("check_firmware_update", nlohmann::json{{"manifestUrl", url}}.dump());
  }
  std::unique_ptr<testkit::FakeController> controller_;
};

TEST_F(FirmwareManifestCheck, NoUrlIsUnknownWithoutLookingAndAUrlNeedsAController) {
  // Missing, null, empty and blank all count as no URL. In the raw string the \t stays a JSON
  // escape, which the parser turns into a tab.
  for (const std::string args : {R"({})", R"({"manifestUrl":null})", R"({"manifestUrl":""})", R"({"manifestUrl":" \t "})"}) {
    EXPECT_EQ(rig_.call("check_firmware_update", args), Reply::ok(R"({"state":"unknown"})")) << args;
  }
  // The controller is looked for before the network is used: the reply is the connection error,
  // and the request count below stays 0.
  EXPECT_EQ(check(server_->url("/manifest.json")),
            Reply::command_error(R"({"message":"Your controller is not connected.","remedy":null,"detail":null})"));
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST_F(FirmwareManifestCheck, ANewerReleaseForTheControllerIsOffered) {
  connect_controller();  // the fake runs 1.4.2 on an ESP32-S3, hardware rev-c
  server_->set_route("/manifest.json", ScriptedResponse::text(200, manifest_json("1.5.0", "ESP32-S3", "rev-c"), "application/json"));
  const nlohmann::json status = parsed(check(server_->url("/manifest.json")));
  // 1.5.0 is newer than the fake's 1.4.2, and both chip and hardware match. The tests below change
  // one of these conditions at a time.
  EXPECT_EQ(status.at("state"), "updateAvailable");
  EXPECT_EQ(status.at("detail").at("current"), "1.4.2");
  EXPECT_EQ(status.at("detail").at("available"), "1.5.0");
  EXPECT_EQ(status.at("detail").at("sizeBytes"), 1000);
  ASSERT_EQ(server_->request_count(), 1u);
  EXPECT_EQ(server_->requests()[0].header("user-agent"), "Borvane/0.6.0");

  // A release for other hardware does not count: nothing newer suits this board.
  server_->set_route("/manifest.json", ScriptedResponse::text(200, manifest_json("1.5.0", "ESP32-S3", "rev-d")));
  // The version is still newer but rev-d is not rev-c, so the release is passed over. The result
  // is upToDate, not an error, and names only the current version.
  EXPECT_EQ(check(server_->url("/manifest.json")), Reply::ok(R"({"state":"upToDate","detail":{"current":"1.4.2"}})"));
  // Text in the character set the server names is read as such.
  const std::string latin1 = manifest_json("1.5.0", "ESP32-S3", "rev-c", "Caf\xC3\xA9");
  std::string encoded;
  // Replaces each C3 A9 pair by the single byte E9, which is the same letter in ISO-8859-1. The
  // extra ++i skips the second byte of the pair; without it a stray A9 would be copied as well.
  for (std::size_t i = 0; i < latin1.size(); ++i) {
    if (latin1.compare(i, 2, "\xC3\xA9") == 0) {
      encoded.push_back('\xE9');
      ++i;
    } else {
      encoded.push_back(latin1[i]);
    }
  }
  server_->set_route("/manifest.json", ScriptedResponse::text(200, encoded, "application/json; charset=ISO-8859-1"));
  // The reply holds UTF-8 again, so the body was converted by the charset in its header. A lone E9
  // is not valid UTF-8 and could not have been read as it stands.
  EXPECT_EQ(parsed(check(server_->url("/manifest.json"))).at("detail").at("changelog"), nlohmann::json::array({"Caf\xC3\xA9"}));
}

TEST_F(FirmwareManifestCheck, AReleaseForTheControllersChipIsOfferedDownloadedAndAcceptedHoweverTheChipIsWritten) {
  connect_controller();  // the fake reports "ESP32-S3"
  // Takes the chip from the daemon's own state, the spelling that is passed to
  // inspect_firmware_file below. value() throws if the identity has not arrived, which ends the
  // test there.
  const std::string controller_chip = rig_.daemon->devices().state().identity.value().chip.value();
  ASSERT_EQ(controller_chip, "ESP32-S3");
  const auto image = application_image(4096, 9);
  server_->set_route("/fw.bin", ScriptedResponse::text(200, bytes_text(image), "application/octet-stream"));
  // Starts from the common manifest and puts in the real URL, digest and size, so that the offer
  // can actually be downloaded.
  const auto release_for = [&](const std::string& chip) {
    nlohmann::json manifest = nlohmann::json::parse(manifest_json("1.5.0", chip, "rev-c"));
    manifest["releases"][0]["url"] = server_->url("/fw.bin");
    manifest["releases"][0]["sha256"] = sha256_of(image);
    manifest["releases"][0]["sizeBytes"] = image.size();
    return manifest.dump();
  };
  // The three spellings differ only in case and in the hyphen, and neither may matter when a
  // release is matched to the controller.
  for (const std::string manifest_chip : {"ESP32-S3", "esp32s3", "ESP32S3"}) {
    SCOPED_TRACE(manifest_chip);
    server_->set_route("/manifest.json", ScriptedResponse::text(200, release_for(manifest_chip), "application/json"));
    const nlohmann::json status = parsed(check(server_->url("/manifest.json")));
    ASSERT_EQ(status.at("state"), "updateAvailable") << status.dump();
    const nlohmann::json offer = status.at("detail");
    // The offer's own values go straight into the download, so this also proves that the check
    // passes on the URL, digest and size unchanged.
    const Reply downloaded = download(offer.at("url"), offer.at("sha256"), offer.at("sizeBytes"));
    ASSERT_EQ(downloaded.kind, Reply::Kind::Ok) << downloaded.text;
    // What the firmware page does before installing it.
    const nlohmann::json inspect_args{{"path", parsed(downloaded)}, {"expectedChip", controller_chip}};
    const Reply inspected = rig_.call("inspect_firmware_file", inspect_args.dump());
    ASSERT_EQ(inspected.kind, Reply::Kind::Ok) << inspected.text;
    // The chip comes back in lower case without a hyphen, although expectedChip was sent as
    // "ESP32-S3". The two are therefore compared after being brought to one form.
    EXPECT_EQ(parsed(inspected).at("chip"), "esp32s3");
  }
  // A release for another chip is not offered.
  server_->set_route("/manifest.json", ScriptedResponse::text(200, release_for("esp32"), "application/json"));
  // "esp32" is the beginning of "esp32s3", so comparing only a prefix would wrongly offer this
  // release.
  EXPECT_EQ(check(server_->url("/manifest.json")), Reply::ok(R"({"state":"upToDate","detail":{"current":"1.4.2"}})"));
}

TEST_F(FirmwareManifestCheck, AControllerThatNamesNoChipOrHardwareIsComparedAsTheFirstBoard) {
  testkit::FakeIdentity identity;
  identity.chip.clear();
  identity.hardware_version.clear();
  // With chip and hardware empty, the release for esp32 and wroom32-r1 is expected to match, so
  // those two values are used in place of the missing ones.
  connect_controller(identity);
  server_->set_route("/manifest.json", ScriptedResponse::text(200, manifest_json("1.5.0", "esp32", "wroom32-r1")));
  EXPECT_EQ(parsed(check(server_->url("/manifest.json"))).at("state"), "updateAvailable");
  // Without a firmware version nothing can be compared.
  identity.firmware_version.clear();
  controller_->set_identity(identity);
  // The daemon keeps the identity it got when connecting, so the changed fake is seen only after a
  // disconnect, a new connection and another wait.
  ASSERT_EQ(rig_.call("disconnect_device"), Reply::ok("null"));
  rig_.daemon->connect_device(controller_->device());
  ASSERT_TRUE(wait_for_connection(rig_, core::ConnectionState::Connected));
  // The same manifest was an available update a moment ago. Only the controller's version is gone,
  // and the answer is unknown, not an offer or an error.
  EXPECT_EQ(parsed(check(server_->url("/manifest.json"))).at("state"), "unknown");
}

TEST_F(FirmwareManifestCheck, ManifestFailuresCarryTheirTechnicalText) {
  // Connected first, since a check without a controller stops before it looks at the manifest.
  connect_controller();
  const std::string good = manifest_json("1.5.0", "ESP32-S3", "rev-c");
  // 524'289 is 512 * 1024 + 1, one byte above the limit. The body is only blanks and so no JSON
  // either, but the size has to be the reported reason.
  ScriptedResponse huge = ScriptedResponse::text(200, std::string(524'289, ' '), "application/json");
  huge.framing = BodyFraming::Close;  // no announced length: counted as it arrives
  ScriptedResponse announced = ScriptedResponse::text(200, "{}", "application/json");
  // The body is two bytes long while the header claims 524'289, so the refusal has to come from
  // the announced length alone.
  announced.announced_length = 524'289;
  server_->set_route("/huge.json", huge);
  server_->set_route("/announced.json", announced);
  server_->set_route("/broken.json", ScriptedResponse::text(200, "{\"releases\":[", "application/json"));
  server_->set_route("/fails.json", ScriptedResponse::text(500, "down"));
  server_->set_route("/to-http.json", ScriptedResponse::redirect(301, plain_->url("/manifest.json")));
  // A usable manifest waits on the plain server, so following the redirect would give an offer
  // instead of the expected error.
  plain_->set_route("/manifest.json", ScriptedResponse::text(200, good));

  // Only the start of the detail is compared, because for the broken manifest the JSON parser's
  // own text follows the colon.
  struct Case {
    std::string url;
    std::string detail_start;
  };
  const std::string https_only = "the manifest URL must use https";
  // The first URL has a blank in front and is refused as not https: text made only of blanks
  // counts as no URL, but blanks around a real one are not removed. In the redirect case the first
  // request does use https, and the refusal comes from its target.
  const std::vector<Case> cases = {
      {" " + server_->url("/manifest.json"), https_only},
      {plain_->url("/manifest.json"), https_only},
      {"HTTPS" + server_->url("/manifest.json").substr(5), https_only},
      {server_->url("/to-http.json"), https_only},
      {server_->url("/huge.json"), "the manifest is implausibly large"},
      {server_->url("/announced.json"), "the manifest is implausibly large"},
      {server_->url("/fails.json"), "the server answered 500 Internal Server Error"},
      {server_->url("/broken.json"), "the manifest could not be read: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const nlohmann::json error = error_of(check(c.url));
    // Message and remedy are the same for every cause, so the detail is the only member that tells
    // the failures apart.
    EXPECT_EQ(error.value("message", ""), "Borvane could not check for new firmware.");
    EXPECT_EQ(error.value("remedy", ""), "Check your internet connection, then try again.");
    EXPECT_TRUE(error.value("detail", std::string()).starts_with(c.detail_start)) << error.dump();
  }
  // Covers the direct http URL and the redirect together: the plain server was not contacted in
  // either case.
  EXPECT_EQ(plain_->request_count(), 0u);
}

}  // namespace
}  // namespace bv::app::commands::testing
