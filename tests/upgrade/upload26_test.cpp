// Generation 26 through the loaded library against the virtual armband: the boot switch on
// the wire, the port going away and coming back, blocks and answers, progress, and every
// give-up path with its result and log text.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "upload_harness.h"

namespace nv::utest {
namespace {

using nv::sim::BootFault;
using nv::sim::BootFaultKind;
using nv::sim::Model;

// The two packets of the boot switch and two zero bytes: 140 bytes in two writes of 70.
std::vector<uint8_t> boot_switch_bytes() {
  // Each packet is 69 bytes: 20 + 44 + 5 for the first and 13 + 51 + 5 for the second. Together
  // with the two trailing zeros that makes 140.
  auto first = bytes_of({0xAB, 0x03, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0x93, 0x02, 0x82,
                         0x01, 0x02, 0x00, 0x03, 0x80},
                        44, {0xE6, 0xBA, 0xBA, 0xBA, 0xBA});
  auto second = bytes_of({0xAB, 0x03, 0x3C, 0x00, 0x00, 0x00, 0x00, 0x0E, 0xFF, 0xFF, 0xFF, 0xFF, 0x84}, 51,
                         {0xCD, 0xBA, 0xBA, 0xBA, 0xBA});
  first.insert(first.end(), second.begin(), second.end());
  first.push_back(0);
  first.push_back(0);
  return first;
}

// After the 16-byte header come blocks×64 bytes. They start with "NVFW:" and the version, then a
// NUL, then the low 8 bits of i×7. For "12.1.1" the marker is 11 bytes, byte 11 is 0 and byte 12
// is 84.
std::vector<uint8_t> block_image(const std::string& version, size_t blocks) {
  std::vector<uint8_t> image(16, 0);
  std::string header = "KR" + version;
  std::copy(header.begin(), header.end(), image.begin());
  std::string marker = "NVFW:" + version;
  for (size_t i = 0; i < blocks * 64; ++i) {
    image.push_back(i < marker.size() ? static_cast<uint8_t>(marker[i]) : i == marker.size() ? 0 : static_cast<uint8_t>(i * 7));
  }
  return image;
}

// Each block adds i×70/blocks when it differs from the previous value. After the blocks come 70,
// then 70 through 99, then 100, so 70 appears twice. For 20 blocks the sequence starts 0, 3, 7,
// 10, 14. For 0 blocks only the tail remains.
std::vector<int32_t> expected_progress(size_t blocks) {
  std::vector<int32_t> out;
  for (size_t i = 0; i < blocks; ++i) {
    int32_t p = static_cast<int32_t>(i * 70 / blocks);
    if (out.empty() || out.back() != p) out.push_back(p);
  }
  out.push_back(70);
  for (int j = 0; j < 30; ++j) out.push_back(70 + j);
  out.push_back(100);
  return out;
}

class Upload26 : public ::testing::Test {
 protected:
  // The log file and the progress vector are shared by the process, so each test starts them
  // empty.
  void SetUp() override {
    clear_log();
    progress_seen().clear();
  }
  const UploadApi& api() const { return upload_library(26); }
  int32_t upgrade(LiveArmband& a, const std::vector<uint8_t>* image) {
    return api().upgrade(nullptr, image ? image->data() : nullptr, image ? static_cast<uint32_t>(image->size()) : 0,
                         a.port().c_str(), record_progress);
  }
};

TEST_F(Upload26, WizardImageReachesTheArmbandWithTheExactWire) {
  LiveArmband a(quick(Model::VX31));
  std::vector<uint8_t> image = firmware_file("vx31");
  ASSERT_EQ(upgrade(a, &image), 0) << upload_log();
  EXPECT_EQ(a.armband().installed_image(), std::vector<uint8_t>(image.begin() + 16, image.end()));
  EXPECT_EQ(nv::sim::to_string(a.armband().firmware()), "11.0.7");
  // Each time the port goes away and comes back, presence_epoch advances, once into the bootloader
  // and once back out.
  EXPECT_EQ(a.armband().presence_epoch(), 2u) << "the port went away twice: to the bootloader and back";

  std::vector<uint8_t> wire = a.host_bytes();
  std::vector<uint8_t> boot = boot_switch_bytes();
  ASSERT_GT(wire.size(), boot.size());
  // The first 140 bytes are the boot switch. The rest must be "START", the image without its
  // 16-byte header, and "END".
  EXPECT_EQ(std::vector<uint8_t>(wire.begin(), wire.begin() + 140), boot);
  std::vector<uint8_t> transfer(wire.begin() + 140, wire.end());
  std::vector<uint8_t> expected{'S', 'T', 'A', 'R', 'T'};
  expected.insert(expected.end(), image.begin() + 16, image.end());
  expected.insert(expected.end(), {'E', 'N', 'D'});
  EXPECT_TRUE(transfer == expected) << "START, the blocks unchanged, END";
  auto line = a.armband().last_line_state();
  ASSERT_TRUE(line);
  EXPECT_EQ(nv::sim::describe(*line), "921200 8N2 raw");
  // Google Test evaluates the message only when the expectation fails, so element 0 is read only
  // when the list is not empty.
  EXPECT_TRUE(a.armband().line_violations().empty()) << a.armband().line_violations()[0].text;

  EXPECT_EQ(progress_seen(), expected_progress(2048));
  std::string log = upload_log();
  EXPECT_TRUE(contains(log, "getFirmware: using supplied image.\n")) << log;
  // Generation 26 puts the "\\.\" prefix on the port name before logging and opening it.
  EXPECT_TRUE(contains(log, "performUpgrade using \\\\.\\" + a.port() + "\n")) << log;
  EXPECT_TRUE(contains(log, "initComm: port = \\\\.\\" + a.port() + "\n")) << log;
  EXPECT_TRUE(contains(log, "performUpgrade: upgrade completed successfully.\n")) << log;
}

TEST_F(Upload26, DefaultImageIsAHeaderAlone) {
  LiveArmband a(quick(Model::VX35));
  ASSERT_EQ(upgrade(a, nullptr), 0) << upload_log();
  std::vector<uint8_t> wire = a.host_bytes();
  // No image means no blocks, so only the two tokens follow the boot switch.
  EXPECT_EQ(std::string(wire.begin() + 140, wire.end()), "STARTEND");
  EXPECT_EQ(progress_seen(), expected_progress(0));
  EXPECT_TRUE(contains(upload_log(), "getFirmware: using default image.\n"));
}

TEST_F(Upload26, TwentyBlocksReportAsTheyGo) {
  LiveArmband a(quick(Model::VX31));
  std::vector<uint8_t> image = block_image("12.1.1", 20);
  ASSERT_EQ(upgrade(a, &image), 0) << upload_log();
  std::vector<int32_t> head(progress_seen().begin(), progress_seen().begin() + 5);
  // For 20 blocks the first five values are 0×70/20, 1×70/20, 2×70/20, 3×70/20 and 4×70/20, which
  // come to 0, 3, 7, 10 and 14.
  EXPECT_EQ(head, (std::vector<int32_t>{0, 3, 7, 10, 14}));
  EXPECT_EQ(progress_seen(), expected_progress(20));
  EXPECT_EQ(nv::sim::to_string(a.armband().firmware()), "12.1.1");
}

TEST_F(Upload26, RestartLeavesTheBootloaderWithJmplc) {
  LiveArmband a(quick(Model::VX31));
  EXPECT_EQ(api().restart(a.port().c_str()), 0) << upload_log();
  std::vector<uint8_t> wire = a.host_bytes();
  // After the boot switch, restart sends only "JMPLC". The port goes away and returns twice, and
  // no image is installed.
  EXPECT_EQ(std::string(wire.begin() + 140, wire.end()), "JMPLC");
  EXPECT_EQ(a.armband().presence_epoch(), 2u);
  EXPECT_TRUE(a.armband().installed_image().empty());
}

// Arms a fault the moment the armband's bootloader is running (after the boot switch).
void arm_in_bootloader(LiveArmband& a, BootFault fault, std::atomic<bool>& stop) {
  // The function polls every millisecond until the bootloader runs. It arms the fault even when
  // stop ends the wait, and the test clears faults after each case.
  while (!stop && a.armband().state() != nv::sim::ArmbandState::Bootloader) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  a.armband().arm_boot_fault(fault);
}

// Faults meant for the bootloader are armed from a second thread, so the boot switch itself
// succeeds first. The one fault armed beforehand keeps the port from returning after the switch
// and gives -2. Every later fault gives -4, and the rc in the log tells them apart.
TEST_F(Upload26, EveryGiveUpWithItsResultAndLog) {
  std::vector<uint8_t> image = block_image("12.0.0", 40);
  struct Case {
    const char* name;
    BootFault fault;
    bool after_switch;  // armed once the bootloader runs
    int32_t result;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"port never comes back after the switch", {BootFaultKind::NeverBack, 1, 0}, false, -2,
       {"performUpgrade: cannot communicate with armband, rc=-2.\n"}},
      {"START not answered", {BootFaultKind::Silent, 1, 0}, true, -4,
       {"timeout waiting for ack.\n", "sendImage: timeout waiting for start token ack.\n",
        "performUpgrade: error while communicating with armband, rc=-12.\n"}},
      {"START answered wrongly", {BootFaultKind::WrongAck, 0, 0}, true, -4,
       {"performUpgrade: error while communicating with armband, rc=-12.\n"}},
      {"block group answer lost", {BootFaultKind::LostAck, 1, 1}, true, -4,
       {"sendImage: timeout waiting for image ack.\n",
        "performUpgrade: error while communicating with armband, rc=-14.\n"}},
      {"flash takes too long", {BootFaultKind::SlowFlash, 1, 60000}, true, -4,
       {"sendImage: timeout waiting for end token ack.\n",
        "performUpgrade: error while communicating with armband, rc=-16.\n"}},
      {"port never comes back after the upload", {BootFaultKind::NeverBack, 1, 0}, true, -4,
       {"sendImage: timeout waiting for armband restart.\n",
        "performUpgrade: error while communicating with armband, rc=-17.\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_log();
    LiveArmband a(quick(Model::VX31));
    std::atomic<bool> stop{false};
    std::thread armer;
    if (c.after_switch) {
      armer = std::thread([&] { arm_in_bootloader(a, c.fault, stop); });
    } else {
      a.armband().arm_boot_fault(c.fault);
    }
    EXPECT_EQ(upgrade(a, &image), c.result);
    // Setting stop lets the poller end when the bootloader was never reached. The thread must be
    // joined before a and stop go out of scope.
    stop = true;
    if (armer.joinable()) armer.join();
    std::string log = upload_log();
    for (const auto& text : c.log) EXPECT_TRUE(contains(log, text)) << text << "\n" << log;
    // Faults are cleared before the armband is destroyed at the end of the iteration.
    a.armband().clear_boot_faults();
  }
}

TEST_F(Upload26, PortsThatAreNotThere) {
  // Generation 26 returns -1 for an unopenable port and never tries a second name.
  EXPECT_EQ(api().upgrade(nullptr, nullptr, 0, "COM96", nullptr), -1);
  std::string log = upload_log();
  EXPECT_TRUE(contains(log, "initComm: could not open \\\\.\\COM96, error = 2 (0x2)\n")) << log;
  EXPECT_TRUE(contains(log, "performUpgrade: cannot communicate with armband, rc=-1.\n")) << log;
  EXPECT_FALSE(contains(log, "retry with"));

  clear_log();
  // The 46 characters plus the 4-character "\\.\" prefix and the terminator make 51 bytes.
  std::string long_name(46, 'C');  // with the prefix and its end, past 50 bytes
  EXPECT_EQ(api().restart(long_name.c_str()), -1);
  EXPECT_TRUE(contains(upload_log(), "NormalizePortName: insufficient buffer for " + long_name + "\n"))
      << upload_log();

  // A restart whose port never comes back.
  LiveArmband a(quick(Model::VX31));
  std::atomic<bool> stop{false};
  std::thread armer([&] { arm_in_bootloader(a, {BootFaultKind::NeverBack, 1, 0}, stop); });
  // When the port never comes back after the switch, restart gives -5.
  EXPECT_EQ(api().restart(a.port().c_str()), -5);
  stop = true;
  armer.join();
}

// A caller's port name of megabytes is cut in every generation's log: the entries show
// its beginning, marked, and stay short.
TEST(UploadLog, HugePortNamesMakeShortEntries) {
  // The name is 4 prefix characters plus 1 MiB of 'A'. The expected entry keeps 512 characters,
  // the prefix and 508 'A', followed by "...".
  const std::string huge = "\\\\.\\" + std::string(1 << 20, 'A');
  const std::string shown = "\\\\.\\" + std::string(508, 'A') + "...";
  for (int generation : {24, 25, 26}) {
    SCOPED_TRACE(generation);
    clear_log();
    EXPECT_LT(upload_library(generation).upgrade(nullptr, nullptr, 0, huge.c_str(), record_progress), 0);
    const std::string log = upload_log();
    EXPECT_TRUE(contains(log, "initComm: port = " + shown + "\n")) << log.substr(0, 200);
    EXPECT_TRUE(contains(log, "performUpgrade using " + shown)) << log.substr(0, 200);
    EXPECT_LT(log.size(), 4096u);
  }
}

}  // namespace
}  // namespace nv::utest
