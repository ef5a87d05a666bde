/*
 * Builds what a test needs to take a release from feed to installed folder. The keys in keys_ are
 * made once per suite, while each test gets its own folder_ and server_, and config() points an
 * updater at both. A release passes through make_tar, sign and offer in that order, because the
 * signature covers the finished archive bytes and the feed carries the signature. config() and
 * offer() use the server, so they work only after SetUp has started it.
 */
#pragma once
// What the updater's tests share: a key pair made by the minisign tool (an independent signer),
// release archives made with libarchive and signed by the tool, an installed layout in a
// temporary folder running version 1.0.0, and a TLS update server on 127.0.0.1 whose authority
// the client trusts through CURL_CA_BUNDLE.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bv/testkit/file_text.hpp"
#include "bv/testkit/https_server.hpp"
#include "bv/update/updater.hpp"

extern char** environ;

namespace bv::update::testing {

namespace fs = std::filesystem;
using testkit::HttpTestServer;
using testkit::ScriptedResponse;

using testkit::read_text;
using testkit::write_text;

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating zero that libsodium writes. Three bytes need 4
  // characters and a zero, so a string of 5 is cut back to 4.
  out.resize(out.size() - 1);
  return out;
}

// Runs the minisign tool with its standard streams on /dev/null; its exit status.
inline int run_minisign(std::vector<std::string> args) {
  args.insert(args.begin(), "minisign");
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change from here until the tool
  // has been started. That is why the program name is inserted first.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number directly. A tool that cannot be started gives -1, as
  // does one ended by a signal, so callers need only compare with 0.
  if (rc != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct TarEntry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string content{};  // a file's bytes, or a link's target
  mode_t perm = 0644;
};

// A gzip-compressed tar file of `entries`.
inline std::string make_tar(const std::vector<TarEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  // libarchive writes into this fixed block and counts the bytes in used, so a compressed release
  // has to fit in 4 MiB (1 << 22 = 4194304 bytes). The block must outlive the close below.
  std::vector<char> buffer(1 << 22);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.content.c_str());
    // A tar header comes before its data and holds the size, so the size has to be set before the
    // header is written.
    if (e.type == AE_IFREG) archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    EXPECT_EQ(archive_write_header(a.get(), entry), ARCHIVE_OK);
    if (e.type == AE_IFREG && !e.content.empty()) archive_write_data(a.get(), e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes what the gzip filter still holds and writes the end of the archive. The bytes
  // and the count in used are complete only after it, so the string is made afterwards.
  archive_write_close(a.get());
  return std::string(buffer.data(), used);
}

// The smallest release the tests install: an executable program, a folder, a file and a relative
// link. The program must stay the first entry, since a test changes the mode of entry 0.
inline std::vector<TarEntry> good_release(std::string_view version) {
  return {{"borvane", AE_IFREG, "#!/bin/sh\necho borvane " + std::string(version) + "\n", 0755},
          {"share", AE_IFDIR, "", 0755},
          {"share/index.html", AE_IFREG, "<html></html>"},
          {"share/latest", AE_IFLNK, "index.html", 0777}};
}

class ReleaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = (fs::temp_directory_path() / "bv-update-keys-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    keys_ = new fs::path(pattern);
    // Key "a" is the one config() trusts, and "b" makes signatures that are well formed but come
    // from another key. -W makes a key without a password; the tool could not ask for one with its
    // input on /dev/null.
    for (const char* name : {"a", "b"}) {
      ASSERT_EQ(run_minisign({"-G", "-W", "-p", (*keys_ / (std::string(name) + ".pub")).string(), "-s",
                              (*keys_ / (std::string(name) + ".key")).string()}),
                0)
          << "the minisign tool is needed (scripts/install-deps installs it)";
    }
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*keys_, ec);
    delete keys_;
  }

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bv-update-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    root_ = folder_ / "share" / "borvane";
    fs::create_directories(root_ / "versions" / "1.0.0");
    write_text(root_ / "versions" / "1.0.0" / "borvane", "#!/bin/sh\necho borvane 1.0.0\n");
    fs::permissions(root_ / "versions" / "1.0.0" / "borvane", fs::perms::owner_all);
    // The target is relative to root_, the same form the tests expect after an update, for example
    // versions/1.2.0.
    fs::create_directory_symlink("versions/1.0.0", root_ / "current");

    auto server = HttpTestServer::start();
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    ::setenv("CURL_CA_BUNDLE", server_->authority()->pem_file().c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("CURL_CA_BUNDLE");
    server_.reset();
    // With an error code, remove_all reports a failure there and does not throw out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // The public key in the configuration form: the whole .pub file as one base64 text.
  static std::string public_key(const char* name = "a") { return base64(read_text(*keys_ / (std::string(name) + ".pub"))); }

  // The .minisig of `data` by key `name` with `trusted` as its trusted comment, as one base64 text.
  std::string sign(const std::string& data, const std::string& trusted, const char* name = "a", bool legacy = false) {
    // Each call overwrites the same two files in folder_, so the signature is read back before
    // returning and earlier results stay valid as strings.
    const fs::path file = folder_ / "to-sign";
    write_text(file, data);
    std::vector<std::string> args{"-S", "-s", (*keys_ / (std::string(name) + ".key")).string(), "-m", file.string(),
                                  "-t", trusted, "-x", (folder_ / "to-sign.minisig").string()};
    // Without -l the tool signs a hash of the file; with it, the file's bytes themselves.
    if (legacy) args.push_back("-l");
    EXPECT_EQ(run_minisign(args), 0);
    return base64(read_text(folder_ / "to-sign.minisig"));
  }

  UpdaterConfig config() const {
    // The executable is named through the current link and not through versions/1.0.0, as a
    // program started from the installed layout would be.
    return {.endpoint = server_->origin() + "/updates/{{target}}/{{arch}}/{{current_version}}",
            .public_key = public_key(),
            .current_version = "1.0.0",
            .arch = "x86_64",
            .layout_root = root_,
            .executable = root_ / "current" / "borvane"};
  }

  static std::string feed(std::string_view version, const std::string& url, const std::string& signature,
                          std::string_view extra = R"("notes":"Faster fans.","pub_date":"2024-03-05T09:07:03.250Z",)") {
    // The pieces are joined without JSON escaping, so no argument may hold a quote or a backslash.
    // extra goes in front of "platforms" and must end with a comma unless it is empty.
    return "{\"version\":\"" + std::string(version) + "\"," + std::string(extra) +
           "\"platforms\":{\"linux-x86_64\":{\"url\":\"" + url + "\",\"signature\":\"" + signature + "\"}}}";
  }

  // Serves `archive` as the release of `version` signed with `signature`.
  void offer(std::string_view version, const std::string& archive, const std::string& signature) {
    // This path is the endpoint of config() with its placeholders filled in, so a change to the
    // version or arch there has to be made here too.
    server_->set_route("/updates/linux/x86_64/1.0.0", ScriptedResponse::text(200, feed(version, server_->url("/release.tar.gz"), signature), "application/json"));
    server_->set_route("/release.tar.gz", ScriptedResponse::text(200, archive, "application/gzip"));
  }

  // Offers `entries` as release 1.2.0 signed by key "a", then checks and installs what is offered.
  std::expected<RestartRequest, std::string> install_release(const std::vector<TarEntry>& entries) {
    const std::string archive = make_tar(entries);
    offer("1.2.0", archive, sign(archive, "version:1.2.0"));
    auto updater = Updater::obtain(config());
    if (!updater) return std::unexpected("no updater: " + updater.error());
    auto offered = updater->check();
    if (!offered) return std::unexpected(offered.error());
    // check() has three outcomes: an error, success with nothing to offer, and success with an
    // update. The first two become different error texts here.
    if (!*offered) return std::unexpected("nothing was offered");
    return updater->download_and_install(**offered);
  }

  // What the layout holds: every path below the root with the link targets, to compare before and after.
  std::vector<std::string> layout_listing() const {
    std::vector<std::string> out;
    // The iterator does not follow links to folders, so current appears as one line and the
    // version behind it is not listed twice.
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      std::string line = e.path().lexically_relative(root_).string();
      if (e.is_symlink()) line += " -> " + fs::read_symlink(e.path()).string();
      out.push_back(line);
    }
    // Folders are read in no fixed order; sorting makes two listings comparable.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so it stays
  // valid across the tests between them.
  static inline fs::path* keys_ = nullptr;
  fs::path folder_;
  fs::path root_;
  std::unique_ptr<HttpTestServer> server_;
};

}  // namespace bv::update::testing
