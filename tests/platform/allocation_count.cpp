/*
 * Replaces the global operator new and delete with malloc and free. Each requested size is added
 * to a per-thread total while at least one AllocationCount lives on that thread. A counter notes
 * the total when it is made and bytes() subtracts that start, so nested counters each see every
 * request made since their own start.
 */
#include "allocation_count.h"

#include <cstdlib>
#include <new>

namespace {

// A depth rather than a flag, so when an inner counter ends the outer one keeps counting.
thread_local int t_counting = 0;
thread_local size_t t_bytes = 0;

void* allocate(size_t size) {
  if (t_counting) t_bytes += size;
  // A zero-byte request still gets a distinct pointer, through malloc(1). A failed allocation
  // throws, as operator new must.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

namespace nvtest {

AllocationCount::AllocationCount() : start_(t_bytes) { ++t_counting; }
AllocationCount::~AllocationCount() { --t_counting; }
size_t AllocationCount::bytes() const { return t_bytes - start_; }

}  // namespace nvtest

// Plain malloc and free underneath, so that every form of delete matches every form of new.
void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
// Turns the throwing path into nullptr for the nothrow forms.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
