/*
 * Turns a request into a page response in two steps: request_path accepts only URIs on the page's
 * own origin and cuts them down to the path, and serve maps that path to a table entry. serve
 * tries a fixed chain of keys and stops at the first one that get can unpack. HTML results also
 * receive the policy with the script hashes of the key actually served, not of the path requested.
 */
#include "bv/app/assets/page_server.hpp"

#include <array>

#include "bv/app/assets/csp.hpp"
#include "bv/core/log.hpp"

namespace bv::app::assets {
namespace {

constexpr std::string_view kLogTarget = "bv_app::assets";

// The value 0 to 15 of a hexadecimal digit in either case, or -1 for any other character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

bool is_page_origin(std::string_view uri) {
  if (!uri.starts_with(kPageOrigin)) return false;
  const std::string_view rest = uri.substr(kPageOrigin.size());
  // The prefix alone is not enough, since a longer host name can begin with the same text. The
  // host ends here only if nothing, a path, a query or a fragment follows.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::optional<std::string> request_path(std::string_view uri) {
  if (!is_page_origin(uri)) return std::nullopt;
  std::string_view path = uri.substr(kPageOrigin.size());
  // Without a query or fragment the search gives npos, and substr then keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  if (path.empty()) return std::string("/");
  return std::string(path);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%" among the last two characters is copied as it
    // is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_digit(text[i + 1]);
      const int low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits, so decoded output is not decoded again: "%2541" becomes "%41", not
        // "A".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view content_type_for(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".js")) return "text/javascript";
  if (ends_with(key, ".css")) return "text/css";
  return "application/octet-stream";
}

std::optional<PageResponse> serve(const AssetTable& table, std::string_view path, std::string_view policy) {
  // The slash goes before decoding, so an encoded one at the end survives: "/a%2F" becomes the
  // name "a/".
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string name = percent_decode(path);
  if (name.starts_with('/')) name.erase(0, 1);
  if (name.empty()) name = "index.html";

  // For "/about" the keys are "/about", "/about.html", "/about/index.html" and "/index.html". The
  // exact key comes first so that a real file wins over a fallback.
  const std::array<std::string, 4> candidates{"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                              "/index.html"};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::string& key = candidates[i];
    // A damaged entry counts as a miss here, just like an absent one, and the chain moves on.
    if (auto body = get(table, key)) {
      PageResponse response{key, std::move(*body), content_type_for(key), std::nullopt};
      if (response.content_type == "text/html") {
        response.content_security_policy = policy_with_script_sources(policy, script_hashes(table, key));
      }
      return response;
    }
    if (i + 1 < candidates.size()) {
      log::debug(kLogTarget, "asset not found; fallback to", {{"path", key}, {"next", candidates[i + 1]}});
    } else {
      log::debug(kLogTarget, "asset not found; no fallback left", {{"path", key}});
    }
  }
  return std::nullopt;
}

}  // namespace bv::app::assets
