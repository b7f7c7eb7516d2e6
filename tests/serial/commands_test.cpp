// The text commands and their reply texts, each against a scripted armband whose
// answers the case chooses.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "norvale/link/bytes.h"
#include "library_bench.h"

using namespace nv::link;
using namespace nv::serial;
using nv::test::Block;
using nv::test::Bytes;

namespace {

// Writes `v` little-endian. For example, `put32(b, 2, 1000)` sets bytes 2–5 to E8 03 00 00.
void put32(Block& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An armband that answers PARAMGET from a table of value areas and FILE, NOOP and
// DISCOVER from small closures; anything it has no answer for stays unanswered.
struct FakeArmband {
  // Keys are 16-bit parameter codes, read little-endian from command bytes 2 and 3.
  std::map<uint16_t, std::function<void(Block&)>> params;
  std::function<void(const Block&, Block&)> file;
  std::function<void(const Block&, Block&)> noop;
  std::function<void(const Block&, Block&)> discover;
  std::function<void(const Block&, Block&)> paramset;

  void serve(nv::test::ScriptedArmband& armband) {
    // Commands are dispatched on the first byte with its top bit masked off. Returning an empty
    // list sends no packet at all, which is how the tests make an exchange fail.
    armband.respond([this](const Block& cmd) -> std::vector<Bytes> {
      Block r = nv::test::reply_to(cmd);
      uint8_t kind = cmd[0] & 0x7F;
      std::function<void(const Block&, Block&)> fn;
      if (kind == CRB_PARAMGET) {
        uint16_t code = static_cast<uint16_t>(cmd[2] | (cmd[3] << 8));
        auto it = params.find(code);
        if (it == params.end()) return {};
        it->second(r);
        // The code is echoed into bytes 46–47 after the handler has run, so a handler cannot
        // overwrite it.
        r[46] = cmd[2];
        r[47] = cmd[3];
        return {nv::test::armband_packet(r)};
      }
      if (kind == CRB_FILE) fn = file;
      if (kind == CRB_NOOP) fn = noop;
      if (kind == CRB_DISCOVER) fn = discover;
      if (kind == CRB_PARAMSET) fn = paramset;
      // A kind with no handler, or a handler set to null, stays unanswered.
      if (!fn) return {};
      fn(cmd, r);
      return {nv::test::armband_packet(r)};
    });
  }
};

struct Bench : nv::test::LibraryBench {
  using LibraryBench::LibraryBench;
  // Installs the responder before every line. The responder reads `params` and the closures
  // through `this` when a command arrives, so handlers assigned between sends take effect.
  std::string send(const std::string& line, int32_t* result = nullptr) {
    fake.serve(armband);
    return LibraryBench::send(line, result);
  }
  FakeArmband fake;
};

}  // namespace

TEST(FileCommand, RepliesPerFunctionAndGeneration) {
  struct Case {
    int generation;
    const char* line;
    uint32_t used, capacity;
    int8_t status;
    bool answers;
    const char* reply;       // "<-1>" for a failure
    const char* failure;     // the text left in the reply buffer on failure
    int16_t function_sent;   // -1: nothing sent
  };
  // Function numbers sent are 1 for size, 2 for init, 3 for clear, 4 for msgerase and 5 for scan.
  // Generation 26 lists and accepts scan, while 25 neither lists it nor sends it. An unknown word
  // gives an empty reply and sends nothing, and extra words after a known one are ignored. A
  // failing status leaves failure text at generation 26 but an empty buffer at 24, and for
  // msgerase. A capacity of 0 reports 0 percent.
  const Case cases[] = {
      {26, "file", 0, 0, 0, true, "<-1>", "# usage: file init | clear | size | msgerase | scan\r\n", -1},
      {25, "file", 0, 0, 0, true, "<-1>", "# usage: file init | clear | size | msgerase\r\n", -1},
      {26, "file format", 0, 0, 0, true, "", "", -1},
      {26, "file init", 0, 0, 0, true, "", "", 2},
      {26, "file clear extra words", 0, 0, 0, true, "", "", 3},
      {26, "file init", 0, 0, -1, true, "<-1>", "cui_file(): CRB_FILE(INIT) failed\r\n", 2},
      {26, "file clear", 0, 0, -1, true, "<-1>", "cui_file(): CRB_FILE(CLEAR) failed\r\n", 3},
      {26, "file init", 0, 0, 0, false, "<-1>", "cui_file(): exchange(CRB_FILE) failed\r\n", 2},
      {24, "file init", 0, 0, -1, true, "<-1>", "", 2},
      {26, "file msgerase", 0, 0, 0, true, "", "", 4},
      {26, "file msgerase", 0, 0, -3, true, "<-1>", "", 4},
      {26, "file size", 1000, 4000, 0, true, "FILE: 1000 bytes of 4000, 25 percent used\r\n", "", 1},
      {26, "file size", 200, 100, 0, true, "FILE: 200 bytes of 100, -56 percent used\r\n", "", 1},
      {26, "file size", 50000000, 100000000, 0, true, "FILE: 50000000 bytes of 100000000, 7 percent used\r\n", "", 1},
      {26, "file size", 10, 0, 0, true, "FILE: 10 bytes of 0, 0 percent used\r\n", "", 1},
      {26, "file scan", 1, 0, 0, true, "FILE: containsData: 1 isConsistent: 0\r\n", "", 5},
      {25, "file scan", 1, 1, 0, true, "", "", -1},
  };
  for (const auto& c : cases) {
    Bench b(c.generation);
    if (c.answers)
      b.fake.file = [&c](const Block&, Block& r) {
        put32(r, 2, c.used);
        put32(r, 6, c.capacity);
        r[12] = static_cast<uint8_t>(c.status);
      };
    EXPECT_EQ(b.send(c.line), c.reply) << c.generation << " " << c.line;
    if (std::string(c.reply) == "<-1>") {
      EXPECT_STREQ(b.lib.reply_buffer(), c.failure) << c.line;
    }
    auto commands = b.armband.commands();
    if (c.function_sent < 0) {
      EXPECT_TRUE(commands.empty()) << c.line;
    } else {
      ASSERT_FALSE(commands.empty()) << c.line;
      // The command byte must be 0x89, and byte 2 must carry the function number.
      EXPECT_EQ(commands[0][0], 0x89);
      EXPECT_EQ(commands[0][2], c.function_sent) << c.line;
    }
  }
}

TEST(NoopCommand, OneNoopGivesATextSeveralPrintMarks) {
  struct Case {
    const char* line;
    bool answers;
    int16_t value;
    int8_t status;
    const char* reply;
    const char* console;
    size_t sent;
  };
  // A bare noop replies "Glimmer2 found." for value 2 and "501 Unexpected result(n)" for any other
  // value. It fails on a bad status or no answer. "noop N" with N of 0 or less sends nothing. A
  // positive N sends N noops and prints one mark per noop on the console: '+' for found, '-' for
  // another value, '*' for a bad status and '!' for no answer. Its reply stays empty.
  const Case cases[] = {
      {"noop", true, 2, 0, "Glimmer2 found.\r\n", "", 1},
      {"noop", true, 1, 0, "501 Unexpected result(1)\r\n", "", 1},
      {"noop", true, 2, -1, "<-1>", "", 1},
      {"noop", false, 0, 0, "<-1>", "", 1},
      {"noop 0", true, 2, 0, "", "", 0},
      {"noop -4", true, 2, 0, "", "", 0},
      {"noop 3", true, 2, 0, "", "+++\r\n", 3},
      {"noop 2", true, 7, 0, "", "--\r\n", 2},
      {"noop 2", true, 2, -2, "", "**\r\n", 2},
      {"noop 2", false, 0, 0, "", "!!\r\n", 2},
  };
  for (const auto& c : cases) {
    Bench b;
    if (c.answers)
      b.fake.noop = [&c](const Block&, Block& r) {
        r[2] = static_cast<uint8_t>(c.value);
        r[3] = static_cast<uint8_t>(c.value >> 8);
        r[4] = static_cast<uint8_t>(c.status);
      };
    EXPECT_EQ(b.send(c.line), c.reply) << c.line;
    EXPECT_EQ(b.console.out.text(), c.console) << c.line;
    auto commands = b.armband.commands();
    EXPECT_EQ(commands.size(), c.sent) << c.line;
    // Every noop sent carries the value 1 in byte 2.
    for (const auto& cmd : commands) EXPECT_EQ(cmd[2], 1) << "value 1";
  }
  // With no noop handler, the exchange fails and its text is left in the reply buffer.
  Bench failed;
  failed.send("noop");
  EXPECT_STREQ(failed.lib.reply_buffer(), "cui_noop(): exchange(CRB_NOOP) failed\r\n");
}

TEST(DiscoverCommand, FindsTheBoardThenAsksProductCodeAndSeries) {
  Bench b;
  // The handler echoes command bytes 10–13, which carry the serial, and reports serial 12345 and
  // board 77. After that the command makes two PARAMGETs, for codes 72 and 69, which is three
  // commands in all.
  b.fake.discover = [](const Block& cmd, Block& r) {
    std::memcpy(&r[10], &cmd[10], 4);
    put32(r, 2, 12345);
    put32(r, 6, 77);
  };
  b.fake.params[72] = [](Block& r) { put32(r, 2, 9); };
  b.fake.params[69] = [](Block& r) { put32(r, 2, 3); };
  EXPECT_EQ(b.send("discover 12345"), "remote serial: 12345 remote board: 77 productcode: 9 boardseries: 3\r\n");
  auto commands = b.armband.commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0][0], 0x81);
  // The serial 12345 goes out little-endian in bytes 10 and 11.
  EXPECT_EQ(commands[0][10] | (commands[0][11] << 8), 12345);

  for (const char* line : {"discover", "discover 1 2"}) {
    Bench u;
    EXPECT_EQ(u.send(line), "<-1>");
    EXPECT_STREQ(u.lib.reply_buffer(), "usage: discover <serialnum>\r\n");
  }
  Bench refused;
  // Byte 18 set to 0xFF makes discover refuse, which gives the syntax-error text.
  refused.fake.discover = [](const Block&, Block& r) { r[18] = 0xFF; };
  EXPECT_EQ(refused.send("discover 5"), "<-1>");
  EXPECT_STREQ(refused.lib.reply_buffer(), "501 Syntax error in paramters or arguments.\r\n");

  Bench no_series;  // the second PARAMGET fails: no text
  no_series.fake.discover = [](const Block&, Block&) {};
  no_series.fake.params[72] = [](Block& r) { put32(r, 2, 9); };
  EXPECT_EQ(no_series.send("discover 5"), "<-1>");
}

