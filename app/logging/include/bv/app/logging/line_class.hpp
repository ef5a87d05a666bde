#pragma once
// How a finished line is treated where lines are left out (a full queue, a full day's file): how
// much of the day's file it may use, and the group whose other lines go with it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace bv::app::logging {

struct LineClass {
  // Stops at the day's bulk limit: the facade's bulk records, and debug and trace lines. The
  // others (errors, warnings, pairing, the start and the stop) may use the file up to its limit.
  bool bulk = false;
  // The record group (0: none); see `bv::log::RecordGroup`.
  std::uint64_t group = 0;
};

// The groups that lost a line lately, so that their later lines are left out too. A group's
// lines are written close together, so a few remembered suffice.
class LeftOutGroups {
 public:
  // Whether a line of `group` goes because an earlier line of its group went.
  bool lost(std::uint64_t group) const {
    return group != 0 && std::ranges::find(recent_, group) != recent_.end();
  }
  void add(std::uint64_t group) {
    if (group == 0 || lost(group)) return;
    recent_[next_] = group;
    next_ = (next_ + 1) % recent_.size();
  }
  void clear() { recent_.fill(0); }

 private:
  std::array<std::uint64_t, 16> recent_{};
  std::size_t next_ = 0;
};

}  // namespace bv::app::logging
