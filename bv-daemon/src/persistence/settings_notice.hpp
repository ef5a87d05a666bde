#pragma once
// How the start-up notice names a value of the settings file that could not be read, with what
// became of it: by its label, within a profile or a fan by the profile's or fan's name
// ("Interface rate (reset)", "Overall strength of the profile “Rain” (reset)", "Point 4 of the
// response curve of the profile “Rain” (left out)"); a value without a label by its path. The
// page translates these names part by part, so each form here has its German entry there.

#include <string>

#include "bv/json/salvage.hpp"
#include "bv/json/value.hpp"

namespace bv::daemon::persistence {

// `document` is the file as written, `fallbacks` those the file was read with (a profile or fan
// whose name could not be read is named by the name it took).
std::string notice_name(const json::Dropped& value, const json::Value& document, const json::Fallback& fallbacks);

// What became of it, for the log: "it takes its default", "it takes what a new one holds", "it
// was left out".
std::string_view what_became_of(json::Fate fate);

}  // namespace bv::daemon::persistence
