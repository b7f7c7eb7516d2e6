// Port names on Windows: the system's own device names. COM<n> in any case, with or
// without "\\.\" and with leading zeros, is the device \\.\COM<n> (the prefix reaches
// COM10 and above too); nothing else names a port.
#include "norvale/platform/port_name.h"

namespace nv::platform {

std::optional<std::string> resolve_port_name(const std::string& name) {
  auto n = port_number(name);
  if (!n) return std::nullopt;
  return std::string(kDevicePrefix) + "COM" + std::to_string(*n);
}

std::optional<int> port_number_of_device(const std::string& device_path) {
  auto n = port_number(device_path);
  if (!n || *resolve_port_name(device_path) != device_path) return std::nullopt;
  return n;
}

}  // namespace nv::platform
