/*
 * Makes the simulated armband appear to host software as a plugged-in USB serial device on
 * COM<port>, but only when an emulated system root is active. VX35 and VX31 get a single "usbser"
 * device under "Ports" that owns the port. The other models get an FTDIBUS USB device plus an
 * FTSER2K port device beneath it. instances_ records every id added so unplug can remove exactly
 * those.
 */
#include "norvale/sim/device_keys.h"

#include <cstdio>

#include "norvale/platform/device_setup.h"
#include "norvale/platform/system_root.h"

namespace nv::sim {
namespace {

uint16_t product_of(Model model) {
  switch (model) {
    case Model::GL24: return 0x0005;
    case Model::Midge: return 0x0007;
    case Model::VX35: return 0x0010;
    case Model::VX31: return 0x0011;
  }
  // Reached only for a Model value outside the four cases, which gives product id 0.
  return 0;
}

bool is_cdc(Model model) { return model == Model::VX35 || model == Model::VX31; }

}  // namespace

bool DeviceKeys::plug(Model model, uint32_t serial, int port, std::string* error) {
  // Replugging first removes the previous registration, so a DeviceKeys never holds two sets.
  unplug();
  // Without an emulated system root there is nothing to register, and that counts as success.
  if (!nv::platform::emulated_system_root()) return true;
  const unsigned vid = static_cast<unsigned>(NORVALE_USB_VID) & 0xFFFF;
  const unsigned pid = product_of(model);
  char usb[80], bus[80], name[16];
  // The serial becomes 8 hex digits, so serial 0x1A gives "NVSIM0000001A". Distinct serials are
  // what keep two armbands' ids apart.
  std::snprintf(name, sizeof name, "NVSIM%08X", serial);
  std::snprintf(usb, sizeof usb, "USB\\Vid_%04x&Pid_%04x\\%s", vid, pid, name);
  std::snprintf(bus, sizeof bus, "FTDIBUS\\VID_%04X+PID_%04X+%sA\\0000", vid, pid, name);
  std::string port_name = "COM" + std::to_string(port);
  uint32_t rc;
  if (is_cdc(model)) {
    rc = nv::platform::add_device(usb, "usbser", "Ports", port_name);
    if (rc == 0) instances_.push_back(usb);
  } else {
    rc = nv::platform::add_device(usb, "FTDIBUS", "USB", "");
    // The port device is added only after its parent succeeded. If the port fails, the parent
    // stays in instances_ and goes at the next unplug.
    if (rc == 0) {
      instances_.push_back(usb);
      rc = nv::platform::add_device(bus, "FTSER2K", "Ports", port_name);
      if (rc == 0) instances_.push_back(bus);
    }
  }
  if (rc != 0 && error) *error = "cannot register the device keys (error " + std::to_string(rc) + ")";
  return rc == 0;
}

void DeviceKeys::unplug() {
  for (const std::string& id : instances_) {
    bool restart = false;
    // The restart flag the call may set is not used.
    nv::platform::remove_device(id, restart);
  }
  instances_.clear();
}

}  // namespace nv::sim
