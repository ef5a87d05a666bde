// The self-updater against a local TLS update server, with releases signed by the minisign tool.

#include <algorithm>
#include <stop_token>
#include <thread>

#include "release_fixture.hpp"

namespace bv::update::testing {
namespace {

using testkit::BodyFraming;

// Adds nothing to the fixture, but its name makes the tests below one suite, which therefore
// shares one pair of keys.
class UpdaterTest : public ReleaseTest {};

TEST_F(UpdaterTest, ANewerSignedReleaseInstallsBesideTheRunningOneAndSwitchesCurrent) {
  const std::string archive = make_tar(good_release("1.2.0"));
  // The trusted comment may carry more words than the version. Other tests sign with the version
  // alone and install just as well.
  offer("1.2.0", archive, sign(archive, "version:1.2.0 target:linux arch:x86_64"));
  auto updater = Updater::obtain(config());
  ASSERT_TRUE(updater) << updater.error();

  auto offered = updater->check();
  ASSERT_TRUE(offered) << offered.error();
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->version, "1.2.0");
  EXPECT_EQ((*offered)->notes, "Faster fans.");
  ASSERT_TRUE((*offered)->date);
  EXPECT_EQ(date_text(*(*offered)->date), "2024-03-05 9:07:03.25 +00:00:00");
  // The check fetches the feed and nothing else; the archive is not requested until the install.
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].target, "/updates/linux/x86_64/1.0.0");

  std::uint64_t received = 0;
  // The callback gets the size of each new piece, not a running total, so the test adds the pieces
  // up. The total stays the full archive size on each call.
  auto restart = updater->download_and_install(**offered, [&](std::uint64_t piece, std::optional<std::uint64_t> total) {
    received += piece;
    EXPECT_EQ(total, archive.size());
  });
  ASSERT_TRUE(restart) << restart.error();
  EXPECT_EQ(received, archive.size());
  // canonical() is applied to the root alone, since the temporary folder may itself lie behind a
  // link. The current part has to stay unresolved: a restart through it reaches whichever version
  // the link names, here 1.2.0.
  EXPECT_EQ(restart->executable, fs::canonical(root_) / "current" / "borvane");
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.2.0");
  EXPECT_EQ(read_text(restart->executable), "#!/bin/sh\necho borvane 1.2.0\n");
  EXPECT_TRUE((fs::status(restart->executable).permissions() & fs::perms::owner_exec) != fs::perms::none);
  // The link is unpacked as a link with its relative target, not as a copy of index.html.
  EXPECT_EQ(fs::read_symlink(root_ / "versions" / "1.2.0" / "share" / "latest"), "index.html");
  // The old version stays, and nothing of the work is left behind.
  EXPECT_EQ(layout_listing(), (std::vector<std::string>{
                                  "current -> versions/1.2.0", "versions", "versions/1.0.0", "versions/1.0.0/borvane",
                                  "versions/1.2.0", "versions/1.2.0/borvane", "versions/1.2.0/share",
                                  "versions/1.2.0/share/index.html", "versions/1.2.0/share/latest -> index.html"}));
}

TEST_F(UpdaterTest, LegacySignaturesVerifyToo) {
  const std::string archive = make_tar(good_release("1.2.0"));
  // The last argument asks for the older signature form, made over the file itself and not over
  // its hash. The same public key has to verify both forms.
  offer("1.2.0", archive, sign(archive, "version:1.2.0", "a", true));
  auto updater = Updater::obtain(config());
  ASSERT_TRUE(updater) << updater.error();
  auto offered = updater->check();
  ASSERT_TRUE(offered && *offered);
  auto restart = updater->download_and_install(**offered);
  ASSERT_TRUE(restart) << restart.error();
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.2.0");
}

