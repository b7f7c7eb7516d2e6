// qlfirmware5 end to end: the real qlusb5 over the emulated registry, the real upload
// libraries, virtual armbands of every model receiving the wizard's image of their model.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "armband_system.h"
#include "norvale/platform/clock.h"
#include "norvale/platform/dynlib.h"
#include "norvale/upgrade.h"

// The leak check at exit walks the dynamic thread-local blocks of the main thread, and
// those of libraries that were loaded and unloaded again (as the dispatch libraries do on
// every call) can crash its tracer in this sanitizer runtime after every test passed.
// Heap blocks held only through thread-local pointers are none of ours here.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }

namespace {

using nv::sim::Model;

std::vector<uint8_t> firmware_file(const std::string& name) {
  std::ifstream in(std::string(NV_FIRMWARE_DIR) + "/" + name + ".img", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<int32_t>& progress_seen() {
  static std::vector<int32_t> seen;
  return seen;
}
void record_progress(int32_t percent) { progress_seen().push_back(percent); }

// Back quickly enough from reboots for the upload libraries' first look.
nv::sim::ArmbandOptions quick() {
  nv::sim::ArmbandOptions options;
  options.reboot_ms = 2000;
  options.flash_ms = 3000;
  return options;
}

// The upload libraries answer a line they think unanswered by sending it again, which the
// virtual bootloader would take as a second record; at a tenth of their 100 ms read
// time-out a busy machine gets there. Three times real speed is quick enough and leaves
// them room (they read the scale when they are loaded, at each call).
struct UploadTimeScale {
  UploadTimeScale() { nv::platform::set_time_scale_for_tests(3); }
  ~UploadTimeScale() { nv::platform::set_time_scale_for_tests(0); }
  nvtest::ScopedEnv env{"NORVALE_TIME_SCALE", "3"};
};

struct Firmware5 {
  Firmware5() {
    EXPECT_TRUE(lib.load(nvtest::deliverable("qlfirmware5.so"))) << lib.error_text();
    upgrade = lib.function<decltype(&doUpgrade)>("doUpgrade");
    upgrade_ex = lib.function<decltype(&doUpgradeEx)>("doUpgradeEx");
    restart = lib.function<decltype(&doRestart)>("doRestart");
    default_version = lib.function<decltype(&getDefaultVersion)>("getDefaultVersion");
  }
  std::string version_for(const std::string& port) {
    char buffer[32] = {};
    uint32_t length = sizeof buffer;
    int32_t r = default_version(port.c_str(), buffer, &length);
    return r == 0 ? buffer : "<" + std::to_string(r) + ">";
  }
  nv::platform::DynamicLibrary lib;
  decltype(&doUpgrade) upgrade = nullptr;
  decltype(&doUpgradeEx) upgrade_ex = nullptr;
  decltype(&doRestart) restart = nullptr;
  decltype(&getDefaultVersion) default_version = nullptr;
  UploadTimeScale scale;
};

TEST(FirmwareEndToEnd, EachModelIsUpgradedThroughItsUploadLibrary) {
  nvtest::ArmbandSystem system;
  Firmware5 fw;
  ASSERT_TRUE(fw.upgrade && fw.upgrade_ex && fw.restart && fw.default_version);
  struct Case {
    Model model;
    const char* image;
    const char* default_version;  // tells the upload library that answered
    uint32_t flags;               // doUpgradeEx; 0 is doUpgrade
  } cases[] = {{Model::GL24, "gl24", "8.02.28", 0},
               {Model::Midge, "midge", "9.02.14", 1},
               {Model::VX35, "vx35", "0.00.00", 0},
               {Model::VX31, "vx31", "0.00.00", 0}};
  for (const Case& c : cases) {
    auto& armband = system.add(c.model, quick());
    SCOPED_TRACE(armband.armband().description());
    EXPECT_EQ(fw.version_for(armband.port()), c.default_version);
    const std::vector<uint8_t> image = firmware_file(c.image);
    ASSERT_GT(image.size(), 16u);
    progress_seen().clear();
    EXPECT_EQ(fw.upgrade_ex(c.flags, nullptr, image.data(), static_cast<uint32_t>(image.size()),
                            armband.port().c_str(), record_progress),
              0);
    EXPECT_EQ(armband.armband().installed_image(), std::vector<uint8_t>(image.begin() + 16, image.end()))
        << testing::PrintToString(system.install().log("nvupgrade.txt"));
    // Forward only, up to the end or near it (24 and 25 report every fourth line).
    ASSERT_FALSE(progress_seen().empty());
    EXPECT_TRUE(std::is_sorted(progress_seen().begin(), progress_seen().end()));
    EXPECT_GE(progress_seen().back(), 90);
    EXPECT_LE(progress_seen().back(), 100);
    EXPECT_FALSE(nvtest::is_mapped(nvtest::deliverable("qlupgrade24.so")));
    EXPECT_FALSE(nvtest::is_mapped(nvtest::deliverable("qlupgrade25.so")));
    EXPECT_FALSE(nvtest::is_mapped(nvtest::deliverable("qlupgrade26.so")));
  }
}

TEST(FirmwareEndToEnd, RestartAndTheExFunctionsOfGenerationsWithoutThem) {
  nvtest::ArmbandSystem system;
  Firmware5 fw;
  auto& gl24 = system.add(Model::GL24, quick());
  auto& vx31 = system.add(Model::VX31, quick());
  EXPECT_EQ(fw.restart(gl24.port().c_str()), -101) << "generation 24 cannot restart";
  EXPECT_EQ(fw.restart(vx31.port().c_str()), 0);
  const std::vector<uint8_t> image = firmware_file("vx31");
  EXPECT_EQ(fw.upgrade_ex(1, nullptr, image.data(), static_cast<uint32_t>(image.size()), vx31.port().c_str(), nullptr),
            -5);
  EXPECT_TRUE(nvtest::has_line(system.install().log("nvupgrade.txt"), "doUpgradeEx: GetProcAddress error 127"));
  EXPECT_EQ(fw.upgrade(nullptr, image.data(), static_cast<uint32_t>(image.size()), "com7", nullptr), -4);
}

}  // namespace
