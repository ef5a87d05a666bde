/*
 * Follows a log call from the active filter to its two outlets, the in-memory captures and the
 * spdlog sinks, and checks the text written for a record. The filter and the sink list are shared
 * by all threads and outlast a single test. ScopedFilter undoes its change when it goes out of
 * scope, but set_sinks has no such guard here, so a test that swaps the sinks saves sinks() first
 * and hands the list back itself.
 */
#include <pthread.h>

#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "bv/core/log.hpp"

namespace bv::log {
namespace {

TEST(Capture, KeepsTargetMessageAndFields) {
  ScopedFilter filter("info");
  Capture capture;
  info("bv_transport::link", "controller identified",
       {{"firmware", "1.4.2"}, {"outputs", 6}, {"ota", true}, {"rate", 2.5f}, {"port", std::string("/dev/ttyUSB0")}});
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  const Record& r = records[0];
  EXPECT_EQ(r.level, Level::Info);
  EXPECT_EQ(r.target, "bv_transport::link");
  EXPECT_EQ(r.message, "controller identified");
  // Fields read back as text whatever type they were logged with, so 6 becomes "6" and 2.5f
  // becomes "2.5". An absent name gives nullopt, which keeps it distinct from a field that is
  // present but empty.
  EXPECT_EQ(r.field("firmware"), "1.4.2");
  EXPECT_EQ(r.field("outputs"), "6");
  EXPECT_EQ(r.field("ota"), "true");
  EXPECT_EQ(r.field("rate"), "2.5");
  EXPECT_EQ(r.field("port"), "/dev/ttyUSB0");
  EXPECT_EQ(r.field("missing"), std::nullopt);
}

TEST(Capture, DisabledLevelsAreNotCaptured) {
  // The default is warn, and bv_transport also covers bv_transport::tcp by its prefix. Of the five
  // calls below, the info falls under the default and the trace under the target's debug, which
  // leaves three records.
  ScopedFilter filter("warn,bv_transport=debug");
  Capture capture;
  info("bv_daemon", "below the default");
  warn("bv_daemon", "at the default");
  debug("bv_transport::tcp", "admitted by the target");
  trace("bv_transport::tcp", "below the target");
  error("bv_core", "always");
  auto records = capture.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "at the default");
  EXPECT_EQ(records[1].message, "admitted by the target");
  EXPECT_EQ(records[1].level, Level::Debug);
  EXPECT_EQ(records[2].message, "always");
  EXPECT_FALSE(enabled(Level::Trace, "bv_transport::tcp"));
  EXPECT_TRUE(enabled(Level::Debug, "bv_transport::tcp"));
}

TEST(Capture, OffSilencesEverything) {
  ScopedFilter filter("off");
  Capture capture;
  error("bv_core", "dropped");
  EXPECT_TRUE(capture.records().empty());
}

TEST(Capture, NestedCapturesSeeTheRecordsOfTheirOwnLife) {
  ScopedFilter filter("info");
  // The outer capture also receives what is written while the inner one is alive: first, second,
  // second, third make four records, of which the inner one holds two.
  Capture outer;
  info("bv_core", "first");
  {
    Capture inner;
    info("bv_core", "second");
    info("bv_wind", "second");
    EXPECT_EQ(inner.records().size(), 2u);
    // find() selects by message, and the optional second argument narrows by target. Both records
    // say "second", so only the target tells them apart.
    EXPECT_EQ(inner.find("second").size(), 2u);
    EXPECT_EQ(inner.find("second", "bv_wind").size(), 1u);
    EXPECT_TRUE(inner.find("first").empty());
  }
  info("bv_core", "third");
  auto records = outer.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records.front().message, "first");
  EXPECT_EQ(records.back().message, "third");
}

TEST(Capture, CollectsFromManyThreads) {
  ScopedFilter filter("info");
  // Captures do not depend on the sinks: with an empty sink list the records still arrive.
  auto previous = sinks();
  set_sinks({});  // thousands of lines would only flood the test output
  Capture capture;
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  {
    // The vector is destroyed at the end of this block and each jthread joins then, so all 4 * 500
    // = 2000 records are written before the sinks go back and the records are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        Capture own;  // captures come and go while others write
        for (int i = 0; i < kEach; ++i) info("bv_core", "tick", {{"thread", t}, {"i", i}});
      });
    }
  }
  set_sinks(previous);
  auto records = capture.records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kThreads * kEach));
  // Threads may interleave freely, but each one's own counter must rise by one. Starting at -1
  // makes 0 the first index expected.
  std::vector<int> last(kThreads, -1);
  for (const Record& r : records) {
    int t = std::stoi(*r.field("thread"));
    int i = std::stoi(*r.field("i"));
    EXPECT_EQ(i, last[t] + 1) << "records of one thread stay in order";
    last[t] = i;
  }
}

