// The virtual armband's bootloaders, driven byte by byte as an uploading host would.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "armband_util.h"
#include "norvale/sim/bootloader.h"
#include "norvale/sim/cli_options.h"

namespace nv::sim {
namespace {

using namespace nv::sim::testing;

// 57600 baud with one stop bit is what the record-taking bootloaders accept. The 921600-baud,
// two-stop-bit protocol line is refused, as LinesAtAnotherRateAreGarbage shows.
LineState upload_line(uint32_t baud = 57600, int stop_bits = 1) {
  LineState line;
  line.baud = baud;
  line.stop_bits = stop_bits;
  return line;
}

// One binary S1 record: count, address (high byte first), data, check byte.
std::vector<uint8_t> s1_record(uint16_t address, const std::string& data) {
  // The count byte covers the two address bytes, the data and the check byte, hence size plus 3.
  // The check byte is the complement of the 8-bit sum of every byte before it. For "xy" at 0x1000
  // the bytes are 05 10 00 78 79, their sum is 0x106, and the check byte is ~0x06 = 0xF9.
  std::vector<uint8_t> r;
  r.reserve(data.size() + 4);
  r.push_back(static_cast<uint8_t>(data.size() + 3));
  r.push_back(static_cast<uint8_t>(address >> 8));
  r.push_back(static_cast<uint8_t>(address));
  for (char c : data) r.push_back(static_cast<uint8_t>(c));
  uint8_t sum = 0;
  for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
  r.push_back(static_cast<uint8_t>(~sum));
  return r;
}

std::string line_of(const std::vector<uint8_t>& record) {
  // Each record byte becomes two uppercase hex digits after "S1". An empty record gives just
  // "S9\r", so the tests write the end line "S900\r" by hand.
  std::string line = record.empty() ? "S9" : "S1";
  char hex[3];
  for (uint8_t b : record) {
    std::snprintf(hex, sizeof hex, "%02X", b);
    line += hex;
  }
  return line + "\r";
}

std::string send_text(VirtualArmband& armband, const std::string& text, const LineState& line) {
  // The text goes to the armband as raw bytes under the given line settings, not wrapped in a
  // packet.
  armband.receive(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &line);
  auto out = armband.take_output();
  return std::string(out.begin(), out.end());
}

// Sends the boot-mode packet and waits until the bootloader listens.
void enter_bootloader(VirtualArmband& armband, const Block& block, uint32_t destination) {
  send(armband, block, destination);
  // The armband switches state on its own timer, so the test polls instead of checking at once.
  ASSERT_TRUE(eventually([&] { return armband.state() == ArmbandState::Bootloader; }));
}

Block memory_write(uint16_t address, uint32_t value, uint8_t id) {
  // A 0x93 memory write: the address at byte 2, width 2 at byte 4 and the value at byte 6.
  return with(with(with(command(0x93, id), 2, 2, address), 4, 2, 2), 6, 4, value);
}

TEST(Bootloader24, TakesCheckedLinesAndStartsTheNewFirmware) {
  VirtualArmband armband({.model = Model::GL24, .reboot_ms = 50, .bootloader_start_ms = 20});
  enter_bootloader(armband, command(0x85, 0), 0xFFFFFFFE);
  EXPECT_TRUE(armband.port_present());

  // The data starts with the version marker and its NUL. After the upload the firmware is reported
  // as 8.2.28.
  auto first = s1_record(0x1000, std::string("NVFW:8.02.28") + '\0' + "abc");
  auto second = s1_record(0x1010, "0123456789ABCDEF");
  EXPECT_EQ(send_text(armband, line_of(first), upload_line()), "A");
  std::string damaged = line_of(second);
  // Flipping the low bit of the last hex digit before the CR breaks the check byte.
  damaged[damaged.size() - 2] ^= 1;  // the check byte's last digit
  EXPECT_EQ(send_text(armband, damaged, upload_line()), "N");
  EXPECT_EQ(send_text(armband, "S1zz\r", upload_line()), "N");
  // A line in two pieces, then its repetition (the host missed the answer): written once.
  std::string good = line_of(second);
  // Half a line gets no answer. The armband answers only once the CR arrives.
  EXPECT_EQ(send_text(armband, good.substr(0, 10), upload_line()), "");
  EXPECT_EQ(send_text(armband, good.substr(10), upload_line()), "A");
  // The repeated line is answered "A" again, yet the image below holds it only once.
  EXPECT_EQ(send_text(armband, good, upload_line()), "A");
  // The damaged line and the "S1zz" line.
  EXPECT_EQ(armband.boot_lines_refused(), 2u);

  EXPECT_EQ(send_text(armband, "S900\r", upload_line()), "A");
  ASSERT_TRUE(eventually([&] { return armband.state() == ArmbandState::Firmware; }));
  // The expected image is the binary records in order, followed by one 0 byte.
  std::vector<uint8_t> expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  expected.push_back(0);
  EXPECT_EQ(armband.installed_image(), expected);
  EXPECT_EQ(armband.firmware(), (FirmwareVersion{8, 2, 28}));
  EXPECT_EQ(armband.uploads_completed(), 1u);
}

TEST(Bootloader24, LinesAtAnotherRateAreGarbage) {
  VirtualArmband armband({.model = Model::GL24, .bootloader_start_ms = 0});
  enter_bootloader(armband, command(0x85, 0), 0xFFFFFFFE);
  const struct {
    LineState line;
    const char* problem;
  } cases[] = {
      {upload_line(921600), "921600 baud"},
      {upload_line(57600, 2), "2 stop bits"},
  };
  for (const auto& c : cases) {
    // Clears the recorded violations, so each case sees only its own.
    armband.clear_records();
    // At the wrong settings the line is neither answered nor refused. Only a violation naming the
    // problem is recorded.
    EXPECT_EQ(send_text(armband, line_of(s1_record(0x1000, "xy")), c.line), "");
    ASSERT_EQ(armband.line_violations().size(), 1u);
    EXPECT_NE(armband.line_violations()[0].text.find(c.problem), std::string::npos);
  }
  EXPECT_EQ(send_text(armband, line_of(s1_record(0x1000, "xy")), upload_line()), "A");
}

TEST(Bootloader25, MemoryWriteSwitchEntersOnlyOnGeneration25) {
  // Only this address and value, on a generation 25 armband, enter the bootloader. The value
  // 0x2507 and a GL24 both leave the firmware running.
  Block sw = memory_write(0x1CFA, 0x2506, 0x0A);
  VirtualArmband midge({.model = Model::Midge, .bootloader_start_ms = 0});
  enter_bootloader(midge, sw, kAnyArmband);
  // The end line alone is a restart: nothing is installed, the firmware stays.
  EXPECT_EQ(send_text(midge, "S900\r", upload_line()), "A");
  // An end line with no records only restarts the armband.
  EXPECT_EQ(midge.state(), ArmbandState::Rebooting);
  EXPECT_TRUE(midge.installed_image().empty());
  EXPECT_EQ(midge.firmware(), model_traits(Model::Midge).default_firmware);

  VirtualArmband gl24({.model = Model::GL24, .bootloader_start_ms = 0});
  send(gl24, sw);
  EXPECT_EQ(gl24.state(), ArmbandState::Firmware);
  VirtualArmband other({.model = Model::Midge, .bootloader_start_ms = 0});
  send(other, memory_write(0x1CFA, 0x2507, 0x0A));
  EXPECT_EQ(other.state(), ArmbandState::Firmware);
}

TEST(Bootloader24, GivesUpWaitingAndStartsTheFirmware) {
  VirtualArmband armband(
      {.model = Model::Midge, .reboot_ms = 20, .bootloader_start_ms = 0, .bootloader_idle_ms = 100});
  send(armband, command(0x85, 0), 0xFFFFFFFE);
  // While the bootloader runs, packets get no answer.
  EXPECT_TRUE(send(armband, command(0x80)).packets.empty());  // the bootloader reads no packets
  // After bootloader_idle_ms with no upload, the firmware starts again and answers the noop.
  ASSERT_TRUE(eventually([&] { return armband.state() == ArmbandState::Firmware; }));
  EXPECT_TRUE(ask(armband, command(0x80)));
}

class Bootloader26 : public ::testing::Test {
 protected:
  // A generation 26 armband. Its bootloader answers on the protocol-style line built below, not on
  // upload_line.
  VirtualArmband armband{{.model = Model::VX31, .reboot_ms = 30, .flash_ms = 40}};
  LineState line = protocol_line(921200);

