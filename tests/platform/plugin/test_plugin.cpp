// A tiny library for the loader tests; NVTEST_ANSWER tells the copies apart.
#include <cstddef>

#include "norvale/platform/resources.h"

extern "C" __attribute__((visibility("default"))) int nvtest_answer() { return NVTEST_ANSWER; }

// This module has no resources of its own, whatever the program that loads it has.
extern "C" __attribute__((visibility("default"))) size_t nvtest_resource_count() {
  return nv::platform::module_resources().count;
}
