/*
 * Checks how events are framed for a server-sent event stream and how the queue behind that stream
 * hands them out. Tests push events, connect a named page to get a reader number, and pass that
 * number to next(), which yields an event, Idle when the wait runs out, or Ended once the reader
 * has been replaced or the stream closed. Events pushed before a reader exists wait for it, so
 * most tests need no second thread.
 */
#include "bv/app/testhost/event_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace bv::app::testhost {
namespace {

using namespace std::chrono_literals;

// A wait without an event records a failure and returns an empty event, so the caller's comparison
// fails too instead of reading a missing variant member.
StreamEvent expect_event(EventStream& stream, std::uint64_t reader) {
  auto next = stream.next(reader, 5s);
  auto* event = std::get_if<StreamEvent>(&next);
  if (event == nullptr) {
    ADD_FAILURE() << "no event";
    return {};
  }
  return *event;
}

TEST(SseFrame, EachPayloadLineBecomesADataLine) {
  struct Case {
    std::string payload;
    std::string frame;
  };
  // In the last case CR LF counts as one break, the lone CR as another, and the final LF leaves an
  // empty fourth data line.
  const Case cases[] = {
      {R"({"a":1})", "event: bv://tick\ndata: {\"a\":1}\n\n"},
      {"", "event: bv://tick\ndata: \n\n"},
      {"1\n2", "event: bv://tick\ndata: 1\ndata: 2\n\n"},
      {"1\r\n2\r3\n", "event: bv://tick\ndata: 1\ndata: 2\ndata: 3\ndata: \n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(sse_frame({"bv://tick", c.payload}), c.frame) << c.payload;
}

TEST(EventStream, OnlyTheNewestTickWaitsWhileOtherEventsKeepTheirOrder) {
  EventStream stream;
  const auto reader = *stream.connect("p");
  stream.push({"bv://tick", "1"});
  stream.push({"bv://notice", "\"a\""});
  stream.push({"bv://tick", "2"});
  stream.push({"bv://progress", "\"b\""});
  // Four pushes leave three events: tick 2 replaces tick 1 and queues behind the progress event
  // instead of taking the old place.
  EXPECT_EQ(stream.waiting(), 3U);
  EXPECT_EQ(expect_event(stream, reader), (StreamEvent{"bv://notice", "\"a\""}));
  EXPECT_EQ(expect_event(stream, reader), (StreamEvent{"bv://progress", "\"b\""}));
  EXPECT_EQ(expect_event(stream, reader), (StreamEvent{"bv://tick", "2"}));
  EXPECT_TRUE(std::holds_alternative<EventStream::Idle>(stream.next(reader, 1ms)));
}

TEST(EventStream, EventsWaitForAReaderBoundedOldestFirstOut) {
  EventStream stream;
  // Three events too many push out 0, 1 and 2, so the first one read is 3.
  for (std::size_t i = 0; i < EventStream::kMaxWaiting + 3; ++i) stream.push({"bv://progress", std::to_string(i)});
  EXPECT_EQ(stream.waiting(), EventStream::kMaxWaiting);
  const auto reader = *stream.connect("p");
  EXPECT_EQ(expect_event(stream, reader).payload_json, "3");
}

TEST(EventStream, ANewPageDropsWhatWaitedForTheOldOneAndEndsItsStream) {
  EventStream stream;
  const auto old_page = stream.connect("old");
  ASSERT_TRUE(old_page);
  stream.push({"bv://notice", "1"});
  stream.push({"bv://tick", "2"});
  stream.new_page();
  EXPECT_EQ(stream.waiting(), 0U);
  EXPECT_TRUE(std::holds_alternative<EventStream::Ended>(stream.next(*old_page, 1ms)));
  EXPECT_FALSE(stream.connect("old"));
  stream.push({"bv://notice", "3"});
  EXPECT_EQ(expect_event(stream, *stream.connect("p")).payload_json, "3");
}

TEST(EventStream, ANewPageTakesTheStreamAndAnOlderPageCannotTakeItBack) {
  EventStream stream;
  const auto first = stream.connect("first");
  ASSERT_TRUE(first);
  const auto second = stream.connect("second");
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<EventStream::Ended>(stream.next(*first, 1ms)));
  EXPECT_FALSE(stream.connect("first"));
  stream.push({"bv://notice", "1"});
  EXPECT_EQ(expect_event(stream, *second).payload_json, "1");
  EXPECT_TRUE(stream.connect("second"));
  EXPECT_TRUE(stream.connect("third"));
}

TEST(EventStream, ANewerReaderEndsTheOlderOneAndCloseEndsAll) {
  EventStream stream;
  const auto old_reader = *stream.connect("p");
  std::variant<StreamEvent, EventStream::Idle, EventStream::Ended> seen;
  // Whether next() is already blocking or starts only after the second connect, it has to yield
  // Ended.
  std::thread waiting([&] { seen = stream.next(old_reader, 30s); });
  const auto reader = *stream.connect("p");  // the same page reconnecting
  waiting.join();
  EXPECT_TRUE(std::holds_alternative<EventStream::Ended>(seen));

  std::thread closing([&] { seen = stream.next(reader, 30s); });
  stream.close();
  closing.join();
  EXPECT_TRUE(std::holds_alternative<EventStream::Ended>(seen));
  stream.push({"bv://notice", "late"});
  EXPECT_EQ(stream.waiting(), 0U);
  EXPECT_FALSE(stream.connect("p"));
}

}  // namespace
}  // namespace bv::app::testhost
