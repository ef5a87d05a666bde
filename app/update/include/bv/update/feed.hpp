#pragma once
// The update feed: what the update server answers for this build's target, architecture and
// version. A status 204 means there is nothing newer; a 200 carries one JSON object:
//
//   {"version": "1.2.0", "notes": "…", "pub_date": "2024-03-05T09:07:03Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/borvane-1.2.0-x86_64.tar.gz",
//                                   "signature": "<the .minisig file, as one base64 text>"}}}
//
// "notes" and "pub_date" may be missing or null; instead of "platforms" a feed may carry "url"
// and "signature" at its top level (a feed served per target already). Other keys are ignored; a
// key given twice is refused.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "bv/update/release_date.hpp"

namespace bv::update {

struct FeedRelease {
  std::string version;  // as the feed gives it, without a leading "v"
  std::optional<std::string> notes;
  std::optional<ReleaseDate> date;  // none also when the feed's date cannot be read
  std::string url;
  std::string signature;
};

// Reads a feed body for `platform` ("linux-x86_64"); the error is a lower-case text.
std::expected<FeedRelease, std::string> parse_feed(std::string_view body, std::string_view platform);

// The endpoint template with "{{target}}", "{{arch}}" and "{{current_version}}" replaced by the
// given values, percent-encoded where they hold anything but unreserved URL characters.
std::string expand_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                            std::string_view current_version);

}  // namespace bv::update