TEST_F(UpdaterTest, NothingNewerIsNoUpdate) {
  auto updater = Updater::obtain(config());
  ASSERT_TRUE(updater) << updater.error();
  // An answer of 204 has no feed to read and counts as success with an empty result, not as an
  // error.
  server_->set_route("/updates/linux/x86_64/1.0.0", ScriptedResponse::text(204, ""));
  auto none = updater->check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());

  // A feed offering the running version or an older one offers nothing either.
  for (const char* version : {"1.0.0", "0.9.0", "1.0.0-rc.1", "1.0.0+build.7"}) {
    // By semantic version order 1.0.0-rc.1 comes before 1.0.0, and the build part of 1.0.0+build.7
    // is ignored, which makes it equal to the running version. The signature "x" does not matter,
    // as nothing here gets as far as a download.
    server_->set_route("/updates/linux/x86_64/1.0.0",
                       ScriptedResponse::text(200, feed(version, server_->url("/r"), "x"), "application/json"));
    auto older = updater->check();
    ASSERT_TRUE(older) << older.error();
    EXPECT_FALSE(older->has_value()) << version;
  }
}

TEST_F(UpdaterTest, FeedFailuresAreErrors) {
  auto updater = Updater::obtain(config());
  ASSERT_TRUE(updater) << updater.error();
  struct Case {
    ScriptedResponse answer;
    // A piece of the expected message, so that a case passes only when it fails for its own
    // reason.
    std::string error_part;
  };
  // The cases go from the transport inwards: the HTTP status, the JSON, a key given twice, the
  // form of the version, a platform list without this platform, and a missing field. A repeated
  // version is refused outright, so the choice between 1.2.0 and 1.3.0 never arises.
  const std::vector<Case> cases = {
      {ScriptedResponse::text(500, "down"), "500"},
      {ScriptedResponse::text(200, "not json"), "not JSON"},
      {ScriptedResponse::text(200, R"({"version":"1.2.0","version":"1.3.0","url":"u","signature":"s"})"), "twice"},
      {ScriptedResponse::text(200, R"({"version":"soon","url":"u","signature":"s"})"), "semantic version"},
      {ScriptedResponse::text(200, R"({"version":"1.2.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"),
       "nothing for linux-x86_64"},
      {ScriptedResponse::text(200, R"({"version":"1.2.0","url":"u"})"), "no \"signature\""},
  };
  for (const auto& c : cases) {
    // Setting the route again replaces its answer. One updater serves all the cases, so a failed
    // check must not spoil the next.
    server_->set_route("/updates/linux/x86_64/1.0.0", c.answer);
    auto result = updater->check();
    ASSERT_FALSE(result) << c.error_part;
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
  }
}

TEST_F(UpdaterTest, EveryBadReleaseIsRefusedAndLeavesTheLayoutUnchanged) {
  const std::string archive = make_tar(good_release("1.2.0"));
  const std::string good_signature = sign(archive, "version:1.2.0");
  const std::string older_archive = make_tar(good_release("0.9.0"));
  struct Case {
    std::string name;
    std::string version;
    std::string archive;
    std::string signature;
    std::string error_part;
    // When set, this answer replaces the archive download, while the feed and the signature still
    // describe the whole archive.
    std::optional<ScriptedResponse> download{};
  };
  // The replayed archive has a signature that is valid for its bytes; the version in the signed
  // comment, 0.9.0 against 1.2.0, is what gives it away. The two cut downloads differ in who
  // notices: with an announced length the transfer itself fails, but when the closing connection
  // marks the end, half an archive looks complete and only the signature shows the loss.
  std::vector<Case> cases = {
      {"bad signature", "1.2.0", archive, sign(archive + "x", "version:1.2.0"), "does not verify"},
      {"another key", "1.2.0", archive, sign(archive, "version:1.2.0", "b"), "refused"},
      {"malformed signature", "1.2.0", archive, "bm90IGEgc2lnbmF0dXJl", "cannot be read"},
      {"empty signature", "1.2.0", archive, "", "cannot be read"},
      // An older signed release offered under a newer version.
      {"replayed release", "1.2.0", older_archive, sign(older_archive, "version:0.9.0"), "not for version 1.2.0"},
      {"unversioned signature", "1.2.0", archive, sign(archive, "timestamp:1700000000"), "not for version 1.2.0"},
      {"older version", "0.9.0", older_archive, sign(older_archive, "version:0.9.0"), "not newer"},
      {"truncated download", "1.2.0", archive, good_signature, "download failed",
       ScriptedResponse{.body = archive.substr(0, archive.size() / 2), .announced_length = archive.size()}},
      {"cut without a length", "1.2.0", archive, good_signature, "does not verify",
       ScriptedResponse{.body = archive.substr(0, archive.size() / 2), .framing = BodyFraming::Close}},
      {"download refused", "1.2.0", archive, good_signature, "404", ScriptedResponse::text(404, "gone")},
  };
  // Taken once before the loop and compared after each case, so anything left behind is reported
  // under the case that left it.
  const auto before = layout_listing();
  auto updater = Updater::obtain(config());
  ASSERT_TRUE(updater) << updater.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.version, c.archive, c.signature);
    // This has to follow offer(), which sets the same route to the plain archive.
    if (c.download) server_->set_route("/release.tar.gz", *c.download);
    // The update is put together by hand and does not come from check(), which would offer nothing
    // for 0.9.0. The install therefore has to make its own version comparison.
    const AvailableUpdate update{.version = c.version, .url = server_->url("/release.tar.gz"), .signature = c.signature};
    auto result = updater->download_and_install(update);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    EXPECT_EQ(layout_listing(), before);
  }
}

