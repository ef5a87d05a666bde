/*
 * Exercises the lookup chain, content types, policy header, logging, stream size check, origin
 * test and hash format against small tables built in memory. TestPage compresses its files with
 * the real Brotli encoder and lays them out as a sorted table, which most of the serving tests
 * share. The remaining tests build tables of one entry or none, to fix a single edge case. Table
 * entries only view strings held by the test, so those strings must outlive the table.
 */
#include "bv/app/assets/page_server.hpp"

#include <brotli/encode.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bv/app/assets/csp.hpp"
#include "bv/core/log.hpp"

namespace {

using bv::app::assets::AssetEntry;
using bv::app::assets::AssetTable;
using bv::app::assets::DocumentScriptHashes;

// Compresses at quality 11 with a 22-bit window. size goes in as the buffer's capacity and comes
// back as the stream's length, to which the buffer is then cut.
std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A view without a copy: the string must stay alive and unchanged while the span is in use.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A small page of the shape the build packs: a document, a script bundle, a style sheet.
struct TestPage {
  // Members are initialized in the order they are declared, so the plain texts must stand before
  // stored and script_hash, which are computed from them. The table holds spans into this object's
  // own vectors, so a copied TestPage would still refer to the original's data.
  std::string document = "<!doctype html><html><head><script type=\"module\" src=\"/assets/index-AbC12_x-.js\">"
                         "</script></head><body><div id=\"root\"></div></body></html>";
  std::string script = "console.log('borvane');\n";
  std::string style = "body { color: #e8eef5; }\n";
  std::string about = "<p>about</p>";
  std::string damaged = "not brotli at all";
  // The constructor refers to these by index: 0 about, 1 script, 2 style, 3 document, 4 damaged.
  // The last one is stored uncompressed on purpose, so that decoding it fails.
  std::vector<std::string> stored{brotli(about), brotli(script), brotli(style), brotli(document), damaged};
  std::vector<std::string_view> global{};
  std::string script_hash = bv::app::assets::sha256_hash_source(script);
  std::vector<std::string_view> no_hashes{};
  std::vector<AssetEntry> entries;
  std::vector<DocumentScriptHashes> documents;
  AssetTable table;

  TestPage() {
    // global holds a view of script_hash, which therefore has to remain a member rather than a
    // temporary.
    global.push_back(script_hash);
    // Sorted by key, as the packer writes them.
    entries = {
        {"/about.html", bytes(stored[0]), about.size()},
        {"/assets/index-AbC12_x-.js", bytes(stored[1]), script.size()},
        {"/assets/index-Zz9.css", bytes(stored[2]), style.size()},
        {"/index.html", bytes(stored[3]), document.size()},
        {"/broken.js", bytes(stored[4]), 10},
    };
    // "/broken.js" is listed last above but belongs before "/index.html"; without this sort the
    // binary search could miss entries.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    documents = {{"/index.html", no_hashes}, {"/about.html", no_hashes}};
    // Comes last because the spans record each vector's address and size; adding elements
    // afterwards could leave them pointing at freed memory.
    table = AssetTable{entries, global, documents};
  }
};

// Each case gives a request path and the key that must answer it. For "//", one slash goes as the
// trailing one and the other as the leading one, which leaves an empty name and so "index.html".
// Paths with no match of their own end at "/index.html", so every case expects a response.
TEST(PageServer, RequestPathsAndTheirFallbacks) {
  TestPage page;
  struct Case {
    std::string_view path;
    std::string_view served;
  };
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"//", "/index.html"},
      {"/index.html", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/assets/index-AbC12_x-.js", "/assets/index-AbC12_x-.js"},
      {"/assets/index-Zz9.css", "/assets/index-Zz9.css"},
      {"/assets/index-AbC12_x-.js/", "/assets/index-AbC12_x-.js"},
      {"/about", "/about.html"},                   // plus ".html"
      {"/settings", "/index.html"},                // a page route of the page itself
      {"/INDEX.HTML", "/index.html"},              // keys are case-sensitive: falls back
      {"/%61bout.html", "/about.html"},            // percent-decoded
      {"/assets%2Findex-Zz9.css", "/assets/index-Zz9.css"},
      {"/../index.html", "/index.html"},           // no folders to climb: an unknown key
      {"/broken.js", "/index.html"},               // undecodable entry: the chain goes on
      {"/%zz", "/index.html"},                     // a malformed escape stays as it is
      {"/assets", "/index.html"},
  };
  for (const auto& c : cases) {
    auto response = bv::app::assets::serve(page.table, c.path, bv::app::assets::kBasePolicy);
    // Stops the test at a missing response, since the next line reads through it; the path is
    // printed to tell which case failed.
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->key, c.served) << c.path;
  }
}

