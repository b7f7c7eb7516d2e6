// The running instances of this process (automation.h). Every module carries a table; a
// program that exports the accessor (nv_share_last_error in CMake) makes the libraries it
// loads call its own, so an object the program registers is found by their lookups. The
// accessor is a function in a file of its own, so that no caller in the module can bind
// to its own copy at compile time, and no global is defined twice in the process.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "norvale/automation.h"

struct NvRunningObjects {
  static constexpr size_t kCapacity = 32;
  struct Entry {
    char clsid[40];
    NvDispatch* object;
    uint32_t cookie;
  };
  std::mutex lock;
  uint32_t next_cookie = 1;
  Entry entries[kCapacity] = {};
};

extern "C" __attribute__((visibility("default"))) NvRunningObjects* nv_platform_running_objects();
