// Resolving a port name (COM7, \\.\COM7, /dev/ttyUSB0) to a device path.
//
// Order: strip a leading "\\.\"; "COM<n>" in any case, n decimal with leading zeros
// allowed (COM007 is port 7), is the entry "com<n>" in the folder named by
// NORVALE_DEVICE_DIR when that variable is set; otherwise COM1-COM32 are
// /dev/ttyS0-31, COM33-64 /dev/ttyUSB0-31, COM65-96 /dev/ttyACM0-31. An absolute path
// is used as it is. Anything else names no device.
#pragma once
#include <optional>
#include <string>

namespace nv::platform {

// The device path for a port name, or nothing when the name names no device.
std::optional<std::string> resolve_port_name(const std::string& name);

// The port number of a name ("COM12" and "\\.\com12" give 12), or nothing.
std::optional<int> port_number(const std::string& name);

// The COM number that a device path answers to by the same rule (the inverse of
// resolve_port_name), or nothing. With NORVALE_DEVICE_DIR set, an entry com<n> there
// whose link points at the path gives n.
std::optional<int> port_number_of_device(const std::string& device_path);

}  // namespace nv::platform
