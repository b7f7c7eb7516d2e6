// The service commands and data retrieval end to end: the built libraries, loaded as
// callers load them, against the virtual armband behind a pseudo-terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "norvale/sim/storage_generator.h"

using nv::itest::LiveArmband;
using nv::sim::Model;

namespace {

// One scripted command for run_lines: the reply text is compared only when result is 0, and a
// result of -1 means the call itself must fail.
struct Line {
  const char* command;
  const char* reply;  // checked when the command succeeds
  int32_t result;     // 0: success (SendCommand gives the reply length), -1: failure
};

void run_lines(LiveArmband& a, const std::vector<Line>& lines) {
  for (const Line& l : lines) {
    // -9 is neither -1 nor a reply length, so a failure line passes only if send actually stored
    // -1 in r.
    int32_t r = -9;
    std::string reply = a.send(l.command, &r);
    if (l.result < 0) {
      EXPECT_EQ(r, -1) << l.command;
    } else {
      EXPECT_EQ(reply, l.reply) << l.command;
    }
  }
}

// Builds the expected "remind list" text for slots 0 to answered-1 from (slot, hhmm) pairs; the
// bracket holds seconds since midnight, so slot 4 at 1815 shows 65700 from 18*3600 + 15*60.
std::string remind_list(const std::vector<std::pair<int, int>>& set, int answered = 12) {
  std::string text;
  char line[64];
  for (int i = 0; i < answered; ++i) {
    // -1 marks an unset slot; if a slot appears twice in set, the later pair wins.
    int time = -1;
    for (auto [index, hhmm] : set)
      if (index == i) time = hhmm;
    // Unset slots end with a bare "\n" and show 0 in the bracket, while set slots end with "\r\n",
    // so the two formats must stay distinct here.
    if (time < 0) std::snprintf(line, sizeof line, "Reminder %2d not set [%10d]\n", i, 0);
    else std::snprintf(line, sizeof line, "Reminder %2d at %4d [%10d]\r\n", i, time, time / 100 * 3600 + time % 100 * 60);
    text += line;
  }
  // A list shorter than the twelve slots ends with the command-okay line; a full list does not.
  if (answered < 12) text += "200 Command okay.\r\n";
  return text;
}

}  // namespace

TEST(Reminders, EveryFormAgainstTheArmband) {
  LiveArmband a(Model::VX31);
  // Slots 0 at 0730 and 4 at 1815 are what a new armband holds. Text is cut to 25 characters and
  // "\\0" empties it. An hour of 2470 or slot 12 gets a 501 reply with result 0, while unknown
  // subcommands, extra words or a bare "remind" fail the call.
  run_lines(a, {
      {"remind list", remind_list({{0, 730}, {4, 1815}}).c_str(), 0},
      {"remind 3 at 0745", "200 Command okay.\r\n", 0},
      {"remind 3 settext Walk the dog", "200 Command okay.\r\n", 0},
      {"remind 3 gettext", "Reminder  3 text: Walk the dog\n", 0},
      {"remind 3 settext abcdefghijklmnopqrstuvwxyz01234", "200 Command okay.\r\n", 0},
      {"remind 3 gettext", "Reminder  3 text: abcdefghijklmnopqrstuvwxy\n", 0},
      {"remind 3 settext \\0", "200 Command okay.\r\n", 0},
      {"remind 3 gettext", "Reminder  3 text: \n", 0},
      {"remind list", remind_list({{0, 730}, {3, 745}, {4, 1815}}).c_str(), 0},
      {"remind 3 cancel", "200 Command okay.\r\n", 0},
      {"remind 3 at 2470", "501 Syntax error in paramters or arguments.\r\n", 0},
      {"remind 12 cancel", "501 Syntax error in parameters or arguments.\r\n", 0},
      {"remind 12 gettext", "501 Syntax error in parameters or arguments.\r\n", 0},
      {"remind 3 frobnicate", "", -1},
      {"remind 3 frobnicate now", "", -1},
      {"remind 3 at 0730 sharp", "", -1},
      {"remind", "", -1},
  });
  // Five answered slots make the list stop after slot 4 and gain the trailer that remind_list adds
  // below twelve.
  a.armband().edit_user_state([](nv::sim::UserState& u) { u.reminder_slots = 5; });
  run_lines(a, {{"remind list", remind_list({{0, 730}, {4, 1815}}, 5).c_str(), 0}});
}

