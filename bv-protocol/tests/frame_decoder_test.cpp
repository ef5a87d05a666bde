// The stream decoder against split, joined, damaged and garbage input, byte by byte and in large
// chunks, with its two counters.

#include <gtest/gtest.h>

#include "bv/protocol/frame_codec.hpp"
#include "test_bytes.hpp"

namespace bv::protocol {
namespace {

using testing::Bytes;
using testing::bytes;
using testing::concat;

// The message must be one that encodes, since the result is dereferenced without a check.
Bytes frame_of(const Message& m) { return *encode(m); }

// A frame with a correct CRC around arbitrary header fields and payload.
Bytes raw_frame(std::uint8_t version, std::uint8_t type, const Bytes& payload) {
  // The length goes low byte first, as in a real frame, and is taken from the payload, so it is
  // right even when the version, type or content is not.
  Bytes body = concat({bytes({version, type, static_cast<int>(payload.size() & 0xFF),
                              static_cast<int>(payload.size() >> 8)}),
                       payload});
  // The CRC runs from the version byte to the end of the payload; the sync pair is added
  // afterwards and is not covered.
  const std::uint16_t crc = crc16(body);
  return concat({bytes({0xAA, 0x55}), body, bytes({crc & 0xFF, crc >> 8})});
}

// Feeds the stream in pieces and joins the messages in order. The chunk size must not be 0,
// because the loop would then never advance. The last piece may be shorter.
std::vector<Message> push_in_chunks(FrameDecoder& d, const Bytes& stream, std::size_t chunk) {
  std::vector<Message> out;
  for (std::size_t i = 0; i < stream.size(); i += chunk) {
    const std::size_t n = std::min(chunk, stream.size() - i);
    auto got = d.push(std::span<const std::uint8_t>(stream).subspan(i, n));
    out.insert(out.end(), got.begin(), got.end());
  }
  return out;
}

TEST(FrameDecoder, StartsEmpty) {
  FrameDecoder d;
  EXPECT_TRUE(d.buffered().empty());
  EXPECT_EQ(d.crc_errors(), 0U);
  EXPECT_EQ(d.resyncs(), 0U);
  EXPECT_TRUE(d.push({}).empty());
}

TEST(FrameDecoder, FrameFedOneByteAtATimeCompletesOnItsLastByte) {
  const Bytes frame = frame_of(Heartbeat{77, 3});
  FrameDecoder d;
  // Stops one byte short: a heartbeat frame has 16 bytes, so the first 15 pushes must return
  // nothing.
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    EXPECT_TRUE(d.push(std::span<const std::uint8_t>(frame).subspan(i, 1)).empty()) << i;
  }
  auto messages = d.push(std::span<const std::uint8_t>(frame).subspan(frame.size() - 1));
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0], (Message{Heartbeat{77, 3}}));
  EXPECT_TRUE(d.buffered().empty());
}

TEST(FrameDecoder, JoinedFramesWithGarbageAroundThem) {
  const Bytes whole = frame_of(FanSet{1, 2, 3});
  // A fan set frame has 14 bytes, so this cut leaves the 6-byte header and 3 payload bytes, with 5
  // bytes still to come.
  const Bytes partial(whole.begin(), whole.begin() + 9);
  // Both garbage runs before a whole frame end in 0xAA, directly ahead of the frame's own 0xAA.
  // The decoder must pair the last 0xAA with 0x55 rather than give up after the first.
  const Bytes stream = concat({bytes({0x00, 0x13, 0xAA}), frame_of(Heartbeat{1, 1}),
                               bytes({0x55, 0xFE, 0xAA, 0xAA}), frame_of(RpmReport{5, 6}),
                               bytes({0x01, 0x02}), partial});
  FrameDecoder d;
  auto messages = d.push(stream);
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_EQ(messages[0], (Message{Heartbeat{1, 1}}));
  EXPECT_EQ(messages[1], (Message{RpmReport{5, 6}}));
  // The trailing partial frame waits, with the garbage before it.
  EXPECT_EQ(Bytes(d.buffered().begin(), d.buffered().end()), concat({bytes({0x01, 0x02}), partial}));
  EXPECT_EQ(d.crc_errors(), 0U);
  // Skipping garbage in front of a frame counts neither as a resync nor as a CRC error.
  EXPECT_EQ(d.resyncs(), 0U);

  auto rest = d.push(std::span<const std::uint8_t>(whole).subspan(9));
  ASSERT_EQ(rest.size(), 1U);
  EXPECT_EQ(rest[0], (Message{FanSet{1, 2, 3}}));
  EXPECT_TRUE(d.buffered().empty());
}

