#pragma once
// The eight built-in wind presets: complete wind settings with an id, a display name and a
// description, built in code on every call (never stored or read).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bv/core/settings.hpp"

namespace bv::core {

struct Preset {
  std::string id;  // lower case, unique; the key commands name a preset by
  std::string name;
  std::string description;
  WindSettings settings;

  friend bool operator==(const Preset&, const Preset&) = default;
};

namespace presets {

Preset preset(std::string_view id, std::string_view name, std::string_view description,
              WindSettings settings);

Preset balanced();
Preset realistic();
Preset strong();
Preset immersive();
Preset quiet();
Preset formula();
Preset gt();
Preset prototype();

// balanced, realistic, strong, immersive, quiet, formula, gt, prototype; a fresh list each call.
std::vector<Preset> all();
// The first preset whose id equals `id` byte for byte.
std::optional<Preset> by_id(std::string_view id);

}  // namespace presets
}  // namespace bv::core