TEST(SystemCommand, SummaryOfAnAnsweringArmband) {
  Bench b;
  // The summary asks for seven parameters. The version comes from three words (11, 0 and 3), which
  // give 11.00.03. The banner is 20 bytes copied into the reply area. Battery 3950 prints as
  // 3.950V, and memory prints as used/total.
  b.fake.params[17] = [](Block& r) { put32(r, 2, 4711); };
  b.fake.params[44] = [](Block& r) { put32(r, 2, 12); };
  b.fake.params[14] = [](Block& r) {
    put32(r, 2, 11);
    put32(r, 6, 0);
    put32(r, 10, 3);
  };
  b.fake.params[13] = [](Block& r) { std::memcpy(&r[2], "Norvale VX31 armband", 20); };
  b.fake.params[29] = [](Block& r) { put32(r, 2, 3950); };
  b.fake.params[30] = [](Block& r) {
    put32(r, 2, 1024);
    put32(r, 6, 65536);
  };
  // The epoch is 2010-01-01 plus 3 h 25 min 7 s, which the summary shows as 03:25:07 1-Jan-2010.
  b.fake.params[16] = [](Block& r) { put32(r, 2, 1262304000 + 3 * 3600 + 25 * 60 + 7); };
  EXPECT_EQ(b.send("system"),
            "Loomcore2 Version 11.00.03 Norvale VX31 armband\r\n"
            "V11.00.03 S/B: 4711/12 Addr: 0/0 Mem: 1024/65536 0x0 Bat: 3.950V 03:25:07 1-Jan-2010\r\n");
}