TEST(FrameDecoder, GarbageWithoutSyncIsTrimmedToTheNewestMaximalFrame) {
  Bytes garbage(5000);
  // The values stay below 0x50, so neither 0xAA nor 0x55 occurs and no sync pair can form.
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<std::uint8_t>(i % 0x50);
  FrameDecoder d;
  EXPECT_TRUE(d.push(garbage).empty());
  EXPECT_EQ(d.buffered().size(), 1032U);
  EXPECT_EQ(Bytes(d.buffered().begin(), d.buffered().end()), Bytes(garbage.end() - 1032, garbage.end()));
  EXPECT_EQ(d.resyncs(), 1U);
  EXPECT_EQ(d.crc_errors(), 0U);
}

TEST(FrameDecoder, ExactlyTheLimitIsNotTrimmed) {
  FrameDecoder d;
  // The limit of 4128 bytes is four maximal frames of 1032. Only the next byte, the 4129th,
  // triggers the trim, which goes down to 1032 and not just back to the limit.
  d.push(Bytes(4128, 0x11));
  EXPECT_EQ(d.buffered().size(), 4128U);
  EXPECT_EQ(d.resyncs(), 0U);
  d.push(bytes({0x11}));
  EXPECT_EQ(d.buffered().size(), 1032U);
  EXPECT_EQ(d.resyncs(), 1U);
}

TEST(FrameDecoder, BufferStaysBoundedUnderEndlessGarbage) {
  FrameDecoder d;
  const Bytes chunk(1000, 0xAA);  // sync-like bytes that never pair
  for (int i = 0; i < 200; ++i) {
    // Four pushes reach 4000 bytes; the fifth would make 5000 and is trimmed to 1032, and then the
    // buffer grows again.
    d.push(chunk);
    ASSERT_LE(d.buffered().size(), 4128U);
  }
  EXPECT_GT(d.resyncs(), 0U);
}

