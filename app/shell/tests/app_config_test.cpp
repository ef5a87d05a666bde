/*
 * Checks the fixed identity and window values, and that the app context is built from a page that
 * decompresses but refused for a damaged or absent one. The page is compressed on the spot, so the
 * damaged copy differs from the good one by a single missing byte.
 */
#include "bv/app/shell/app_config.hpp"

#include <brotli/encode.h>

#include <gtest/gtest.h>

namespace {

std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                        &size, reinterpret_cast<std::uint8_t*>(out.data()));
  // size went in as the room available and came back as the bytes written, so the unused tail is
  // cut off here.
  out.resize(size);
  return out;
}

TEST(AppConfig, TheOneWindowAndTheIdentity) {
  const auto config = bv::app::shell::app_config();
  EXPECT_EQ(config.identity.product_name, "Borvane");
  EXPECT_EQ(config.identity.version, "0.6.0");
  EXPECT_EQ(config.main_window.label, "main");
  EXPECT_EQ(config.main_window.url, "index.html");
  EXPECT_EQ(config.main_window.width, 1280);
  EXPECT_EQ(config.main_window.height, 840);
  EXPECT_EQ(config.main_window.min_width, 1040);
  EXPECT_EQ(config.main_window.min_height, 700);
  EXPECT_TRUE(config.main_window.dark);
  EXPECT_TRUE(config.main_window.persistent_storage);
}

TEST(AppConfig, TheContextNeedsAPageWhoseDocumentDecodes) {
  const std::string plain = "<!doctype html>";
  const std::string stored = brotli(plain);
  const bv::app::assets::AssetEntry good[] = {
      {"/index.html", {reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()}, plain.size()}};
  // The stream lacks its last byte while the stated plain size stays right, so the refusal comes
  // from the stored bytes.
  const bv::app::assets::AssetEntry damaged[] = {
      {"/index.html", {reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size() - 1}, plain.size()}};
  auto context = bv::app::shell::build_app_context_on_own_thread(bv::app::assets::AssetTable{good, {}, {}});
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->version.minor, 6U);
  EXPECT_FALSE(bv::app::shell::build_app_context_on_own_thread(bv::app::assets::AssetTable{damaged, {}, {}}));
  // An empty table has no index page at all.
  EXPECT_FALSE(bv::app::shell::build_app_context(bv::app::assets::AssetTable{}));
}

}  // namespace
