// Text commands end to end: the built libraries against the virtual armband.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"

using nv::itest::LiveArmband;
using nv::sim::Fault;
using nv::sim::FaultKind;
using nv::sim::Model;

// Each case sets a value, expects an empty reply with result 0, then reads the value back in the
// armband's own form. "0x20" comes back as 32 and "010" as 8. The C text "\\0" sends a backslash
// and a zero, and it clears the welcome message.
TEST(GetSet, EveryValueFormRoundTrips) {
  struct Case {
    const char* set;
    const char* get;
    const char* reply;
  };
  const Case cases[] = {
      {"set age 0x20", "get age", "Age: 32 years \r\n"},
      {"set serialnum 010", "get serialnum", "Serial number: 8\r\n"},
      {"set led 7", "get led", "LED: 7\r\n"},
      {"set hrtarget 60 150", "get hrtarget", "heartrate targets  lo: 60  hi: 150\r\n"},
      {"set epoch 1300000000", "get epoch", "There have been 1300000000 seconds since the epoch.  Time zone -5.\r\n"},
      {"set timezonechange 1400000000 3", "get timezonechange", "Time zone will be changed at epoch 1400000000 to zone 3.\r\n"},
      {"set volume 5", "get volume", "Volume: 5 audible, 100 tactile, 100 status\r\n"},
      {"set volume 5 6", "get volume", "Volume: 5 audible, 6 tactile, 100 status\r\n"},
      {"set birth 7 4 1980", "get birth", "birth: 07/04/1980\r\n"},
      {"set ipaddress 10 1 2 3", "get ipaddress", "IP address: 10.1.2.3\r\n"},
      {"set welcomemsg Hello there", "get welcomemsg", "Welcome message: Hello there\r\n"},
      {"set welcomemsg \\0", "get welcomemsg", "Welcome message: \r\n"},
      {"set bluetoothname My band", "get bluetoothname", "Bluetooth Name: My band\r\n"},
      {"set bluetoothaddr 01:02:03:04:05:a6", "get bluetoothaddr", "Bluetooth address: 01:02:03:04:05:a6\r\n"},
      {"set bt_link_data 000102030405060708090a0b0c0d0eff", "get bt_link_data",
       "Bluetooth Link Data: 000102030405060708090a0b0c0d0eff\r\n"},
      {"set iapprotocol com.norvale.band", "get iapprotocol", "IAP Application Protocol: com.norvale.band\r\n"},
      {"set iapbundleseedid ABCDEFGHIJ", "get iapbundleseedid", "IAP Bundle Seed Id: ABCDEFGHIJ\r\n"},
      {"set sex 2", "get sex", "Sex: Female\r\n"},
  };
  // One armband serves all cases in order, so "set volume 5 6" runs after "set volume 5" has left
  // tactile and status at 100.
  LiveArmband a(Model::VX31);
  for (const auto& c : cases) {
    int32_t r = -9;
    EXPECT_EQ(a.send(c.set, &r), "") << c.set;
    EXPECT_EQ(r, 0) << c.set;
    EXPECT_EQ(a.send(c.get), c.reply) << c.set;
  }
  // Values that do not fit their form never reach the armband.
  const uint64_t commands = a.armband().counters().commands;
  // Each bad value breaks its form by count or length. timezonechange needs two numbers, the
  // bundle seed id ten characters (this one has nine), the address six byte pairs, the link data
  // 32 hex digits, and hrtarget two numbers.
  for (const char* bad : {"set timezonechange 5", "set timezonechange 1 2 3", "set iapbundleseedid ABCDEFGHI",
                          "set bluetoothaddr 01:02:03:04:05", "set bt_link_data 0011", "set hrtarget 60"}) {
    int32_t r = 0;
    a.send(bad, &r);
    EXPECT_EQ(r, -1) << bad;
  }
  EXPECT_EQ(a.armband().counters().commands, commands);
}

TEST(GetSet, ReadOnlyRefusedAndUnknownToOlderFirmware) {
  LiveArmband a(Model::Midge);
  int32_t r = 0;
  a.send("set charge 3", &r);
  EXPECT_EQ(r, -1) << "no parser for a read-only parameter";
  // r still holds -1 from the refused set, so only the firmware's refusal of an unknown parameter
  // keeps this check meaningful.
  a.send("get bluetoothaddr", &r);
  EXPECT_EQ(r, -1) << "not in the generation-25 table";
  // rfind with position 0 checks only that the reply starts with the prefix, whatever value
  // follows.
  EXPECT_EQ(a.send("get deepsleeptimeout").rfind("Deepsleeptimeout: ", 0), 0u);
}

