/*
 * Pins the exact JSON text of the remote protocol and the cutting of a byte stream into lines,
 * with no socket involved. Messages go through encode_line and are compared byte for byte with
 * literals, while parse_request and parse_response get literal texts they must read or refuse. For
 * the stream side, ScriptedReads stands in for the connection and LineReader's next_line pulls
 * from it until a line feed, the end or an error. Bytes read past a line feed wait in the reader
 * for the next call, so one reader and one script belong together for a whole stream. Results have
 * two layers, error or not, then line or end, and must be tested in that order before the text is
 * used.
 */
#include "bv/daemon/remote_protocol.hpp"

#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../snapshot/snapshot_sample.hpp"
#include "bv/daemon/remote_protocol_json.hpp"
#include "bv/daemon/ui_snapshot_json.hpp"
#include "bv/json/json.hpp"

namespace {

using namespace bv::daemon;

TEST(RemoteProtocol, WritesEachMessageAsOneCompactLine) {
  // Field order and number format are part of what is compared. Whole floats keep their ".0", and
  // 0.1F comes out as 0.1, not as the longer digits of its double value. JSON has no infinity, so
  // an infinite scale is written as null, which parse_request refuses to read back. An unset
  // profile is written as an explicit null, not left out.
  const std::pair<RemoteRequest, std::string_view> requests[] = {
      {request::Pair{"123456", "Pixel of Anna"},
       R"({"type":"pair","code":"123456","client_name":"Pixel of Anna"})"},
      {request::SetMasterScale{100.0F}, R"({"type":"setMasterScale","value":100.0})"},
      {request::SetMasterScale{0.1F}, R"({"type":"setMasterScale","value":0.1})"},
      {request::SetMasterScale{std::numeric_limits<float>::infinity()},
       R"({"type":"setMasterScale","value":null})"},
      {request::SetManual{40.0F, 40.0F, true},
       R"({"type":"setManual","left":40.0,"right":40.0,"linked":true})"},
      {request::Mute{}, R"({"type":"mute"})"},
      {request::Unmute{}, R"({"type":"unmute"})"},
      {request::PinProfile{}, R"({"type":"pinProfile","profile_id":null})"},
      {request::PinProfile{"p-1"}, R"({"type":"pinProfile","profile_id":"p-1"})"},
      {request::Ping{}, R"({"type":"ping"})"},
  };
  for (const auto& [message, text] : requests) {
    // The line feed belongs to encode_line's result, so a sender must not add another.
    EXPECT_EQ(encode_line(message), std::string(text) + "\n");
  }
  // Quotes inside a name have to come out escaped, and an empty list still writes its "profiles"
  // field as [].
  const std::pair<RemoteResponse, std::string_view> responses[] = {
      {response::Paired{"desk", "0.6.0", "0b7a4c2e-1f3d-4e5a-9b6c-7d8e9f0a1b2c"},
       R"({"type":"paired","host_name":"desk","app_version":"0.6.0","instance":"0b7a4c2e-1f3d-4e5a-9b6c-7d8e9f0a1b2c"})"},
      {response::Rejected{std::string(remote_text::kWrongCode)},
       R"({"type":"rejected","reason":"That pairing code is not right."})"},
      {response::Profiles{{{"a", "Default", true}, {"b", "Rain \"wet\"", false}}},
       R"({"type":"profiles","profiles":[{"id":"a","name":"Default","active":true},{"id":"b","name":"Rain \"wet\"","active":false}]})"},
      {response::Profiles{}, R"({"type":"profiles","profiles":[]})"},
      {response::Pong{}, R"({"type":"pong"})"},
      {response::Error{std::string(remote_text::kAlreadyPaired)},
       R"({"type":"error","message":"Already paired."})"},
  };
  for (const auto& [message, text] : responses) {
    EXPECT_EQ(encode_line(message), std::string(text) + "\n");
  }
}

TEST(RemoteProtocol, SnapshotCarriesTheUiSnapshotObject) {
  const UiSnapshot s = bv::daemon::testing::full_snapshot();
  const std::string line = encode_line(RemoteResponse(response::Snapshot{s}));
  EXPECT_EQ(line, R"({"type":"snapshot","snapshot":)" + bv::json::to_compact(s) + "}\n");
  // The view leaves off the final line feed, giving the parser the text as a line reader would
  // deliver it. It points into `line`, which has to outlive the call.
  auto back = parse_response(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, RemoteResponse(response::Snapshot{s}));
}