TEST_F(UpdaterTest, ArchivesThatReachOutsideTheirFolderAreRefused) {
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
    std::string error_part;
  };
  // Adds one entry to a release that would install by itself, so the refusal can only come from
  // that entry.
  auto with = [](TarEntry extra) {
    auto entries = good_release("1.2.0");
    entries.push_back(std::move(extra));
    return entries;
  };
  // A link is judged from the folder it lies in: share/out with ../../.. uses one step to reach
  // the version folder and two more to leave it. A program without an execute bit (0644) counts as
  // no program at all.
  const std::vector<Case> cases = {
      {"dot-dot path", with({"../../escaped", AE_IFREG, "x"}), "outside its folder"},
      {"absolute path", with({"/tmp/bv-escaped", AE_IFREG, "x"}), "outside its folder"},
      {"link out", with({"share/out", AE_IFLNK, "../../..", 0777}), "leads outside"},
      {"absolute link", with({"share/etc", AE_IFLNK, "/etc", 0777}), "leads outside"},
      // One step too many: it comes down to the program, but in the folder above.
      {"link up and out", with({"share/back", AE_IFLNK, "../../1.2.0/borvane", 0777}), "leads outside"},
      {"link to itself", with({"share/self", AE_IFLNK, "self", 0777}), "leads outside"},
      {"device", with({"share/fifo", AE_IFIFO, ""}), "other than files"},
      {"no program", {{"share", AE_IFDIR, "", 0755}, {"share/index.html", AE_IFREG, "x"}}, "no program"},
      {"program not executable", {{"borvane", AE_IFREG, "x", 0644}}, "no program"},
      {"not an archive", {}, "not an archive"},
  };
  const auto before = layout_listing();
  auto updater = Updater::obtain(config());
  ASSERT_TRUE(updater) << updater.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty entry list marks the case that sends plain text in place of an archive.
    const std::string archive = c.entries.empty() ? std::string("plain text, not a tar file") : make_tar(c.entries);
    // Each archive is signed correctly with the trusted key and the right version, so the
    // signature check passes and the refusal has to come from the contents.
    const std::string signature = sign(archive, "version:1.2.0");
    offer("1.2.0", archive, signature);
    auto result = updater->download_and_install({.version = "1.2.0", .url = server_->url("/release.tar.gz"), .signature = signature});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(c.error_part), std::string::npos) << result.error();
    EXPECT_EQ(layout_listing(), before);
  }
  EXPECT_FALSE(fs::exists(folder_ / "escaped"));
}

