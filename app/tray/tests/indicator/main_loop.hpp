#pragma once
// The GTK main loop, run by a test until what it waits for has happened.

#include <chrono>
#include <functional>

#include <glib.h>

#include "bv/testkit/wait_limit.hpp"

namespace bv::app::tray::testing {

// Runs the main loop until `done` or the deadline; true when done.
inline bool run_until(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + testkit::kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  return true;
}

}  // namespace bv::app::tray::testing
