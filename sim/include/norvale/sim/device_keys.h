// On the emulated system (NORVALE_SYSTEM_ROOT) the armband is plugged in while it serves
// its port: the device keys of its model go into the registry when it starts and come out
// when it stops, so that the USB library finds it and knows its type.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "norvale/sim/models.h"

namespace nv::sim {

class DeviceKeys {
 public:
  DeviceKeys() = default;
  ~DeviceKeys() { unplug(); }
  DeviceKeys(const DeviceKeys&) = delete;
  DeviceKeys& operator=(const DeviceKeys&) = delete;

  // Registers the model's keys for COM<port>; nothing (and true) on a live system.
  bool plug(Model model, uint32_t serial, int port, std::string* error = nullptr);
  void unplug();

  // The instance ids registered now (tests).
  const std::vector<std::string>& instances() const { return instances_; }

 private:
  std::vector<std::string> instances_;
};

}  // namespace nv::sim