// Links whose every target reads as inside the folder, yet lead out of it once resolved: a link
// climbs through another link, so its ".." steps start higher than its text shows.
TEST_F(UpdaterTest, LinksThatClimbThroughOtherLinksAreRefused) {
  auto through_a_link = good_release("1.2.0");
  through_a_link.push_back({"x1", AE_IFDIR, "", 0755});
  through_a_link.push_back({"x1/x2", AE_IFDIR, "", 0755});
  // From x1/x2 the two steps up end at the version folder itself.
  through_a_link.push_back({"x1/x2/l2", AE_IFLNK, "../..", 0777});
  // Read as text, three names down and three steps up give etc-probe inside the folder. Resolved,
  // x1/x2/l2 is already the version folder, so the three steps up end three levels above it.
  through_a_link.push_back({"esc", AE_IFLNK, "x1/x2/l2/../../../etc-probe", 0777});

  // Each c/…/c/up leads one level above the one before it; the last reaches the root folder.
  auto chain = good_release("1.2.0");
  // The chain must be longer than the path down to the version folder. For /tmp/x/share/borvane
  // the distance is 5, counting the root, which gives 9 levels. The last link then climbs 8 steps
  // where 6 reach the root; further steps up from there stay at the root.
  const auto levels = std::distance(root_.begin(), root_.end()) + 4;
  std::string folder;
  for (long level = 0; level < levels; ++level) {
    folder += "c/";
    // The entry name goes without the final slash, so "c/c/" is stored as "c/c". The folder is
    // added before the link that lies in it.
    chain.push_back({folder.substr(0, folder.size() - 1), AE_IFDIR, "", 0755});
    // c/up leads to the version folder. c/c/up goes to c, through c/up to the version folder and
    // one step up, so it ends one level above; c/c/c/up ends two above. As text, each target stays
    // inside the folder.
    chain.push_back({folder + "up", AE_IFLNK, level == 0 ? ".." : "../up/..", 0777});
  }
  // A single link at the top that takes in the whole climb through the last link of the chain.
  chain.push_back({"top", AE_IFLNK, folder + "up", 0777});

  // A circle of links leads nowhere.
  auto circle = good_release("1.2.0");
  // share/a leads to share/b, which leads back to share/a. Neither target leaves the folder as
  // text, so only following the links shows that they have no end.
  circle.push_back({"share/a", AE_IFLNK, "b", 0777});
  circle.push_back({"share/b", AE_IFLNK, "../share/a", 0777});

  // When "early" is unpacked, "d/l" is not yet a link and its ".." steps stay inside; the link
  // made after it turns them into a climb above the folder.
  auto made_later = good_release("1.2.0");
  // As text, d/l and two steps up give borvane in the version folder. Once d/l leads to that
  // folder, the same two steps end two levels above it. Judging each link only at the moment it is
  // unpacked would let this one through.
  made_later.push_back({"early", AE_IFLNK, "d/l/../../borvane", 0777});
  made_later.push_back({"d", AE_IFDIR, "", 0755});
  made_later.push_back({"d/l", AE_IFLNK, "..", 0777});

  const auto before = layout_listing();
  auto updater = Updater::obtain(config());
  ASSERT_TRUE(updater) << updater.error();
  for (const auto& [name, entries] : {std::pair{"through a link", through_a_link}, std::pair{"a chain to /", chain},
                                      std::pair{"a circle", circle}, std::pair{"a link made later", made_later}}) {
    SCOPED_TRACE(name);
    const std::string archive = make_tar(entries);
    const std::string signature = sign(archive, "version:1.2.0");
    offer("1.2.0", archive, signature);
    auto result = updater->download_and_install({.version = "1.2.0", .url = server_->url("/release.tar.gz"), .signature = signature});
    ASSERT_FALSE(result) << "installed: " << ::testing::PrintToString(layout_listing());
    // All four share one message, including the circle, which has no end point that could lie
    // inside.
    EXPECT_NE(result.error().find("leads outside"), std::string::npos) << result.error();
    EXPECT_EQ(layout_listing(), before);
  }
}