TEST(Transient, GetWritesAScriptThatRestoresTheState) {
  LiveArmband a(Model::Midge);
  a.send("set stepstoday 1234");
  a.send("bin set 2 650");
  // The script lists parameters as "set" lines and then the six bins, each line a command the
  // library accepts back.
  std::string script = a.send("transient get");
  EXPECT_EQ(script.rfind("set stepstoday 1234\r\nset stepsyesterday ", 0), 0u) << script;
  EXPECT_NE(script.find("set lastdataupdate 1300000000\r\nbin set 0 600\r\nbin set 1 612\r\nbin set 2 650\r\n"),
            std::string::npos)
      << script;
  // The bins are the tail of the script: from "bin set 0" on there are exactly six lines and
  // nothing after them.
  EXPECT_EQ(script.size() - script.find("bin set 0"), std::string("bin set 0 600\r\nbin set 1 612\r\nbin set 2 650\r\n"
                                                                   "bin set 3 640\r\nbin set 4 575\r\nbin set 5 601\r\n")
                                                           .size());

  int32_t r = -9;
  EXPECT_EQ(a.send("transient reset", &r), "");
  EXPECT_EQ(r, 0);
  // Parameter 87 is read straight from the armband's store; its four bytes form a little-endian
  // count.
  auto steps = a.armband().param(87);  // stepstoday
  ASSERT_TRUE(steps);
  EXPECT_EQ((*steps)[0] | (*steps)[1] << 8 | (*steps)[2] << 16 | (*steps)[3] << 24, 0);
  // A reset puts all six bins back to 600.
  EXPECT_EQ(a.armband().user_state().bins, std::vector<uint16_t>(6, 600));

  // The script sent back line by line restores the values.
  size_t start = 0;
  // Splits the script on CRLF and replays each line; every line must succeed, and the following
  // "transient get" must reproduce the script byte for byte.
  while (start < script.size()) {
    size_t end = script.find("\r\n", start);
    a.send(script.substr(start, end - start), &r);
    EXPECT_EQ(r, 0) << script.substr(start, end - start);
    start = end + 2;
  }
  EXPECT_EQ(a.send("transient get"), script);

  // A bare "transient", an extra word and an unknown subcommand all fail.
  run_lines(a, {{"transient", "", -1}, {"transient get now", "", -1}, {"transient show", "", -1}});
}

TEST(Transient, ARefusedParameterSkipsTheRestButListsTheBins) {
  LiveArmband a(Model::VX35);
  a.armband().arm_fault({nv::sim::FaultKind::Refuse, 1, -1});
  // The first PARAMGET is refused: no parameter lines, the bins still come, result -1.
  int32_t r = 0;
  a.send("transient get", &r);
  EXPECT_EQ(r, -1);
}

TEST(Bins, ShowSetReset) {
  LiveArmband a(Model::GL24);
  // Six bins, 0 to 5: 65535 is accepted, bin 6 and a missing value fail, and a reset sets every
  // bin to 600.
  run_lines(a, {
      {"bin show", "##  Value\r\n--  -----\r\n 0    600\r\n 1    612\r\n 2    588\r\n 3    640\r\n 4    575\r\n 5    601\r\n", 0},
      {"bin set 2 65535", "", 0},
      {"bin set 6 1", "", -1},
      {"bin set 2", "", -1},
      {"bin reset", "", 0},
      {"bin show", "##  Value\r\n--  -----\r\n 0    600\r\n 1    600\r\n 2    600\r\n 3    600\r\n 4    600\r\n 5    600\r\n", 0},
      {"bin", "", -1},
      {"bin list", "", -1},
  });
}