TEST(FrameDecoder, OneLargePushKeepsOnlyFramesWithinTheNewestMaximalFrame) {
  // 16-byte heartbeat frames back to back, more than 5000 bytes in one push: the trim comes first,
  // so only the frames lying wholly within the newest 1032 bytes come out.
  Bytes stream;
  std::vector<Message> sent;
  for (std::uint32_t i = 0; stream.size() < 5000; ++i) {
    sent.push_back(Heartbeat{i, i});
    auto f = frame_of(sent.back());
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // Confirms the 16-byte frame size that the arithmetic below depends on. The loop sends 313
  // frames, 5008 bytes, of which the newest 64 survive.
  ASSERT_EQ(stream.size() % 16, 0U);
  const std::size_t whole_frames = 1032 / 16;  // the oldest 8 kept bytes are a frame's tail
  FrameDecoder d;
  auto messages = d.push(stream);
  EXPECT_EQ(d.resyncs(), 1U);
  EXPECT_EQ(d.crc_errors(), 0U);
  ASSERT_EQ(messages.size(), whole_frames);
  EXPECT_EQ(messages, std::vector<Message>(sent.end() - whole_frames, sent.end()));
}

TEST(FrameDecoder, TrimByASmallChunkKeepsTheNewestBytesOfBufferAndChunkTogether) {
  // The buffered half of a frame and the chunk that completes it straddle the trim: the frame
  // survives when its start lies within the newest 1032 bytes, and is lost when it does not.
  const Bytes frame = frame_of(Heartbeat{11, 12});
  const Bytes head(frame.begin(), frame.begin() + 10);
  const Bytes tail(frame.begin() + 10, frame.end());
  struct Case {
    std::size_t garbage_after;  // bytes pushed with the frame's tail
    std::size_t decoded;
  };
  // The first push leaves 3910 bytes, below the limit. With 300 bytes of garbage the total is
  // 4216, and the kept 1032 bytes include the whole 16-byte frame. With 1020 the total is 4936,
  // and only the frame's last 12 bytes are kept, so its sync pair is gone.
  for (const auto& c : {Case{300, 1}, Case{1020, 0}}) {
    FrameDecoder d;
    EXPECT_TRUE(d.push(concat({Bytes(3900, 0x00), head})).empty());
    auto messages = d.push(concat({tail, Bytes(c.garbage_after, 0x00)}));
    EXPECT_EQ(d.resyncs(), 1U) << c.garbage_after;
    ASSERT_EQ(messages.size(), c.decoded) << c.garbage_after;
    if (c.decoded == 1) {
      EXPECT_EQ(messages[0], (Message{Heartbeat{11, 12}}));
      // Decoding also discards the zeros in front of the frame, so only the garbage behind it
      // remains.
      EXPECT_EQ(d.buffered().size(), c.garbage_after);
    } else {
      // The newest 1032 bytes: the frame's last 6 buffered bytes, its tail and the garbage.
      EXPECT_EQ(Bytes(d.buffered().begin(), d.buffered().end()),
                concat({Bytes(head.end() - 6, head.end()), tail, Bytes(c.garbage_after, 0x00)}));
    }
  }
}

TEST(FrameDecoder, LoneSyncByteAtTheEndWaitsForItsPartner) {
  const Bytes frame = frame_of(SelfTestResult{3, 4});
  FrameDecoder d;
  EXPECT_TRUE(d.push(bytes({0x10, 0x20, 0xAA})).empty());
  EXPECT_EQ(Bytes(d.buffered().begin(), d.buffered().end()), bytes({0x10, 0x20, 0xAA}));
  // Leaves out the frame's first byte, because the 0xAA already buffered takes its place.
  auto messages = d.push(std::span<const std::uint8_t>(frame).subspan(1));
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0], (Message{SelfTestResult{3, 4}}));
}

TEST(FrameDecoder, OverlongLengthDropsTheSyncPairAndFindsTheFrameBehind) {
  // The length bytes 01 04 mean 0x0401, or 1025, one above the largest payload. Such a header is
  // refused at once; waiting for that many bytes would hold back the good frame behind it.
  const Bytes stream = concat({bytes({0xAA, 0x55, 0x01, 0x10, 0x01, 0x04}), frame_of(OtaEnd{})});
  FrameDecoder d;
  auto messages = d.push(stream);
  EXPECT_EQ(d.resyncs(), 1U);
  EXPECT_EQ(d.crc_errors(), 0U);
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0], (Message{OtaEnd{}}));
}

TEST(FrameDecoder, FlippedPayloadBitCountsACrcErrorAndTheNextFrameSurvives) {
  Bytes bad = frame_of(FanSet{100, 200, 1});
  // Index 7 is the second payload byte, the high byte of the left level, so 100 turns into 1124.
  // The header is untouched, which leaves the frame length right and only the CRC wrong.
  bad[7] ^= 0x04;
  const Bytes stream = concat({bad, frame_of(FanSet{300, 400, 2})});
  for (std::size_t chunk : {std::size_t{1}, std::size_t{5}, stream.size()}) {
    FrameDecoder d;
    auto messages = push_in_chunks(d, stream, chunk);
    EXPECT_EQ(d.crc_errors(), 1U) << chunk;
    EXPECT_EQ(d.resyncs(), 0U) << chunk;
    ASSERT_EQ(messages.size(), 1U) << chunk;
    EXPECT_EQ(messages[0], (Message{FanSet{300, 400, 2}}));
  }
}