TEST(RemoteProtocol, ReadsRequestsByTheParseRules) {
  // Unknown fields are skipped whatever their shape, keys may come in any order with "type" last,
  // and integers are taken for floats. A missing profile_id means the same as null. Parsing checks
  // types, not sense: a negative left, an empty client_name and the one-digit code "1" all pass,
  // so range and length checks are left to whoever uses the request.
  const std::pair<std::string_view, RemoteRequest> accepted[] = {
      {R"({"type":"ping","extra":1})", request::Ping{}},
      {R"({"extra":1,"type":"ping"})", request::Ping{}},
      {" \t{\"type\":\"ping\"}\r\n ", request::Ping{}},
      {R"({"type":"mute","value":[1,{"x":null}]})", request::Mute{}},
      {R"({"type":"unmute"})", request::Unmute{}},
      {R"({"type":"setManual","left":10,"right":20,"linked":true,"mode":"x"})",
       request::SetManual{10.0F, 20.0F, true}},
      {R"({"linked":false,"right":2.5,"type":"setManual","left":-3})",
       request::SetManual{-3.0F, 2.5F, false}},
      {R"({"type":"pinProfile"})", request::PinProfile{}},
      {R"({"type":"pinProfile","profile_id":null})", request::PinProfile{}},
      {R"({"type":"pinProfile","profile_id":"rain"})", request::PinProfile{"rain"}},
      {R"({"type":"setMasterScale","value":50})", request::SetMasterScale{50.0F}},
      {R"({"type":"setMasterScale","value":1.5e2})", request::SetMasterScale{150.0F}},
      {R"({"type":"pair","code":"042424","client_name":""})", request::Pair{"042424", ""}},
      {R"({"type":"pair","client_name":"\u00e9","code":"1"})", request::Pair{"1", "\xC3\xA9"}},
  };
  for (const auto& [text, expected] : accepted) {
    auto r = parse_request(text);
    // ASSERT leaves the test at the first text that fails, which keeps the next line from
    // dereferencing a result without a value.
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(*r, expected) << text;
  }
}

TEST(RemoteProtocol, RefusesLinesOutsideTheParseRules) {
  // 129 arrays nested in one another, 258 characters with every bracket closed. It needs a named
  // string because the views in the table do not own their text.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  // A repeated known field is refused instead of letting the first or last one win, and type names
  // are case-sensitive. A line holds exactly one object, so a second object or stray text after it
  // fails. Null is no substitute for a required number, and 1e400 fails because it does not fit
  // even a double. Response types such as "pong" are not requests.
  const std::string_view refused[] = {
      "",
      "   ",
      "hello",
      R"({"type":"Ping"})",
      R"({"type":"PING"})",
      R"({"type":7})",
      R"({"type":null})",
      R"({"kind":"ping"})",
      R"({"type":"ping","type":"ping"})",
      R"({"type":"ping"}{"type":"ping"})",
      R"({"type":"ping"} x)",
      R"(["ping"])",
      R"("ping")",
      R"({"type":"setManual","left":10,"right":20})",
      R"({"type":"setManual","left":10,"left":11,"right":20,"linked":true})",
      R"({"type":"setManual","left":10,"right":20,"linked":1})",
      R"({"type":"setMasterScale","value":"50"})",
      R"({"type":"setMasterScale","value":null})",
      R"({"type":"setMasterScale"})",
      R"({"type":"setMasterScale","value":1e400})",
      R"({"type":"pair","code":"123456"})",
      R"({"type":"pair","code":123456,"client_name":"x"})",
      R"({"type":"pinProfile","profile_id":5})",
      R"({"type":"pong"})",
      deep,
  };
  for (const auto text : refused) {
    EXPECT_FALSE(parse_request(text)) << text;
  }
}

