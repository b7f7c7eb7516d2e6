// INF and INI files as the USB library reads them: the INI reader's key and section rules
// and the criteria that recognise an installed driver package.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "norvale/platform/ini.h"
#include "norvale/usb/driver_ops.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nv::platform::IniFile inf;
  inf.parse(text);
  for (size_t capacity : {0, 1, 2, 3, 16, 1024}) {
    inf.get_string("Version", "DriverVer", "", capacity);
    inf.get_string("FtdiHw", "", "fallback", capacity);
    inf.get_section("DeviceList", capacity);
    inf.get_section("", capacity);
  }
  for (const auto& criteria : {nv::usb::ftdi_bus_criteria(7), nv::usb::ftdi_port_criteria(5)}) {
    for (const auto& c : criteria) nv::usb::inf_meets(inf, c);
  }
  nv::usb::inf_meets(inf, {"DeviceList", "%DESCRIPTION%", "NVUSB, USB\\Vid_F3D1&Pid_0011"});
  return 0;
}