TEST(FrameDecoder, ValidFramesWithBadContentAreDroppedWhole) {
  struct Case {
    const char* name;
    Bytes frame;
  };
  // Each frame has a correct CRC, so its length can be relied on and the whole frame is skipped,
  // counted as one resync and no CRC error. The level 1001 is E9 03: the encoder clamps such a
  // value, but the decoder refuses it.
  const std::vector<Case> cases = {
      {"version 2", raw_frame(2, 0x12, Bytes(8, 0))},
      {"version 0", raw_frame(0, 0x20, {})},
      {"type 0x03", raw_frame(1, 0x03, Bytes(4, 0))},
      {"type 0x00", raw_frame(1, 0x00, {})},
      {"fan set multi of 13", raw_frame(1, 0x14, Bytes(13, 0))},
      {"fan level 1001", raw_frame(1, 0x10, bytes({0xE9, 0x03, 0, 0, 0, 0}))},
      {"wifi state 5", raw_frame(1, 0x75, bytes({5, 0, 0, 0, 0, 0, 0}))},
      // A payload that itself looks like a frame must not be decoded: the whole frame goes.
      {"frame inside a bad frame", raw_frame(9, 0x20, frame_of(GetConfig{}))},
  };
  for (const auto& c : cases) {
    FrameDecoder d;
    auto messages = d.push(concat({c.frame, frame_of(Reboot{})}));
    EXPECT_EQ(d.resyncs(), 1U) << c.name;
    EXPECT_EQ(d.crc_errors(), 0U) << c.name;
    ASSERT_EQ(messages.size(), 1U) << c.name;
    EXPECT_EQ(messages[0], (Message{Reboot{}})) << c.name;
  }
}

TEST(FrameDecoder, FalseSyncWaitsForItsLengthThenFailsItsCrc) {
  // A false pair claiming 32 bytes hides a real 12-byte frame.
  const Bytes stream = concat({bytes({0xAA, 0x55, 0x01, 0x10, 0x20, 0x00}), frame_of(host_hello())});
  FrameDecoder d;
  // The false header claims 32 payload bytes, 40 with framing, and only 18 have arrived, so the
  // decoder can only wait.
  EXPECT_TRUE(d.push(stream).empty());
  EXPECT_EQ(d.crc_errors(), 0U);
  // Enough bytes for the false frame's claimed length: its CRC fails, the hidden frame is found.
  auto messages = d.push(Bytes(40 - stream.size(), 0x00));
  // After a CRC failure the bytes behind the sync pair are searched again, since the claimed
  // length may itself be false. That is how the hidden frame is recovered.
  EXPECT_EQ(d.crc_errors(), 1U);
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0], (Message{host_hello()}));
}

TEST(FrameDecoder, ResyncDropsAFalseSyncAtOnce) {
  const Bytes stream = concat({bytes({0xAA, 0x55, 0x01, 0x10, 0x20, 0x00}), frame_of(host_hello())});
  FrameDecoder d;
  EXPECT_TRUE(d.push(stream).empty());
  // The caller forces the step that the previous test reached by adding bytes. The call returns
  // whatever messages it finds behind the dropped pair, so its result must not be ignored.
  auto messages = d.resync();
  EXPECT_EQ(d.resyncs(), 1U);
  EXPECT_EQ(d.crc_errors(), 0U);
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0], (Message{host_hello()}));
  EXPECT_TRUE(d.buffered().empty());
}

TEST(FrameDecoder, ResyncOnEmptyAndOnBuffersWithoutASecondPair) {
  FrameDecoder d;
  // With nothing buffered there is nothing to drop, and the counter stays at 0.
  EXPECT_TRUE(d.resync().empty());
  EXPECT_EQ(d.resyncs(), 0U);

  // The buffer ends in a lone 0xAA. A push would keep it waiting for its partner, but a resync
  // without a second full pair empties the buffer and still counts.
  d.push(bytes({0xAA, 0x55, 0x01, 0x10, 0x20, 0x00, 0x01, 0xAA}));
  EXPECT_TRUE(d.resync().empty());
  EXPECT_EQ(d.resyncs(), 1U);
  EXPECT_TRUE(d.buffered().empty());

  d.push(bytes({0xAA}));
  EXPECT_TRUE(d.resync().empty());
  EXPECT_EQ(d.resyncs(), 2U);
  EXPECT_TRUE(d.buffered().empty());

  d.push(bytes({0xAA, 0x55, 0x07}));
  EXPECT_TRUE(d.resync().empty());  // one byte left after the skipped pair
  EXPECT_EQ(d.resyncs(), 3U);
  EXPECT_TRUE(d.buffered().empty());
}

