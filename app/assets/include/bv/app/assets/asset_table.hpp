#pragma once
// The page's files as the build packs them into the program: each one Brotli stream under its
// key (the path below the built page folder with one leading "/", case-sensitive), plus the
// script hash sources of the page's security policy. Read-only for the life of the process;
// every lookup decompresses into a fresh buffer, so any thread may serve at any time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bv::app::assets {

struct AssetEntry {
  std::string_view key;                  // "/index.html"
  std::span<const std::uint8_t> stored;  // one Brotli stream
  std::size_t plain_size;                // bytes after decompression
};

// The hash sources ("'sha256-…'") of one HTML document's inline scripts.
struct DocumentScriptHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;                // sorted by key
  std::span<const std::string_view> global_hashes;    // the script bundles, for every document
  std::span<const DocumentScriptHashes> documents;    // one per HTML document
};

// The plain bytes of the entry with exactly `key`; nothing when there is no such entry or its
// stream does not decompress to its recorded size.
std::optional<std::string> get(const AssetTable& table, std::string_view key);

// The global hash sources followed by those of the document `key` (the global ones alone for a
// key without an entry).
std::vector<std::string> script_hashes(const AssetTable& table, std::string_view key);

}  // namespace bv::app::assets
