// The exported C entry points of qlusb5: thin, over the one library-wide instance.
#include "norvale/usb.h"

#include <cstring>
#include <exception>

#include "norvale/platform/compiler.h"
#include "norvale/platform/device_setup.h"
#include "norvale/usb/driver_ops.h"
#include "norvale/usb/families.h"
#include "norvale/usb/usb_context.h"

namespace nv::usb {
namespace {

// The driver set of the last mode asked for; rebuilt when the mode changes.
class UsbLibrary {
 public:
  // A set is built on the first call, and again whenever the mode differs from the last one. The
  // old set is destroyed before the new one is made. Calls with modes 1, 1, 2 build two sets.
  DriverSet& driver(uint32_t mode) {
    if (!set_ || mode != mode_) {
      set_.reset();
      set_ = make_driver_set(mode);
      mode_ = mode;
    }
    return *set_;
  }

  // Lists ports by the buffer rule: 0 or NV_USB_FAILED.
  int32_t list(const char* fn, uint32_t mode, uint32_t* ports, uint32_t* types, uint32_t* count, bool armband) {
    // count is required even when only the number of ports is asked for.
    if (!count) {
      NV_USB_LOG("%s: invalid parameter, pdwBufSize is NULL\n", fn);
      return NV_USB_FAILED;
    }
    PortList found;
    if (driver(mode).get_ports(found, armband) != 0) return NV_USB_FAILED;
    // With both ports and types null, the call only counts. Otherwise *count is the buffers'
    // capacity: a capacity of 2 with 3 ports found fails and leaves *count unchanged.
    if ((ports || types) && *count < found.size()) {
      NV_USB_LOG("%s: insufficient buffer for %u ports\n", fn, static_cast<unsigned>(found.size()));
      return NV_USB_FAILED;
    }
    for (size_t i = 0; i < found.size(); ++i) {
      if (ports) ports[i] = found.entries()[i].first;
      if (types) types[i] = static_cast<uint32_t>(found.entries()[i].second);
    }
    *count = static_cast<uint32_t>(found.size());
    return 0;
  }

  // The type of a port and where it was found, or NV_PORT_TYPE_NONE.
  int32_t port_type(int32_t port, int32_t* device) {
    // The armband list is searched first, so a number found in both lists is reported as an
    // armband port. This uses NV_DRIVER_MODE_ALL, which replaces a set kept for another mode. A
    // listing failure answers NV_PORT_TYPE_NONE without trying the other list.
    for (bool armband : {true, false}) {
      PortList found;
      if (driver(NV_DRIVER_MODE_ALL).get_ports(found, armband) != 0) return NV_PORT_TYPE_NONE;
      for (const auto& [number, type] : found.entries()) {
        if (static_cast<int64_t>(number) == port) {
          if (device) *device = armband ? NV_DEVICE_ARMBAND : NV_DEVICE_WIRELESS;
          return type;
        }
      }
    }
    return NV_PORT_TYPE_NONE;
  }

  // The mode of the last set built, or 0 before any set exists.
  uint32_t kept_mode() const { return mode_; }

