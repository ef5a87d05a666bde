/*
 * Asks an update feed whether a newer release is offered, then downloads, verifies and installs
 * it. obtain() settles everything that depends on configuration alone, and later steps lean on
 * what it checked. check() turns the feed's answer into an AvailableUpdate, which the caller hands
 * to download_and_install(). There the bytes go to a file and to the signature verifier in the
 * same pass, and installation starts after both the signature and the version named in its signed
 * comment have been accepted. Failures travel as text in std::expected.
 */
#include "bv/update/updater.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fmt/format.h>

#include "bv/firmware/semver.hpp"
#include "bv/support/errno_text.hpp"
#include "bv/support/fd.hpp"
#include "bv/update/feed.hpp"

namespace bv::update {
namespace {

namespace fs = std::filesystem;
using firmware::SemVer;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// 1,048,576 bytes, the client's own body limit. It suits a feed but not an archive, so the
// download sets a separate limit in its call options.
constexpr std::uint64_t kMaxFeedBytes = 1u << 20;

// Strictly greater, so the running version offered again counts as nothing new, just as an older
// one does.
bool newer(const SemVer& offered, const SemVer& running) { return compare_precedence(offered, running) > 0; }

// Whether the trusted comment names `version` as one of its words ("version:1.2.0").
bool comment_names_version(std::string_view comment, std::string_view version) {
  // Whole words are compared, not substrings: for 1.2.0, the comment "version:1.2.0-rc.1" does not
  // match although it begins with the wanted text.
  const std::string wanted = fmt::format("version:{}", version);
  std::size_t pos = 0;
  while (pos < comment.size()) {
    const auto start = comment.find_first_not_of(" \t", pos);
    // Only blanks are left, as in a comment that ends with a space.
    if (start == std::string_view::npos) break;
    auto end = comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = comment.size();
    if (comment.substr(start, end - start) == wanted) return true;
    pos = end;
  }
  return false;
}

}  // namespace

// The result becomes part of the feed URL and of the platform name looked up in the feed, so when
// uname() fails both carry "unknown".
std::string machine_name() {
  struct utsname names{};
  if (::uname(&names) != 0) return "unknown";
  return names.machine;
}

// Refuses a configuration that could not work later. The version check matters beyond its message:
// check() and download_and_install() dereference SemVer::parse(current_version) without testing
// it.
std::expected<Updater, std::string> Updater::obtain(UpdaterConfig config) {
  if (config.endpoint.empty()) return fail("no update endpoint is set");
  if (config.public_key.empty()) return fail("no update public key is set");
  auto key = parse_minisign_public_key(config.public_key);
  if (!key) return fail("the update public key cannot be read: " + key.error().text);
  if (!SemVer::parse(config.current_version)) {
    return fail(fmt::format("the running version {:?} is not a semantic version", config.current_version));
  }
  if (config.arch.empty()) config.arch = machine_name();
  // One client serves both the feed and the archive, so it gets the longer of the two timeouts;
  // each call enforces its own limit through its cancelled callback.
  auto client = http::Client::create({.timeout = std::max(config.check_timeout, config.download_timeout),
                                      .user_agent = "Borvane/" + config.current_version,
                                      .max_redirects = 5,
                                      .allow_local_http = true,
                                      .max_body_bytes = kMaxFeedBytes});
  if (!client) return fail("cannot make the https client: " + client.error().text);
  return Updater(std::move(config), *key, std::move(*client));
}

std::string Updater::feed_url() const {
  return expand_endpoint(config_.endpoint, config_.target, config_.arch, config_.current_version);
}

// Has three outcomes: an error text, an empty optional when nothing newer is offered, or the
// update. The release's URL and signature are passed on unexamined; download_and_install() reads
// them.
std::expected<std::optional<AvailableUpdate>, std::string> Updater::check(std::stop_token stop) const {
  const auto started = std::chrono::steady_clock::now();
  http::CallOptions options;
  // A stop request and an expired time limit both end the call as Cancelled, so the stop token is
  // asked again afterwards to choose the message.
  options.cancelled = [&] {
    return stop.stop_requested() || std::chrono::steady_clock::now() - started > config_.check_timeout;
  };
  auto answer = client_.get(feed_url(), options);
  if (!answer) {
    if (answer.error().kind == http::ErrorKind::Cancelled) {
      return fail(stop.stop_requested() ? "the update check was stopped" : "the update server did not answer in time");
    }
    return fail(answer.error().text);
  }
  // 204 means that there is no update. It has no body, so it must be handled before the feed is
  // parsed.
  if (answer->status == 204) return std::optional<AvailableUpdate>{};
  if (!answer->success()) return fail(http::status_error(*answer).text);

  // The platform is joined with a hyphen here, "linux-x86_64" for target "linux" and arch
  // "x86_64".
  auto release = parse_feed(answer->body, fmt::format("{}-{}", config_.target, config_.arch));
  if (!release) return fail(release.error());
  const auto offered = SemVer::parse(release->version);
  if (!offered) return fail(fmt::format("the update feed's version {:?} is not a semantic version", release->version));
  if (!newer(*offered, *SemVer::parse(config_.current_version))) return std::optional<AvailableUpdate>{};
  return std::optional<AvailableUpdate>{AvailableUpdate{.version = std::move(release->version),
                                                        .notes = std::move(release->notes),
                                                        .date = release->date,
                                                        .url = std::move(release->url),
                                                        .signature = std::move(release->signature)}};
}

std::expected<InstalledLayout, std::string> Updater::installed_layout() const {
  fs::path root = config_.layout_root;
  // A configured root wins; the default one depends on the user's environment and may not exist.
  if (root.empty()) {
    auto found = default_layout_root();
    if (!found) return fail("there is no installed layout: neither XDG_DATA_HOME nor HOME is set");
    root = *found;
  }
  const fs::path executable = config_.executable.empty() ? running_executable() : config_.executable;
  return locate_installed_layout(root, executable);
}

// Repeats the version check of check(), since the update comes from the caller. The layout and
// signature are examined before the download too, so a refusal there costs no traffic.
std::expected<RestartRequest, std::string> Updater::download_and_install(const AvailableUpdate& update,
                                                                         const PieceProgress& on_piece,
                                                                         std::stop_token stop) const {
  // Everything that can be refused before a byte is downloaded.
  const auto offered = SemVer::parse(update.version);
  if (!offered) return fail(fmt::format("the offered version {:?} is not a semantic version", update.version));
  if (!newer(*offered, *SemVer::parse(config_.current_version))) {
    return fail(fmt::format("the offered version {} is not newer than the running {}", update.version,
                            config_.current_version));
  }
  auto layout = installed_layout();
  if (!layout) return std::unexpected(layout.error());
  auto signature = parse_minisign_signature(update.signature);
  if (!signature) return fail("the release signature cannot be read: " + signature.error().text);
  // Compares key ids, so a signature made with another key fails here and not after the whole
  // archive has arrived.
  auto verifier = MinisignVerifier::start(key_, *signature);
  if (!verifier) return fail("the release signature is refused: " + verifier.error().text);

  // The download goes to an unnamed file in the layout, so nothing is left behind on failure.
  support::UniqueFd file(::open(layout->root.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  // The file system may lack O_TMPFILE (EOPNOTSUPP), or the kernel may not know it (EISDIR). A
  // named file unlinked at once behaves alike: its data lives as long as the descriptor.
  if (!file && (errno == EOPNOTSUPP || errno == EISDIR)) {
    std::string name = (layout->root / ".download-XXXXXX").string();
    file = support::UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
    if (file) ::unlink(name.c_str());
  }
  if (!file) return fail(fmt::format("cannot make a file for the download in {}: {}", layout->root.string(),
                                     support::errno_text(errno)));
  std::string write_error;
  http::CallOptions options;
  options.max_body_bytes = config_.max_download_bytes;
  const auto started = std::chrono::steady_clock::now();
  options.cancelled = [&] {
    return stop.stop_requested() || std::chrono::steady_clock::now() - started > config_.download_timeout;
  };
  auto answer = client_.download(
      update.url,
      [&](const http::Piece& piece) {
        // Returning false ends the transfer. The reason is kept in write_error, which is read
        // before the answer so that a full disk is not reported as a network failure.
        if (auto written = support::write_all(file.get(), std::as_bytes(piece.bytes)); !written) {
          write_error = "cannot write the download: " + support::errno_text(written.error());
          return false;
        }
        verifier->update(piece.bytes);
        if (on_piece) on_piece(piece.bytes.size(), piece.total);
        return true;
      },
      options);
  if (!write_error.empty()) return fail(write_error);
  if (!answer) {
    if (answer.error().kind == http::ErrorKind::Cancelled) {
      return fail(stop.stop_requested() ? "the download was stopped" : "the download took too long");
    }
    return fail("the download failed: " + answer.error().text);
  }
  // An HTTP error status arrives as an answer and not as an error, so it needs this check of its
  // own.
  if (!answer->success()) return fail("the download failed: " + http::status_error(*answer).text);

  // The trusted comment is available only once the signature has verified; nothing may be read
  // from it earlier.
  auto comment = verifier->finish();
  if (!comment) return fail("the release signature does not verify: " + comment.error().text);
  // A valid signature alone does not tie the archive to the offered number: an archive signed with
  // "version:1.1.0" but offered as 1.2.0 stops here.
  if (!comment_names_version(*comment, update.version)) {
    return fail(fmt::format("the release signature is not for version {}", update.version));
  }
  if (auto installed = install_version(*layout, update.version, file.get()); !installed) {
    return std::unexpected(installed.error());
  }
  return RestartRequest{layout->current_executable()};
}

}  // namespace bv::update
