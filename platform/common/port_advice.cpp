// Why a port could not be opened, told to the user with what to do about it.
#include "norvale/platform/last_error.h"
#include "norvale/platform/port_name.h"
#include "norvale/platform/serial_port.h"
#include "serial_device.h"

namespace nv::platform {

// Reads the code and detail left by the failed open, and the device path the name resolves to when
// it does. Each code then gets its own message. For not-found errors the wording depends on
// whether the name resolved: a resolved name means the device is missing, an unresolved one means
// the name is not a port.
std::string explain_open_failure(const std::string& name) {
  const uint32_t code = last_error();
  const std::string detail = last_error_detail();
  const auto device = resolve_port_name(name);
  const std::string path = device ? *device : name;
  switch (code) {
    case kErrAccessDenied:
      return "permission denied on " + path + ": " + access_denied_advice(path);
    case kErrSharingViolation:
      return name + " is in use by another program" + (detail.empty() ? "" : " (" + detail + ")") +
             ": close it and try again";
    case kErrFileNotFound:
    case kErrPathNotFound:
      // The quoted user name is shown when it resolved to nothing.
      return device ? "no such device " + path + ": is the armband connected?"
                    : "'" + name + "' names no port (COM<n> or a device path)";
    case kErrNotSupported:
      return path + " is not a terminal: name the armband's serial port";
    case kErrInvalidParameter:
      return "'" + name + "' is not a port name";
    case kErrSuccess:
      return "no reason recorded";
    default:
      return "system error " + std::to_string(code) + (detail.empty() ? "" : " (" + detail + ")");
  }
}

}  // namespace nv::platform
