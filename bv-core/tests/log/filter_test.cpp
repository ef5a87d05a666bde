/*
 * Checks how directive text decides which records pass. The table and the most_verbose() test
 * parse a Filter of their own and leave the process's active filter alone, so they can run in any
 * order. The environment tests go through enabled() instead, which takes its filter from
 * BORVANE_LOG once per process, and therefore each asks its questions in a child process.
 */
#include <gtest/gtest.h>

#include "bv/core/log.hpp"

namespace bv::log {
namespace {

// One row is one question to a freshly parsed filter. The views point at string literals, so they
// stay valid for as long as the registered parameters do.
struct FilterCase {
  std::string_view directives;
  Level level;
  std::string_view target;
  bool passes;
};

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, Decides) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(Filter::parse(c.directives).passes(c.level, c.target), c.passes)
      << "directives \"" << c.directives << "\", level " << level_name(c.level) << ", target "
      << c.target;
}

// Several rows are chosen so that only one reading of the rule fits. With
// "bv_transport::link=debug,bv_transport=error", a Warn for bv_transport::tcp matches only the
// shorter prefix and is refused by error. With "error,=debug", Warn passes only because the whole
// text was dropped for info; keeping the valid "error" piece would refuse it.
INSTANTIATE_TEST_SUITE_P(
    Directives, FilterTable,
    ::testing::Values(
        // Empty text: info and above.
        FilterCase{"", Level::Info, "bv_core", true},
        FilterCase{"", Level::Debug, "bv_core", false},
        // A bare level sets the default, in any case.
        FilterCase{"debug", Level::Debug, "bv_wind::engine", true},
        FilterCase{"debug", Level::Trace, "bv_wind::engine", false},
        FilterCase{"WARN", Level::Info, "bv_core", false},
        FilterCase{"Warn", Level::Warn, "bv_core", true},
        FilterCase{"error", Level::Error, "x", true},
        FilterCase{"error", Level::Warn, "x", false},
        // Target directives beside a default.
        FilterCase{"warn,bv_transport::link=debug", Level::Debug, "bv_transport::link", true},
        FilterCase{"warn,bv_transport::link=debug", Level::Trace, "bv_transport::link", false},
        FilterCase{"warn,bv_transport::link=debug", Level::Info, "bv_transport::serial", false},
        FilterCase{"warn,bv_transport::link=debug", Level::Warn, "bv_daemon", true},
        // Without a bare level, other targets keep the default "info".
        FilterCase{"bv_transport=trace", Level::Info, "bv_daemon", true},
        FilterCase{"bv_transport=trace", Level::Debug, "bv_daemon", false},
        // Prefixes match whole path segments only.
        FilterCase{"bv_transport=trace", Level::Trace, "bv_transport", true},
        FilterCase{"bv_transport=trace", Level::Trace, "bv_transport::link::ota", true},
        FilterCase{"bv_transport=trace", Level::Trace, "bv_transporter", false},
        FilterCase{"bv_transport::li=trace", Level::Trace, "bv_transport::link", false},
        // The longest match wins, whichever order the directives come in.
        FilterCase{"bv_transport=error,bv_transport::link=debug", Level::Debug, "bv_transport::link", true},
        FilterCase{"bv_transport::link=debug,bv_transport=error", Level::Debug, "bv_transport::link", true},
        FilterCase{"bv_transport::link=debug,bv_transport=error", Level::Warn, "bv_transport::tcp", false},
        // For the same target the later directive wins.
        FilterCase{"bv_core=debug,bv_core=error", Level::Warn, "bv_core", false},
        // "off" for everything or for one target.
        FilterCase{"off", Level::Error, "bv_core", false},
        FilterCase{"off,bv_daemon=info", Level::Info, "bv_daemon::state", true},
        FilterCase{"off,bv_daemon=info", Level::Error, "bv_core", false},
        FilterCase{"trace,bv_telemetry=off", Level::Error, "bv_telemetry::registry", false},
        FilterCase{"trace,bv_telemetry=off", Level::Trace, "bv_wind", true},
        // Spaces around pieces and empty pieces are tolerated.
        FilterCase{" warn , bv_core = debug ,", Level::Debug, "bv_core", true},
        FilterCase{" warn , bv_core = debug ,", Level::Info, "bv_daemon", false},
        // Text that does not parse as a whole falls back to "info", even where a piece was valid.
        FilterCase{"verbose", Level::Info, "bv_core", true},
        FilterCase{"verbose", Level::Debug, "bv_core", false},
        FilterCase{"trace,bv_core=loud", Level::Debug, "bv_wind", false},
        FilterCase{"trace,bv_core=loud", Level::Info, "bv_wind", true},
        FilterCase{"error,=debug", Level::Warn, "bv_core", true},
        FilterCase{"error,bv core=debug", Level::Warn, "bv_core", true},
        FilterCase{"error,bv_core=debug=trace", Level::Warn, "bv_core", true},
        FilterCase{"error,bv_core[span]=debug", Level::Warn, "bv_core", true}));

