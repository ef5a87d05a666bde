#pragma once
// The bytes this program holds on the heap, counted by the replaced global operator new and
// delete (heap_meter.cpp), so that a benchmark can report the peak one operation needs. Counting
// costs two relaxed atomic operations per allocation, for every benchmark of the program.

#include <cstddef>

namespace bv::bench {

// The peak heap use from its construction on, above what was held at that moment.
class HeapPeak {
 public:
  HeapPeak();
  std::size_t bytes() const;

 private:
  long long start_;
};

}  // namespace bv::bench
