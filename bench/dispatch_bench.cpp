// What the dispatch costs per call: SendCommand of "noop" through qlcomm5 (which loads
// qlusb5, asks GetPortType, unloads it, loads the protocol library, forwards and unloads it)
// next to the same call made directly into an already loaded qlserial26, against a virtual
// VX31 behind a pseudo-terminal, with 500 other serial device instances in the emulated
// registry. Also the parts alone (the type lookup, loading plus unloading qlusb5 or a
// protocol library), back to back and after a pause each. The direct and the dispatched
// calls are made in runs of ten by turns. Prints median and 99th percentile; the target is
// at most 1 ms of overhead.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "norvale/armband.h"
#include "norvale/platform/dynlib.h"
#include "norvale/usb.h"
#include "norvale/sim/pty_transport.h"
#include "norvale/sim/virtual_armband.h"

namespace {

constexpr int kOtherDevices = 500;
constexpr int kArmbandPort = 7;

struct Figures {
  double median_ms;
  double p99_ms;
};

Figures figures(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)]};
}

double time_ms(const std::function<bool()>& call, int* failures) {
  auto start = std::chrono::steady_clock::now();
  if (!call()) ++*failures;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// With a pause before each call, as a dispatched call comes after the wait for the
// armband's answer of the one before: the processor's caches have cooled meanwhile.
Figures measure(int rounds, const std::function<bool()>& call, int* failures, int pause_ms = 0) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    if (pause_ms) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    times.push_back(time_ms(call, failures));
  }
  return figures(std::move(times));
}

// Two ways of making the same call, taken in short runs by turns: a machine that slows
// down or speeds up meanwhile weighs on both alike, and each run is made as a caller
// makes such calls, one after the other.
struct Paired {
  Figures first, second;
};

Paired measure_in_turns(int rounds, const std::function<bool()>& first, const std::function<bool()>& second,
                        int* failures) {
  constexpr int kRun = 10;
  std::vector<double> a, b;
  for (int done = 0; done < rounds; done += kRun) {
    for (int i = 0; i < kRun; ++i) a.push_back(time_ms(first, failures));
    for (int i = 0; i < kRun; ++i) b.push_back(time_ms(second, failures));
  }
  return {figures(std::move(a)), figures(std::move(b))};
}

