// The backend's half of opening a port: the device that a port name resolved to.
#pragma once
#include <memory>
#include <string>

#include "norvale/platform/serial_port.h"

namespace nv::platform {

// Opens the device exclusively; nullptr with last_error() set.
std::unique_ptr<SerialPort> open_serial_device(const std::string& device);

// What to do when the system refused this user the device (explain_open_failure).
std::string access_denied_advice(const std::string& device);

}  // namespace nv::platform
