// What the Windows tests of automation share: automation on the test's thread, and the
// running object table once it answers.
#pragma once
#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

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

// register_active_object, once the table answers: Wine keeps the running object table in
// its rpcss service, which in a fresh prefix answers "server unavailable" (1722) for some
// seconds after it started.
inline uint32_t register_when_ready(std::string_view clsid, NvDispatch* object, uint32_t& cookie) {
  constexpr uint32_t kServerUnavailable = 1722;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  for (;;) {
    const uint32_t rc = nv::platform::register_active_object(clsid, object, cookie);
    if (rc != kServerUnavailable || std::chrono::steady_clock::now() > until) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

}  // namespace nvtest