TEST(SystemCommand, SilentArmbandGivesSevenFailuresAndDefaults) {
  Bench b;
  // Each of the seven failed exchanges adds its own line to the reply. The summary then prints
  // zeros, "NoBanner" and epoch 0 (1-Jan-1970) in place of the missing values.
  EXPECT_EQ(b.send("system"),
            "cui_system(): exchange(PARAM_SERIALNUM_F) failed\r\n"
            "cui_system(): exchange(PARAM_BOARDNUM_F) failed\r\n"
            "cui_system(): exchange(PARAM_VERSION) failed\r\n"
            "cui_system(): exchange(PARAM_BANNER) failed\r\n"
            "cui_system(): exchange(PARAM_BATTERY) failed\r\n"
            "cui_system(): exchange(PARAM_MEMORY) failed\r\n"
            "cui_system(): exchange(PARAM_EPOCH) failed\r\n"
            "Loomcore2 Version 0.00.00 NoBanner\r\n"
            "V0.00.00 S/B: 0/0 Addr: 0/0 Mem: 0/0 0x0 Bat: 0.000V 00:00:00 1-Jan-1970\r\n");
}

TEST(SystemCommand, ArgumentsAndNegativeEpochs) {
  Bench b;
  // An extra argument fails, leaving the usage line followed by the syntax-error line.
  EXPECT_EQ(b.send("system extra"), "<-1>");
  EXPECT_STREQ(b.lib.reply_buffer(), "# usage: system\r\n501 Syntax error in paramters or arguments.\r\n");

  Bench old;
  // With the top bit of the epoch set, the test expects a date of 1-Feb-1900 at midnight, not a
  // failure.
  old.fake.params[16] = [](Block& r) { put32(r, 2, 0x80000000u); };
  std::string reply = old.send("system");
  EXPECT_NE(reply.find(" 00:00:00 1-Feb-1900\r\n"), std::string::npos) << reply;
}

