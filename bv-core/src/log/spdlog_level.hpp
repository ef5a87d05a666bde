/*
 * Converts levels both ways: the five `Level` values survive a round trip, and spdlog levels
 * without a counterpart fold into one of them.
 */
#pragma once
// The mapping between this system's levels and spdlog's (which also colours by them).

#include <spdlog/common.h>

#include "bv/core/log.hpp"

namespace bv::log {

inline spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Error: return spdlog::level::err;
    case Level::Warn: return spdlog::level::warn;
    case Level::Info: return spdlog::level::info;
    case Level::Debug: return spdlog::level::debug;
    case Level::Trace: return spdlog::level::trace;
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return spdlog::level::info;
}

inline Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err: return Level::Error;
    case spdlog::level::warn: return Level::Warn;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::trace: return Level::Trace;
    // Takes `info` itself and also `off`.
    default: return Level::Info;
  }
}

}  // namespace bv::log
