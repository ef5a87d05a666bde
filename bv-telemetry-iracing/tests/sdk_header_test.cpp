/*
 * Checks the parser's steps on hand-built memory images: validating the header, choosing the
 * newest complete buffer, and collecting variable headers. Tests start from a valid image and
 * overwrite fields by byte offset, so the first number passed to put_i32 is a position in the
 * header layout. The header must parse first, since buffer choice and variable lookup take its
 * counts and offsets. Many limits are tested from both sides, to catch comparisons that are off by
 * one.
 */
#include <gtest/gtest.h>

#include "bv/telemetry/iracing/sdk.hpp"
#include "sdk_image.hpp"

namespace bv::telemetry::iracing {
namespace {

using testing::SdkImage;
using testing::VarSpec;

TEST(ParseHeader, ReadsTheFieldsOfAValidHeader) {
  SdkImage image({{"Speed", VarType::Float, 0}});
  image.put_i32(12, 7);
  image.put_i32(16, 1000);
  image.put_i32(20, 2000);
  auto h = parse_header(image.span());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->version, 2);
  EXPECT_EQ(h->status, 1);
  EXPECT_EQ(h->tick_rate, 60);
  EXPECT_EQ(h->session_info_update, 7);
  EXPECT_EQ(h->session_info_length, 1000U);
  EXPECT_EQ(h->session_info_offset, 2000U);
  EXPECT_EQ(h->num_vars, 1);
  EXPECT_EQ(h->var_header_offset, 112);
  EXPECT_EQ(h->num_buffers, 3);
  EXPECT_EQ(h->row_length, 256);
}

TEST(ParseHeader, NegativeSessionInfoFieldsCountAsZero) {
  SdkImage image({{"Speed", VarType::Float, 0}});
  image.put_i32(16, -5);
  image.put_i32(20, -6);
  auto h = parse_header(image.span());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->session_info_length, 0U);
  EXPECT_EQ(h->session_info_offset, 0U);
}

TEST(ParseHeader, MemoryShorterThanTheHeaderGivesNothing) {
  SdkImage image({{"Speed", VarType::Float, 0}});
  // The header takes 112 bytes, so 111 is one too few.
  EXPECT_FALSE(parse_header(image.span().first(111)));
  EXPECT_TRUE(parse_header(image.span().first(112)));
  EXPECT_FALSE(parse_header(Bytes{}));
}

TEST(ParseHeader, RejectsFieldsOutOfRange) {
  struct Case {
    std::size_t at;
    std::int32_t value;
    bool accepted;
  };
  // Each entry is a byte offset, the value put there and whether the header still parses. Accepted
  // are versions 1 to 99 at 0, 1 to 10000 variables at 24, a variable table starting at 112 or
  // later at 28, at least one buffer at 32, and row lengths up to 65536 at 36.
  const Case cases[] = {
      {0, 0, false},     {0, 100, false},  {0, 1, true},        {0, 99, true},
      {24, 0, false},    {24, 10001, false}, {24, -3, false},   {24, 10000, true},
      {28, 111, false},  {28, -1, false},  {28, 112, true},
      {32, 0, false},    {32, -1, false},  {32, 1, true},
      {36, 0, false},    {36, 65537, false}, {36, -256, false}, {36, 65536, true},
  };
  for (const Case& c : cases) {
    // A fresh image per case keeps one bad field from masking another.
    SdkImage image({{"Speed", VarType::Float, 0}});
    image.put_i32(c.at, c.value);
    EXPECT_EQ(parse_header(image.span()).has_value(), c.accepted) << "offset " << c.at << " = " << c.value;
  }
}

TEST(ParseHeader, MoreThanFourBuffersAreTakenAsFour) {
  SdkImage image({{"Speed", VarType::Float, 0}});
  image.put_i32(32, 6);
  auto h = parse_header(image.span());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->num_buffers, 4);
}

TEST(LatestBuffer, HighestTickWinsAndTiesKeepTheLowerIndex) {
  SdkImage image({{"Speed", VarType::Float, 0}});
  image.put_i32(32, 4);
  const std::int32_t ticks[] = {10, 12, 12, 11};
  for (std::size_t i = 0; i < 4; ++i) {
    image.set_buffer(i, ticks[i], static_cast<std::int32_t>(SdkImage::row_offset(i)));
  }
  auto choice = latest_buffer(image.span(), *parse_header(image.span()));
  ASSERT_TRUE(choice);
  // Indexes 1 and 2 both hold tick 12; the lower one is kept.
  EXPECT_EQ(*choice, (BufferChoice{1, 12, SdkImage::row_offset(1)}));
}

