/*
 * Runs simulated armbands for the system under test and keeps an emulated registry file in the
 * installation folder in step with them. The constructor points NORVALE_SYSTEM_ROOT at that folder
 * for as long as the object lives. Each add or change of foreign devices rewrites the whole
 * registry, listing every armband as the USB product of its model with serial NVSIM followed by
 * its position. generation_by_parameters reads a protocol generation from which commands reach an
 * armband.
 */
#include "armband_system.h"

#include "../usb/usb_system.h"

namespace nvtest {

// install_ is declared before root_, so its folder exists when root_ is built. The registry is
// written at once so that even an empty system has its file.
ArmbandSystem::ArmbandSystem() : root_("NORVALE_SYSTEM_ROOT", install_.dir().c_str()) { write_registry(); }

nv::itest::LiveArmband& ArmbandSystem::add(nv::sim::Model model, nv::sim::ArmbandOptions options) {
  armbands_.push_back(std::make_unique<nv::itest::LiveArmband>(model, options));
  write_registry();
  return *armbands_.back();
}

void ArmbandSystem::add_foreign_devices(int count) {
  foreign_ = count;
  write_registry();
}

void ArmbandSystem::write_registry() {
  RegBuilder reg;
  int n = 0;
  for (const auto& armband : armbands_) {
    // Serials follow the position in armbands_. Since armbands are only appended, an armband keeps
    // its serial across rewrites.
    const std::string serial = "NVSIM" + std::to_string(++n);
    switch (armband->armband().model()) {
      case nv::sim::Model::GL24: reg.ftdi(0x0005, serial, armband->port()); break;
      case nv::sim::Model::Midge: reg.ftdi(0x0007, serial, armband->port()); break;
      case nv::sim::Model::VX35: reg.cdc(0x0010, serial, armband->port()); break;
      case nv::sim::Model::VX31: reg.cdc(0x0011, serial, armband->port()); break;
    }
  }
  // Serial devices of a product no family claims, each with its port and in the service's
  // list, as many as asked for.
  for (int i = 0; i < foreign_; ++i) reg.cdc(0x0042, "OTHER" + std::to_string(i), "COM" + std::to_string(1000 + i));
  write_text(install_.path("registry.reg"), reg.text());
}

int generation_by_parameters(nv::itest::LiveArmband& armband, const std::function<void(const char*)>& send) {
  // This is true if sending the line added a packet on the armband's side. For example, a library
  // that only knows the 25 table sends "get deepsleeptimeout" but refuses "get bluetoothaddr",
  // which gives 25.
  auto reaches_armband = [&](const char* line) {
    const size_t before = armband.host_data_packets().size();
    send(line);
    return armband.host_data_packets().size() > before;
  };
  if (!reaches_armband("get deepsleeptimeout")) return 24;
  return reaches_armband("get bluetoothaddr") ? 26 : 25;
}

}  // namespace nvtest
