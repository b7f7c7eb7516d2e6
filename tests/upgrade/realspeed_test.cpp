// One whole upload per generation at the real pace (run by ctest entries of their own with
// a time scale of 1): the armband takes the bytes at the line rate, the waits are real.
// The bounds are generous; the figures themselves are bench_upload's business.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "upload_harness.h"

namespace nv::utest {
namespace {

struct Run {
  int generation;
  nv::sim::Model model;
  const char* image;  // generated image sent
};

void upload_at_real_pace(const Run& run) {
  nv::sim::ArmbandOptions options;
  options.model = run.model;
  options.reboot_ms = 2000;
  options.pace_line = true;
  LiveArmband a(options, /*pace=*/true);
  std::vector<uint8_t> image = firmware_file(run.image);
  auto start = std::chrono::steady_clock::now();
  int32_t result = upload_library(run.generation)
                       .upgrade(nullptr, image.data(), static_cast<uint32_t>(image.size()), a.port().c_str(), nullptr);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(result, 0) << upload_log();
  EXPECT_EQ(a.armband().installed_image(), std::vector<uint8_t>(image.begin() + 16, image.end()));
  // Floors: the fixed waits alone (2.4 s for 24/25; 16.1 s for 26) plus the bytes at 57600 /
  // 921200 baud; the ceiling only catches a hang.
  double floor = run.generation == 26 ? 16.0 + (image.size() - 16) * 11.0 / 921200 : 2.4 + image.size() * 2.1 * 10 / 57600;
  std::printf("generation %d: %.2f s (floor %.2f s)\n", run.generation, seconds, floor);
  EXPECT_GE(seconds, floor * 0.95);
  EXPECT_LT(seconds, floor * 3 + 30);
}

TEST(RealSpeed, Generation24) { upload_at_real_pace({24, nv::sim::Model::GL24, "gl24"}); }
TEST(RealSpeed, Generation25) { upload_at_real_pace({25, nv::sim::Model::Midge, "midge"}); }
TEST(RealSpeed, Generation26) { upload_at_real_pace({26, nv::sim::Model::VX31, "vx31"}); }

}  // namespace
}  // namespace nv::utest