// Program layouts often link across their own folders: a link may climb and come down again, also
// through other links, as long as it stays inside the version folder.
TEST_F(UpdaterTest, LinksThatClimbAndComeDownInsideTheFolderAreKept) {
  auto entries = good_release("1.2.0");
  // The file that the four links checked below must all reach.
  entries.push_back({"share/data.bin", AE_IFREG, "data"});
  entries.push_back({"lib", AE_IFDIR, "", 0755});
  entries.push_back({"lib/data", AE_IFLNK, "../share/data.bin", 0777});
  entries.push_back({"bin", AE_IFDIR, "", 0755});
  entries.push_back({"bin/share", AE_IFLNK, "../share", 0777});
  // Through "bin/share" to the share folder, up to the top and down through "lib/data".
  entries.push_back({"bin/data", AE_IFLNK, "share/../lib/data", 0777});
  // A link to a link made after it.
  entries.push_back({"bin/ahead", AE_IFLNK, "../lib/later", 0777});
  // bin/ahead therefore takes three hops: lib/later, then lib/data, then share/data.bin.
  entries.push_back({"lib/later", AE_IFLNK, "./data", 0777});
  auto restart = install_release(entries);
  ASSERT_TRUE(restart) << restart.error();
  EXPECT_EQ(fs::read_symlink(root_ / "current"), "versions/1.2.0");

  // Resolved first, so that the comparisons below also hold when the temporary folder lies behind
  // a link.
  const fs::path version = fs::canonical(root_ / "versions" / "1.2.0");
  for (const char* link : {"lib/data", "bin/data", "bin/ahead", "lib/later"}) {
    SCOPED_TRACE(link);
    EXPECT_EQ(fs::canonical(version / link), version / "share" / "data.bin");
    EXPECT_EQ(read_text(version / link), "data");
  }
  // The stored target is still the text from the archive; accepting a link does not rewrite it to
  // a resolved path.
  EXPECT_EQ(fs::read_symlink(version / "lib" / "data"), "../share/data.bin");
  EXPECT_EQ(fs::canonical(version / "bin" / "share"), version / "share");
}

TEST_F(UpdaterTest, SetIdBitsAreDropped) {
  auto entries = good_release("1.2.0");
  // Entry 0 is the program. 04755 is the set-user-ID bit on top of the usual 0755.
  entries[0].perm = 04755;
  auto restart = install_release(entries);
  ASSERT_TRUE(restart) << restart.error();
  struct stat st{};
  ASSERT_EQ(::stat((root_ / "versions" / "1.2.0" / "borvane").c_str(), &st), 0);
  // The mask 07777 keeps the set-ID and sticky bits in view next to the permissions, so this shows
  // both that the extra bit is gone and that the execute bits have survived.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(UpdaterTest, WithoutTheInstalledLayoutNothingIsDownloadedOrChanged) {
  const std::string archive = make_tar(good_release("1.2.0"));
  offer("1.2.0", archive, sign(archive, "version:1.2.0"));
  write_text(folder_ / "bv_app", "a program in a build folder");
  // Two ways to be outside an installed layout: the running program does not belong to the layout,
  // or the layout root does not exist.
  auto in_build_folder = config();
  in_build_folder.executable = folder_ / "bv_app";
  auto no_layout = config();
  no_layout.layout_root = folder_ / "nowhere";
  const auto before = layout_listing();
  for (const auto& cfg : {in_build_folder, no_layout}) {
    auto updater = Updater::obtain(cfg);
    // A missing layout does not prevent obtaining an updater or checking for updates; only the
    // install refuses.
    ASSERT_TRUE(updater);
    // Clears the requests of the round before, so that the count below covers this configuration
    // alone.
    server_->clear_requests();
    auto offered = updater->check();
    ASSERT_TRUE(offered && *offered);
    auto result = updater->download_and_install(**offered);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("layout"), std::string::npos) << result.error();
    // Since the archive was never requested, the layout must have been examined before the
    // download.
    EXPECT_EQ(server_->request_count(), 1u);  // the feed only
    EXPECT_EQ(layout_listing(), before);
  }
}

