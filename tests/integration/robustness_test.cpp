// The built libraries under misbehaving callers and hostile devices: overlapping calls,
// floods, garbage, half packets, stale decoder state, a second armband in one process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "norvale/platform/last_error.h"
#include "norvale/platform/serial_port.h"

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

// An open failure is a bare -2, and the platform's last error (shared with this program)
// keeps the reason for the user.
TEST(OpenFailure, TheReasonIsKeptForTheUser) {
  const auto& api = nv::itest::protocol_library(26);
  ASSERT_TRUE(api.send);
  std::vector<char> out(256);
  nv::platform::set_last_error(nv::platform::kErrSuccess);
  EXPECT_EQ(api.send("COM99", 14, 0xFFFFFFFF, 0, nullptr, "noop", out.data(), 200), -2);
  EXPECT_EQ(nv::platform::last_error(), nv::platform::kErrFileNotFound);
  EXPECT_NE(nv::platform::explain_open_failure("COM99").find("no such device"), std::string::npos);

  // Another program holds the armband's port.
  LiveArmband band(Model::VX31);
  const std::string path = nv::itest::device_dir() + "/com" + band.port().substr(3);
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    char c = 'x';
    (void)!::write(go[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(go[0], &c, 1), 1);
  int32_t r = 0;
  band.send("noop", &r);
  const uint32_t code = nv::platform::last_error();
  const std::string why = nv::platform::explain_open_failure(band.port());
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(go[0]);
  ::close(go[1]);
  EXPECT_EQ(r, -2);
  EXPECT_EQ(code, nv::platform::kErrSharingViolation);
  EXPECT_NE(why.find("in use by another program (held by "), std::string::npos) << why;
  EXPECT_NE(why.find("pid " + std::to_string(holder)), std::string::npos) << why;
  EXPECT_EQ(band.send("noop"), "Glimmer2 found.\r\n") << "free again once the holder is gone";
}

// What the library keeps of an armband belongs to its port: a second armband in the same
// process is shown with its own banner.
TEST(PerPort, TheHelpBannerOfEachArmbandIsItsOwn) {
  auto banner_of = [](const char* text) {
    nv::sim::ParamValue value{};
    for (size_t i = 0; text[i] && i + 1 < value.size(); ++i) value[i] = static_cast<uint8_t>(text[i]);
    return value;
  };
  LiveArmband first(Model::VX31);
  LiveArmband second(Model::VX31);
  ASSERT_TRUE(first.armband().set_param(13, banner_of("first band")));
  ASSERT_TRUE(second.armband().set_param(13, banner_of("second band")));
  std::string shown_first = nv::itest::captured(1, [&] { first.send("help"); });
  std::string shown_second = nv::itest::captured(1, [&] { second.send("help"); });
  std::string again_first = nv::itest::captured(1, [&] { first.send("help"); });
  EXPECT_NE(shown_first.find("first band"), std::string::npos) << shown_first;
  EXPECT_NE(shown_second.find("second band"), std::string::npos) << shown_second;
  EXPECT_NE(again_first.find("first band"), std::string::npos) << again_first;
}
