// Whole-upload duration through doUpgrade of each built upload library, loaded with dlopen,
// against the virtual armband taking the bytes at the real line rates, next to the
// protocol's own minimum: the bytes on the wire at the line rate plus the fixed waits.
//   generations 24/25: 100 ms + 100 ms read + 2000 ms + 100 ms read + 100 ms around the boot
//     packet; every line and its one-byte answer at 57600 8N1 (10 bits a byte)
//   generation 26: 100 ms between the boot writes, 4000 ms for the port to go, 30 x 333 ms
//     after "END", 2000 ms before the port is looked for; the bytes at 921200 8N2 (11 bits)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "norvale/platform/dynlib.h"
#include "norvale/sim/pty_transport.h"
#include "norvale/sim/virtual_armband.h"
#include "norvale/upgrade.h"

namespace {

std::vector<uint8_t> read_image(const std::string& name) {
  std::ifstream in(std::string(NV_FIRMWARE_DIR) + "/" + name + ".img", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double minimum_seconds(int generation, const std::vector<uint8_t>& image) {
  if (generation == 26) {
    size_t blocks = (image.size() - 16) / 64;
    double bytes = 5 + 64.0 * blocks + 3 + 2.0 * (1 + blocks / 16 + 1);  // tokens, blocks, "OK"s
    return 0.1 + 4.0 + 9.99 + 2.0 + bytes * 11 / 921200;
  }
  double bytes = 0;
  for (size_t at = 16; at < image.size(); at += 1 + image[at]) {
    bytes += 2.0 * image[at] + 5 + 1;  // the line and its answer
    if (image[at] == 0) break;
  }
  return 2.4 + bytes * 10 / 57600;
}

}  // namespace

int main() {
  setenv("NORVALE_TIME_SCALE", "1", 1);
  auto dir = std::filesystem::temp_directory_path() / ("nv-upload-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("NORVALE_DEVICE_DIR", dir.c_str(), 1);
  setenv("TMPDIR", dir.c_str(), 1);
  struct Setup {
    int generation;
    nv::sim::Model model;
    const char* image;
  };
  std::printf("%-12s %-8s %10s %10s %8s\n", "library", "image", "seconds", "minimum", "over");
  int port = 60;
  for (const Setup s : {Setup{24, nv::sim::Model::GL24, "gl24"}, Setup{25, nv::sim::Model::Midge, "midge"},
                        Setup{26, nv::sim::Model::VX31, "vx31"}}) {
    nv::platform::DynamicLibrary lib;
    std::string path = std::string(NV_BIN_DIR) + "/qlupgrade" + std::to_string(s.generation) + ".so";
    if (!lib.load(path)) {
      std::fprintf(stderr, "cannot load %s\n", path.c_str());
      return 1;
    }
    auto upgrade = lib.function<decltype(&doUpgrade)>("doUpgrade");
    nv::sim::ArmbandOptions options;
    options.model = s.model;
    options.reboot_ms = 2000;  // back before the host's first look
    options.pace_line = true;
    auto armband = std::make_shared<nv::sim::VirtualArmband>(options);
    nv::sim::PtyTransport transport(armband, {++port, dir.string(), true});
    std::string error;
    if (!transport.start(&error)) {
      std::fprintf(stderr, "cannot serve the armband: %s\n", error.c_str());
      return 1;
    }
    std::vector<uint8_t> image = read_image(s.image);
    auto start = std::chrono::steady_clock::now();
    int32_t r = upgrade(nullptr, image.data(), static_cast<uint32_t>(image.size()), transport.port_name().c_str(), nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double minimum = minimum_seconds(s.generation, image);
    std::printf("qlupgrade%-3d %-8s %10.2f %10.2f %7.1f%%%s\n", s.generation, s.image, seconds, minimum,
                (seconds / minimum - 1) * 100, r == 0 ? "" : "  FAILED");
    transport.stop();
  }
  std::filesystem::remove_all(dir);
  return 0;
}
