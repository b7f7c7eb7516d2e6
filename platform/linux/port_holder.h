// Which program keeps a serial device busy, for the user's "in use" message.
#pragma once
#include <string>

namespace nv::platform {

// "held by nvcmd, pid 4242" for the program that holds `device` open, or "which one is
// unknown" when none can be told (another user's processes are not visible). The
// program serving the other end of a pseudo-terminal (a virtual armband) is not taken
// for a holder.
std::string describe_device_holder(const std::string& device);

}  // namespace nv::platform