TEST(RemoteProtocol, NumbersBeyondTheFloatRangeReadAsInfinite) {
  // 1e300 fits a double but lies far above the float maximum of about 3.4e38, so it is accepted
  // and narrows to infinity. Code that uses the value must be ready for one that is not finite.
  auto r = parse_request(R"({"type":"setMasterScale","value":1e300})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(std::isinf(std::get<request::SetMasterScale>(*r).value));
}

TEST(RemoteProtocol, ReadsResponsesAndRefusesMalformedOnes) {
  // Responses get the same leniency as requests, and it reaches into nested objects: the extra
  // "scope" of a profile is skipped.
  const std::pair<std::string_view, RemoteResponse> accepted[] = {
      {R"({"type":"pong","x":1})", response::Pong{}},
      {R"({"instance":"i","type":"paired","host_name":"h","app_version":"0.6.0"})",
       response::Paired{"h", "0.6.0", "i"}},
      {R"({"type":"rejected","reason":"Pair with this computer first."})",
       response::Rejected{"Pair with this computer first."}},
      {R"({"type":"profiles","profiles":[{"id":"a","name":"A","active":true,"scope":"x"}]})",
       response::Profiles{{{"a", "A", true}}}},
      {R"({"type":"error","message":"Already paired."})", response::Error{"Already paired."}},
  };
  for (const auto& [text, expected] : accepted) {
    auto r = parse_response(text);
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(*r, expected) << text;
  }
  // Strictness reaches inside as well: a profile without "active" or one written as an array fails
  // the whole response, and so does an empty snapshot object. A "paired" reply must carry
  // "instance".
  const std::string_view refused[] = {
      R"({"type":"ping"})",
      R"({"type":"paired","host_name":"h","app_version":"0.6.0"})",
      R"({"type":"profiles","profiles":[{"id":"a","name":"A"}]})",
      R"({"type":"profiles","profiles":[["a","A",true]]})",
      R"({"type":"profiles"})",
      R"({"type":"snapshot","snapshot":{}})",
      R"({"type":"error"})",
  };
  for (const auto text : refused) {
    EXPECT_FALSE(parse_response(text)) << text;
  }
}

TEST(RemoteProtocol, LineToStringDropsOneCarriageReturnAndReplacesInvalidBytes) {
  const auto bytes = [](std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  EXPECT_EQ(line_to_string(bytes("abc\r")), "abc");
  EXPECT_EQ(line_to_string(bytes("abc\r\r")), "abc\r");
  EXPECT_EQ(line_to_string(bytes("a\rb")), "a\rb");
  EXPECT_EQ(line_to_string(bytes("")), "");
  // 0xFF can never occur in UTF-8 and becomes U+FFFD, the three bytes EF BF BD. The literals are
  // split before "b" because a hex escape would otherwise swallow it as another digit.
  EXPECT_EQ(line_to_string(bytes("a\xFF" "b")), "a\xEF\xBF\xBD" "b");
  // A replaced byte inside a string stays part of the text; outside one the line is refused.
  auto pair = parse_request(line_to_string(
      bytes("{\"type\":\"pair\",\"code\":\"1\",\"client_name\":\"x\xC0y\"}")));
  ASSERT_TRUE(pair) << pair.error().text();
  EXPECT_EQ(std::get<request::Pair>(*pair).client_name, "x\xEF\xBF\xBDy");
  EXPECT_FALSE(parse_request(line_to_string(bytes("{\"type\":\"ping\"}\xFF"))));
  // parse_request refuses blank text, so a caller that wants to pass over blank lines has to ask
  // this first.
  EXPECT_TRUE(is_blank_line(""));
  EXPECT_TRUE(is_blank_line(" \t\r\n"));
  EXPECT_FALSE(is_blank_line(" x "));
}

// A connection's read half that hands out the given pieces, one a read, then the end (or an
// error).
struct ScriptedReads {
  std::deque<std::string> pieces;
  // When unset, the end is reported as a read of 0 bytes; when set, every read after the last
  // piece returns this error.
  std::optional<std::error_code> error_at_end;
  std::size_t reads = 0;

  std::expected<std::size_t, std::error_code> operator()(std::span<std::uint8_t> into) {
    ++reads;
    if (pieces.empty()) {
      if (error_at_end) return std::unexpected(*error_at_end);
      return 0;
    }
    std::string& piece = pieces.front();
    // A piece larger than the buffer is handed out over several reads, its remainder staying at
    // the front of the queue.
    const std::size_t n = std::min(piece.size(), into.size());
    std::memcpy(into.data(), piece.data(), n);
    piece.erase(0, n);
    // An emptied piece has to go at once, or the next read would return 0 and look like the end of
    // the stream. For the same reason a script must not contain an empty piece.
    if (piece.empty()) pieces.pop_front();
    return n;
  }
};

struct LineCase {
  std::string name;
  std::vector<std::string> pieces;
  std::vector<std::string> lines;  // the lines expected before the end or the error
  // True expects the length error after `lines`; false expects a clean end.
  bool too_long = false;
};

TEST(LineReader, DeliversLinesAndEnforcesTheLimit) {
  const std::string max_line(kMaxRequestLine, 'a');
  const std::string over(kMaxRequestLine + 1, 'b');
  // The limit does not count the line feed: a line of exactly kMaxRequestLine bytes passes even
  // when its line feed comes in a later read. Empty lines are delivered, not skipped, and text
  // left without a line feed at a clean end counts as a last line.
  const LineCase cases[] = {
      {"two lines in one read", {"{\"type\":\"ping\"}\n{\"type\":\"mute\"}\n"},
       {"{\"type\":\"ping\"}", "{\"type\":\"mute\"}"}},
      {"a line split over reads", {"{\"ty", "pe\":\"pi", "ng\"}\r\n"}, {"{\"type\":\"ping\"}"}},
      {"empty lines", {"\n\r\n\n"}, {"", "", ""}},
      {"an unterminated last line", {"a\nlast"}, {"a", "last"}},
      {"a non-JSON line is still a line", {"not json at all\n"}, {"not json at all"}},
      {"exactly the limit", {max_line + "\n", "x\n"}, {max_line, "x"}},
      {"the limit plus the line feed's own read", {max_line, "\n"}, {max_line}},
      {"70,000 bytes without a line feed", {std::string(70'000, 'z')}, {}, true},
      {"one byte over the limit", {over}, {}, true},
      {"over the limit, line feed in a later read", {over, "\n"}, {}, true},
      // The limit is checked only after a read without a line feed.
      {"past the limit in the read that ends the line", {over + "\n"}, {over}},
      {"a line after a long one", {"short\n" + over}, {"short"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReads reads{{c.pieces.begin(), c.pieces.end()}, std::nullopt};
    // One reader serves the whole case, since in "two lines in one read" the second line comes
    // from bytes it kept after the first call.
    LineReader reader;
    std::vector<std::string> got;
    LineResult r;
    for (;;) {
      r = reader.next_line(reads, kMaxRequestLine);
      // No value means an error, and an empty optional means the end. An empty line is neither, so
      // it goes on into `got`.
      if (!r || !*r) break;
      got.push_back(**r);
    }
    EXPECT_EQ(got, c.lines);
    if (c.too_long) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "request line exceeded the maximum length");
      EXPECT_EQ(r.error().code, std::errc::bad_message);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_FALSE(*r);
      // The end stays the end.
      auto again = reader.next_line(reads, kMaxRequestLine);
      ASSERT_TRUE(again);
      EXPECT_FALSE(*again);
    }
  }
}

TEST(LineReader, ReadsThroughAnEightKilobyteBuffer) {
  // The line feed makes this 20,001 bytes, which is where the odd byte of the last read comes
  // from.
  ScriptedReads reads{{std::string(20'000, 'q') + "\n"}, std::nullopt};
  LineReader reader;
  EXPECT_EQ(reader.read_space().size(), 8192U);
  auto r = reader.next_line(reads, kMaxRequestLine);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->size(), 20'000U);
  EXPECT_EQ(reads.reads, 3U);  // 8192 + 8192 + 3617 bytes
  // The line feed was consumed along with its line, so nothing is left over for a next one.
  EXPECT_EQ(reader.pending(), 0U);
}

TEST(LineReader, PassesReadErrorsOn) {
  const auto reset = std::make_error_code(std::errc::connection_reset);
  // "partial" arrives in the same read as "ok" but has no line feed. After an error it is not
  // delivered, unlike the unterminated last line before a clean end.
  ScriptedReads reads{{"ok\npartial"}, reset};
  LineReader reader;
  auto first = reader.next_line(reads, kMaxRequestLine);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "ok");
  auto second = reader.next_line(reads, kMaxRequestLine);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, reset);
  EXPECT_EQ(second.error().message, reset.message());
}

TEST(LineReader, TheStrictFormRefusesBytesThatAreNotUtf8) {
  ScriptedReads reads{{"caf\xC3\xA9\r\n", "bad \xFF byte\n"}, std::nullopt};
  // Strict turns invalid bytes into an error where the default reader replaces them. Valid
  // multi-byte text still passes, and the carriage return is still dropped.
  LineReader reader(LineReader::Utf8::Strict);
  auto first = reader.next_line(reads, kMaxRequestLine);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, "caf\xC3\xA9");
  // The error belongs to the line that holds the bad byte; the line before it was delivered
  // normally.
  auto second = reader.next_line(reads, kMaxRequestLine);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "stream did not contain valid UTF-8");

  // The same bad line goes through a default reader for contrast. It needs a script of its own
  // because the first one has been used up.
  ScriptedReads lossy_reads{{"bad \xFF byte\n"}, std::nullopt};
  LineReader lossy;
  auto replaced = lossy.next_line(lossy_reads, kMaxRequestLine);
  ASSERT_TRUE(replaced && *replaced);
  EXPECT_EQ(**replaced, "bad \xEF\xBF\xBD byte");
}

}  // namespace
