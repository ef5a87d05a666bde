// The page as the build packed it: exactly the three files of the page build, each served whole,
// and the document's policy naming the hash of the bundle it serves.

#include "bv/app/page/embedded_page.hpp"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "bv/app/assets/csp.hpp"
#include "bv/app/assets/page_server.hpp"

namespace {

using bv::app::assets::AssetEntry;

// The pattern must match the whole key, not a part of it. The pointer leads into the page's own
// table, so it stays usable after the return; null means that no key matched.
const AssetEntry* entry_matching(const std::regex& pattern) {
  for (const auto& entry : bv::app::page::embedded_page().entries) {
    if (std::regex_match(std::string(entry.key), pattern)) return &entry;
  }
  return nullptr;
}

TEST(EmbeddedPage, HoldsTheDocumentOneScriptAndOneStyleSheet) {
  const auto& page = bv::app::page::embedded_page();
  // Three entries and three patterns that cannot match the same key: together they rule out a
  // further file.
  ASSERT_EQ(page.entries.size(), 3U);
  EXPECT_TRUE(entry_matching(std::regex("/index\\.html")));
  EXPECT_TRUE(entry_matching(std::regex("/assets/index-[A-Za-z0-9_-]{8}\\.js")));
  EXPECT_TRUE(entry_matching(std::regex("/assets/index-[A-Za-z0-9_-]{8}\\.css")));
  for (const auto& entry : page.entries) {
    // Brotli stream header: a 22-bit window is written as 1, then 5 in three bits.
    ASSERT_FALSE(entry.stored.empty());
    // The first bit is the lowest: 1, then 5 as 101 above it, gives 1011 in binary, which is 0x0B.
    // The mask drops the upper four bits, which belong to what follows in the stream.
    EXPECT_EQ(entry.stored[0] & 0x0FU, 0x0BU) << entry.key;
    EXPECT_LT(entry.stored.size(), entry.plain_size) << entry.key;
    const auto plain = bv::app::assets::get(page, entry.key);
    ASSERT_TRUE(plain) << entry.key;
    EXPECT_EQ(plain->size(), entry.plain_size) << entry.key;
  }
}

TEST(EmbeddedPage, TheDocumentLoadsTheBundleAndItsStyleSheetFromItsOwnOrigin) {
  const auto* script = entry_matching(std::regex("/assets/index-.*\\.js"));
  const auto* style = entry_matching(std::regex("/assets/index-.*\\.css"));
  // Stops the test here, since both pointers are followed below.
  ASSERT_TRUE(script && style);
  const auto document = bv::app::assets::get(bv::app::page::embedded_page(), "/index.html");
  ASSERT_TRUE(document);
  // The file names carry a part that changes, so the expected text is built from the keys found in
  // the table.
  EXPECT_NE(document->find("src=\"" + std::string(script->key) + "\""), std::string::npos) << *document;
  EXPECT_NE(document->find("href=\"" + std::string(style->key) + "\""), std::string::npos) << *document;
  EXPECT_EQ(document->find("<script>"), std::string::npos) << "no inline script";
}

TEST(EmbeddedPage, ThePolicyHashIsThatOfTheServedBundle) {
  const auto& page = bv::app::page::embedded_page();
  const auto* script = entry_matching(std::regex("/assets/index-.*\\.js"));
  ASSERT_TRUE(script);
  // Hashes the body as served, not the stored bytes: a browser checks the script after it has been
  // unpacked.
  auto served = bv::app::assets::serve(page, script->key, bv::app::assets::kBasePolicy);
  ASSERT_TRUE(served);
  const std::string hash = bv::app::assets::sha256_hash_source(served->body);
  // A SHA-256 digest has 32 bytes, which is 44 characters in base64. With `'sha256-` (8) before it
  // and the closing quote (1) that makes 53.
  EXPECT_EQ(hash.size(), 53U);
  ASSERT_EQ(page.global_hashes.size(), 1U);
  EXPECT_EQ(page.global_hashes[0], hash);
  EXPECT_EQ(bv::app::assets::script_hashes(page, "/index.html"), std::vector<std::string>{hash});

  // The path `/` must give the document with its policy: the base policy, then a `script-src` with
  // the page's own origin and the bundle's hash, which brings its own quotes.
  auto document = bv::app::assets::serve(page, "/", bv::app::assets::kBasePolicy);
  ASSERT_TRUE(document && document->content_security_policy);
  EXPECT_EQ(*document->content_security_policy,
            std::string(bv::app::assets::kBasePolicy) + "; script-src 'self' " + hash);
}

}  // namespace