TEST(ScopedFilter, PutsThePreviousFilterBack) {
  // The outer level is error rather than info so that falling back to the default, instead of to
  // the previous filter, would show up: info would let Warn through.
  ScopedFilter outer("error");
  {
    ScopedFilter inner("trace");
    EXPECT_TRUE(enabled(Level::Trace, "bv_core"));
  }
  EXPECT_FALSE(enabled(Level::Warn, "bv_core"));
  EXPECT_TRUE(enabled(Level::Error, "bv_core"));
}

struct TextCase {
  std::string message;
  std::vector<Field> fields;
  std::string text;
};

class RecordText : public ::testing::TestWithParam<TextCase> {};

TEST_P(RecordText, IsOneEscapedLine) {
  const TextCase& c = GetParam();
  // The expected texts hold only message and fields. Level and target come from the formatter
  // pattern instead, as the sink tests show.
  Record r{Level::Info, "bv_core", c.message, c.fields};
  EXPECT_EQ(format_text(r), c.text);
}

// A value stays bare unless it is empty or holds a space, quote, equals sign or control character.
// The message is never quoted, but its line breaks are escaped too, so one record cannot pass for
// two. In the control case the literal is split after \x01 because the following b would otherwise
// be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Values, RecordText,
    ::testing::Values(
        TextCase{"controller link lost; retrying", {}, "controller link lost; retrying"},
        TextCase{"connected", {{"port", "/dev/ttyUSB0"}, {"baud", 115200}}, "connected port=/dev/ttyUSB0 baud=115200"},
        TextCase{"named", {{"name", "Fan Box"}}, "named name=\"Fan Box\""},
        TextCase{"empty", {{"name", ""}}, "empty name=\"\""},
        TextCase{"forged", {{"name", "x\ninfo bv_core: fake k=v"}}, "forged name=\"x\\ninfo bv_core: fake k=v\""},
        TextCase{"quotes", {{"v", "say \"hi\" \\ ok"}}, "quotes v=\"say \\\"hi\\\" \\\\ ok\""},
        TextCase{"equals", {{"v", "a=b"}}, "equals v=\"a=b\""},
        TextCase{"control", {{"v", std::string("a\x01" "b\tc\x7f", 6)}}, "control v=\"a\\x01b\\tc\\x7f\""},
        TextCase{"line\nbreak", {}, "line\\nbreak"},
        TextCase{"utf-8", {{"v", "Zoë"}}, "utf-8 v=Zoë"}));

TEST(Sinks, RecordsReachEverySinkWithLevelAndTarget) {
  ScopedFilter filter("info");
  auto previous = sinks();
  std::ostringstream first;
  std::ostringstream second;
  auto a = std::make_shared<spdlog::sinks::ostream_sink_mt>(first);
  auto b = std::make_shared<spdlog::sinks::ostream_sink_mt>(second);
  a->set_formatter(make_formatter("%l %n: %v"));
  b->set_formatter(make_formatter("[%l] %v"));
  set_sinks({a, b});
  warn("bv_transport::link", "controller link lost; retrying", {{"attempt", 2}});
  debug("bv_transport::link", "filtered out");
  error("bv_core", "bad", {{"path", "a b"}});
  // The sinks write into the local string streams, so they must leave the shared list before the
  // streams are destroyed.
  set_sinks(previous);
  EXPECT_EQ(first.str(),
            "warn bv_transport::link: controller link lost; retrying attempt=2\n"
            "error bv_core: bad path=\"a b\"\n");
  EXPECT_EQ(second.str(), "[warn] controller link lost; retrying attempt=2\n[error] bad path=\"a b\"\n");
}

TEST(Sinks, TheThreadNameFlagNamesTheThreadThatFormats) {
  ScopedFilter filter("info");
  auto previous = sinks();
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_formatter(make_formatter("%N %l %n: %v"));
  set_sinks({sink});
  // Each thread is joined before the next starts, which fixes the order of the two lines. A line
  // break in a thread name comes out as \x0a, unlike the \n used in messages and values.
  std::thread([] {
    ::pthread_setname_np(::pthread_self(), "bv-engine");
    info("bv_daemon::engine", "started");
  }).join();
  std::thread([] {
    ::pthread_setname_np(::pthread_self(), "odd\nname");
    info("bv_core", "escaped");
  }).join();
  set_sinks(previous);
  EXPECT_EQ(out.str(), "bv-engine info bv_daemon::engine: started\nodd\\x0aname info bv_core: escaped\n");
}

// Holds only while every test that ran earlier in this process has put the sink list back.
TEST(Sinks, TheDefaultIsOneConsoleSink) {
  auto list = sinks();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(list[0], nullptr);
}

}  // namespace
}  // namespace bv::log