TEST(Texts, NoopFileDiscoverSystem) {
  LiveArmband a(Model::VX31);
  EXPECT_EQ(a.send("noop"), "Glimmer2 found.\r\n");
  EXPECT_EQ(a.send("noop 0"), "");

  uint32_t capacity = nv::sim::model_traits(Model::VX31).storage_capacity;
  // With a quarter of the capacity in use, a capacity of 4000 would give "1000 bytes of 4000, 25
  // percent used".
  a.armband().set_storage_in_use(capacity / 4);
  char expected[128];
  std::snprintf(expected, sizeof expected, "FILE: %d bytes of %d, 25 percent used\r\n", static_cast<int>(capacity / 4),
                static_cast<int>(capacity));
  EXPECT_EQ(a.send("file size"), expected);
  EXPECT_EQ(a.send("file init"), "");
  // "file init" empties the storage as well as replying with nothing.
  EXPECT_EQ(a.armband().storage_in_use(), 0u);
  EXPECT_EQ(a.send("file scan"), "FILE: containsData: 0 isConsistent: 1\r\n");
  EXPECT_EQ(a.send("file format"), "");

  const uint32_t serial = a.armband().serial();
  std::string discovered = a.send("discover " + std::to_string(serial));
  EXPECT_EQ(discovered.rfind("remote serial: " + std::to_string(serial) + " remote board: ", 0), 0u) << discovered;
  EXPECT_NE(discovered.find(" productcode: "), std::string::npos);
  int32_t r = 0;
  // No board has serial + 1, so discovery fails with -1.
  a.send("discover " + std::to_string(serial + 1), &r);
  EXPECT_EQ(r, -1) << "no board with that serial answers";

  std::string system = a.send("system");
  EXPECT_EQ(system.rfind("Loomcore2 Version 11.00.03 ", 0), 0u) << system;
  EXPECT_NE(system.find("\r\nV11.00.03 S/B: " + std::to_string(serial) + "/"), std::string::npos) << system;
  EXPECT_EQ(system.find("failed"), std::string::npos) << system;
}

TEST(Texts, HelpPrintsBannerAndVersionOnTheConsole) {
  LiveArmband a(Model::Midge);
  // Descriptor 1 is stdout: help prints to the console, and the command itself returns an empty
  // reply.
  std::string printed = nv::itest::captured(1, [&] {
    EXPECT_EQ(a.send("help"), "");
  });
  EXPECT_EQ(printed.rfind("Loomcore Version 9.1 ", 0), 0u) << printed;
  EXPECT_NE(printed.find("Midge"), std::string::npos) << printed;
}

TEST(Texts, ArmbandRefusalsAndStatusTexts) {
  LiveArmband a(Model::VX35);
  // The armband refuses the next command with status -3. The library returns -1 to the caller and
  // reports the status on descriptor 2, stderr.
  a.armband().arm_fault(Fault{FaultKind::Refuse, 1, -3});
  int32_t r = 0;
  std::string err = nv::itest::captured(2, [&] {
    a.send("get battery", &r);
  });
  EXPECT_EQ(r, -1);
  EXPECT_NE(err.find("status -3\n"), std::string::npos) << err;
  a.armband().arm_fault(Fault{FaultKind::Refuse, 1, -1});
  // A refusal with -1 comes back in send's failure form, "<-1>".
  EXPECT_EQ(a.send("noop"), "<-1>");
}

TEST(Reboot, ArmbandIsSilentThenAnswersAgain) {
  nv::sim::ArmbandOptions options;
  // Long enough that the first noop's own waits end well inside the silence.
  options.reboot_ms = 10000;
  options.vanish_on_reboot = false;
  LiveArmband a(Model::Midge, options);
  EXPECT_EQ(a.send("reboot"), "");
  // The 10 s reboot is still running, so the first noop fails.
  EXPECT_EQ(a.send("noop"), "<-1>") << "still restarting";
  std::string reply;
  // Up to 40 tries, stopping at the first normal reply.
  for (int i = 0; i < 40 && reply != "Glimmer2 found.\r\n"; ++i) reply = a.send("noop");
  EXPECT_EQ(reply, "Glimmer2 found.\r\n");
}

