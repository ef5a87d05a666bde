#pragma once
// The page's content security policy: the fixed base policy, and the script sources the shell
// adds for each served document.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace bv::app::assets {

// Scripts only from the page's own origin plus the hashes added per document; inline styles,
// data: images and fonts allowed; connections only to the page's own origin. No frames, plugins,
// <base> or form submissions: the page uses none, and a frame is the one way for other content to
// sit beside the page. (No source for the shell's bridge or files: this shell reaches the page
// through its own scheme and WebKit's message handler.)
inline constexpr std::string_view kBasePolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
    "connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

// "'sha256-<base64 of the SHA-256 digest of bytes>'", the policy's hash source form.
std::string sha256_hash_source(std::span<const std::uint8_t> bytes);
std::string sha256_hash_source(std::string_view bytes);

// `policy` with 'self' and `hashes` added to its script-src directive (the directive is added
// when the policy has none).
std::string policy_with_script_sources(std::string_view policy, std::span<const std::string> hashes);

}  // namespace bv::app::assets