TEST_F(UpdaterTest, ObtainNeedsAUsableConfiguration) {
  // Each of these spoils a single field of a working configuration, so each refusal can be traced
  // to that field.
  auto no_endpoint = config();
  no_endpoint.endpoint.clear();
  auto no_key = config();
  no_key.public_key.clear();
  auto bad_key = config();
  bad_key.public_key = "not a key";
  auto bad_version = config();
  bad_version.current_version = "one";
  for (const auto& cfg : {no_endpoint, no_key, bad_key, bad_version}) EXPECT_FALSE(Updater::obtain(cfg));
  auto machine = config();
  // An empty arch is allowed and stands for the machine's own name, which the expanded feed
  // address shows.
  machine.arch.clear();
  auto updater = Updater::obtain(machine);
  ASSERT_TRUE(updater);
  EXPECT_EQ(updater->feed_url(), server_->origin() + "/updates/linux/" + machine_name() + "/1.0.0");
}

TEST_F(UpdaterTest, AStopAbandonsTheCheckAndTheDownloadLeavingTheLayoutUnchanged) {
  const std::string archive = make_tar(good_release("1.2.0"));
  const std::string signature = sign(archive, "version:1.2.0");
  auto updater = Updater::obtain(config());
  ASSERT_TRUE(updater) << updater.error();
  const auto before = layout_listing();

  // A feed that never answers, and a download that stops after its first bytes: only the stop
  // (the application closing) can end them before their long time-outs.
  auto silent = ScriptedResponse::text(200, "{}", "application/json");
  silent.stall_after = 0;
  server_->set_route("/updates/linux/x86_64/1.0.0", silent);
  // The whole length is announced, so the client goes on waiting for the rest and cannot take the
  // first bytes for a complete body.
  ScriptedResponse stalled{.body = archive, .announced_length = archive.size()};
  stalled.stall_after = 64;
  server_->set_route("/release.tar.gz", stalled);

  for (const bool download : {false, true}) {
    SCOPED_TRACE(download ? "download" : "check");
    // Without this the second round would find the request of the first, and the stop could come
    // before the download had begun.
    server_->clear_requests();
    std::stop_source closing;
    // The call under test blocks this thread, so the stop has to come from another. It waits until
    // the server has seen a request, which means that a transfer under way is interrupted and not
    // one yet to start.
    std::thread stopper([&] {
      if (server_->wait_for_requests(1)) closing.request_stop();
    });
    std::string error;
    if (download) {
      const AvailableUpdate update{.version = "1.2.0", .url = server_->url("/release.tar.gz"), .signature = signature};
      // The empty braces pass no progress callback.
      auto result = updater->download_and_install(update, {}, closing.get_token());
      ASSERT_FALSE(result);
      error = result.error();
    } else {
      auto result = updater->check(closing.get_token());
      ASSERT_FALSE(result);
      error = result.error();
    }
    // The thread uses closing by reference, so it has to end before closing goes out of scope and
    // before its state is read below.
    stopper.join();
    // Shows that the server did see the request and that the stop was really made, so the error
    // cannot come from a wait that gave up.
    EXPECT_TRUE(closing.stop_requested());
    // The whole text is compared, since a stop must be told apart from a failed transfer, and each
    // operation has its own wording.
    EXPECT_EQ(error, download ? "the download was stopped" : "the update check was stopped");
    EXPECT_EQ(layout_listing(), before);
  }
}

}  // namespace
}  // namespace bv::update::testing