// A VX31 on COM7 (a CDC device of its product id) among kOtherDevices serial devices of a
// product that no armband family claims, each with its port and listed under its service.
std::string registry_text() {
  std::string keys, list;
  auto device = [&](const std::string& id, const std::string& instance, const std::string& port, int n) {
    keys += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\" + id + "\\" + instance +
            "]\n\"Service\"=\"usbser\"\n\"Class\"=\"Ports\"\n\n";
    keys += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\USB\\" + id + "\\" + instance +
            "\\Device Parameters]\n\"PortName\"=\"" + port + "\"\n\n";
    list += "\"" + std::to_string(n) + "\"=\"USB\\\\" + id + "\\\\" + instance + "\"\n";
  };
  int n = 0;
  for (int i = 0; i < kOtherDevices; ++i, ++n) device("Vid_f3d1&Pid_0042", "OTHER" + std::to_string(i), "COM" + std::to_string(1000 + i), n);
  device("Vid_f3d1&Pid_0011", "NVBENCH1", "COM" + std::to_string(kArmbandPort), n++);
  char count[16];
  std::snprintf(count, sizeof count, "%08x", n);
  return "Windows Registry Editor Version 5.00\n\n" + keys +
         "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\usbser\\Enum]\n" + list + "\"Count\"=dword:" +
         count + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 300;
  const std::string bin = NV_BIN_DIR;
  auto dir = std::filesystem::temp_directory_path() / ("nv-dispatch-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "dev");
  setenv("NORVALE_TIME_SCALE", "1", 1);
  setenv("NORVALE_DEVICE_DIR", (dir / "dev").c_str(), 1);
  setenv("NORVALE_SYSTEM_ROOT", dir.c_str(), 1);
  setenv("TMPDIR", dir.c_str(), 1);
  std::ofstream(dir / "registry.reg") << registry_text();

  nv::sim::ArmbandOptions options;
  options.model = nv::sim::Model::VX31;
  auto armband = std::make_shared<nv::sim::VirtualArmband>(options);
  nv::sim::PtyTransport transport(armband, {kArmbandPort, (dir / "dev").string(), false});
  std::string error;
  if (!transport.start(&error)) {
    std::fprintf(stderr, "cannot serve the armband: %s\n", error.c_str());
    return 1;
  }
  const std::string port = transport.port_name();
  // The registry was written just now (the armband's port among it). A store younger than
  // two seconds is read again at every look, file times being coarse; dispatched calls
  // meet a settled one, so date it back.
  std::filesystem::last_write_time(dir / "registry.reg",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));

  nv::platform::DynamicLibrary direct, comm, usb;
  // The direct calls go to a copy: were it the file qlcomm5 loads, that load would only
  // count up a reference instead of loading and unloading the library on every call.
  std::filesystem::create_directories(dir / "direct");
  std::filesystem::copy_file(bin + "/qlserial26.so", dir / "direct" / "qlserial26.so");
  if (!direct.load((dir / "direct" / "qlserial26.so").string()) || !comm.load(bin + "/qlcomm5.so")) {
    std::fprintf(stderr, "cannot load the libraries from %s\n", bin.c_str());
    return 1;
  }
  auto direct_send = direct.function<decltype(&SendCommand)>("SendCommand");
  auto comm_send = comm.function<decltype(&SendCommand)>("SendCommand");
  char out[512];
  auto noop = [&](decltype(&SendCommand) send) {
    return send(port.c_str(), 14, 0xFFFFFFFF, 0, nullptr, "noop", out, sizeof out - 1) >= 0;
  };

  int failures = 0;
  // Warm up both paths (page cache, first-call costs), then measure them in turn.
  measure(20, [&] { return noop(direct_send); }, &failures);
  measure(20, [&] { return noop(comm_send); }, &failures);
  failures = 0;
  Paired paired = measure_in_turns(rounds, [&] { return noop(direct_send); }, [&] { return noop(comm_send); }, &failures);
  const Figures& d = paired.first;
  const Figures& c = paired.second;
  auto lookup_call = [&] {
    nv::platform::DynamicLibrary lib;
    if (!lib.load(bin + "/qlusb5.so")) return false;
    auto get_port_type = lib.function<decltype(&GetPortType)>("GetPortType");
    return get_port_type && get_port_type(kArmbandPort) == NV_PORT_TYPE_VX31;
  };
  auto usb_load_call = [&] {
    nv::platform::DynamicLibrary lib;
    return lib.load(bin + "/qlusb5.so");
  };
  // Another copy than the ones loaded above, so that it really loads and unloads each time.
  std::filesystem::copy_file(bin + "/qlserial26.so", dir / "qlserial26.so");
  auto load_call = [&] {
    nv::platform::DynamicLibrary lib;
    return lib.load((dir / "qlserial26.so").string());
  };
  Figures lookup = measure(rounds, lookup_call, &failures);
  Figures usb_load = measure(rounds, usb_load_call, &failures);
  Figures load = measure(rounds, load_call, &failures);
  constexpr int kPauseMs = 5;
  Figures lookup_cool = measure(rounds, lookup_call, &failures, kPauseMs);
  Figures usb_load_cool = measure(rounds, usb_load_call, &failures, kPauseMs);
  Figures load_cool = measure(rounds, load_call, &failures, kPauseMs);

  std::printf("SendCommand \"noop\" to a VX31 on %s, %d other serial devices in the registry, %d rounds\n",
              port.c_str(), kOtherDevices, rounds);
  std::printf("%-44s %10s %10s\n", "", "median ms", "p99 ms");
  std::printf("%-44s %10.3f %10.3f\n", "direct: a qlserial26 already loaded", d.median_ms, d.p99_ms);
  std::printf("%-44s %10.3f %10.3f\n", "through qlcomm5", c.median_ms, c.p99_ms);
  std::printf("%-44s %10.3f %10.3f\n", "overhead (medians)", c.median_ms - d.median_ms, c.p99_ms - d.p99_ms);
  auto part = [](const char* what, const Figures& f) { std::printf("  %-42s %10.3f %10.3f\n", what, f.median_ms, f.p99_ms); };
  std::printf("parts, one after the other:\n");
  part("load qlusb5 + GetPortType + unload", lookup);
  part("load + unload qlusb5 alone", usb_load);
  part("load + unload qlserial26", load);
  std::printf("parts, each after a %d ms pause as in a dispatched call:\n", kPauseMs);
  part("load qlusb5 + GetPortType + unload", lookup_cool);
  part("load + unload qlusb5 alone", usb_load_cool);
  part("load + unload qlserial26", load_cool);
  std::printf("target: overhead at most 1 ms per call; failures: %d\n", failures);
  transport.stop();
  std::filesystem::remove_all(dir);
  return failures ? 1 : 0;
}
