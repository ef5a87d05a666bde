// The marks of the records written on a thread: bulk while a `BulkRecords` lives, one group while
// a `RecordGroup` does.

#include <atomic>

#include "bv/core/log.hpp"

namespace bv::log {
namespace {

thread_local unsigned bulk_scopes = 0;
thread_local std::uint64_t open_group = 0;
// Never 0, never given twice in the life of the process.
std::atomic<std::uint64_t> next_group{1};

}  // namespace

BulkRecords::BulkRecords() { ++bulk_scopes; }
BulkRecords::~BulkRecords() { --bulk_scopes; }

RecordGroup::RecordGroup() : outermost_(open_group == 0) {
  if (outermost_) open_group = next_group.fetch_add(1, std::memory_order_relaxed);
}
RecordGroup::~RecordGroup() {
  if (outermost_) open_group = 0;
}

RecordMarks current_marks() { return {bulk_scopes > 0, open_group}; }

}  // namespace bv::log
