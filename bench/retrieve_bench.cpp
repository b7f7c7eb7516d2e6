// Retrieval of a whole storage ("retrieve") through SendCommand of the built protocol
// library, loaded with dlopen, from the virtual armband behind a pseudo-terminal:
//   Paced    the armband paces its bytes as a 921600-baud 8N2 line would; the figure is
//            the share of the wire ceiling for 44 data bytes per 66-byte packet
//            (44 / (66 * 11 / 921600) = 55855 B/s);
//   Unpaced  the armband writes as fast as the pseudo-terminal takes it: the library's
//            own ceiling.
// The storage size is the argument (default 3 MB); NV_RETRIEVE_BENCH_BYTES overrides it.
// WholePaced fetches a full VX31 (8 MB, more than the library's retrieval buffer) in parts
// through "retrieve RAW", as nvcmd does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "norvale/armband.h"
#include "norvale/platform/dynlib.h"
#include "norvale/recordings/storage_fetch.h"
#include "norvale/sim/pty_transport.h"
#include "norvale/sim/storage_generator.h"
#include "norvale/sim/virtual_armband.h"

namespace {

constexpr double kWireCeiling = 44.0 / (66.0 * 11.0 / 921600.0);  // bytes a second

const std::filesystem::path& device_dir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("nv-retrieve-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    setenv("NORVALE_DEVICE_DIR", d.c_str(), 1);
    setenv("NORVALE_TIME_SCALE", "1", 1);
    return d;
  }();
  return dir;
}

decltype(&SendCommand) send_command() {
  static nv::platform::DynamicLibrary lib;
  if (!lib.loaded() && !lib.load(std::string(NV_BIN_DIR) + "/qlserial26.so")) return nullptr;
  return lib.function<decltype(&SendCommand)>("SendCommand");
}

void Retrieve(benchmark::State& state, bool paced, bool whole) {
  uint32_t size = static_cast<uint32_t>(state.range(0));
  if (const char* env = std::getenv("NV_RETRIEVE_BENCH_BYTES")) size = static_cast<uint32_t>(std::atol(env));
  const auto& dir = device_dir();
  auto send = send_command();
  if (!send) {
    state.SkipWithError("cannot load qlserial26.so");
    return;
  }
  static int port = 60;
  nv::sim::ArmbandOptions options;
  options.model = nv::sim::Model::VX31;
  auto armband = std::make_shared<nv::sim::VirtualArmband>(options);
  armband->set_storage(nv::sim::generate_storage({.size = size, .seed = 3, .serial = 0x51, .corrupt_at = 0}));
  nv::sim::PtyTransport transport(armband, {++port, dir.string(), paced});
  std::string error;
  if (!transport.start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::unique_ptr<char[]> out(new char[size_t{32} << 20]);
  const std::string port_name = transport.port_name();
  auto send_line = [&](const std::string& command, std::string* reply) {
    int32_t r = send(port_name.c_str(), 14, 0xFFFFFFFF, 0, nullptr, command.c_str(), out.get(), (uint32_t{32} << 20) - 1);
    reply->assign(out.get(), r > 0 ? static_cast<size_t>(r) : 0);
    return r;
  };
  for (auto _ : state) {
    bool done = false;
    if (whole) {
      nv::recordings::FetchedStorage storage;
      std::string why;
      done = nv::recordings::fetch_storage(send_line, &storage, &why) && storage.image.size() == size;
    } else {
      std::string reply;
      done = send_line("retrieve", &reply) >= 0;
    }
    if (!done) {
      state.SkipWithError("retrieve failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
  state.counters["B/s"] = benchmark::Counter(static_cast<double>(size), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["share_of_55855"] =
      benchmark::Counter(static_cast<double>(size) / kWireCeiling, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

BENCHMARK_CAPTURE(Retrieve, Paced, true, false)->Arg(3 << 20)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(Retrieve, Unpaced, false, false)->Arg(3 << 20)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Retrieve, WholePaced, true, true)->Arg(8 << 20)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();
