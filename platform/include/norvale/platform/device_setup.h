// The device set-up functions: the devices the system knows (present or not), their
// removal, pre-installed driver INF files, and the system settings that decide who may
// install drivers. On the emulated system (system_root.h) devices are the instance keys
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\<enumerator>\<device>\<instance> of the
// registry, with two settings of their own in the instance key that tests use:
//   "RemoveNeedsRestart"=dword:1   removing the device asks for a restart
//   "RemoveRefused"=dword:1        the device cannot be removed (access denied)
// On live Linux the kernel owns devices and drivers: listing works on the live registry
// view, every change answers kErrNotSupported.
//
// Results are the platform's error codes (last_error.h).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::platform {

inline constexpr const char* kEnumKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum";
inline constexpr const char* kServicesKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services";

// Error codes of the set-up functions (the platform's numbering).
enum : uint32_t {
  kErrNotFound = 1168,
  kErrNoDriverSelected = 0xE0000203,
  kErrNoSuchDevinst = 0xE000020B,
  kErrNoCatalogForOemInf = 0xE000022F,
  kErrNoAuthenticodeCatalog = 0xE000023F,  // no signed catalogue
};

// Every device instance id ("USB\VID_F3D1&PID_0011\5&2A3B&0&1", as the keys spell it),
// in the order of the registry.
uint32_t list_devices(std::vector<std::string>& instance_ids);

// 0 when a device of that instance id (any case) is known, else kErrNoSuchDevinst.
uint32_t open_device(const std::string& instance_id);

// Plugs a device in on the emulated system: its instance key (only the system may delete
// it) with "Service" and "Class", "Device Parameters\PortName" when a port name is given,
// and its place at the end of the service's Enum list. An instance already there keeps
// its place and gets the new values.
uint32_t add_device(const std::string& instance_id, const std::string& service, const std::string& device_class,
                    const std::string& port_name);

// Removes the device from all hardware profiles: its instance key goes, and so does its
// entry in the Enum list of the service that ran it. `needs_restart` tells whether the
// system asks for a restart to finish.
uint32_t remove_device(const std::string& instance_id, bool& needs_restart);

// Pre-installs an INF file: copies it into <Windows>/inf as the next free oem<N>.inf with
// its oem<N>.pnf companion (an identical INF already there is reused). The catalogue that
// the INF's [Version] CatalogFile names must lie beside it (kErrNoCatalogForOemInf); only
// administrators may (kErrAccessDenied). `installed_path` gets the new path.
uint32_t copy_oem_inf(const std::string& inf_path, std::string* installed_path = nullptr);

// An INF pre-installed in the Windows folder's inf/ ("oem<N>.inf", any case).
struct InstalledInf {
  int number;
  std::string path;
};
// The pre-installed INFs in ascending number; empty where there is no Windows folder.
std::vector<InstalledInf> installed_infs();
// N of a pre-installed INF's file name "oem<N>.inf" (any case, at most six digits).
std::optional<int> oem_inf_number(std::string_view file_name);

// The calling user may install drivers (is an administrator).
bool user_is_administrator();

// The system is busy installing new hardware.
bool hardware_install_pending();

// Drivers and device entries may be changed here: on the emulated system and on Windows;
// on live Linux the kernel owns them.
bool drivers_changeable();

}  // namespace nv::platform