  void switch_to_bootloader() {
    // The memory write only sets a flag. The reboot below is what takes the armband into the
    // bootloader, and the port disappears while it restarts.
    send(armband, memory_write(0x0182, 0x8003, 2));
    EXPECT_TRUE(armband.port_present()) << "the boot flag alone changes nothing";
    send(armband, command(0x84, 0));
    EXPECT_FALSE(armband.port_present());
    ASSERT_TRUE(eventually([&] { return armband.state() == ArmbandState::Bootloader; }));
    EXPECT_TRUE(armband.port_present());
  }
  std::string say(const std::string& text) { return send_text(armband, text, line); }
  // Each block is 64 bytes of one letter chosen by its index modulo 26. Block 0 begins with the 15
  // bytes "NVFW:11.00.07", a NUL and 'x', which set the version reported after the flash.
  std::string blocks(int from, int count) {
    std::string all;
    for (int i = from; i < from + count; ++i) {
      std::string block(64, static_cast<char>('a' + i % 26));
      if (i == 0) block.replace(0, 15, std::string("NVFW:11.00.07") + '\0' + 'x');
      all += block;
    }
    return all;
  }
  std::string wait_answer() {
    // Collects output until anything arrives, because the answer to END comes only after flash_ms.
    std::string got;
    EXPECT_TRUE(eventually([&] {
      auto out = armband.take_output();
      got.append(out.begin(), out.end());
      return !got.empty();
    }));
    return got;
  }
};

TEST_F(Bootloader26, TakesBlocksFlashesAndRestartsWithTheNewFirmware) {
  switch_to_bootloader();
  EXPECT_EQ(say("START"), "OK");
  // OK comes once per 16 blocks: 15 blocks get nothing and the 16th completes the group.
  EXPECT_EQ(say(blocks(0, 15)), "");
  EXPECT_EQ(say(blocks(15, 1)), "OK");
  EXPECT_EQ(say(blocks(16, 16)), "OK");
  EXPECT_EQ(say("END"), "") << "the flash takes a while";
  EXPECT_EQ(wait_answer(), "OK");
  EXPECT_EQ(armband.state(), ArmbandState::Bootloader) << "it waits for the host to let go";
  // presence_epoch goes up by one when the host closes the port.
  uint64_t epoch = armband.presence_epoch();
  armband.host_closed();
  EXPECT_FALSE(armband.port_present());
  EXPECT_EQ(armband.presence_epoch(), epoch + 1);
  ASSERT_TRUE(eventually([&] { return armband.state() == ArmbandState::Firmware; }));
  std::string sent = blocks(0, 32);
  // All 32 blocks, 2048 bytes, make up the installed image.
  EXPECT_EQ(armband.installed_image(), std::vector<uint8_t>(sent.begin(), sent.end()));
  EXPECT_EQ(armband.firmware(), (FirmwareVersion{11, 0, 7}));
}

TEST_F(Bootloader26, JmplcLeavesWithoutAnImageAndAPlainRebootDoesNotEnter) {
  // A reboot with no boot flag set comes back into the firmware.
  send(armband, command(0x84, 0));
  ASSERT_TRUE(eventually([&] { return armband.state() == ArmbandState::Firmware; }));
  switch_to_bootloader();
  // JMPLC leaves the bootloader without writing anything.
  say("JMPLC");
  EXPECT_FALSE(armband.port_present());
  ASSERT_TRUE(eventually([&] { return armband.state() == ArmbandState::Firmware; }));
  EXPECT_TRUE(armband.installed_image().empty());
  EXPECT_EQ(armband.firmware(), model_traits(Model::VX31).default_firmware);
}

TEST_F(Bootloader26, FaultsOnRequest) {
  switch_to_bootloader();
  // Each fault is armed for one use, given as the second field.
  armband.arm_boot_fault({BootFaultKind::Silent, 1});
  EXPECT_EQ(say("START"), "") << "taken, not answered";
  armband.arm_boot_fault({BootFaultKind::WrongAck, 1});
  // WrongAck answers "NO" in place of the OK for a whole group of 16.
  EXPECT_EQ(say(blocks(0, 16)), "NO");
  armband.arm_boot_fault({BootFaultKind::LostAck, 1});
  // LostAck drops one answer. The next group is answered again.
  EXPECT_EQ(say(blocks(16, 16)), "");
  EXPECT_EQ(say(blocks(32, 16)), "OK");
  // A 100000 ms flash leaves no output and the next event more than 50 s away.
  armband.arm_boot_fault({BootFaultKind::SlowFlash, 1, 100000});
  say("END");
  EXPECT_FALSE(armband.output_ready());
  EXPECT_GT(armband.ms_until_next_event().value_or(0), 50000u);

  // A port that does not come back after the restart, until the fault is cleared.
  armband.arm_boot_fault({BootFaultKind::NeverBack, 1});
  // With NeverBack armed, the port stays absent after the restart until clear_boot_faults.
  armband.restart();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(armband.port_present());
  armband.clear_boot_faults();
  ASSERT_TRUE(eventually([&] { return armband.port_present(); }));
}

TEST(BootFaults, ParseTheCommandLineForm) {
  // The form is a kind, an optional =value and an optional :count. ":all" gives count 0, and no
  // count gives 1. wrong-ack's value is the answer character, so 'X' is stored as its code. A
  // negative value, an unknown kind or a non-numeric count is refused with a message.
  const struct {
    const char* text;
    std::optional<BootFault> want;
  } cases[] = {
      {"silent:all", BootFault{BootFaultKind::Silent, 0, 0}},
      {"wrong-ack=X:3", BootFault{BootFaultKind::WrongAck, 3, 'X'}},
      {"lost-ack", BootFault{BootFaultKind::LostAck, 1, 0}},
      {"bad-check:2", BootFault{BootFaultKind::BadCheck, 2, 0}},
      {"never-back", BootFault{BootFaultKind::NeverBack, 1, 0}},
      {"slow-flash=60000", BootFault{BootFaultKind::SlowFlash, 1, 60000}},
      {"slow-flash=-5", std::nullopt},
      {"loud", std::nullopt},
      {"silent:x", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string error;
    auto got = parse_boot_fault(c.text, &error);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (!got) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(got->kind, c.want->kind) << c.text;
    EXPECT_EQ(got->count, c.want->count) << c.text;
    EXPECT_EQ(got->value, c.want->value) << c.text;
  }
}

TEST(Bootloader24, BadCheckFaultDamagesTheNextLine) {
  VirtualArmband armband({.model = Model::GL24, .bootloader_start_ms = 0});
  enter_bootloader(armband, command(0x85, 0), 0xFFFFFFFE);
  // BadCheck makes the next correct line be refused with "N". Sending the same line again is
  // accepted.
  armband.arm_boot_fault({BootFaultKind::BadCheck, 1});
  std::string line = line_of(s1_record(0x1000, "data"));
  EXPECT_EQ(send_text(armband, line, upload_line()), "N");
  EXPECT_EQ(send_text(armband, line, upload_line()), "A");
  // WrongAck with '?' answers that character in place of "A".
  armband.arm_boot_fault({BootFaultKind::WrongAck, 1, '?'});
  EXPECT_EQ(send_text(armband, line_of(s1_record(0x1004, "more")), upload_line()), "?");
}

TEST(BootFaults, FromTheCommandLine) {
  const char* argv[] = {"armband-sim", "--model", "VX31", "--port", "3", "--flash-ms", "500", "--pace",
                        "--boot-fault", "never-back", "--boot-fault", "wrong-ack=Z:all"};
  CliOptions options;
  std::string error;
  ASSERT_TRUE(parse_cli(static_cast<int>(std::size(argv)), argv, &options, &error)) << error;
  EXPECT_EQ(options.armband.flash_ms, 500u);
  EXPECT_TRUE(options.armband.pace_line);
  ASSERT_EQ(options.boot_faults.size(), 2u);
  EXPECT_EQ(options.boot_faults[1].kind, BootFaultKind::WrongAck);
  // "all" becomes count 0, as in the parser cases.
  EXPECT_EQ(options.boot_faults[1].count, 0u);
  const char* bad[] = {"armband-sim", "--model", "VX31", "--port", "3", "--boot-fault", "loud"};
  EXPECT_FALSE(parse_cli(static_cast<int>(std::size(bad)), bad, &options, &error));
  // The error names the option that failed.
  EXPECT_NE(error.find("--boot-fault"), std::string::npos) << error;
}

// A transfer cut off part way: its first line or block erased the firmware, so neither the
// bootloader giving up nor a restart starts the old firmware; a host starting
// over, in each way the bootloader knows, has its transfer taken from the start.
struct CutOffCase {
  const char* name;
  Model model;
  // The ways a host starts over after a cut-off: letting the bootloader's line idle time pass,
  // sending the boot switch again, or sending START again.
  enum class Over { LineIdle, BootSwitch, StartAgain } over;
};
// gtest prints each parameter by its name.
void PrintTo(const CutOffCase& c, std::ostream* out) { *out << c.name; }

class CutOffTransfer : public ::testing::TestWithParam<CutOffCase> {
 protected:
  const CutOffCase& c() const { return GetParam(); }
  // Generations other than 26 take S1 record lines. Generation 26 takes START, raw blocks and END.
  bool records() const { return model_traits(c().model).generation != 26; }
  // bootloader_abandon_ms is longer than bootloader_idle_ms. The waits below, 600 ms and 2000 ms,
  // fall on either side of these values.
  VirtualArmband armband{{.model = GetParam().model,
                          .reboot_ms = 20,
                          .bootloader_start_ms = 0,
                          .bootloader_idle_ms = 300,
                          .bootloader_abandon_ms = 1500,
                          .flash_ms = 10}};
  const Block boot_switch = command(0x85, 0);  // 25 also takes its memory write
  const uint32_t boot_destination = 0xFFFFFFFE;

  void enter() {
    // The record-taking models enter through the 0x85 packet. Generation 26 needs the flag write
    // and then a reboot.
    if (records()) return enter_bootloader(armband, boot_switch, boot_destination);
    send(armband, memory_write(0x0182, 0x8003, 2));
    send(armband, command(0x84, 0));
    ASSERT_TRUE(eventually([&] { return armband.state() == ArmbandState::Bootloader; }));
  }
  // What the bootloader hears in its own line settings.
  std::string say(const std::string& text) {
    return send_text(armband, text, records() ? upload_line() : protocol_line(921200));
  }
  // A whole transfer's bytes (with the version marker), and its image as installed.
  std::string transfer(const std::string& version, std::vector<uint8_t>& image) const {
    // The marker and its NUL are followed by 'q' padding and cut to 1280 bytes, which is 20 blocks
    // of 64.
    std::string data = "NVFW:" + version + '\0' + std::string(64 * 20, 'q');
    data.resize(64 * 20);
    std::string wire = records() ? "" : "START";
    image.clear();
    // In the record form, each 16 bytes become an S1 line addressed from 0x2000, so 80 lines. The
    // image is those records followed by one 0 byte, as in the GL24 test.
    for (size_t at = 0; at < data.size(); at += 16) {
      if (records()) {
        auto record = s1_record(static_cast<uint16_t>(0x2000 + at), data.substr(at, 16));
        image.insert(image.end(), record.begin(), record.end());
        wire += line_of(record);
      } else {
        wire += data.substr(at, 16);
      }
    }
    if (records()) {
      image.push_back(0);
      return wire + "S900\r";
    }
    image.assign(data.begin(), data.end());
    return wire + "END";
  }
};

TEST_P(CutOffTransfer, FirmwareGoneUntilATransferFromTheStartCompletes) {
  ASSERT_NO_FATAL_FAILURE(enter());
  std::vector<uint8_t> first, second;
  const std::string cut = transfer("9.02.30", first);
  // Whole lines or blocks, as a host that gave up leaves them; else a piece of one.
  const size_t whole = records() ? cut.find('\r', cut.size() / 3) + 1 : 5 + 64 * 10;
  say(cut.substr(0, whole));

  // The 600 ms wait passes the 300 ms idle time. Because the transfer had begun, the bootloader
  // must not start the firmware.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past the bootloader's idle time
  EXPECT_EQ(armband.state(), ArmbandState::Bootloader) << "no firmware to start";
  armband.restart();
  ASSERT_TRUE(eventually([&] { return armband.state() == ArmbandState::Bootloader; }))
      << "a restart finds only the bootloader";
  // The reported version stays the default even though the image is gone.
  EXPECT_EQ(armband.firmware(), model_traits(c().model).default_firmware);

  const std::string next = transfer("9.02.31", second);
  switch (c().over) {
    case CutOffCase::Over::LineIdle:
      // Seven bytes past the cut leave a part line or part block waiting. The 2000 ms sleep passes
      // the 1500 ms abandon time, so the bootloader must drop that part and take the next transfer
      // from its start.
      say(cut.substr(0, whole + 7));
      std::this_thread::sleep_for(std::chrono::milliseconds(2000));
      break;
    case CutOffCase::Over::BootSwitch:
      say(cut.substr(0, whole + 7));
      // The boot switch sent to a running bootloader gets no packet reply.
      EXPECT_TRUE(send(armband, boot_switch, boot_destination).packets.empty());
      break;
    case CutOffCase::Over::StartAgain:
      // Whole blocks only, so the START that opens the next transfer begins cleanly.
      say(cut.substr(0, whole));  // the next transfer's START follows whole blocks
      break;
  }
  const std::string answers = say(next);
  // No line or block of the second transfer may be refused.
  EXPECT_EQ(answers.find('N'), std::string::npos) << answers;
  ASSERT_TRUE(eventually([&] {
    // Drains the output and closes the port on every poll, because generation 26 waits for the
    // host to let go before starting the firmware.
    armband.take_output();
    armband.host_closed();
    return armband.state() == ArmbandState::Firmware;
  }));
  EXPECT_EQ(armband.installed_image(), second) << "the second transfer alone";
  EXPECT_EQ(armband.firmware(), (FirmwareVersion{9, 2, 31}));
}

// Each case is named after the CutOffCase's name, through the name generator below.
INSTANTIATE_TEST_SUITE_P(
    Ways, CutOffTransfer,
    ::testing::Values(CutOffCase{"MidgeLineIdle", Model::Midge, CutOffCase::Over::LineIdle},
                      CutOffCase{"MidgeBootSwitch", Model::Midge, CutOffCase::Over::BootSwitch},
                      CutOffCase{"VX31LineIdle", Model::VX31, CutOffCase::Over::LineIdle},
                      CutOffCase{"VX31StartAgain", Model::VX31, CutOffCase::Over::StartAgain}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace nv::sim
