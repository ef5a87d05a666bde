#pragma once
// Serving the page from the asset table: which entry a request path names (with the fallbacks
// that keep the page's own routes working), its content type, and the security policy header of
// documents.

#include <optional>
#include <string>
#include <string_view>

#include "bv/app/assets/asset_table.hpp"

namespace bv::app::assets {

// The application's own origin: the custom scheme the window loads the page from, host
// "localhost". 'self' in the page's policy means exactly this.
inline constexpr std::string_view kPageScheme = "borvane";
inline constexpr std::string_view kPageOrigin = "borvane://localhost";
// What the window opens.
inline constexpr std::string_view kPageStartUri = "borvane://localhost/index.html";

// True when `uri` is on the application's own origin (no other host, port or user part).
bool is_page_origin(std::string_view uri);

// The path of a request URI on the page's origin, without query and fragment ("/" when empty);
// nothing for any other origin.
std::optional<std::string> request_path(std::string_view uri);

// Percent-decoding as URLs use it: each "%XY" with two hexadecimal digits becomes that byte,
// everything else (a lone or malformed "%" included) stays as it is.
std::string percent_decode(std::string_view text);

// "text/html", "text/javascript", "text/css" by the file name's extension, else
// "application/octet-stream".
std::string_view content_type_for(std::string_view key);

struct PageResponse {
  std::string key;                                     // the entry served
  std::string body;                                    // plain bytes
  std::string_view content_type;
  std::optional<std::string> content_security_policy;  // HTML documents only
};

// The response for `path` (a request path as `request_path` gives it): the path loses one
// trailing "/", is percent-decoded and loses one leading "/" (empty means "index.html"); it is
// looked up as "/<path>", then "/<path>.html", "/<path>/index.html" and "/index.html", each miss
// logged at debug level. Nothing when even the document cannot be produced. `policy` is the
// base policy that HTML responses carry with their script hashes added.
std::optional<PageResponse> serve(const AssetTable& table, std::string_view path, std::string_view policy);

}  // namespace bv::app::assets
