// Whole-upload duration through doUpgrade of each built upload library, loaded with dlopen,
// against the virtual armband taking the bytes at the real line rates, next to the
// protocol's own minimum (upload_minimum.h).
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
#include "upload_minimum.h"

namespace {

// Reads the whole image file as bytes; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> read_image(const std::string& name) {
  std::ifstream in(std::string(NV_FIRMWARE_DIR) + "/" + name + ".img", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

int main() {
  setenv("NORVALE_TIME_SCALE", "1", 1);
  auto dir = std::filesystem::temp_directory_path() / ("nv-upload-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("NORVALE_DEVICE_DIR", dir.c_str(), 1);
  // TMPDIR is pointed inside dir too, so anything the libraries or the transport put there is
  // removed with it at the end.
  setenv("TMPDIR", dir.c_str(), 1);
  struct Setup {
    int generation;
    nv::sim::Model model;
    const char* image;
  };
  std::printf("%-12s %-8s %10s %10s %8s\n", "library", "image", "seconds", "minimum", "over");
  // Each setup gets the next number (61, 62, 63), so no two armbands share a port name even within
  // one run.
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
    // The last field turns pacing on, so the upload meets the line rates the minimum is computed
    // from.
    nv::sim::PtyTransport transport(armband, {++port, dir.string(), true});
    std::string error;
    if (!transport.start(&error)) {
      std::fprintf(stderr, "cannot serve the armband: %s\n", error.c_str());
      return 1;
    }
    std::vector<uint8_t> image = read_image(s.image);
    // Only the doUpgrade call is timed; loading the library, starting the transport and reading
    // the image come before the clock starts.
    auto start = std::chrono::steady_clock::now();
    int32_t r = upgrade(nullptr, image.data(), static_cast<uint32_t>(image.size()), transport.port_name().c_str(), nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double minimum = nv::bench::upload_minimum_seconds(s.generation, image);
    // The over column is the share above the minimum, for example 12.6 s against 10.5 s gives
    // (12.6 / 10.5 - 1) * 100 = 20.0%; the doubled percent sign prints one literal percent.
    std::printf("qlupgrade%-3d %-8s %10.2f %10.2f %7.1f%%%s\n", s.generation, s.image, seconds, minimum,
                (seconds / minimum - 1) * 100, r == 0 ? "" : "  FAILED");
    transport.stop();
  }
  std::filesystem::remove_all(dir);
  return 0;
}