// Compares the bodies with the plain texts, so compression and decompression must cancel out
// exactly. The last two checks call content_type_for directly: an unlisted extension gets the
// generic type, and in "/x.html.js" only the final extension counts.
TEST(PageServer, BodiesAreThePlainBytesWithTheirContentTypes) {
  TestPage page;
  auto document = bv::app::assets::serve(page.table, "/", bv::app::assets::kBasePolicy);
  auto script = bv::app::assets::serve(page.table, "/assets/index-AbC12_x-.js", bv::app::assets::kBasePolicy);
  auto style = bv::app::assets::serve(page.table, "/assets/index-Zz9.css", bv::app::assets::kBasePolicy);
  ASSERT_TRUE(document && script && style);
  EXPECT_EQ(document->body, page.document);
  EXPECT_EQ(document->content_type, "text/html");
  EXPECT_EQ(script->body, page.script);
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(style->body, page.style);
  EXPECT_EQ(style->content_type, "text/css");
  EXPECT_EQ(bv::app::assets::content_type_for("/favicon.ico"), "application/octet-stream");
  EXPECT_EQ(bv::app::assets::content_type_for("/x.html.js"), "text/javascript");
}

// The document has no inline hashes of its own, so the one hash in the expected header comes from
// the global list. The base policy has no script-src, which is why the directive appears at the
// end.
TEST(PageServer, OnlyDocumentsCarryThePolicyWithTheBundleHash) {
  TestPage page;
  auto document = bv::app::assets::serve(page.table, "/index.html", bv::app::assets::kBasePolicy);
  auto script = bv::app::assets::serve(page.table, "/assets/index-AbC12_x-.js", bv::app::assets::kBasePolicy);
  ASSERT_TRUE(document && script);
  // The script entry is served without a policy even though one was passed in.
  EXPECT_FALSE(script->content_security_policy);
  ASSERT_TRUE(document->content_security_policy);
  EXPECT_EQ(*document->content_security_policy,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'; "
            "script-src 'self' " +
                bv::app::assets::sha256_hash_source(page.script));
}

// "/settings" misses three times before "/index.html" answers. Each miss logs the key tried and
// the next one, and the final hit logs nothing, hence exactly three records.
TEST(PageServer, EachFallbackIsLoggedAtDebugLevel) {
  TestPage page;
  bv::log::ScopedFilter filter("debug");
  bv::log::Capture capture;
  ASSERT_TRUE(bv::app::assets::serve(page.table, "/settings", bv::app::assets::kBasePolicy));
  const auto records = capture.records();
  // Must stop the test on a mismatch, because the loop below uses the record index on an array of
  // three.
  ASSERT_EQ(records.size(), 3U);
  const std::pair<std::string_view, std::string_view> expected[] = {
      {"/settings", "/settings.html"}, {"/settings.html", "/settings/index.html"}, {"/settings/index.html", "/index.html"}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].level, bv::log::Level::Debug);
    EXPECT_EQ(records[i].message, "asset not found; fallback to");
    EXPECT_EQ(records[i].field("path"), expected[i].first);
    EXPECT_EQ(records[i].field("next"), expected[i].second);
  }
}

// Covers two ways to run out of candidates: an "/index.html" whose stream is damaged, and a table
// with no entries. The other keys in the chain do not exist in either table.
TEST(PageServer, NothingWhenEvenTheDocumentCannotBeProduced) {
  const std::string damaged = "xx";
  const AssetEntry entries[] = {{"/index.html", bytes(damaged), 40}};
  const AssetTable table{entries, {}, {}};
  EXPECT_FALSE(bv::app::assets::serve(table, "/", bv::app::assets::kBasePolicy));
  EXPECT_FALSE(bv::app::assets::serve(AssetTable{}, "/index.html", bv::app::assets::kBasePolicy));
}

