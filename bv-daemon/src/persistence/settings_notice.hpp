#pragma once
// How the start-up notice names a value of the settings file that could not be read, with what
// became of it: by its label, within a profile or a fan by the profile's or fan's name
// ("Interface rate (reset)", "Overall strength of the profile “Rain” (reset)", "Point 4 of the
// response curve of the profile “Rain” (left out)", "The profile “Global” (put back)"); a value
// without a label by its path. The page translates these names one by one, so each form here has
// its German entry there.

#include <string>
#include <vector>

#include "bv/json/salvage.hpp"
#include "bv/json/value.hpp"
#include "settings_repair.hpp"

namespace bv::daemon::persistence {

// One thing loading changed in a file it read.
struct Repair {
  std::string path;  // where, as the log names it ("app.uiRateHz")
  std::string log;   // what became of it, for the log
  std::string name;  // how the notice names it ("Interface rate (reset)")
};

// The repairs of the values that could not be read, in their order, then those of the store.
// `document` is the file as written, `fallbacks` those the file was read with (a profile or fan
// whose name could not be read is named by the name it took).
std::vector<Repair> repairs_of(const std::vector<json::Dropped>& dropped, const StoreMends& mends,
                               const json::Value& document, const json::Fallback& fallbacks);

}  // namespace bv::daemon::persistence
