/*
 * Checks the two wordings of the telemetry error against a table with one row per kind. A row is
 * built from an error value and the exact strings expected from text() and user_message(), so a
 * change to punctuation or wording in either fails here.
 */
#include <string>

#include <gtest/gtest.h>

#include "bv/telemetry/error.hpp"

namespace bv::telemetry {
namespace {

struct Case {
  TelemetryError error;
  std::string text;
  std::string user;
};

TEST(TelemetryError, EveryKindHasItsTechnicalTextAndUserMessage) {
  // The OpenFailed and Malformed rows also show that their detail appears in the technical text
  // but not in the user message.
  const Case cases[] = {
      {NotRunning{"iRacing"}, "iRacing is not running", "iRacing is not running."},
      {OpenFailed{"acc", "no such provider"},
       "the telemetry interface for acc could not be opened: no such provider",
       "Borvane could not read telemetry from acc."},
      {SetupRequired{"Le Mans Ultimate", "enable the plugin"},
       "Le Mans Ultimate telemetry requires setup: enable the plugin",
       "Le Mans Ultimate needs one more step: enable the plugin"},
      {Malformed{"shared memory region is shorter than the documented layout"},
       "the telemetry data was malformed: shared memory region is shorter than the documented layout",
       "The telemetry data could not be read."},
      {PlatformUnsupported{"Le Mans Ultimate"},
       "Le Mans Ultimate telemetry is not available on this platform",
       "Le Mans Ultimate telemetry is only available on Windows."},
      {ConnectionLost{"Telemetry Simulator"}, "the connection to Telemetry Simulator was lost",
       "The connection to Telemetry Simulator was lost."},
  };
  // Uses EXPECT, so one wrong row does not hide the results of those after it.
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.user_message(), c.user);
  }
}

}  // namespace
}  // namespace bv::telemetry