// The result is the most detailed level that some target could still pass, whether it comes from
// the default or from a directive. In "debug,bv_core=error" the default decides, in
// "off,bv_core=warn" the directive does, and plain "off" gives nullopt because nothing can pass.
TEST(Filter, MostVerboseCoversEveryDirective) {
  EXPECT_EQ(Filter::parse("").most_verbose(), Level::Info);
  EXPECT_EQ(Filter::parse("warn,bv_transport::link=trace").most_verbose(), Level::Trace);
  EXPECT_EQ(Filter::parse("debug,bv_core=error").most_verbose(), Level::Debug);
  EXPECT_EQ(Filter::parse("off").most_verbose(), std::nullopt);
  EXPECT_EQ(Filter::parse("off,bv_core=warn").most_verbose(), Level::Warn);
}

TEST(Level, NamesReadBack) {
  for (Level level : {Level::Error, Level::Warn, Level::Info, Level::Debug, Level::Trace}) {
    EXPECT_EQ(parse_level(level_name(level)), level);
  }
  EXPECT_EQ(level_name(Level::Warn), "warn");
  // Only the exact names are levels. "off" is a word of the directive syntax and has no Level
  // value, so parse_level refuses it although Filter::parse accepts it.
  EXPECT_EQ(parse_level("warning"), std::nullopt);
  EXPECT_EQ(parse_level("off"), std::nullopt);
}

// BORVANE_LOG is read once, when the process first logs: check it in a fresh process.
class EnvironmentFilter : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary again for the child, so the filter is not yet chosen
  // there. A plain fork would inherit the choice the parent may already have made in an earlier
  // test. The child repeats the test body up to the EXPECT_EXIT, including the setenv before it.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  // Runs in the parent, so the variable does not carry over into later tests.
  void TearDown() override { unsetenv("BORVANE_LOG"); }
};

TEST_F(EnvironmentFilter, DirectivesComeFromTheEnvironment) {
  setenv("BORVANE_LOG", "warn,bv_transport::link=trace", 1);
  // The child can report only through its exit code, so all conditions are folded into one: 0 if
  // every one of them held, 1 otherwise.
  EXPECT_EXIT(std::exit(enabled(Level::Trace, "bv_transport::link") &&
                                !enabled(Level::Info, "bv_daemon") && enabled(Level::Warn, "bv_daemon")
                            ? 0
                            : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(EnvironmentFilter, UnparsableTextMeansInfo) {
  setenv("BORVANE_LOG", "chatty", 1);
  // Info on and Debug off together single out the info level.
  EXPECT_EXIT(std::exit(enabled(Level::Info, "bv_core") && !enabled(Level::Debug, "bv_core") ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(EnvironmentFilter, LaterChangesOfTheVariableAreIgnored) {
  setenv("BORVANE_LOG", "error", 1);
  // The first enabled() call fixes the filter at error. If the variable were read again, trace
  // would admit Warn and the second check would make the child exit with 1.
  EXPECT_EXIT(
      {
        bool before = enabled(Level::Warn, "bv_core");
        setenv("BORVANE_LOG", "trace", 1);
        std::exit(!before && !enabled(Level::Warn, "bv_core") ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace bv::log