 private:
  std::unique_ptr<DriverSet> set_;
  uint32_t mode_ = 0;
};

// Built on first use and shared by every entry point below.
UsbLibrary& library() {
  static UsbLibrary instance;
  return instance;
}

// Nothing escapes to the caller.
template <class Fn>
int32_t guarded(Fn&& fn) noexcept {
  // A new CallScope is made for each call. Any exception becomes NV_USB_FAILED.
  try {
    CallScope scope;
    return fn();
  } catch (...) {
    return NV_USB_FAILED;
  }
}

// Keeps a folder argument: NULL or too long answers false.
bool take_folder(const char* folder, std::string& out) {
  if (!folder) return false;
  // A name of kMaxFolder bytes or more is refused, so a kept folder has at most kMaxFolder − 1
  // bytes. Only one trailing separator is dropped: "C:\drv\" becomes "C:\drv".
  size_t n = ::strnlen(folder, kMaxFolder);
  if (n >= kMaxFolder) return false;
  out.assign(folder, n);
  if (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return true;
}

}  // namespace
}  // namespace nv::usb

using nv::usb::guarded;
using nv::usb::library;

NV_EXPORT int32_t GetArmbandPorts(uint32_t mode, uint32_t* ports, uint32_t* count) {
  return guarded([&] { return library().list("GetPorts", mode, ports, nullptr, count, true); });
}

NV_EXPORT int32_t GetWirelessPorts(uint32_t mode, uint32_t* ports, uint32_t* count) {
  return guarded([&] { return library().list("GetPorts", mode, ports, nullptr, count, false); });
}

NV_EXPORT int32_t GetPortsAndTypes(uint32_t mode, uint32_t* ports, uint32_t* types, uint32_t* count, int32_t armband) {
  return guarded([&] { return library().list("GetPortsAndTypes", mode, ports, types, count, armband != 0); });
}

NV_EXPORT int32_t GetArmbandCount(uint32_t mode) {
  uint32_t count = 0;
  // The null buffer makes this a count-only query.
  return GetArmbandPorts(mode, nullptr, &count) == 0 ? static_cast<int32_t>(count) : NV_USB_FAILED;
}

NV_EXPORT int32_t GetWirelessCount(uint32_t mode) {
  uint32_t count = 0;
  return GetWirelessPorts(mode, nullptr, &count) == 0 ? static_cast<int32_t>(count) : NV_USB_FAILED;
}

NV_EXPORT int32_t GetPortType(int32_t port) {
  // The result is a port type, NV_PORT_TYPE_NONE when the port is not found, or NV_USB_FAILED on
  // an exception.
  return guarded([&] { return library().port_type(port, nullptr); });
}

NV_EXPORT int32_t GetPortTypeAndDevice(int32_t port, int32_t* type, int32_t* device) {
  return guarded([&] {
    int32_t where = 0;
    int32_t found = library().port_type(port, &where);
    // A port that is not found becomes a failure, and type and device are written only on success.
    if (found == NV_PORT_TYPE_NONE) return NV_USB_FAILED;
    if (type) *type = found;
    if (device) *device = where;
    return 0;
  });
}

NV_EXPORT int32_t InstallDriver(uint32_t mode) {
  return guarded([&] {
    // The refusal comes before the driver set is built or replaced.
    if (!nv::platform::drivers_changeable()) {
      nv::usb::log_live_refusal("InstallDriver");
      return NV_USB_FAILED;
    }
    return library().driver(mode).install();
  });
}

NV_EXPORT int32_t RemoveDriver(uint32_t mode) {
  return guarded([&] {
    if (!nv::platform::drivers_changeable()) {
      nv::usb::log_live_refusal("RemoveDriver");
      return NV_USB_FAILED;
    }
    return library().driver(mode).remove();
  });
}

NV_EXPORT int32_t IsDriverInstalled(uint32_t mode) {
  return guarded([&] { return library().driver(mode).is_current(); });
}

// Answers exactly as IsDriverInstalled.
NV_EXPORT int32_t IsDriverCurrent(uint32_t mode) { return IsDriverInstalled(mode); }

NV_EXPORT int32_t IsDriverLoaded(uint32_t mode) {
  return guarded([&] { return library().driver(mode).is_loaded(); });
}

NV_EXPORT int32_t IsArmbandDriverLoaded(uint32_t mode) {
  return guarded([&] { return library().driver(mode).is_armband_loaded(); });
}

NV_EXPORT int32_t IsWirelessDriverLoaded(uint32_t mode) {
  return guarded([&] { return library().driver(mode).is_wireless_loaded(); });
}

NV_EXPORT int32_t IsArmbandDriverZombied(uint32_t mode) {
  return guarded([&] { return library().driver(mode).is_armband_zombied(); });
}

NV_EXPORT int32_t IsWirelessDriverZombied(uint32_t mode) {
  return guarded([&] { return library().driver(mode).is_wireless_zombied(); });
}

NV_EXPORT int32_t RemoveArmbandDriverZombie(uint32_t mode) {
  return guarded([&] { return library().driver(mode).remove_armband_zombie(); });
}

NV_EXPORT int32_t RemoveWirelessDriverZombie(uint32_t mode) {
  return guarded([&] { return library().driver(mode).remove_wireless_zombie(); });
}

NV_EXPORT int32_t CopyDriverFiles(int32_t /*unused*/, const char* folder) {
  return guarded([&] {
    std::string dir;
    // A folder that trims to nothing fails: "/" becomes empty here.
    if (!nv::usb::take_folder(folder, dir) || dir.empty()) return NV_USB_FAILED;
    // Every family, on every system.
    nv::usb::DriverSet all(nv::usb::DriverSet::Rule::All);
    all.add(std::make_unique<nv::usb::DriverGL24>());
    all.add(std::make_unique<nv::usb::DriverMidge>());
    all.add(std::make_unique<nv::usb::DriverVX35>());
    all.add(std::make_unique<nv::usb::DriverVX31>());
    return all.copy_files(dir);
  });
}

NV_EXPORT int32_t SetDriverSourceDir(const char* folder) {
  return guarded([&] {
    std::string dir;
    // Null or empty clears the stored source folder instead of failing.
    if (!folder || !*folder) {
      nv::usb::driver_source_dir().clear();
      return 0;
    }
    if (!nv::usb::take_folder(folder, dir)) return NV_USB_FAILED;
    nv::usb::driver_source_dir() = dir;
    return 0;
  });
}

NV_EXPORT int32_t SetLogDir(const char* folder) {
  return guarded([&] {
    std::string dir;
    // take_folder has already refused null, so this refuses only the empty string.
    if (!nv::usb::take_folder(folder, dir) || !*folder) return NV_USB_FAILED;
    // "/" loses its separator in take_folder and is put back here.
    if (dir.empty()) dir = "/";  // the root folder itself
    return nv::usb::usb_log().set_directory(dir) ? 0 : NV_USB_FAILED;
  });
}

NV_EXPORT int32_t CanInstallDriver(int32_t /*unused*/) {
  // Answers 1 or 0, or NV_USB_FAILED if an exception escapes.
  return guarded([] { return nv::platform::user_is_administrator() ? 1 : 0; });
}

NV_EXPORT int32_t IsWizardRunning(int32_t /*unused*/) {
  return guarded([] { return nv::platform::hardware_install_pending() ? 1 : 0; });
}
