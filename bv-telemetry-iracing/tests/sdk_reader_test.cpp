/*
 * Drives the reader through whole polls against an in-memory image that stands for the game's
 * shared memory. A test publishes a row and tick into one of the buffers, reads, and checks the
 * frame or the torn-read count. Races are staged without threads: a hook runs right after the row
 * copy and changes the tick before the reader looks at it again. Reader state carries over between
 * reads within a test, so the order of publish and read calls matters.
 */
#include <functional>

#include <gtest/gtest.h>

#include "bv/telemetry/iracing/sdk_reader.hpp"
#include "sdk_image.hpp"

namespace bv::telemetry::iracing {
namespace {

using testing::SdkImage;

// The game's memory as a byte image; `during_copy` runs after a row was copied, where the game
// could have rewritten the buffer.
class ImageMemory final : public SharedMemory {
 public:
  explicit ImageMemory(SdkImage& image) : image_(&image) {}
  Bytes bytes() const override { return image_->span(); }
  void copy(std::size_t offset, std::span<std::byte> out) const override {
    // The real copy comes first, so the hook acts in the gap between the copy and the reader's
    // second tick check.
    SharedMemory::copy(offset, out);
    ++copies;
    if (during_copy) during_copy();
  }
  std::function<void()> during_copy;
  // Mutable because copy is const.
  mutable int copies = 0;

 private:
  SdkImage* image_;
};

class SdkReaderTest : public ::testing::Test {
 protected:
  SdkImage image{{{"Speed", VarType::Float, 0},
                  {"SteeringWheelAngle", VarType::Float, 4},
                  {"SteeringWheelAngleMax", VarType::Float, 8},
                  {"Gear", VarType::Int, 12}}};
  ImageMemory memory{image};
  SdkReader reader;

  void SetUp() override { ASSERT_TRUE(reader.attach(image.span())); }

  // Fills a row laid out as in the image above, with steering angle 1.0 and gear 3. The buffer's
  // offset entry stays as the image constructor set it, so buffer must be 0 to 2.
  void publish(std::size_t buffer, std::int32_t tick, float speed_ms, float steering_max = 2.0F) {
    const std::size_t row = SdkImage::row_offset(buffer);
    image.put_f32(row + 0, speed_ms);
    image.put_f32(row + 4, 1.0F);
    image.put_f32(row + 8, steering_max);
    image.put_i32(row + 12, 3);
    image.set_tick(buffer, tick);
  }
};

TEST_F(SdkReaderTest, AttachFillsTheDescriptorMap) {
  EXPECT_EQ(reader.vars().size(), 4U);
  EXPECT_EQ(reader.vars().at("Gear"), (VarDesc{VarType::Int, 12}));
  SdkReader other;
  EXPECT_FALSE(other.attach(image.span().first(100)));
}

// Tick 6 beats 5, 20 m/s is 72 km/h, and 1.0 over the range 2.0, negated, is -0.5.
TEST_F(SdkReaderTest, NewestRowBecomesAFrameWithTheTickAsPacketId) {
  publish(0, 5, 10.0F);
  publish(1, 6, 20.0F);
  auto f = reader.read(memory, 1234);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->packetId, 6U);
  EXPECT_EQ(f->timestampMs, 1234U);
  EXPECT_FLOAT_EQ(f->speedKmh, 72.0F);
  EXPECT_EQ(f->gear, 3);
  EXPECT_FLOAT_EQ(f->steering, -0.5F);
  EXPECT_EQ(reader.steering_range(), 2.0F);
}

TEST_F(SdkReaderTest, SameTickTwiceGivesNothingTheSecondTime) {
  publish(0, 5, 10.0F);
  EXPECT_TRUE(reader.read(memory, 0));
  EXPECT_FALSE(reader.read(memory, 10));
  EXPECT_EQ(memory.copies, 1);  // a poll without a new tick copies nothing
  publish(1, 7, 11.0F);
  EXPECT_TRUE(reader.read(memory, 20));
  EXPECT_EQ(reader.torn_reads(), 0U);
}

TEST_F(SdkReaderTest, TickChangingDuringTheCopyIsATornReadAndIsRetried) {
  publish(0, 5, 10.0F);
  memory.during_copy = [&] { image.set_tick(0, 9); };
  EXPECT_FALSE(reader.read(memory, 0));
  EXPECT_EQ(reader.torn_reads(), 1U);
  memory.during_copy = nullptr;
  auto f = reader.read(memory, 10);  // the buffer is read again: it now carries tick 9
  ASSERT_TRUE(f);
  EXPECT_EQ(f->packetId, 9U);
  EXPECT_EQ(reader.torn_reads(), 1U);
}

TEST_F(SdkReaderTest, TornCopyLeavesTheLastTickSoTheSameTickIsReadNextTime) {
  publish(0, 5, 10.0F);
  int calls = 0;
  memory.during_copy = [&] {
    if (++calls == 1) {
      image.set_tick(0, 6);
      image.set_tick(0, 5);  // rewritten and back: still the same tick when checked
    }
  };
  EXPECT_TRUE(reader.read(memory, 0));
  // Tick 10 is torn by a change to 11, then published again. It is still accepted, because the
  // failed read left the last tick at 5.
  memory.during_copy = [&] { image.set_tick(0, 11); };
  publish(0, 10, 12.0F);
  EXPECT_FALSE(reader.read(memory, 1));
  EXPECT_EQ(reader.torn_reads(), 1U);
  memory.during_copy = nullptr;
  publish(0, 10, 12.0F);
  auto f = reader.read(memory, 2);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->packetId, 10U);
}

