// Counts the bytes this thread asks of operator new while a counter lives: for tests of how
// much memory an operation takes in proportion to its input, without timing it. The test
// program that includes this replaces the global operator new (allocation_count.cpp).
#pragma once
#include <cstddef>

namespace nvtest {

class AllocationCount {
 public:
  AllocationCount();
  ~AllocationCount();
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;

  // Bytes asked for since the counter was made (freed ones still count).
  size_t bytes() const;

 private:
  size_t start_;
};

}  // namespace nvtest
