#pragma once
// Running work in a child process that is killed (SIGKILL, as a crash ends a program) at one of
// its steps on disk: as it enters its nth call that syncs, renames or links a file, before that
// call does anything. The child is traced (ptrace) by this process, so the work runs as it does
// in the program, with nothing of its own changed for the test.
//
//   const auto all = bv::testkit::run_cut_short(work, std::nullopt);  // counts the steps
//   for (std::size_t step = 0; step < all.steps; ++step) {
//     auto run = bv::testkit::run_cut_short(work, step);  // killed at that step
//     ...  // what the disk holds now
//   }

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace bv::testkit {

struct CutShortRun {
  enum class Outcome {
    Killed,       // killed as it entered the step asked for
    Finished,     // ended by itself (exit status 0) before that step, or none was asked for
    Failed,       // ended otherwise; `text` says how
    Unavailable,  // the child could not be traced here; `text` says why
  };
  Outcome outcome;
  std::size_t steps = 0;  // steps entered, the one it was killed at included
  std::string text;
};

// Runs `work` in a forked child, killed as it enters step number `kill_at` (from 0) where it
// comes that far. The run is bounded in time: a child that takes far too long is killed and the
// run fails.
CutShortRun run_cut_short(const std::function<void()>& work, std::optional<std::size_t> kill_at);

}  // namespace bv::testkit