TEST(RebootAndBootmode, SendOneBlockAndWaitForNothing) {
  for (const char* line : {"reboot", "bootmode now"}) {
    Bench b;
    EXPECT_EQ(b.send(line), "");
    auto commands = b.armband.commands();
    ASSERT_EQ(commands.size(), 1u) << line;
    // The fake has no handler for these commands, yet the reply is empty. That shows neither
    // command waits for an answer. The command byte is 0x84 for reboot and 0x85 for bootmode, and
    // the body bytes 2–51 are all zero.
    EXPECT_EQ(commands[0][0], line[0] == 'r' ? 0x84 : 0x85);
    for (size_t i = 2; i < 52; ++i) EXPECT_EQ(commands[0][i], 0);
  }
}

TEST(GetAndSet, ExchangeAndTexts) {
  Bench b;
  b.fake.params[29] = [](Block& r) {
    put32(r, 2, 3700);
    put32(r, 6, 4200);
    put32(r, 10, 85);
  };
  b.fake.params[14] = [](Block& r) { r[48] = 0xFD; };  // refused with -3
  std::vector<Block> sets;
  b.fake.paramset = [&sets](const Block& cmd, Block& r) {
    sets.push_back(cmd);
    // Echoes the parameter code from command bytes 50–51, the code field of a PARAMSET, back into
    // reply bytes 2–3.
    r[2] = cmd[50];
    r[3] = cmd[51];
  };
  EXPECT_EQ(b.send("get battery"), "Battery voltage: 3.700  Max voltage: 4.200 Charged to 85%\r\n");
  EXPECT_EQ(b.send("get version"), "<-1>");
  EXPECT_NE(b.console.err.text().find("status -3\n"), std::string::npos);
  // Memory has no handler, so its exchange gets no answer and fails. "get v" matches several names
  // and lists all of them. A bare "get" prints its usage on console out.
  EXPECT_EQ(b.send("get memory"), "<-1>");
  EXPECT_EQ(b.send("get v"), "<-1>");
  EXPECT_EQ(b.lib.reply_buffer(), std::string("# 'v' is ambiguous: value version volume vigtarget vigtoday "
                                              "vigyesterday vigrunning vigthreshold viggoalmsg \r\n"));
  EXPECT_EQ(b.send("get"), "<-1>");
  EXPECT_NE(b.console.out.text().find("usage: get <parameter> [value [value value]]\r\n\n"), std::string::npos);

  EXPECT_EQ(b.send("set volume 5 6"), "");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0][0], 0x86);
  // Volume is sent as code 34 in byte 50, with values at bytes 2 and 6. A third value that the
  // line did not give goes out as 100.
  EXPECT_EQ(sets[0][50], 34);
  EXPECT_EQ(sets[0][2], 5);
  EXPECT_EQ(sets[0][6], 6);
  EXPECT_EQ(sets[0][10], 100);
  // A value that does not parse fails before any PARAMSET is sent. A parameter with no setter, or
  // a missing value, also fails.
  EXPECT_EQ(b.send("set timezonechange 5"), "<-1>");
  EXPECT_STREQ(b.lib.reply_buffer(), "cui_set(): (*pp->p_set)() failed\r\n");
  EXPECT_EQ(sets.size(), 1u) << "a value that does not parse sends nothing";
  EXPECT_EQ(b.send("set battery 5"), "<-1>");
  EXPECT_STREQ(b.lib.reply_buffer(), "cui_set(): No set function\r\n");
  EXPECT_EQ(b.send("set volume"), "<-1>");

  // Byte 4 set to 0xFF refuses the set. After that, a null handler leaves it unanswered, which
  // gives the exchange-failure text.
  b.fake.paramset = [](const Block&, Block& r) { r[4] = 0xFF; };
  EXPECT_EQ(b.send("set age 40"), "<-1>");
  b.fake.paramset = nullptr;
  EXPECT_EQ(b.send("set age 40"), "<-1>");
  EXPECT_STREQ(b.lib.reply_buffer(), "cui_set(): exchange(CRB_PARAMSET/PARAM_XXX) failed\r\n");
  // Serialnum has no params entry, so the get goes unanswered.
  EXPECT_EQ(b.send("get serialnum"), "<-1>");
  EXPECT_STREQ(b.lib.reply_buffer(), "cui_get(): exchange(CRB_PARAMGET/PARAM_XXX) failed\r\n");
}