TEST(FrameDecoder, ResyncKeepsAWaitingFrameBehindTheDroppedOne) {
  const Bytes next = frame_of(Heartbeat{5, 6});
  FrameDecoder d;
  // A false header followed by 10 of the heartbeat frame's 16 bytes. The resync must stop at the
  // second sync pair and keep what follows it.
  d.push(concat({bytes({0xAA, 0x55, 0x01, 0x10, 0x20, 0x00}),
                 Bytes(next.begin(), next.begin() + 10)}));
  EXPECT_TRUE(d.resync().empty());
  EXPECT_EQ(d.buffered().size(), 10U);  // the partial heartbeat frame waits at the front
  auto messages = d.push(std::span<const std::uint8_t>(next).subspan(10));
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0], (Message{Heartbeat{5, 6}}));
}

TEST(FrameDecoder, ClearBufferKeepsTheCounters) {
  Bytes bad = frame_of(FanSet{1, 1, 1});
  // Damages the last CRC byte only, so the payload is intact and the check alone rejects the
  // frame.
  bad.back() ^= 0xFF;
  FrameDecoder d;
  d.push(concat({bad, raw_frame(2, 0x20, {}), bytes({0xAA, 0x55, 0x01})}));
  EXPECT_EQ(d.crc_errors(), 1U);
  EXPECT_EQ(d.resyncs(), 1U);
  EXPECT_FALSE(d.buffered().empty());
  // Drops the three waiting bytes but not the statistics, one CRC error and one resync.
  d.clear_buffer();
  EXPECT_TRUE(d.buffered().empty());
  EXPECT_EQ(d.crc_errors(), 1U);
  EXPECT_EQ(d.resyncs(), 1U);
  // The half frame that was dropped does not swallow what comes next.
  auto messages = d.push(frame_of(GetWifiState{}));
  ASSERT_EQ(messages.size(), 1U);
}

TEST(FrameDecoder, MixedDamagedStreamGivesTheSameResultInEveryChunking) {
  Bytes stream;
  std::vector<Message> good;
  // Appends a frame and records its message as expected, so the two lists cannot drift apart.
  auto add_good = [&](const Message& m) {
    good.push_back(m);
    auto f = frame_of(m);
    stream.insert(stream.end(), f.begin(), f.end());
  };
  auto add = [&](const Bytes& b) { stream.insert(stream.end(), b.begin(), b.end()); };
  std::uint64_t crc_errors = 0;
  std::uint64_t resyncs = 0;
  for (int round = 0; round < 8; ++round) {
    add_good(FanSetMulti{{10, 20, 30, 40, 50, static_cast<std::uint16_t>(round)}, 1});
    // Contains both sync bytes, but not next to each other.
    add(bytes({0x00, 0xAA, 0x13, 0x55}));  // garbage
    Bytes bad = frame_of(Log{{1, "bad crc"}});
    // Index 9 is the second character of the log text, after 6 header bytes, the level, the length
    // and one character.
    bad[9] ^= 0x80;
    add(bad);
    ++crc_errors;
    add_good(WifiState{core::WifiConnState::Connected, -60, {10, 0, 0, 2}, "net"});
    add(raw_frame(1, 0x7F, {}));
    ++resyncs;
    add(bytes({0xAA, 0x55, 0x01, 0x01, 0xFF, 0xFF}));  // length above 1024
    ++resyncs;
    add_good(Error{{static_cast<std::uint16_t>(round), "e"}});
    // A status multi payload has 30 bytes. As this bad frame ends each round and is dropped whole,
    // the buffer must be empty at the end.
    add(raw_frame(1, 0x15, Bytes(22, 0)));  // a status multi of the wrong size
    ++resyncs;
  }
  // Keeps the stream under the trim limit; otherwise the single large push would lose old frames
  // that the small chunks deliver. Eight rounds give 8 CRC errors and 24 resyncs.
  ASSERT_LT(stream.size(), 4128U);
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                            std::size_t{64}, std::size_t{1000}, stream.size()}) {
    FrameDecoder d;
    EXPECT_EQ(push_in_chunks(d, stream, chunk), good) << chunk;
    EXPECT_EQ(d.crc_errors(), crc_errors) << chunk;
    EXPECT_EQ(d.resyncs(), resyncs) << chunk;
    EXPECT_TRUE(d.buffered().empty()) << chunk;
  }
}

}  // namespace
}  // namespace bv::protocol
