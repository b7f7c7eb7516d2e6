// The same exchanges at the real pace (run by their own ctest entries with a time scale
// of 1): a reply within the protocol's waits, a silent armband given up on after them.
#include <gtest/gtest.h>

#include <chrono>

#include "harness.h"

using nv::itest::LiveArmband;

namespace {
void run_at_real_pace(nv::sim::Model model, double silent_floor_s) {
  LiveArmband a(model);
  EXPECT_EQ(a.send("noop"), "Glimmer2 found.\r\n");
  EXPECT_NE(a.send("get battery").find("Charged to"), std::string::npos);
  a.armband().arm_fault(nv::sim::Fault{nv::sim::FaultKind::Silence, 0, 0});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(a.send("noop"), "<-1>");
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Generous bounds: the floor is what the protocol waits, the ceiling only catches hangs.
  EXPECT_GE(waited, silent_floor_s * 0.9);
  EXPECT_LT(waited, silent_floor_s * 4 + 5);
}
}  // namespace

// 3 attempts x 3 receives x (300 + 10) ms
TEST(RealTime, Generation24) { run_at_real_pace(nv::sim::Model::GL24, 2.7); }
TEST(RealTime, Generation25) { run_at_real_pace(nv::sim::Model::Midge, 2.7); }
// 1 attempt x 15 receives x (300 + 10) ms
TEST(RealTime, Generation26) { run_at_real_pace(nv::sim::Model::VX31, 4.6); }
