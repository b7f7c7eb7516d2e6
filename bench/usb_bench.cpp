// Port discovery through the loaded qlusb5: the dispatch libraries ask GetPortType on every
// call, so it should stay well under a millisecond.
//   bench_usb                                emulated system with 500 device instances
//   umockdev-run --device tests/usb/devices/armbands.umockdev -- bench_usb
//                                            the live path over a recorded device tree
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "norvale/platform/dynlib.h"
#include "norvale/usb.h"

namespace {

// Holds the loaded qlusb5 and its two entry points; in emulated mode it also owns the temporary
// system root it writes and removes.
struct Usb {
  nv::platform::DynamicLibrary lib;
  decltype(&GetArmbandPorts) armband_ports = nullptr;
  decltype(&GetPortType) port_type = nullptr;
  std::string root;

  Usb() {
    // umockdev-run sets UMOCKDEV_DIR, so its presence selects the recorded device tree instead of
    // the emulated registry.
    bool live = std::getenv("UMOCKDEV_DIR") != nullptr;
    if (!live) {
      char pattern[] = "/tmp/nvbench-usb-XXXXXX";
      root = ::mkdtemp(pattern);
      // Runs after root is set, since the registry file is written under it; the environment
      // variables are set before the library is loaded.
      write_registry();
      ::setenv("NORVALE_SYSTEM_ROOT", root.c_str(), 1);
    }
    ::setenv("TMPDIR", live ? "/tmp" : root.c_str(), 1);
    // Without the library no benchmark can run, so the whole process exits rather than each
    // benchmark failing alone.
    if (!lib.load(NV_BIN_DIR "/qlusb5.so")) {
      std::fprintf(stderr, "cannot load qlusb5.so: %s\n", lib.error_text().c_str());
      std::exit(1);
    }
    armband_ports = lib.function<decltype(armband_ports)>("GetArmbandPorts");
    port_type = lib.function<decltype(port_type)>("GetPortType");
    std::printf("system: %s\n", live ? "live (device tree)" : "emulated, 500 device instances");
  }
  // root stays empty in live mode, so only an emulated tree is removed.
  ~Usb() {
    if (!root.empty()) std::filesystem::remove_all(root);
  }

  // 40 armbands of the four kinds, 10 other serial adapters, 450 other devices.
  void write_registry() {
    std::ofstream reg(root + "/registry.reg");
    reg << "Windows Registry Editor Version 5.00\n\n";
    const char* cs = "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet";
    std::string usbser, ftdibus, ftser;
    int nusbser = 0, nftdi = 0;
    // Even i become usbser devices and odd i FTDI ones; i below 40 use vendor f3d1 (armbands), the
    // rest 2341 or 0403. Ports run COM10 to COM59, for example i = 0 gives Pid_0011 on COM10 and i
    // = 1 FTDI pid 5 on COM11, so the four kinds repeat every four.
    for (int i = 0; i < 50; ++i) {
      int port = 10 + i;
      char id[64];
      if (i % 2 == 0) {
        std::snprintf(id, sizeof id, "USB\\Vid_%s&Pid_%04x\\S%d", i < 40 ? "f3d1" : "2341", i % 4 == 0 ? 0x11 : 0x10, i);
        reg << cs << "\\Enum\\" << id << "]\n\"Service\"=\"usbser\"\n\"Class\"=\"Ports\"\n\n";
        reg << cs << "\\Enum\\" << id << "\\Device Parameters]\n\"PortName\"=\"COM" << port << "\"\n\n";
        std::string esc;
        // Backslashes in a .reg string value must be doubled.
        for (char c : std::string(id)) esc += c == '\\' ? std::string("\\\\") : std::string(1, c);
        usbser += "\"" + std::to_string(nusbser++) + "\"=\"" + esc + "\"\n";
      } else {
        char usb[64], bus[64];
        const char* vid = i < 40 ? "f3d1" : "0403";
        int pid = i % 4 == 1 ? 5 : 7;
        std::snprintf(usb, sizeof usb, "USB\\Vid_%s&Pid_%04x\\F%d", vid, pid, i);
        std::snprintf(bus, sizeof bus, "FTDIBUS\\VID_%s+PID_%04X+F%dA\\0000", i < 40 ? "F3D1" : "0403", pid, i);
        reg << cs << "\\Enum\\" << usb << "]\n\"Service\"=\"FTDIBUS\"\n\"Class\"=\"USB\"\n\n";
        // An FTDI device appears as a USB node under FTDIBUS and as a child bus node under
        // FTSER2K, and only the child carries the PortName.
        reg << cs << "\\Enum\\" << bus << "]\n\"Service\"=\"FTSER2K\"\n\"Class\"=\"Ports\"\n\n";
        reg << cs << "\\Enum\\" << bus << "\\Device Parameters]\n\"PortName\"=\"COM" << port << "\"\n\n";
        auto esc = [](const std::string& s) {
          std::string out;
          for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
          return out;
        };
        // Both lists share the index nftdi, incremented once after the second use, so entry n of
        // FTDIBUS and FTSER2K name the same device.
        ftdibus += "\"" + std::to_string(nftdi) + "\"=\"" + esc(usb) + "\"\n";
        ftser += "\"" + std::to_string(nftdi++) + "\"=\"" + esc(bus) + "\"\n";
      }
    }
    // Product ids come from 10 + i % 80, so they run C010 to C089 and repeat.
    for (int i = 0; i < 450; ++i) {
      reg << cs << "\\Enum\\HID\\VID_046D&PID_C0" << (10 + i % 80) << "\\7&" << i << "&0&0000]\n"
          << "\"Service\"=\"HidUsb\"\n\"Class\"=\"HIDClass\"\n\n";
    }
    reg << cs << "\\Services\\usbser\\Enum]\n" << usbser << "\"Count\"=dword:" << nusbser << "\n\n";
    reg << cs << "\\Services\\FTDIBUS\\Enum]\n" << ftdibus << "\n";
    reg << cs << "\\Services\\FTSER2K\\Enum]\n" << ftser << "\n";
  }
};

// A function-local static, so the library is loaded and the registry written once, on the first
// benchmark that calls it.
Usb& usb() {
  static Usb instance;
  return instance;
}

void BM_GetArmbandPorts(benchmark::State& state) {
  uint32_t ports[128];
  for (auto _ : state) {
    // count is in and out: reset to the buffer's capacity before every call, and the counter shows
    // the last value returned.
    uint32_t count = 128;
    benchmark::DoNotOptimize(usb().armband_ports(NV_DRIVER_MODE_ANY, ports, &count));
    state.counters["ports"] = count;
  }
}
BENCHMARK(BM_GetArmbandPorts)->Unit(benchmark::kMicrosecond);

void BM_GetPortType_Armband(benchmark::State& state) {
  // COM10 is the first armband written into the emulated registry (i = 0, vendor f3d1).
  int32_t port = std::getenv("UMOCKDEV_DIR") ? 65 : 10;
  for (auto _ : state) benchmark::DoNotOptimize(usb().port_type(port));
}
BENCHMARK(BM_GetPortType_Armband)->Unit(benchmark::kMicrosecond);

// A port no armband uses: both lists are built.
void BM_GetPortType_NoArmband(benchmark::State& state) {
  // No device in the emulated registry sits on COM4; those written use COM10 to COM59.
  for (auto _ : state) benchmark::DoNotOptimize(usb().port_type(4));
}
BENCHMARK(BM_GetPortType_NoArmband)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