TEST(Reboot, AVanishingPortFailsToOpenUntilItIsBack) {
  nv::sim::ArmbandOptions options;
  options.reboot_ms = 3000;
  LiveArmband a(Model::VX31, options);
  EXPECT_EQ(a.send("reboot"), "");
  // The port goes away as the armband restarts, as a USB device's does.
  std::string link = nv::itest::device_dir() + "/com" + a.port().substr(3);
  // Waits up to 200 × 5 ms = 1 s for the port's link to disappear.
  for (int i = 0; i < 200 && std::filesystem::is_symlink(link); ++i) usleep(5000);
  ASSERT_FALSE(std::filesystem::is_symlink(link));
  int32_t r = 0;
  a.send("noop", &r);
  // -2 is the header's NV_CMD_PORT_NOT_OPENED.
  EXPECT_EQ(r, -2) << "the port is gone while the armband restarts";
  std::string reply;
  // Up to 100 tries, 20 ms apart plus the time each send takes.
  for (int i = 0; i < 100 && reply != "Glimmer2 found.\r\n"; ++i) {
    reply = a.send("noop");
    usleep(20000);
  }
  EXPECT_EQ(reply, "Glimmer2 found.\r\n");
}

namespace {
// List owns the strdup copies of the commands and frees them together with any replies. add
// re-points list.entries after each push_back, because vector growth can move the entries, and it
// keeps count and capacity equal to the entry count.
struct List {
  CommandList list{nullptr, 0, 0, nullptr, 0};
  std::vector<CommandListEntry> entries;
  ~List() {
    for (auto& e : entries) {
      std::free(e.command);
      std::free(e.reply);
    }
  }
  void add(const char* command, uint32_t flags = 0, uint32_t mask = 0) {
    entries.push_back(CommandListEntry{strdup(command), nullptr, 0, flags, mask, 0});
    list.entries = entries.data();
    list.count = list.capacity = static_cast<int32_t>(entries.size());
  }
  int32_t run(LiveArmband& a) {
    const auto& api = nv::itest::protocol_library(a.generation());
    // Same addresses as LiveArmband::send: 14 and 0xFFFFFFFF, with medium 0 and no progress
    // callback.
    return api.send_list(a.port().c_str(), 14, 0xFFFFFFFF, 0, nullptr, &list);
  }
};
}  // namespace

// 0x6A is binary 1101010. Bit 0x08 is set, so timezonechange runs with status 0. Bit 0x01 is
// clear, so welcomemsg is skipped with -2. "bogus" fails with -1 and no reply, but
// CL_CONTINUE_ON_ERROR lets serialnum run, and all six entries are counted.
TEST(CommandLists, CapabilitiesDecideWhichEntriesRun) {
  LiveArmband a(Model::VX31);  // capabilities 0x6A
  List l;
  l.add("get version");
  l.add("get capabilities", CL_CONTINUE_ON_ERROR);
  l.add("get timezonechange", CL_NEEDS_CAPABILITY, 0x08);
  l.add("get welcomemsg", CL_NEEDS_CAPABILITY, 0x01);
  l.add("bogus", CL_CONTINUE_ON_ERROR);
  l.add("get serialnum");
  EXPECT_EQ(l.run(a), 6);
  EXPECT_STREQ(l.entries[0].reply, "Version: 11.00.03\r\n");
  EXPECT_STREQ(l.entries[1].reply, "Capabilities: 106\r\n");
  EXPECT_EQ(l.entries[2].status, 0);
  EXPECT_EQ(l.entries[3].status, -2);
  EXPECT_EQ(l.entries[4].status, -1);
  EXPECT_EQ(l.entries[4].reply, nullptr);
  EXPECT_EQ(l.entries[5].status, 0);
}

TEST(CommandLists, OldFirmwareWithoutCapabilitiesAndStops) {
  LiveArmband a(Model::GL24);  // firmware 8.1 refuses "get capabilities"
  List l;
  l.add("get capabilities", CL_CONTINUE_ON_ERROR);
  l.add("get welcomemsg", CL_NEEDS_CAPABILITY, 0x02);
  l.add("noop", CL_STOP_ON_ERROR);
  EXPECT_EQ(l.run(a), 3);
  EXPECT_EQ(l.entries[0].status, -1);
  // The failed capability query leaves no capability bits, so the entry that needs 0x02 is
  // skipped.
  EXPECT_EQ(l.entries[1].status, -2) << "an unanswered query means no capabilities";

  // The armband stops answering. With no continue flag, the first failing noop ends the list with
  // -1.
  a.armband().arm_fault(Fault{FaultKind::Silence, 0, 0});
  List stop;
  stop.add("noop");
  stop.add("get serialnum");
  stop.list.failedIndex = 99;
  EXPECT_EQ(stop.run(a), -1);
  // failedIndex was preset to 99, so a 0 shows it was written with the index of the failing entry.
  EXPECT_EQ(stop.list.failedIndex, 0);
}
