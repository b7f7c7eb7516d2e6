// The built libraries under misbehaving callers and hostile devices: overlapping calls,
// floods, garbage, half packets, stale decoder state, a second armband in one process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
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

namespace {
// Resident memory of this process in kB (the libraries under test live in it).
long resident_kb() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}
}  // namespace

// Each hostile device: the call ends within the exchange's time bound, memory stays
// bounded and the standard error stream stays small.
TEST(HostileDevice, CallsEndInTimeWithBoundedMemoryAndLittleOutput) {
  using nv::sim::Fault;
  using nv::sim::FaultKind;
  struct Case {
    FaultKind kind;
    uint32_t count;
    const char* reply;  // what the command gives, "<-1>" for a failure
  };
  const Case cases[] = {
      {FaultKind::Flood, 0, "<-1>"},
      {FaultKind::Garbage, 0, "<-1>"},
      {FaultKind::HalfPacket, 0, "<-1>"},
      {FaultKind::BogusHeader, 1, "Glimmer2 found.\r\n"},
  };
  for (Model model : {Model::VX31, Model::Midge}) {
    for (const auto& c : cases) {
      LiveArmband band(model);
      SCOPED_TRACE(std::string(nv::sim::fault_name(c.kind)) + " generation " + std::to_string(band.generation()));
      ASSERT_EQ(band.send("noop"), "Glimmer2 found.\r\n");
      band.armband().arm_fault(Fault{c.kind, c.count, 0});
      const long before_kb = resident_kb();
      std::string reply;
      const auto start = std::chrono::steady_clock::now();
      std::string err = nv::itest::captured(2, [&] { reply = band.send("noop"); });
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      band.armband().clear_faults();
      EXPECT_EQ(reply, c.reply);
      // The exchange gives up after twice its receives' worth of waiting (under 3 s of
      // protocol time per attempt); the tests run the clock ten times faster.
      EXPECT_LT(seconds, 5.0);
      EXPECT_LT(resident_kb() - before_kb, 32 * 1024) << "kB";
      EXPECT_LT(err.size(), 2048u) << err.substr(0, 400);
      EXPECT_EQ(band.send("noop"), "Glimmer2 found.\r\n") << "the armband is usable again";
    }
  }
}
