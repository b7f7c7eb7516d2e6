// The built libraries under misbehaving callers and hostile devices: overlapping calls,
// floods, garbage, half packets, stale decoder state, a second armband in one process.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

using nv::itest::LiveArmband;
using nv::sim::Model;

namespace {
std::string serial_reply(uint32_t serial) { return "Serial number: " + std::to_string(serial) + "\r\n"; }
}  // namespace

TEST(Overlap, CallsFromManyThreadsWaitTheirTurnAndEachGetsItsOwnArmband) {
  constexpr int kPorts = 8;
  constexpr int kRounds = 4;
  std::vector<std::unique_ptr<LiveArmband>> bands;
  for (int i = 0; i < kPorts; ++i) {
    nv::sim::ArmbandOptions options;
    options.serial = 5000 + static_cast<uint32_t>(i);
    bands.push_back(std::make_unique<LiveArmband>(Model::VX31, options));
  }
  std::atomic<int> wrong{0};
  std::vector<std::string> failures(kPorts);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPorts; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < kRounds; ++round) {
        std::string reply = bands[i]->send("get serialnum");
        if (reply != serial_reply(5000 + static_cast<uint32_t>(i))) {
          ++wrong;
          failures[i] = reply;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int i = 0; i < kPorts; ++i) EXPECT_EQ(failures[i], "") << "port " << i;
}

TEST(Overlap, ManyThreadsOnOnePortAllSucceed) {
  nv::sim::ArmbandOptions options;
  options.serial = 4242;
  LiveArmband band(Model::VX31, options);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int round = 0; round < 3; ++round)
        if (band.send("get serialnum") != serial_reply(4242)) ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}
