// A transfer cut off part way (the uploading process killed, or the library giving up on
// an armband gone quiet) leaves the armband in its bootloader with its firmware gone; the
// next upload through the library is taken from its start and the new firmware runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "norvale/platform/clock.h"
#include "upload_harness.h"

namespace nv::utest {
namespace {

using nv::sim::ArmbandState;
using nv::sim::BootFault;
using nv::sim::BootFaultKind;
using nv::sim::Model;

enum class Cut { Killed, GivenUp };

struct CutCase {
  std::string name;
  Model model;
  const char* image;    // the firmware file uploaded
  const char* version;  // what its marker names
  Cut cut;
  uint64_t taken;       // lines or blocks the bootloader takes before the cut
  // Holds the host there (its answers lost): blocks go too fast to be caught in flight.
  std::optional<BootFault> hold{};
};
void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

// The bootloader gives up waiting (and, had it firmware, would start it) long before the
// test looks again.
constexpr uint32_t kBootIdleMs = 8000;

// Waits (generously) until `done` holds; false when it never did.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

class CutOffTransfer : public ::testing::TestWithParam<CutCase> {
 protected:
  void SetUp() override {
    clear_log();
    progress_seen().clear();
  }
  const CutCase& c() const { return GetParam(); }
  const UploadApi& api() const { return upload_library(nv::sim::model_traits(c().model).generation); }
  int32_t upgrade(LiveArmband& a, const std::vector<uint8_t>& image) {
    return api().upgrade(nullptr, image.data(), static_cast<uint32_t>(image.size()), a.port().c_str(), record_progress);
  }

  // The upload runs in a process of its own, killed outright once the bootloader took enough.
  void upload_killed(LiveArmband& a, const std::vector<uint8_t>& image) {
    ASSERT_NE(api().upgrade, nullptr);  // loaded before the fork, as the child uses it
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(upgrade(a, image) == 0 ? 0 : 1);
    EXPECT_TRUE(eventually([&] { return a.armband().boot_lines_accepted() >= c().taken; }));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the upload ended before it was cut off: " << status;
  }

  // The bootloader stops answering part way; the library gives up on it.
  void upload_given_up(LiveArmband& a, const std::vector<uint8_t>& image) {
    EXPECT_EQ(upgrade(a, image), NV_UPGRADE_TRANSFER_FAILED) << upload_log();
    EXPECT_GE(a.armband().boot_lines_accepted(), c().taken);
  }
};

TEST_P(CutOffTransfer, ArmbandWaitsInItsBootloaderAndTheNextUploadCompletes) {
  nv::sim::ArmbandOptions options = quick(c().model);
  options.bootloader_idle_ms = kBootIdleMs;
  LiveArmband a(options);
  const nv::sim::FirmwareVersion old_firmware = a.armband().firmware();
  const std::vector<uint8_t> image = firmware_file(c().image);
  const std::vector<uint8_t> payload(image.begin() + 16, image.end());

  if (c().hold) a.armband().arm_boot_fault(*c().hold);
  if (c().cut == Cut::Killed) {
    ASSERT_NO_FATAL_FAILURE(upload_killed(a, image));
  } else {
    ASSERT_NO_FATAL_FAILURE(upload_given_up(a, image));
  }
  a.armband().clear_boot_faults();
  EXPECT_EQ(a.armband().uploads_completed(), 0u);

  // Long after its bootloader gave up waiting, the armband has nothing else to run.
  nv::platform::sleep_ms(kBootIdleMs + 2000);
  EXPECT_EQ(a.armband().state(), ArmbandState::Bootloader);
  EXPECT_EQ(nv::sim::to_string(a.armband().firmware()), nv::sim::to_string(old_firmware));

  clear_log();
  ASSERT_EQ(upgrade(a, image), 0) << upload_log();
  EXPECT_EQ(a.armband().uploads_completed(), 1u);
  EXPECT_EQ(a.armband().installed_image(), payload) << "the image from its start, once";
  EXPECT_EQ(nv::sim::to_string(a.armband().firmware()), nv::sim::to_string(*nv::sim::parse_firmware(c().version)));
  EXPECT_TRUE(eventually([&] { return a.armband().state() == ArmbandState::Firmware; }));
}

// One model of each upload protocol: record lines (25), answered one by one, and tokens
// with blocks (26), answered every 16 blocks (the 20th answer lost: 320 blocks taken).
constexpr BootFault kLostAfter300Lines{BootFaultKind::LostAck, 0, 300};
constexpr BootFault kLostAfter20Answers{BootFaultKind::LostAck, 0, 20};
INSTANTIATE_TEST_SUITE_P(
    Protocols, CutOffTransfer,
    ::testing::Values(CutCase{"MidgeKilled", Model::Midge, "midge", "09.02.23", Cut::Killed, 300},
                      CutCase{"MidgeGivenUp", Model::Midge, "midge", "09.02.23", Cut::GivenUp, 300, kLostAfter300Lines},
                      CutCase{"VX31Killed", Model::VX31, "vx31", "11.00.07", Cut::Killed, 300, kLostAfter20Answers},
                      CutCase{"VX31GivenUp", Model::VX31, "vx31", "11.00.07", Cut::GivenUp, 300, kLostAfter20Answers}),
    [](const auto& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace nv::utest
