#pragma once
// The firmware release channel; also the type of the application settings "updateChannel" and
// "firmwareChannel". Its JSON form is in channel_json.hpp.

#include <cstdint>

namespace bv::firmware {

enum class Channel : std::uint8_t { Stable, Beta };

}  // namespace bv::firmware
