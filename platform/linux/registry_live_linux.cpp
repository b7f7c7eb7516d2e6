// The live system's registry: the device keys that port discovery reads, synthesised
// read-only from the kernel's device tree on every snapshot (nothing is kept about ports).
//
// For each tty of a USB device of the armband vendor (NORVALE_USB_VID) bound to cdc_acm or ftdi_sio:
//   cdc_acm  (the CDC serial service "usbser")
//     Enum\USB\VID_vvvv&PID_pppp\<serial>                 Service=usbser, Class=Ports
//       Device Parameters                                  PortName=COM<n>
//     Services\usbser\Enum                                 "0"=USB\VID_vvvv&PID_pppp\<serial>, Count
//   ftdi_sio (the FTDI bus "FTDIBUS" and port "FTSER2K" services)
//     Enum\USB\VID_vvvv&PID_pppp\<serial>                 Service=FTDIBUS, Class=USB
//     Enum\FTDIBUS\VID_vvvv+PID_pppp+<serial>A\0000        Service=FTSER2K, Class=Ports
//       Device Parameters                                  PortName=COM<n>
//     Services\FTDIBUS\Enum, Services\FTSER2K\Enum         the instance paths, Count
// <serial> is the USB serial number, or the USB device's kernel name without one; COM<n>
// follows the port name rule (port_name.h), so discovery and opening agree.
#include "../common/registry_backends.h"

#if defined(NORVALE_HAVE_LIBUDEV)
#include <libudev.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "norvale/platform/last_error.h"
#include "norvale/platform/port_name.h"

namespace nv::platform {
namespace {

constexpr const char* kControlSet = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet";

std::string text_or(const char* text, const char* fallback) { return text && *text ? text : fallback; }

// A key name part may hold neither a backslash nor be over-long.
std::string key_part(std::string s) {
  for (char& c : s) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  }
  if (s.size() > 200) s.resize(200);
  return s;
}

// The first driver bound on the way from the tty up to its USB device.
std::string bound_driver(udev_device* tty) {
  for (udev_device* d = tty; d; d = udev_device_get_parent(d)) {
    if (const char* driver = udev_device_get_driver(d)) return driver;
    const char* type = udev_device_get_devtype(d);
    if (type && std::string(type) == "usb_device") break;
  }
  return {};
}

struct Builder {
  RegKey root;
  std::map<std::string, uint32_t> counts;

  RegKey& key(const std::string& path) {
    std::vector<std::string_view> parts;
    split_reg_path(path, parts);
    RegKey* k = &root;
    for (auto part : parts) k = &k->make_child(part);
    return *k;
  }
  void service(const std::string& name, const std::string& instance) {
    RegKey& list = key(std::string(kControlSet) + "\\Services\\" + name + "\\Enum");
    uint32_t n = counts[name]++;
    list.set_value(std::to_string(n), RegValue::string(instance));
    list.set_value("Count", RegValue::dword(n + 1));
  }
  void instance(const std::string& path, const char* service_name, const char* cls, const std::string& port) {
    RegKey& k = key(std::string(kControlSet) + "\\Enum\\" + path);
    k.set_access(RegAccess::SystemOnly);
    k.set_value("Service", RegValue::string(service_name));
    k.set_value("Class", RegValue::string(cls));
    if (!port.empty()) k.make_child("Device Parameters").set_value("PortName", RegValue::string(port));
  }
};

class LiveRegistry final : public Registry {
 public:
  uint32_t snapshot(std::shared_ptr<const RegKey>& root) override {
    udev* u = udev_new();
    if (!u) {
      error_ = "cannot reach the device tree";
      root = std::make_shared<RegKey>();
      return kErrSuccess;  // a machine without a device tree has no armband
    }
    Builder b;
    b.key(std::string(kControlSet) + "\\Enum");
    // Only the armband maker's USB devices, then their ttys: a machine has many ttys and
    // few such devices, and discovery runs on every call of the dispatch libraries.
    char vendor[8];
    std::snprintf(vendor, sizeof vendor, "%04x", static_cast<unsigned>(NORVALE_USB_VID) & 0xFFFF);
    udev_enumerate* devices = udev_enumerate_new(u);
    udev_enumerate_add_match_subsystem(devices, "usb");
    udev_enumerate_add_match_sysattr(devices, "idVendor", vendor);
    udev_enumerate_scan_devices(devices);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(devices)) {
      udev_device* usb = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
      if (!usb) continue;
      udev_enumerate* ttys = udev_enumerate_new(u);
      udev_enumerate_add_match_parent(ttys, usb);
      udev_enumerate_add_match_subsystem(ttys, "tty");
      udev_enumerate_scan_devices(ttys);
      udev_list_entry* t;
      udev_list_entry_foreach(t, udev_enumerate_get_list_entry(ttys)) {
        udev_device* tty = udev_device_new_from_syspath(u, udev_list_entry_get_name(t));
        if (!tty) continue;
        add_tty(b, tty);
        udev_device_unref(tty);
      }
      udev_enumerate_unref(ttys);
      udev_device_unref(usb);
    }
    udev_enumerate_unref(devices);
    udev_unref(u);
    root = std::make_shared<RegKey>(std::move(b.root));
    return kErrSuccess;
  }

  uint32_t modify(const std::function<uint32_t(RegKey&)>&) override {
    set_last_error(kErrAccessDenied);
    return kErrAccessDenied;
  }

  std::string error_text() const override { return error_; }

 private:
  static void add_tty(Builder& b, udev_device* tty) {
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(tty, "usb", "usb_device");
    const char* node = udev_device_get_devnode(tty);
    if (!usb || !node) return;
    std::string driver = bound_driver(tty);
    if (driver != "cdc_acm" && driver != "ftdi_sio") return;
    unsigned vid = 0, pid = 0;
    if (std::sscanf(text_or(udev_device_get_sysattr_value(usb, "idVendor"), "").c_str(), "%x", &vid) != 1 ||
        std::sscanf(text_or(udev_device_get_sysattr_value(usb, "idProduct"), "").c_str(), "%x", &pid) != 1) {
      return;
    }
    auto number = port_number_of_device(node);
    std::string port = number ? "COM" + std::to_string(*number) : std::string();
    std::string serial = key_part(text_or(udev_device_get_sysattr_value(usb, "serial"), udev_device_get_sysname(usb)));
    char id[40];
    std::snprintf(id, sizeof id, "VID_%04X&PID_%04X", vid & 0xFFFF, pid & 0xFFFF);
    std::string usb_path = std::string("USB\\") + id + "\\" + serial;
    if (driver == "cdc_acm") {
      b.instance(usb_path, "usbser", "Ports", port);
      b.service("usbser", usb_path);
    } else {
      char bus[64];
      std::snprintf(bus, sizeof bus, "VID_%04X+PID_%04X+", vid & 0xFFFF, pid & 0xFFFF);
      std::string bus_path = std::string("FTDIBUS\\") + bus + serial + "A\\0000";
      b.instance(usb_path, "FTDIBUS", "USB", "");
      b.instance(bus_path, "FTSER2K", "Ports", port);
      b.service("FTDIBUS", usb_path);
      b.service("FTSER2K", bus_path);
    }
  }

  std::string error_;
};

}  // namespace

std::unique_ptr<Registry> make_live_registry() { return std::make_unique<LiveRegistry>(); }

}  // namespace nv::platform

#else

namespace nv::platform {

// Built without the device tree library: a machine whose registry is empty.
std::unique_ptr<Registry> make_live_registry() { return make_fixed_registry(std::make_shared<RegKey>()); }

}  // namespace nv::platform

#endif
