// The release feed: the manifest fetch and comparison, and the download of the offered image
// into the cache folder. Everything goes over https (also after redirects), every transfer has a
// whole-request time-out and a bound on what it takes in, and an image is written only once its
// size and SHA-256 matched.

#include <iconv.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "blocking_worker.hpp"
#include "bv/core/digest.hpp"
#include "bv/core/log.hpp"
#include "bv/daemon/daemon.hpp"
#include "bv/firmware/manifest_json.hpp"
#include "bv/http/client.hpp"
#include "bv/support/ascii.hpp"
#include "bv/support/file.hpp"
#include "bv/support/utf8.hpp"
#include "codecs.hpp"
#include "firmware_parts.hpp"

namespace bv::app::commands::detail {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kManifestTimeout = 15s;
constexpr auto kDownloadTimeout = 120s;
// Bounds what a download takes in besides the image itself (an error page, a redirect body);
// the image is bounded by its expected size as it arrives.
constexpr std::uint64_t kDownloadBodyBound = 64u * 1024u * 1024u;
constexpr std::string_view kSizeRemedy = "Try again. If it keeps happening, the release feed may be wrong.";
// Used when the connected controller reports no chip or hardware text, or only white space, so the
// manifest is still compared against a definite pair.
constexpr std::string_view kDefaultChip = "esp32";
constexpr std::string_view kDefaultHardware = "wroom32-r1";

// ---- Manifest text ----------------------------------------------------------------------------

// The charset parameter of a Content-Type value, if any.
std::optional<std::string> charset_of(std::string_view content_type) {
  // Walks from one ';' to the next, so the media type before the first one is not read as a
  // parameter. For `text/plain; charset="ISO-8859-1"` the parameter is `charset="ISO-8859-1"` and
  // the result is ISO-8859-1 without its quotes. Parameters without '=' or with another name are
  // skipped, and the first charset wins.
  std::size_t at = 0;
  while ((at = content_type.find(';', at)) != std::string_view::npos) {
    std::string_view param = support::trim_unicode_white_space(content_type.substr(at + 1));
    const std::size_t end = param.find(';');
    if (end != std::string_view::npos) param = support::trim_unicode_white_space(param.substr(0, end));
    // Steps past the ';' just handled before either `continue` below can run; otherwise find would
    // return the same position forever.
    ++at;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (!support::ascii_iequals(support::trim_unicode_white_space(param.substr(0, eq)), "charset")) continue;
    std::string_view value = support::trim_unicode_white_space(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

// The body as UTF-8 text, converted from the named character set.
std::expected<std::string, std::string> body_text(const http::Response& response) {
  const auto content_type = response.header("content-type");
  const std::optional<std::string> charset = content_type ? charset_of(*content_type) : std::nullopt;
  // A body that names no charset is taken as UTF-8 and handed on byte for byte.
  if (!charset || support::ascii_iequals(*charset, "utf-8") || support::ascii_iequals(*charset, "utf8")) {
    return response.body;
  }
  iconv_t converter = ::iconv_open("UTF-8", charset->c_str());
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::unexpected("unknown character set " + *charset);
  // Four output bytes for each input byte, the longest UTF-8 sequence, plus a margin that keeps
  // the buffer non-empty for an empty body. A body of 100 bytes gets 416.
  std::string out(response.body.size() * 4 + 16, '\0');
  // iconv's signature wants a non-const pointer, but it only advances the pointer and leaves the
  // body's bytes unchanged.
  char* in = const_cast<char*>(response.body.data());
  std::size_t in_left = response.body.size();
  char* to = out.data();
  std::size_t to_left = out.size();
  const std::size_t done = ::iconv(converter, &in, &in_left, &to, &to_left);
  ::iconv_close(converter);
  // Reached for an invalid sequence and for one cut off at the end of the body. The converter is
  // already closed, so neither return leaks it.
  if (done == static_cast<std::size_t>(-1)) return std::unexpected("the text is not valid " + *charset);
  // iconv lowered to_left by what it wrote, so the difference is the length of the text: 416 bytes
  // with 300 left gives 116.
  out.resize(out.size() - to_left);
  return out;
}

// ---- Download -------------------------------------------------------------------------------

CommandError not_expected_size(std::string detail) {
  return CommandError::make("The downloaded firmware is not the expected size.")
      .with_remedy(std::string(kSizeRemedy))
      .with_detail(std::move(detail));
}

CommandError insecure_url() {
  return CommandError::make("That firmware URL is not secure.").with_remedy("Firmware is only downloaded over https.");
}

// Steps 3 to 8: the transfer, bounded by the expected size, into memory.
std::expected<std::vector<std::uint8_t>, CommandError> receive_image(const std::string& url, std::uint64_t expected) {
  auto client = http::Client::create({.timeout = kDownloadTimeout,
                                      .user_agent = std::string(kUserAgent),
                                      .max_redirects = kMaxRedirects,
                                      .max_body_bytes = kDownloadBodyBound});
  if (!client) return std::unexpected(CommandError::make("Could not start the download.").with_detail(client.error().text));

  // The callback can only answer whether to go on, so the reason for stopping is kept here and
  // turned into an error once the download returns.
  enum class Stop { None, Announced, TooMuch };
  Stop stop = Stop::None;
  std::uint64_t announced = 0;
  bool started = false;
  std::vector<std::uint8_t> data;
  const auto on_piece = [&](const http::Piece& piece) {
    if (!started) {
      started = true;
      // Looked at on the first piece only: an announced total that differs from the promised size
      // ends the transfer before anything is stored. Without an announced total, the running count
      // below catches an excess.
      if (piece.total && *piece.total != expected) {
        stop = Stop::Announced;
        announced = *piece.total;
        return false;
      }
      // An announced total equals `expected` by now, so either way the whole image fits without a
      // reallocation.
      data.reserve(static_cast<std::size_t>(piece.total.value_or(expected)));
    }
    // The subtraction cannot wrap, because data never grows past `expected`. With 1000 bytes
    // promised and 900 stored, a piece of 101 exceeds the 100 left and is refused whole.
    if (piece.bytes.size() > expected - data.size()) {
      stop = Stop::TooMuch;
      return false;
    }
    data.insert(data.end(), piece.bytes.begin(), piece.bytes.end());
    return true;
  };
  auto response = client->download(url, on_piece);

  // The callback's own reasons come before the response is examined, so a transfer stopped on
  // purpose is reported as a size problem and not as a network failure.
  if (stop == Stop::Announced) {
    return std::unexpected(not_expected_size(fmt::format("the server offered {} bytes, the feed promised {}", announced, expected)));
  }
  if (stop == Stop::TooMuch) {
    return std::unexpected(CommandError::make("The firmware server sent more than it promised.")
                               .with_remedy("Borvane has discarded it. Try again."));
  }
  if (!response) {
    const http::Error& error = response.error();
    switch (error.kind) {
      case http::ErrorKind::InsecureUrl:  // a redirect to a plain http location
        return std::unexpected(insecure_url());
      case http::ErrorKind::TooLarge:
        return std::unexpected(not_expected_size(error.text));
      default:
        break;
    }
    // Once a piece has arrived the server was evidently reached, so the message speaks of an
    // unfinished download and not of the connection.
    if (started) return std::unexpected(CommandError::make("The download did not finish.").with_detail(error.text));
    return std::unexpected(CommandError::make("Borvane could not reach the firmware server.")
                               .with_remedy("Check your internet connection and try again.")
                               .with_detail(error.text));
  }
  if (!response->success()) {
    return std::unexpected(CommandError::make(fmt::format("The firmware server answered {}.", response->status_text())));
  }
  // Also covers a response whose body brought no piece, where the callback never compared the
  // announced length.
  if (response->content_length && *response->content_length != expected) {
    return std::unexpected(not_expected_size(
        fmt::format("the server offered {} bytes, the feed promised {}", *response->content_length, expected)));
  }
  // Too many bytes were refused as they arrived, so a difference here means the body ended short.
  if (data.size() != expected) {
    return std::unexpected(not_expected_size(fmt::format("expected {} bytes, received {}", expected, data.size())));
  }
  return data;
}

// $XDG_CACHE_HOME/borvane, else $HOME/.cache/borvane.
std::expected<std::string, std::string> default_cache_dir() {
  // A relative XDG_CACHE_HOME is ignored, as is an empty one, since an empty path is not absolute.
  // Both fall through to HOME.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
    return (fs::path(xdg) / "borvane").string();
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::unexpected(std::string("neither XDG_CACHE_HOME nor HOME is set"));
  return (fs::path(home) / ".cache" / "borvane").string();
}

// Steps 9 to 11: the digest check, then the file.
std::expected<fs::path, CommandError> verify_and_store(const Platform& platform, const std::vector<std::uint8_t>& data,
                                                       const std::string& sha256) {
  const std::string computed = core::lower_hex(core::sha256(data));
  // The feed's digest may be in either letter case and have white space around it; the computed
  // one is lower-case hex. The check comes before any folder is made, so a mismatch leaves nothing
  // on disk.
  const std::string_view given = support::trim_unicode_white_space(sha256);
  if (given.size() != computed.size() || !support::ascii_iequals(given, computed)) {
    return std::unexpected(CommandError::make("The downloaded firmware failed its integrity check.")
                               .with_remedy("Borvane has discarded it. Try again, or install from a file.")
                               .with_detail(fmt::format("expected {}, computed {}", sha256, computed)));
  }
  // The platform's own cache folder takes precedence when it supplies one; the environment is
  // consulted only otherwise.
  auto cache = platform.cache_dir ? platform.cache_dir() : default_cache_dir();
  if (!cache) return std::unexpected(CommandError::make("No place to save the download.").with_detail(cache.error()));
  const fs::path folder = fs::path(*cache) / "firmware";
  // Mode 0700 limits the folder to its owner.
  if (auto made = support::make_folder(folder, 0700); !made) {
    return std::unexpected(CommandError::make("Could not save the download.").with_detail(made.error()));
  }
  // Named after the first 16 hex digits of the computed digest, so downloading the same image
  // again replaces its file instead of adding another, and no text from the feed gets into the
  // path.
  const fs::path file = folder / fmt::format("borvane-controller-{}.bin", computed.substr(0, 16));
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (auto written = support::replace_file(file, bytes); !written) {
    return std::unexpected(CommandError::make("Could not save the download.").with_detail(written.error()));
  }
  return file;
}

// What the worker hands back to the coroutine. The byte count equals the promised size, because
// receive_image returns data only on an exact match.
struct Stored {
  fs::path file;
  std::uint64_t bytes = 0;
};

}  // namespace

std::expected<firmware::FirmwareManifest, std::string> fetch_manifest(std::string_view url) {
  if (!url.starts_with("https://")) return std::unexpected(std::string("the manifest URL must use https"));
  auto client = http::Client::create({.timeout = kManifestTimeout,
                                      .user_agent = std::string(kUserAgent),
                                      .max_redirects = kMaxRedirects,
                                      .max_body_bytes = kMaxManifestBytes});
  if (!client) return std::unexpected(client.error().text);
  auto response = client->get(url);
  if (!response) {
    switch (response.error().kind) {
      case http::ErrorKind::InsecureUrl:  // a redirect to a plain http location
        return std::unexpected(std::string("the manifest URL must use https"));
      case http::ErrorKind::TooLarge:  // announced, or counted as it arrived
        return std::unexpected(std::string("the manifest is implausibly large"));
      default:
        return std::unexpected(std::move(response.error().text));
    }
  }
  // Checked before the text is parsed, so an error page is reported by its status and not as a
  // broken manifest.
  if (!response->success()) return std::unexpected(fmt::format("the server answered {}", response->status_text()));
  auto text = body_text(*response);
  if (!text) return std::unexpected("the manifest could not be read: " + text.error());
  auto manifest = firmware::read_manifest(*text);
  if (!manifest) return std::unexpected("the manifest could not be read: " + manifest.error().text());
  return std::move(*manifest);
}

// Compares the feed's manifest with the connected controller. The controller's state is read
// before the fetch and not again afterwards, so the answer describes the firmware it reported when
// the check began.
asio::awaitable<Reply> check_firmware_update(AsyncCall call) {
  BV_CO_ARG(manifest_url, call.args.optional<std::string>("manifestUrl"));
  // A missing, null or blank URL is answered with the unknown status and not an error, even
  // without a controller, because this comes before the connection check.
  if (!*manifest_url || support::trim_unicode_white_space(**manifest_url).empty()) {
    co_return ok(firmware::UpdateStatus(firmware::update_status::Unknown{}));
  }
  daemon::Daemon& daemon = call.state->daemon();
  const daemon::DeviceState device = daemon.devices().state();
  if (device.connection != core::ConnectionState::Connected) co_return fail(CommandError::make(std::string(kNotConnected)));
  if (daemon.devices().ota_running()) co_return fail(firmware_operation_running());

  const core::DeviceIdentity identity = device.identity.value_or(core::DeviceIdentity{});
  // The handshake always carries both texts; an empty one names nothing.
  const auto named_or = [](const std::optional<std::string>& text, std::string_view fallback) {
    return text && !support::trim_unicode_white_space(*text).empty() ? *text : std::string(fallback);
  };
  const std::string chip = named_or(identity.chip, kDefaultChip);
  const std::string hardware = named_or(identity.hardwareVersion, kDefaultHardware);

  // Holds an empty error until the worker's result or the catch block replaces it; it is declared
  // outside the try block so the code after it can read it.
  std::expected<firmware::FirmwareManifest, std::string> manifest = std::unexpected(std::string());
  // The closure takes its own copy of the URL, so the work on the other thread does not refer to
  // the coroutine's arguments.
  auto fetch = [url = **manifest_url] { return fetch_manifest(url); };
  try {
    manifest = co_await on_blocking_worker(std::move(fetch));
  } catch (const std::exception& e) {
    // A standard exception from the worker takes the same path as a failed fetch, so the user gets
    // the message with its remedy and not the dispatcher's bare rejection.
    manifest = std::unexpected(std::string(e.what()));
  }
  if (!manifest) {
    co_return fail(CommandError::make("Borvane could not check for new firmware.")
                       .with_remedy("Check your internet connection, then try again.")
                       .with_detail(std::move(manifest.error())));
  }
  // Read after the fetch, so a channel changed while the manifest was on its way already counts.
  const bool beta = daemon.app_settings().firmwareChannel == firmware::Channel::Beta;
  co_return ok(manifest->status(identity.firmwareVersion, beta, chip, hardware));
}

// Fetches one image, verifies it and replies with the path of the stored file. It needs no
// connected controller and does no flashing: URL, digest and size all come from the caller's
// arguments.
asio::awaitable<Reply> download_firmware_update(AsyncCall call) {
  BV_CO_ARG(url, call.args.required<std::string>("url"));
  BV_CO_ARG(sha256, call.args.required<std::string>("sha256"));
  BV_CO_ARG(size_bytes, call.args.required<std::uint64_t>("sizeBytes"));
  if (url->size() < 8 || !url->starts_with("https://")) co_return fail(insecure_url());
  // Refusing zero and oversized values up front also bounds the memory receive_image reserves,
  // which follows this number.
  if (*size_bytes < 1 || *size_bytes > kMaxFirmwareBytes) {
    co_return fail(CommandError::make("That firmware image is an implausible size."));
  }

  // The transfer and the file write both block; neither holds up the runtime's threads.
  std::expected<Stored, CommandError> stored = std::unexpected(CommandError{});
  // Everything is captured by value, including a share of the platform, so the worker relies on
  // nothing in the coroutine. The file step runs only after a complete transfer, and the first
  // error ends the work.
  auto work = [url = *url, expected = *size_bytes, sha256 = *sha256,
               platform = call.platform]() -> std::expected<Stored, CommandError> {
    auto data = receive_image(url, expected);
    if (!data) return std::unexpected(std::move(data.error()));
    auto file = verify_and_store(*platform, *data, sha256);
    if (!file) return std::unexpected(std::move(file.error()));
    return Stored{std::move(*file), data->size()};
  };
  try {
    stored = co_await on_blocking_worker(std::move(work));
  } catch (const std::exception& e) {
    stored = std::unexpected(CommandError::make("The download did not finish.").with_detail(e.what()));
  }
  if (!stored) co_return fail(stored.error());

  const std::uint64_t count = stored->bytes;
  // Sent once, after the file is stored, with both counts equal. The doubled braces are fmt's
  // escape for single ones: 1000 bytes give
  // {"detail":{"total":1000,"written":1000},"phase":"downloading"}.
  emit_event(*call.platform, kProgressEvent,
             fmt::format(R"({{"detail":{{"total":{},"written":{}}},"phase":"downloading"}})", count, count));
  log::info(kFirmwareLogTarget, "firmware downloaded and verified", {{"url", *url}, {"bytes", count}});
  // A path can hold bytes in any encoding while the JSON reply must be valid UTF-8, hence the
  // conversion below.
  const std::string path = stored->file.string();
  co_return ok(support::lossy_utf8({reinterpret_cast<const std::uint8_t*>(path.data()), path.size()}));
}

}  // namespace bv::app::commands::detail