TEST(LatestBuffer, SkipsABufferWhoseRowEndsBeyondTheMemory) {
  SdkImage image({{"Speed", VarType::Float, 0}});
  image.set_buffer(0, 5, static_cast<std::int32_t>(SdkImage::row_offset(0)));
  // The image has 5120 bytes: 4865 + 256 ends at 5121, one too far, so tick 99 loses. Buffer 2
  // starts at 4864 and ends exactly at 5120.
  image.set_buffer(1, 99, static_cast<std::int32_t>(image.bytes().size() - SdkImage::kRowLength + 1));
  image.set_buffer(2, 7, static_cast<std::int32_t>(image.bytes().size() - SdkImage::kRowLength));
  auto choice = latest_buffer(image.span(), *parse_header(image.span()));
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->index, 2U);
  EXPECT_EQ(choice->tick, 7);
}

TEST(LatestBuffer, NegativeRowOffsetCountsAsZeroAndNoCandidateGivesNothing) {
  // In 200 bytes the variable header does not fit and is left out; only the buffer table matters
  // here.
  SdkImage image({{"Speed", VarType::Float, 0}}, 200);
  image.put_i32(36, 150);
  image.set_buffer(0, 3, -40);
  image.set_buffer(1, 4, 100);  // 100 + 150 > 200
  image.set_buffer(2, 5, 60);   // 60 + 150 > 200
  auto h = parse_header(image.span());
  ASSERT_TRUE(h);
  auto choice = latest_buffer(image.span(), *h);
  ASSERT_TRUE(choice);
  EXPECT_EQ(*choice, (BufferChoice{0, 3, 0}));
  // 51 + 150 = 201, so the last usable buffer drops out as well.
  image.set_buffer(0, 3, 51);
  EXPECT_FALSE(latest_buffer(image.span(), *h));
}

TEST(LatestBuffer, OnlyTheFirstFourEntriesOfSixAreConsidered) {
  // Entry 4 would sit right after the table, where this image keeps a variable header.
  SdkImage image({{"Speed", VarType::Float, 0}});
  image.put_i32(32, 6);
  image.set_buffer(0, 1, static_cast<std::int32_t>(SdkImage::row_offset(0)));
  // Entry 4 lies at 48 + 4 * 16 = 112; were it considered, its tick 500 would win.
  image.set_buffer(4, 500, static_cast<std::int32_t>(SdkImage::row_offset(1)));
  auto choice = latest_buffer(image.span(), *parse_header(image.span()));
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->index, 0U);
}

TEST(BufferTick, ReadsTheEntryOrZeroBeyondTheMemory) {
  SdkImage image({{"Speed", VarType::Float, 0}});
  image.set_tick(2, 1234);
  EXPECT_EQ(buffer_tick(image.span(), 2), 1234);
  // Entry 2 starts at byte 80, just past this view.
  EXPECT_EQ(buffer_tick(image.span().first(80), 2), 0);
  EXPECT_EQ(buffer_tick(image.span(), 9), 0);
}

TEST(VarHeaders, NamesTypesAndOffsets) {
  SdkImage image({{"Speed", VarType::Float, 8},
                  {"Gear", VarType::Int, 12},
                  {"Weird", static_cast<VarType>(9), 0},
                  {"Speed", VarType::Double, 40},
                  {std::string(32, 'X'), VarType::Bool, 3}});
  const VarMap vars = parse_var_headers(image.span(), *parse_header(image.span()));
  // Five headers leave three entries: type 9 is unknown and the second Speed is a repeat.
  EXPECT_EQ(vars.size(), 3U);
  EXPECT_EQ(vars.at("Speed"), (VarDesc{VarType::Float, 8}));  // first of a repeated name
  EXPECT_EQ(vars.at("Gear"), (VarDesc{VarType::Int, 12}));
  EXPECT_EQ(vars.at(std::string(32, 'X')), (VarDesc{VarType::Bool, 3}));  // name fills all 32 bytes
  EXPECT_FALSE(vars.contains("Weird"));
  // Headers cut off by the end of the memory are not read.
  const VarMap cut = parse_var_headers(image.span().first(112 + 144 + 100), *parse_header(image.span()));
  EXPECT_EQ(cut.size(), 1U);
}

}  // namespace
}  // namespace bv::telemetry::iracing
