// Waiting for serial devices to come or go. On the live system the kernel's device events
// (through udev) end a wait at once; the emulated system sends none, so a wait there lasts
// its time and the caller looks again.
#pragma once
#include <cstdint>
#include <memory>

namespace nv::platform {

class DeviceWatch {
 public:
  DeviceWatch();
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Waits up to ms scaled milliseconds; true when a serial device was added or removed.
  bool wait(uint32_t ms);

 private:
  struct Monitor;
  std::unique_ptr<Monitor> monitor_;
};

}  // namespace nv::platform