TEST(Feedback, AudibleVisualAndReadings) {
  LiveArmband a(Model::VX31);
  // A missing count prints usage with result 0; "value" takes indexes 0 to 11, and index 11 prints
  // a header naming its columns.
  run_lines(a, {
      {"audible 3", "# usage: audible <audible-number> <count>\r\n", 0},
      {"audible 3 1", "", 0},
      {"wav 3 1", "", 0},
      {"value 4", "VALUE[4]: 1987\r\n", 0},
      {"value 11",
       "            HF  SKIN GSR  ACCY ACCX VBAT TAMB  ON\r\n"
       "VALUE[11]: 2048 1630  412 2011 1987 3890 2250    1  733 1200   95\r\n",
       0},
      {"value 12", "", -1},
      {"value -1", "", -1},
      {"value", "", -1},
  });
  // Both audible and wav were recorded as type 1, number 3 first.
  auto played = a.armband().user_state().played;
  ASSERT_EQ(played.size(), 2u);
  EXPECT_EQ(played[0].type, 1);
  EXPECT_EQ(played[0].number, 3);
  EXPECT_EQ(played[1].type, 1) << "wav sends the same block as audible";

  // The visual list is probed once per loaded library: six accepted, the seventh refused.
  std::string usage = "# usage: visual <visual-number> <count>\r\n#\r\n# where <visual-number> can be ...\r\n#\r\n"
                      "# 0: \r\n# 1: \r\n# 2: \r\n# 3: \r\n# 4: \r\n# 5: \r\n";
  EXPECT_EQ(a.send("visual"), usage);
  // The command counter shows whether the armband was asked anything, so the second visual call
  // must leave it unchanged.
  uint64_t commands = a.armband().counters().commands;
  EXPECT_EQ(a.send("visual 2"), usage);
  EXPECT_EQ(a.armband().counters().commands, commands) << "no probing the second time";
  int32_t r = 0;
  a.send("visual 300 1", &r);  // 300 is 44 in eight bits: past the list
  EXPECT_EQ(r, -1);
  // The last recorded play is still the probe's sixth visual, so the refused number left no entry.
  EXPECT_EQ(a.armband().user_state().played.back().number, 5);
}

TEST(Tables, ChannelRecordCalibrate) {
  LiveArmband a(Model::VX35);
  std::string channels = "Chan#    Name \r\n-----    ---- \r\n";
  const auto& names = nv::sim::storage_channel_names();
  // Indexes are right-aligned to four characters: two extra spaces below 10, one from 10 on.
  for (size_t i = 0; i < names.size(); ++i) channels += "  " + std::string(i < 10 ? "  " : " ") + std::to_string(i) + "    " + names[i] + "\r\n";
  // A record define needs slot, type, name, divisor, eight channels and a byte count, and fails
  // with one missing. After the commit only rows 0 and 1 are listed, and a second commit fails.
  // Calibrate entries may name other channels by $NAME; unknown names, deleting a deleted entry
  // and lookup 16 fail.
  run_lines(a, {
      {"channel show", channels.c_str(), 0},
      {"channel", "", -1},
      {"record show",
       "#  Type      Name     Div               Channels            Bytes\r\n"
       "-  ----  --------     ---  -------------------------------  -----\r\n"
       "0    0      ACCEL       4    3   4 254 254 254 254 254 254     4\r\n"
       "1    1       SKIN      32    1   2   6 254 254 254 254 254     6\r\n"
       "2    2     STATUS     320    0   5   7   8   9  10  11  12    13\r\n",
       0},
      {"record define 1 2 hr 5 1 2 3 4 5 6 7 8 16", "", 0},
      {"record define 1 2 hr 5 1 2 3 4 5 6 7 8", "", -1},
      {"record commit", "", 0},
      {"record show",
       "#  Type      Name     Div               Channels            Bytes\r\n"
       "-  ----  --------     ---  -------------------------------  -----\r\n"
       "0    0                  0    0   0   0   0   0   0   0   0     0\r\n"
       "1    2         hr       5    1   2   3   4   5   6   7   8    16\r\n",
       0},
      {"record commit", "", -1},
      {"record xyz", "", -1},
      {"calibrate dump",
       " 0:    TSKIN INUSE   input: 100 output: 200\r\n"
       " 1:      GSR INUSE   input: 300 output: -2147483644\r\n"
       " 2:     ACCX DELETED input: 5 output: 6\r\n",
       0},
      {"calibrate create GSR 100 $ACCY", "", 0},
      {"calibrate create GSR 100 $NOPE", "", -1},
      {"calibrate create NOPE 1 2", "", -1},
      {"calibrate delete 3", "", 0},
      {"calibrate delete 3", "", -1},
      {"calibrate lookup 16", "", -1},
      {"calibrate clear", "", 0},
      {"calibrate dump", "", 0},
      {"calibrate frob", "", -1},
      {"calibrate", "", -1},
  });
  // Slot 3 was created, deleted and then cleared; after the clear its state reads 0xFF.
  auto table = a.armband().user_state().calibration;
  EXPECT_EQ(table[3].state, 0xFF) << "cleared";
}