// The same ten-byte stream is recorded with three sizes. With 9 the output does not fit, with 11
// decoding succeeds but yields one byte too few, and only 10 returns the text.
TEST(AssetTable, AStreamMustDecodeToItsRecordedSize) {
  const std::string plain = "0123456789";
  const std::string stored = brotli(plain);
  const AssetEntry shorter[] = {{"/a", bytes(stored), 9}};
  const AssetEntry longer[] = {{"/a", bytes(stored), 11}};
  const AssetEntry exact[] = {{"/a", bytes(stored), 10}};
  EXPECT_FALSE(bv::app::assets::get(AssetTable{shorter, {}, {}}, "/a"));
  EXPECT_FALSE(bv::app::assets::get(AssetTable{longer, {}, {}}, "/a"));
  EXPECT_EQ(bv::app::assets::get(AssetTable{exact, {}, {}}, "/a"), plain);
  // "/b" sorts after the only entry, so the search ends at the end of the table, which must not be
  // read.
  EXPECT_FALSE(bv::app::assets::get(AssetTable{exact, {}, {}}, "/b"));
  const std::string empty = brotli("");
  const AssetEntry nothing[] = {{"/e", bytes(empty), 0}};
  // An empty file is a result holding an empty string, distinct from the absent result of a failed
  // lookup.
  EXPECT_EQ(bv::app::assets::get(AssetTable{nothing, {}, {}}, "/e"), "");
}

// Fixes the order, global hashes first, and that a key without a document entry still gets the
// global ones.
TEST(AssetTable, ScriptHashesAreTheGlobalOnesThenTheDocumentsOwn) {
  const std::string_view global[] = {"'sha256-g'"};
  const std::string_view inline_hashes[] = {"'sha256-i1'", "'sha256-i2'"};
  const DocumentScriptHashes documents[] = {{"/index.html", inline_hashes}};
  const AssetTable table{{}, global, documents};
  EXPECT_EQ(bv::app::assets::script_hashes(table, "/index.html"),
            (std::vector<std::string>{"'sha256-g'", "'sha256-i1'", "'sha256-i2'"}));
  EXPECT_EQ(bv::app::assets::script_hashes(table, "/other.html"), (std::vector<std::string>{"'sha256-g'"}));
}

// Checks which URIs count as the page's own and which path remains of them.
TEST(Origin, OnlyTheApplicationsOwnOrigin) {
  using bv::app::assets::is_page_origin;
  using bv::app::assets::request_path;
  EXPECT_TRUE(is_page_origin("borvane://localhost/index.html"));
  EXPECT_TRUE(is_page_origin("borvane://localhost"));
  // This and the next two begin with the full origin text, so only the character after it, ".",
  // ":" or "@", shows that the host, port or user part differs.
  EXPECT_FALSE(is_page_origin("borvane://localhost.evil.example/"));
  EXPECT_FALSE(is_page_origin("borvane://localhost:8080/"));
  EXPECT_FALSE(is_page_origin("borvane://localhost@evil/"));
  EXPECT_FALSE(is_page_origin("https://localhost/"));
  EXPECT_FALSE(is_page_origin("about:blank"));
  // The cut falls at the first "?" or "#", so the query and the fragment go together.
  EXPECT_EQ(request_path("borvane://localhost/assets/x.js?v=1#top"), "/assets/x.js");
  EXPECT_EQ(request_path("borvane://localhost"), "/");
  // A query directly after the host leaves an empty path, which becomes "/".
  EXPECT_EQ(request_path("borvane://localhost?x"), "/");
  EXPECT_FALSE(request_path("file:///etc/passwd"));
}

// Checks the hash format against a known digest, then both ways of adding script sources: a new
// directive at the end, or an extension of the existing one.
TEST(Csp, HashSourceAndScriptDirective) {
  // SHA-256 of "abc" in base64.
  EXPECT_EQ(bv::app::assets::sha256_hash_source(std::string_view("abc")),
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  const std::vector<std::string> hashes{"'sha256-a'", "'sha256-b'"};
  EXPECT_EQ(bv::app::assets::policy_with_script_sources("default-src 'self'", hashes),
            "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'");
  // With no hashes the directive still gains 'self'. The trailing semicolon of the input produces
  // no empty directive in the output.
  EXPECT_EQ(bv::app::assets::policy_with_script_sources("default-src 'self'; script-src https://a.example;", {}),
            "default-src 'self'; script-src https://a.example 'self'");
  // The base policy refers to the page's origin through 'self' and does not spell out the host.
  EXPECT_EQ(bv::app::assets::kBasePolicy.find("localhost"), std::string_view::npos);
}

}  // namespace
