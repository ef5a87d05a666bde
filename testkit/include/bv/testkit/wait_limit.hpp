#pragma once
// How long a test waits for what happens in its own time (a frame over loopback, an answer from
// another thread) before it fails: generous, for a loaded machine under the sanitizers. A wait
// ends as soon as its condition holds, so only a failing test takes this long.

#include <chrono>

namespace bv::testkit {

inline constexpr std::chrono::milliseconds kWaitLimit{60'000};

}  // namespace bv::testkit
