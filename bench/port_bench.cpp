// The deliverable libraries over a COM port that a virtual armband outside this program
// serves: bench/windows_bench.sh runs it natively and, cross-built, under Wine against the
// same armbands, so that the two figures differ only in the platform. One line a call:
//   bench_port roundtrip <port> <generation> [rounds]  "get battery" through qlserial<generation>
//   bench_port retrieve <port> <storage bytes>          "retrieve" of the whole storage through qlserial26
//   bench_port upload <port> <generation> <image>       doUpgrade of qlupgrade<generation>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "norvale/armband.h"
#include "norvale/platform/dynlib.h"
#include "norvale/upgrade.h"
#include "roundtrip_figures.h"
#include "upload_minimum.h"

namespace {

// 44 data bytes in each 66-byte packet at 921600 8N2 (11 bits a byte).
constexpr double kRetrieveWireCeiling = 44.0 / (66.0 * 11.0 / 921600.0);  // bytes a second

int usage() {
  std::fprintf(stderr,
               "usage: bench_port roundtrip <port> <generation> [rounds]\n"
               "       bench_port retrieve <port> <storage bytes>\n"
               "       bench_port upload <port> <generation> <image>\n");
  return 2;
}

// The library of that name beside this program.
template <class Fn>
Fn load_entry(nv::platform::DynamicLibrary& lib, const std::string& name, const char* entry) {
  const std::string path =
      nv::platform::folder_of(nv::platform::program_path()) + nv::platform::platform_library_name(name + ".dll");
  if (!lib.load(path)) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), lib.error_text().c_str());
    return nullptr;
  }
  return lib.function<Fn>(entry);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2) return usage();
  const std::string& mode = args[0];
  const std::string& port = args[1];
  nv::platform::DynamicLibrary lib;

  if (mode == "roundtrip" && args.size() >= 3) {
    auto send = load_entry<decltype(&SendCommand)>(lib, "qlserial" + args[2], "SendCommand");
    if (!send) return 1;
    const int rounds = args.size() > 3 ? std::atoi(args[3].c_str()) : 200;
    nv::bench::RoundTrips f = nv::bench::round_trips(send, port, rounds > 0 ? rounds : 1);
    std::printf("median %.3f ms  p99 %.3f ms  failures %d\n", f.median_ms, f.p99_ms, f.failures);
    return f.failures == 0 ? 0 : 1;
  }
  if (mode == "retrieve" && args.size() >= 3) {
    const double storage = std::atof(args[2].c_str());
    auto send = load_entry<decltype(&SendCommand)>(lib, "qlserial26", "SendCommand");
    if (!send) return 1;
    const uint32_t capacity = uint32_t{32} << 20;
    std::unique_ptr<char[]> out(new char[capacity]);
    auto start = std::chrono::steady_clock::now();
    int32_t r = send(port.c_str(), 14, 0xFFFFFFFF, 0, nullptr, "retrieve", out.get(), capacity - 1);
    double seconds = seconds_since(start);
    if (r <= 0) {
      std::printf("retrieve failed: %d\n", r);
      return 1;
    }
    std::printf("%.0f bytes in %.2f s  %.0f B/s  %.1f%% of the wire's %.0f B/s\n", storage, seconds,
                storage / seconds, 100.0 * storage / seconds / kRetrieveWireCeiling, kRetrieveWireCeiling);
    return 0;
  }
  if (mode == "upload" && args.size() >= 4) {
    const int generation = std::atoi(args[2].c_str());
    auto upgrade = load_entry<decltype(&doUpgrade)>(lib, "qlupgrade" + args[2], "doUpgrade");
    if (!upgrade) return 1;
    std::ifstream in(args[3], std::ios::binary);
    std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (image.size() < 16) {
      std::fprintf(stderr, "cannot read the image %s\n", args[3].c_str());
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    int32_t r = upgrade(nullptr, image.data(), static_cast<uint32_t>(image.size()), port.c_str(), nullptr);
    double seconds = seconds_since(start);
    double minimum = nv::bench::upload_minimum_seconds(generation, image);
    std::printf("%.2f s  minimum %.2f s  over %.1f%%%s\n", seconds, minimum, (seconds / minimum - 1) * 100,
                r == 0 ? "" : "  FAILED");
    return r == 0 ? 0 : 1;
  }
  return usage();
}
