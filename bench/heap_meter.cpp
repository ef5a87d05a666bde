/*
 * Replaces the program's operator new and delete with versions over malloc and free that keep a
 * running total of the bytes held and a high-water mark. An allocation adds its block's size and
 * raises the mark if the total passes it; a release subtracts the same size. A HeapPeak pulls the
 * mark down to the current total when constructed and later reports the rise, so with one mark for
 * the whole program only one should measure at a time.
 */
#include "heap_meter.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long long> g_current{0};
std::atomic<long long> g_peak{0};

void count_allocation(void* p) {
  if (p == nullptr) return;
  // The block's real size, which may exceed the request, is counted because a release can ask for
  // it again.
  const auto n = static_cast<long long>(malloc_usable_size(p));
  const long long now = g_current.fetch_add(n, std::memory_order_relaxed) + n;
  long long peak = g_peak.load(std::memory_order_relaxed);
  // A failed exchange reloads peak, so the loop ends once another thread has stored a higher one.
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

void count_release(void* p) {
  if (p == nullptr) return;
  g_current.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}

void* allocate(std::size_t n) {
  // malloc(0) may return null, which would pass for exhaustion.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  count_allocation(p);
  return p;
}

void* allocate_aligned(std::size_t n, std::align_val_t alignment) {
  const auto a = static_cast<std::size_t>(alignment);
  // Rounds up to a multiple of the alignment: 20 bytes at 16 become 32.
  void* p = std::aligned_alloc(a, (n + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  count_allocation(p);
  return p;
}

void release(void* p) noexcept {
  // The size can only be read before the block is freed.
  count_release(p);
  std::free(p);
}

}  // namespace

namespace bv::bench {

HeapPeak::HeapPeak() : start_(g_current.load(std::memory_order_relaxed)) {
  g_peak.store(start_, std::memory_order_relaxed);
}

std::size_t HeapPeak::bytes() const {
  const long long peak = g_peak.load(std::memory_order_relaxed) - start_;
  return peak > 0 ? static_cast<std::size_t>(peak) : 0;
}

}  // namespace bv::bench

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
