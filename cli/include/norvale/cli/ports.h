// The armbands' ports as the USB library (qlusb5) lists them: live Linux through the
// kernel's device tree, the emulated system when NORVALE_SYSTEM_ROOT is set. And the port
// a user names on the command line ("COM7", "7", "/dev/ttyACM0", "auto").
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "norvale/platform/dynlib.h"

namespace nv::cli {

struct PortInfo {
  int number = 0;         // the COM number
  std::string name;       // "COM7"
  std::string device;     // the device node behind it, links followed; empty when none
  int32_t port_type = -1; // 2, 4, 8 or 16
  std::string kind;       // "armband", or "communicator" for the wireless communicator
};

// "GL24", "Midge", "VX35", "VX31"; "unknown" for anything else.
const char* model_name(int32_t port_type);
// The protocol generation that serves the model (24, 25, 26), 0 for none. A GL24 is
// served by 24 at the wizard's armband address, as the dispatch library chooses.
int generation_of(int32_t port_type);
// "COM7" for 7.
std::string com_name(int number);

class UsbPorts {
 public:
  // Loads qlusb5; false with the reason in error().
  bool load();
  const std::string& error() const { return error_; }
  // Every armband (and wireless communicator) port in ascending port order; false with
  // the reason in error() when the library cannot list them.
  bool list(std::vector<PortInfo>& ports);
  // The port type behind COM<number>, or -1.
  int32_t port_type(int number);
  // Where the library was loaded from.
  std::string library_path() const;

 private:
  bool list_kind(bool armbands, std::vector<PortInfo>& ports);
  nv::platform::DynamicLibrary lib_;
  std::string error_;
};

// The port a user named, as the libraries take it: "COM7" for "COM7", "com07", "7",
// "\\.\COM7" or a device path that the port naming rule gives COM7 for; any other device
// path as it is. "auto" is the one armband that `usb` lists. Returns an exit status
// (kExitOk, kExitUsage for a name that names no port, kExitNoArmband or
// kExitSeveralArmbands for "auto", kExitScanFailed / kExitUnavailable when the ports could
// not be listed) with `why` set when not kExitOk.
int resolve_port(const std::string& text, UsbPorts& usb, std::string& port, std::string& why);

}  // namespace nv::cli
