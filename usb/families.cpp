// Driver families: device ids, port discovery, the questions "loaded" and "zombied", and
// the driver set that a mode chooses. Installation and removal steps are in driver_ops.
#include "norvale/usb/families.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "norvale/platform/clock.h"
#include "norvale/platform/device_setup.h"
#include "norvale/platform/dynlib.h"
#include "norvale/platform/port_name.h"
#include "norvale/platform/registry.h"
#include "norvale/usb/driver_ops.h"
#include "norvale/usb/usb_context.h"

namespace nv::usb {

namespace {

// Names of services, ports and keys compare as the registry compares them.
using nv::platform::reg_equal;

// ASCII only, as the registry folds names, whatever the program's locale.
void make_upper(std::string& s) {
  // Only the bytes a to z change, so "vid_f3d1" becomes "VID_F3D1" and then matches the upper-case
  // %X patterns built below; any other byte stays as it is.
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// The format must take exactly two numbers; %.4X pads each to four digits, so vendor 0x1 gives
// "0001", and snprintf cuts any result at 63 characters.
std::string hex4(const char* format, uint16_t vendor, uint16_t product) {
  char text[64];
  std::snprintf(text, sizeof text, format, vendor, product);
  return text;
}

// The device instance paths that the service runs now and that belong to the ids.
uint32_t get_services_enum_keys(const std::string& service, const DeviceIdList& ids, std::vector<std::string>& out) {
  // Cleared first, so on every return the caller holds only this call's paths.
  out.clear();
  if (service.empty() || service.size() > 100) {
    NV_USB_LOG("GetServicesEnumKeys: missing or invalid service name.\n");
    return kErrInvalidParameter;
  }
  RegistryKeyReader list;
  // A service without an Enum key runs no device, so this is success with an empty list rather
  // than an error.
  if (list.open(std::string(kServicesPath) + "\\" + service + "\\Enum") != kErrSuccess) return kErrSuccess;
  std::vector<std::string> patterns;  // what an instance path of each id holds
  for (const DeviceId& id : ids) {
    // Two shapes per id, in upper case like the instance read below: the FTDI bus form with '+'
    // separators and the USB form ending in a backslash.
    patterns.push_back(hex4("\\VID_%.4X+PID_%.4X+", id.vendor, id.product));
    patterns.push_back(hex4("\\VID_%.4X&PID_%.4X\\", id.vendor, id.product));
  }
  // The values are named "0", "1", …; the walk ends at the first number that cannot be read. It
  // does not use a Count value.
  for (int i = 0;; ++i) {
    std::string instance;
    uint32_t rc = list.get_string(std::to_string(i), instance);
    // A path longer than the read buffer is skipped, so one long entry does not end the list
    // early.
    if (rc == kErrMoreData) continue;
    if (rc != kErrSuccess) break;
    make_upper(instance);
    // One path is listed once, however many ids it matches.
    if (std::any_of(patterns.begin(), patterns.end(),
                    [&](const std::string& p) { return instance.find(p) != std::string::npos; })) {
      out.push_back(instance);
    }
  }
  return kErrSuccess;
}

// The ports of the instances a service runs, as the family's type.
void add_service_ports(const char* fn, const std::string& service, const DeviceIdList& ids, int32_t type,
                       PortList& ports) {
  std::vector<std::string> instances;
  // The return code is ignored: an empty or over-long service name just yields no instances and no
  // ports.
  get_services_enum_keys(service, ids, instances);
  for (const std::string& instance : instances) {
    std::string name;
    // Reads Enum\<instance>\Device Parameters\PortName.
    if (get_registry_string(kEnumPath, instance, "Device Parameters", "PortName", name) != kErrSuccess) {
      NV_USB_LOG("%s: could not read port name for %s\n", fn, instance.c_str());
      continue;
    }
    // Read as a port name is opened, so that a port reported here can be opened; anything
    // else (LPT1, COMX, COM0) is no port.
    const std::optional<int> number = nv::platform::port_number(name);
    if (!number) {
      NV_USB_LOG("%s: unexpected port name (%s) for %s\n", fn, name.c_str(), instance.c_str());
      continue;
    }
    // PortList keeps the first type reported for a number, so a later family cannot retype the
    // same port.
    ports.add(static_cast<uint32_t>(*number), type);
  }
}

// Whether an instance key below Enum\<enumerator>\<key> has the service.
bool instance_runs(const std::string& enumerator_path, const std::string& key, const char* service) {
  std::vector<std::string> instances;
  // A missing or unreadable key counts as not running.
  if (enum_registry_keys(enumerator_path, key, instances) != kErrSuccess) return false;
  for (const std::string& instance : instances) {
    std::string value;
    if (get_registry_string(enumerator_path, key, instance, "Service", value) == kErrSuccess && reg_equal(value, service)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// key_name uses lower-case hex, so product 0x0011 gives "Vid_<vendor>&Pid_0011". The pattern field
// keeps its default "*".
DeviceId make_device_id(uint16_t product) {
  DeviceId id;
  id.key_name = hex4("Vid_%.4x&Pid_%.4x", kVendorId, product);
  id.vendor = kVendorId;
  id.product = product;
  return id;
}

void PortList::add(uint32_t port, int32_t type) {
  // Binary search over the sorted entries. With entries {3,A},{7,B}, add(5,C) inserts between
  // them, and add(7,D) changes nothing.
  auto at = std::lower_bound(entries_.begin(), entries_.end(), port,
                             [](const auto& entry, uint32_t p) { return entry.first < p; });
  if (at != entries_.end() && at->first == port) return;
  entries_.insert(at, {port, type});
}

// ---------------------------------------------------------------------------------------
// Base operations

int DriverFamily::is_loaded() {
  // A family counts as loaded only when its package is current and either its armband or its
  // wireless ids are running.
  return is_current() && (is_loaded_for(armband_ids()) || is_loaded_for(wireless_ids())) ? 1 : 0;
}
int DriverFamily::is_armband_loaded() { return is_current() && is_loaded_for(armband_ids()) ? 1 : 0; }
int DriverFamily::is_wireless_loaded() { return is_current() && is_loaded_for(wireless_ids()) ? 1 : 0; }

// Answers 0 when there is nothing to remove, NV_USB_FAILED, or NV_USB_REMOVED.
int DriverFamily::remove_zombie(const DeviceIdList& ids) {
  if (!is_zombied_for(ids)) return 0;
  // The writable-system check comes before either phase, so a refused call deletes nothing.
  if (!nv::platform::drivers_changeable()) {
    log_live_refusal("RemoveDriverZombie");
    return NV_USB_FAILED;
  }
  int first = remove_zombies_phase1(ids);
  if (first < 0) {
    NV_USB_LOG("RemoveZombiedPhase1 return error code %d, %u.\n", first, last_phase_error());
    return NV_USB_FAILED;
  }
  // Phase 2 runs only when phase 1 did not fail.
  int second = remove_zombies_phase2(ids);
  if (second < 0) {
    NV_USB_LOG("RemoveZombiedPhase2 return error code %d, %u.\n", second, last_phase_error());
    return NV_USB_FAILED;
  }
  // Phase results of 1 and 0 give NV_USB_REMOVED; 0 and 0 give 0.
  return first + second > 0 ? NV_USB_REMOVED : 0;
}

// ---------------------------------------------------------------------------------------
// FTDI families

int FtdiFamily::get_ports(PortList& ports, bool armband) {
  // Always answers 0: unreadable or odd port names are only logged.
  add_service_ports("GetPorts2kMidge", "FTSER2K", armband ? armband_ids() : wireless_ids(), port_type(), ports);
  return 0;
}

std::vector<std::string> FtdiFamily::ftdibus_keys(const DeviceIdList& ids) {
  std::vector<std::string> keys, out;
  // The result is ignored, so a failed listing leaves no keys.
  enum_registry_keys(kEnumPath, "FTDIBUS", keys);
  for (const std::string& key : keys) {
    for (const DeviceId& id : ids) {
      std::string prefix = hex4("VID_%.4X+PID_%.4X+", id.vendor, id.product);
      // The prefix is compared with the registry's case folding. The break lists a key once,
      // however many ids match it.
      if (key.size() >= prefix.size() && reg_equal(key.substr(0, prefix.size()), prefix)) {
        out.push_back(key);
        break;
      }
    }
  }
  return out;
}

// Two levels must both hold: a USB device key run by FTDIBUS, and then an FTDIBUS child of the ids
// run by FTSER2K.
int FtdiFamily::is_loaded_for(const DeviceIdList& ids) {
  bool bus = false;
  for (const DeviceId& id : ids) {
    if (instance_runs(kEnumUsbPath, id.key_name, "FTDIBUS")) {
      bus = true;
      break;
    }
  }
  if (!bus) return 0;
  for (const std::string& key : ftdibus_keys(ids)) {
    if (instance_runs(kEnumFtdibusPath, key, "FTSER2K")) return 1;
  }
  return 0;
}

// GL24 (0x0005) and Midge (0x0007) share the wireless product 0x0006.
DriverMidge::DriverMidge() : armband_{make_device_id(0x0007)}, wireless_{make_device_id(0x0006)} {}

DriverGL24::DriverGL24() : armband_{make_device_id(0x0005)}, wireless_{make_device_id(0x0006)} {}

int DriverGL24::get_ports(PortList& ports, bool armband) {
  // The result of fix_driver_mode is ignored; the ports are listed whatever it did.
  fix_driver_mode(armband);
  return FtdiFamily::get_ports(ports, armband);
}

bool DriverGL24::is_currently_attached(const std::string& id_key, const std::string& instance) {
  std::string path = std::string(kServicesPath) + "\\FTDIBUS\\Enum";
  uint32_t count = 0;
  // Reads Count, then the values "0" to Count-1, and takes the first value containing both strings
  // as a plain substring search.
  if (get_registry_number(path, "Count", count) != kErrSuccess) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string name = std::to_string(i), value;
    if (get_registry_string(path, name, value) != kErrSuccess) {
      NV_USB_LOG("IsCurrentlyAttached: could not read key %s\n", name.c_str());
      continue;
    }
    if (value.find(id_key) != std::string::npos && value.find(instance) != std::string::npos) return true;
  }
  return false;
}

int DriverGL24::fix_driver_mode(bool armband) {
  // The kernel's FTDI driver has no such mode; the live view cannot be written anyway.
  if (!nv::platform::drivers_changeable()) return 0;
  // Acts only when the Midge package is current and loaded.
  if (!(midge_.is_current() && midge_.is_loaded())) return 0;
  int changed = 0;
  for (const DeviceId& id : armband ? armband_ : wireless_) {
    std::vector<std::string> instances;
    uint32_t rc = enum_registry_keys(kEnumUsbPath, id.key_name, instances);
    // An id with no key below Enum\USB has no instances and is skipped; any other listing error
    // gives -1.
    if (rc == kErrFileNotFound) continue;
    if (rc != kErrSuccess) return -1;
    bool reload = false;
    for (const std::string& instance : instances) {
      std::string params;
      if (build_registry_path(kEnumUsbPath, id.key_name, instance, params) != kErrSuccess) return -1;
      params += "\\Device Parameters";
      uint32_t config = 0;
      rc = get_registry_number(params, "ConfigData", config);
      // A missing ConfigData is taken as 0, so the write below creates the value.
      if (rc == kErrFileNotFound) config = 0;
      else if (rc != kErrSuccess) return -1;
      // When the bit is already set, the instance is neither counted nor reloaded.
      if (config & 4) continue;
      // For example, 0x3 is written as 0x7.
      if (set_registry_number(params, "ConfigData", config | 4) != kErrSuccess) return -1;
      ++changed;
      // Only an attached instance needs the driver reloaded; the others pick up the value later.
      if (is_currently_attached(id.key_name, instance)) reload = true;
    }
    if (!reload) continue;
    nv::platform::DynamicLibrary lib;
    using Reload = uint32_t (*)(uint16_t, uint16_t);
    // A missing library or function, or a non-zero answer, is only logged and does not change the
    // count returned.
    Reload ft_reload = lib.load("ftd2xx.dll") ? lib.function<Reload>("FT_Reload") : nullptr;
    if (ft_reload && ft_reload(id.vendor, id.product) == 0) {
      // The wait is paid once per id that needed a reload.
      nv::platform::sleep_ms(5000);  // the driver comes back with its new mode
    } else {
      NV_USB_LOG("FixDriverMode: driver reload failed for %s\n", id.key_name.c_str());
    }
  }
  return changed;
}

// ---------------------------------------------------------------------------------------
// CDC families

CdcFamily::CdcFamily(int32_t type, uint16_t product, const char* name)
    : armband_{make_device_id(product)}, type_(type), product_(product), name_(name) {}

int CdcFamily::get_ports(PortList& ports, bool armband) {
  // Answers 0 without adding any port.
  if (!armband) return 0;  // no wireless device of its own
  // Gives log names such as "GetPorts2kVX31".
  std::string fn = std::string("GetPorts2k") + name_;
  // Uses the family's own armband ids and type, and the system's usbser service.
  add_service_ports(fn.c_str(), "usbser", armband_, type_, ports);
  return 0;
}

int CdcFamily::is_loaded_for(const DeviceIdList& ids) {
  for (const DeviceId& id : ids) {
    if (instance_runs(kEnumUsbPath, id.key_name, "usbser")) return 1;
  }
  return 0;
}

// The VX31 armband is product 0x0011; its wireless product 0x0006 is handled by the embedded
// DriverMidge.
DriverVX31::DriverVX31() : CdcFamily(NV_PORT_TYPE_VX31, 0x0011, "VX31"), wireless_{make_device_id(0x0006)} {}

int DriverVX31::get_ports(PortList& ports, bool armband) {
  // Wireless ports come from midge_, so they carry the Midge port type.
  return armband ? CdcFamily::get_ports(ports, true) : midge_.get_ports(ports, false);
}

int DriverVX31::is_loaded_for(const DeviceIdList& ids) {
  // The whole list is compared field by field with wireless_; any other list goes to the CDC side.
  return ids == wireless_ ? midge_.is_loaded_for(ids) : CdcFamily::is_loaded_for(ids);
}

int DriverVX31::is_zombied_for(const DeviceIdList& ids) {
  return ids == wireless_ ? midge_.is_zombied_for(ids) : CdcFamily::is_zombied_for(ids);
}

int DriverVX31::remove_zombies_phase1(const DeviceIdList& ids) {
  return ids == wireless_ ? midge_.remove_zombies_phase1(ids) : CdcFamily::remove_zombies_phase1(ids);
}

int DriverVX31::remove_zombies_phase2(const DeviceIdList& ids) {
  return ids == wireless_ ? midge_.remove_zombies_phase2(ids) : CdcFamily::remove_zombies_phase2(ids);
}

// ---------------------------------------------------------------------------------------
// Driver set

int DriverSet::combine(int (DriverFamily::*question)()) {
  // Under All, the first member answering 0 ends the walk, and later members are not asked. An
  // empty set answers 1 under All and 0 under Any.
  if (rule_ == Rule::All) {
    for (auto& m : members_) {
      if (!((*m).*question)()) return 0;
    }
    return 1;
  }
  for (auto& m : members_) {
    if (((*m).*question)()) return 1;
  }
  return 0;
}

int DriverSet::run_all(int (DriverFamily::*operation)()) {
  bool failed = false, positive = false;
  // Every member runs even after one fails. Results {1,-1} give NV_USB_FAILED; {0,1} give 1.
  for (auto& m : members_) {
    int rc = ((*m).*operation)();
    if (rc < 0) failed = true;
    if (rc > 0) positive = true;
  }
  return failed ? NV_USB_FAILED : positive ? 1 : 0;
}

int DriverSet::get_ports(PortList& ports, bool armband) {
  for (auto& m : members_) {
    // Stops at the first failing member; ports added by earlier members stay in the list.
    if (m->get_ports(ports, armband) != 0) return NV_USB_FAILED;
  }
  return 0;
}

int DriverSet::copy_files(const std::string& folder) {
  for (auto& m : members_) {
    if (m->copy_files(folder) != 0) return NV_USB_FAILED;
  }
  return 0;
}

int DriverSet::install() {
  for (auto& m : members_) {
    // Families already current are skipped. The first non-zero result is returned, and later
    // families are not installed.
    if (m->is_current()) continue;
    if (int rc = m->install()) return rc;
  }
  return 0;
}

int DriverSet::remove() { return run_all(&DriverFamily::remove); }
int DriverSet::remove_armband_zombie() { return run_all(&DriverFamily::remove_armband_zombie); }
int DriverSet::remove_wireless_zombie() { return run_all(&DriverFamily::remove_wireless_zombie); }
int DriverSet::is_current() { return combine(&DriverFamily::is_current); }
int DriverSet::is_loaded() { return combine(&DriverFamily::is_loaded); }
int DriverSet::is_armband_loaded() { return combine(&DriverFamily::is_armband_loaded); }
int DriverSet::is_wireless_loaded() { return combine(&DriverFamily::is_wireless_loaded); }
int DriverSet::is_armband_zombied() { return combine(&DriverFamily::is_armband_zombied); }
int DriverSet::is_wireless_zombied() { return combine(&DriverFamily::is_wireless_zombied); }

std::unique_ptr<DriverSet> make_driver_set(uint32_t mode) {
  // The upper 16 bits choose the rule: 2 gives All, 0 gives Any, and any other value is logged and
  // treated as Any.
  uint32_t high = mode >> 16;
  if (high != 0 && high != 2) NV_USB_LOG("GetDriver: unknown/unsupported driver mode 0x%X\n", mode);
  auto set = std::make_unique<DriverSet>(high == 2 ? DriverSet::Rule::All : DriverSet::Rule::Any);
  // Always the family of systems the families are written for here.
  if (mode & NV_PORT_TYPE_GL24) set->add(std::make_unique<DriverGL24>());
  if (mode & NV_PORT_TYPE_MIDGE) set->add(std::make_unique<DriverMidge>());
  if (mode & NV_PORT_TYPE_VX35) set->add(std::make_unique<DriverVX35>());
  if (mode & NV_PORT_TYPE_VX31) set->add(std::make_unique<DriverVX31>());
  // An empty set is still returned; it then answers as combine's empty case.
  if (set->empty()) NV_USB_LOG("GetDriver: unknown/unsupported armband series 0x%X\n", mode);
  return set;
}

}  // namespace nv::usb
