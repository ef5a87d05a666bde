/*
 * Finds packed entries by binary search, unpacks one Brotli stream per call and collects a
 * document's hash sources; the table is only read, and each result owns its data.
 */
#include "bv/app/assets/asset_table.hpp"

#include <algorithm>

#include <brotli/decode.h>

namespace bv::app::assets {

std::optional<std::string> get(const AssetTable& table, std::string_view key) {
  // The search relies on entries being sorted by key. It yields the first key not below the wanted
  // one, so equality is still checked afterwards.
  const auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                                   [](const AssetEntry& entry, std::string_view k) { return entry.key < k; });
  if (it == table.entries.end() || it->key != key) return std::nullopt;

  // The recorded size bounds the output: a stream that wants more, or gives less, is damaged.
  std::string plain(it->plain_size, '\0');
  // An empty entry still has a stream to decode; this byte gives the decoder an address while
  // decoded says there is no room.
  std::uint8_t none = 0;
  std::size_t decoded = plain.size();
  auto* out = plain.empty() ? &none : reinterpret_cast<std::uint8_t*>(plain.data());
  // decoded goes in as the room available and comes back as the bytes written. Ten bytes recorded
  // as 9 make the decoder fail; recorded as 11, they fail the size comparison.
  if (BrotliDecoderDecompress(it->stored.size(), it->stored.data(), &decoded, out) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != plain.size()) {
    return std::nullopt;
  }
  return plain;
}

std::vector<std::string> script_hashes(const AssetTable& table, std::string_view key) {
  std::vector<std::string> hashes(table.global_hashes.begin(), table.global_hashes.end());
  for (const auto& document : table.documents) {
    if (document.key == key) hashes.insert(hashes.end(), document.hashes.begin(), document.hashes.end());
  }
  return hashes;
}

}  // namespace bv::app::assets
