/*
 * Builds the two text parts of a document's policy header: hash sources computed from script
 * bytes, and a policy whose script-src directive lists them. The hash must cover exactly the bytes
 * the browser sees, since a single changed byte gives another digest. The policy is split at
 * semicolons, changed in one directive and joined again, so spacing comes out uniform.
 */
#include "bv/app/assets/csp.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <vector>

#include "bv/core/digest.hpp"

namespace bv::app::assets {
namespace {

// Strips spaces and tabs only. The result is a view into the caller's text and lives no longer
// than that text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string sha256_hash_source(std::span<const std::uint8_t> bytes) {
  const core::Sha256Digest digest = core::sha256(bytes);
  // Base64 of 32 bytes is 44 characters; EVP_EncodeBlock adds the terminating NUL.
  std::array<unsigned char, 45> text{};
  // The returned length leaves out the terminating NUL, so exactly 44 characters go between the
  // prefix and the closing quote.
  const int length = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length)) + "'";
}

std::string sha256_hash_source(std::string_view bytes) {
  return sha256_hash_source(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string policy_with_script_sources(std::string_view policy, std::span<const std::string> hashes) {
  std::string sources = "'self'";
  for (const auto& hash : hashes) sources += " " + hash;

  std::vector<std::string> directives;
  bool added = false;
  std::size_t start = 0;
  // Empty pieces, as after a trailing semicolon, are dropped. The last piece ends at
  // policy.size(), which moves start one past it and ends the loop; an empty policy takes one pass
  // and yields only the new script-src.
  while (start <= policy.size()) {
    const std::size_t end = std::min(policy.find(';', start), policy.size());
    const std::string_view directive = trim(policy.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    const std::string_view name = directive.substr(0, directive.find(' '));
    // Only the first script-src is extended, because browsers ignore a repeated directive; its
    // existing sources stay in front.
    if (name == "script-src" && !added) {
      std::string merged(directive);
      merged += " " + sources;
      directives.push_back(std::move(merged));
      added = true;
    } else {
      directives.emplace_back(directive);
    }
  }
  if (!added) directives.push_back("script-src " + sources);

  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive;
  }
  return out;
}

}  // namespace bv::app::assets
