// The emulated system: when NORVALE_SYSTEM_ROOT names a folder, the registry, the Windows
// folder and the device set-up functions work on that folder instead of the machine:
//   <root>/registry.reg   the registry (registry.h)
//   <root>/Windows/       the Windows folder, with inf/oem<N>.inf pre-installed drivers
//   <root>/system.ini     settings of the emulated system ([System] Administrator=1,
//                         HardwareInstallPending=1), read with the INI reader
#pragma once
#include <optional>
#include <string>

namespace nv::platform {

// The folder NORVALE_SYSTEM_ROOT names (without a trailing '/'), or nothing when the
// variable is unset or empty: the live system then.
std::optional<std::string> emulated_system_root();

// The Windows folder of the system, or nothing where there is none (live Linux).
std::optional<std::string> windows_directory();

}  // namespace nv::platform
