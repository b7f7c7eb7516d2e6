// What the Windows tests of automation share: automation on the test's thread.
#pragma once
#include "norvale/platform/automation.h"

namespace nvtest {

// Automation for the length of a test, on the test's thread.
struct Apartment {
  Apartment() : initialised(nv::platform::automation_initialize() >= 0) {}
  ~Apartment() {
    if (initialised) nv::platform::automation_uninitialize();
  }
  Apartment(const Apartment&) = delete;
  Apartment& operator=(const Apartment&) = delete;
  bool initialised;
};

}  // namespace nvtest