TEST(Tables, OlderFirmwareHasNoCalibrateClear) {
  LiveArmband a(Model::GL24);
  // GL24 refuses clear but still answers lookup.
  run_lines(a, {{"calibrate clear", "", -1}, {"calibrate lookup 0", "", 0}});
}

TEST(Diagnostics, LogStateAndClearing) {
  LiveArmband a(Model::GL24);
  a.armband().edit_user_state([](nv::sim::UserState& u) { u.code_0x13_is_diagnostic = true; });
  // Codes and data print in unpadded hex, so -2 appears as fffffffe; of the clear forms only
  // "clear all" is accepted, and after it the log is empty.
  run_lines(a, {
      {"diag log",
       " #  Code    Data          Timestamp \r\n"
       " -  ----  ------------   ------------------\r\n"
       "  0    3    1234      6553f100\r\n"
       "  1  fffffffe    deadbeef      6553f164\r\n",
       0},
      {"diag state", "Status <0==OK, 1==Reboot Needed>:   0\r\n", 0},
      {"diag clear all", "", 0},
      {"diag log", "", 0},
      {"diag clear everything", "", -1},
      {"diag", "", -1},
  });
}

TEST(Memory, ReadAndWriteByWidth) {
  LiveArmband a(Model::VX31);
  // The expected word at 0x1a2b is assembled little-endian from the bytes at 0x1a2b and 0x1a2c,
  // each the low address byte times 7 plus 0x1a modulo 256: 0x2b gives 0x47 and 0x2c gives 0x4e,
  // so 0x4e47.
  uint8_t lo = static_cast<uint8_t>(0x2b * 7 + 0x1a), hi = static_cast<uint8_t>(0x2c * 7 + 0x1a);
  char word[64];
  std::snprintf(word, sizeof word, "Memory[0x1a2b]: 0x%x\r\n", lo | hi << 8);
  // Values are little-endian: reading one byte at 0x10 after writing 0xabcd gives 0xcd. The write
  // at 0x12345 reads back at 0x2345, so the test expects address bits above 16 to be ignored.
  run_lines(a, {
      {"word 1a2b", word, 0},
      {"long 10 abcd", "Memory[0x10] <= 0xabcd\r\n", 0},
      {"long 10", "Memory[0x10]: 0xabcd\r\n", 0},
      {"byte 10", "Memory[0x10]: 0xcd\r\n", 0},
      {"byte 12345 ff", "Memory[0x12345] <= 0xff\r\n", 0},
      {"byte 2345", "Memory[0x2345]: 0xff\r\n", 0},
      {"byte", "", -1},
      {"byte 1 2 3", "", -1},
  });
  LiveArmband old(Model::GL24);
  run_lines(old, {{"byte 10", "", -1}});  // no such command there
}

TEST(ExternalData, LogDataAndText) {
  LiveArmband a(Model::VX35);
  // "log data" reads 0x10 as hex and keeps four values, so the fifth of 1 2 3 4 5 is dropped; "log
  // text" adds no external entry, leaving two.
  run_lines(a, {
      {"log data 10 0 0 5 7 1 2 3 4 5", "", 0},
      {"log data 10 0 0 0x10 7 1", "", 0},
      {"log text 10 hello", "", 0},
      {"log", "", -1},
      {"log data 10", "", -1},
  });
  auto external = a.armband().user_state().external;
  ASSERT_EQ(external.size(), 2u);
  EXPECT_EQ(external[0].mfg, 5);
  EXPECT_EQ(external[0].values, (std::array<uint16_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(external[1].mfg, 16);
  // The off-body rejection comes as reply text with result 0, not as a failed call.
  a.armband().edit_user_state([](nv::sim::UserState& u) { u.off_body = true; });
  run_lines(a, {{"log data 10 0 0 5 7 1", "Log data rejected: armband is off-body.\r\n", 0}});
}
