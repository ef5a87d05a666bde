#include "bv/testkit/cut_short.hpp"

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "bv/support/errno_text.hpp"

namespace bv::testkit {
namespace {

using Outcome = CutShortRun::Outcome;

// Far beyond what the work of one test takes, on a busy machine too.
constexpr std::chrono::minutes kChildLimit{2};
// What the child exits with when it cannot be traced.
constexpr int kNotTraced = 97;

// The calls after which the disk holds something it did not before, or holds it for good.
bool is_step(long number) {
  switch (number) {
    case SYS_fsync:
    case SYS_fdatasync:
    case SYS_renameat:
    case SYS_renameat2:
    case SYS_linkat:
#ifdef SYS_rename
    case SYS_rename:
#endif
#ifdef SYS_link
    case SYS_link:
#endif
      return true;
    default:
      return false;
  }
}

// Kills the child once the limit passes, unless dismissed first.
class Watchdog {
 public:
  explicit Watchdog(pid_t child)
      : thread_([this, child] {
          std::unique_lock lock(mutex_);
          if (!dismissed_.wait_for(lock, kChildLimit, [this] { return done_; })) {
            expired_ = true;
            ::kill(child, SIGKILL);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    dismissed_.notify_all();
  }
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable dismissed_;
  bool done_ = false;
  bool expired_ = false;
  std::jthread thread_;  // last: started once the rest is made, joined before it goes
};

std::string how_it_ended(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

CutShortRun run_cut_short(const std::function<void()>& work, std::optional<std::size_t> kill_at) {
  const pid_t child = ::fork();
  if (child < 0) return {Outcome::Failed, 0, "fork: " + support::errno_text(errno)};
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kNotTraced);
    ::raise(SIGSTOP);
    work();
    // Nothing of the parent's (its exit handlers, its buffers) runs twice.
    ::_exit(0);
  }

  Watchdog watchdog(child);
  CutShortRun run{Outcome::Failed, 0, {}};
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return {Outcome::Failed, 0, "waitpid: " + support::errno_text(errno)};
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotTraced) return {Outcome::Unavailable, 0, "ptrace is refused"};
  if (!WIFSTOPPED(status)) return {Outcome::Failed, 0, how_it_ended(status)};
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);

  int pass_on = 0;  // a signal the child was stopped for, delivered as it goes on
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(pass_on)));
    pass_on = 0;
    if (::waitpid(child, &status, 0) != child) return {Outcome::Failed, run.steps, "waitpid: " + support::errno_text(errno)};
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      if (WSTOPSIG(status) != SIGSTOP) pass_on = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    const long got = ::ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info);
    if (got <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY || !is_step(static_cast<long>(info.entry.nr))) continue;
    if (kill_at && run.steps == *kill_at) {
      ++run.steps;
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      run.outcome = Outcome::Killed;
      return run;
    }
    ++run.steps;
  }
  if (watchdog.expired()) {
    run.text = "no end within the limit";
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    run.outcome = Outcome::Finished;
  } else {
    run.text = how_it_ended(status);
  }
  return run;
}

}  // namespace bv::testkit
