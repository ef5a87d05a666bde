#pragma once
// Semantic versions (Semantic Versioning 2.0.0): parsing and ordering by precedence, with build
// metadata as a final tie-break so that versions that differ only in build metadata are not equal.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bv::firmware {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty when none
  std::vector<std::string> build;        // dot-separated identifiers, empty when none

  // Reads exactly one version text ("1.2.3-beta.1+exp.sha.5114f85"); nothing else is accepted.
  static std::optional<SemVer> parse(std::string_view text);

  std::string to_string() const;

  // Precedence alone: build metadata is ignored.
  friend std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

  // Total order: precedence, then build metadata (no metadata first, then identifier by
  // identifier as for pre-releases, a shorter list first). Equal only when every part is equal.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) = default;
};

}  // namespace bv::firmware
