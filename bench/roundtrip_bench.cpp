// Round trip of "get battery" through SendCommand of a built protocol library, loaded
// with dlopen, against the virtual armband behind a pseudo-terminal. Prints the median
// and 99th percentile next to the floor the protocol itself sets: the 5 ms pause after
// sending and the wire time of a 69-byte packet out and a 66-byte packet back.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "norvale/armband.h"
#include "norvale/platform/dynlib.h"
#include "norvale/sim/pty_transport.h"
#include "norvale/sim/virtual_armband.h"
#include "roundtrip_figures.h"

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  setenv("NORVALE_TIME_SCALE", "1", 1);
  auto dir = std::filesystem::temp_directory_path() / ("nv-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("NORVALE_DEVICE_DIR", dir.c_str(), 1);

  std::printf("floor: the 5 ms pause after sending; wire time of 69 + 66 bytes at 921600 8N2: %.3f ms\n"
              "(on a real line the reply travels while the host pauses, so the pause is the floor)\n",
              nv::bench::kRoundTripWireMs);
  std::printf("%-10s %-8s %10s %10s %9s\n", "library", "pacing", "median ms", "p99 ms", "failures");

  struct Setup {
    int generation;
    nv::sim::Model model;
  };
  int port = 40;
  for (const Setup s : {Setup{26, nv::sim::Model::VX31}, Setup{25, nv::sim::Model::Midge}, Setup{24, nv::sim::Model::GL24}}) {
    nv::platform::DynamicLibrary lib;
    std::string path = std::string(NV_BIN_DIR) + "/qlserial" + std::to_string(s.generation) + ".so";
    if (!lib.load(path)) {
      std::fprintf(stderr, "cannot load %s\n", path.c_str());
      return 1;
    }
    auto send = lib.function<decltype(&SendCommand)>("SendCommand");
    for (bool pace : {false, true}) {
      nv::sim::ArmbandOptions options;
      options.model = s.model;
      auto armband = std::make_shared<nv::sim::VirtualArmband>(options);
      nv::sim::PtyTransport transport(armband, {++port, dir.string(), pace});
      std::string error;
      if (!transport.start(&error)) {
        std::fprintf(stderr, "cannot serve the armband: %s\n", error.c_str());
        return 1;
      }
      nv::bench::RoundTrips f = nv::bench::round_trips(send, transport.port_name(), rounds);
      std::printf("qlserial%-2d %-8s %10.3f %10.3f %9d\n", s.generation, pace ? "paced" : "bare", f.median_ms, f.p99_ms,
                  f.failures);
      transport.stop();
    }
  }
  std::filesystem::remove_all(dir);
  return 0;
}