// 111 bytes are one short of a header, so the read ends before anything is copied.
TEST_F(SdkReaderTest, ShortMemoryIsATornReadWithoutAFrame) {
  SdkImage tiny({{"Speed", VarType::Float, 0}}, 111);
  ImageMemory small(tiny);
  EXPECT_FALSE(reader.read(small, 0));
  EXPECT_EQ(reader.torn_reads(), 1U);
  EXPECT_EQ(small.copies, 0);
}

TEST_F(SdkReaderTest, NotPublishingGivesNothingAndIsNotTorn) {
  publish(0, 5, 10.0F);
  image.put_i32(4, 0);
  EXPECT_FALSE(reader.read(memory, 0));
  EXPECT_EQ(reader.torn_reads(), 0U);
  // Only the connected bit is tested, so a second bit set beside it does not stop the read.
  image.put_i32(4, 0x03);
  EXPECT_TRUE(reader.read(memory, 0));
}

// The ranges 0, 8 and 1 arrive in turn: the unknown 0 gives -1/4, 8 gives -1/8, and the later 1 is
// ignored.
TEST_F(SdkReaderTest, SteeringRangeIsReadUntilItIsPositive) {
  publish(0, 5, 10.0F, 0.0F);
  auto first = reader.read(memory, 0);
  ASSERT_TRUE(first);
  EXPECT_FLOAT_EQ(first->steering, -0.25F);  // divisor 4 while unknown
  EXPECT_EQ(reader.steering_range(), 0.0F);
  publish(1, 6, 10.0F, 8.0F);
  auto second = reader.read(memory, 0);
  ASSERT_TRUE(second);
  EXPECT_FLOAT_EQ(second->steering, -0.125F);
  publish(2, 7, 10.0F, 1.0F);  // kept once known
  auto third = reader.read(memory, 0);
  ASSERT_TRUE(third);
  EXPECT_EQ(reader.steering_range(), 8.0F);
}

TEST_F(SdkReaderTest, ResetForgetsAllButTheTornCount) {
  publish(0, 5, 10.0F);
  memory.during_copy = [&] { image.set_tick(0, 6); };
  EXPECT_FALSE(reader.read(memory, 0));
  memory.during_copy = nullptr;
  // Accepts tick 6, which would be skipped as a repeat below without the reset.
  EXPECT_TRUE(reader.read(memory, 0));
  reader.reset();
  EXPECT_TRUE(reader.vars().empty());
  EXPECT_EQ(reader.steering_range(), 0.0F);
  EXPECT_EQ(reader.torn_reads(), 1U);
  // The last tick is forgotten too: the same sample reads again (with no variables known).
  auto f = reader.read(memory, 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->speedKmh, 0.0F);
}

}  // namespace
}  // namespace bv::telemetry::iracing
