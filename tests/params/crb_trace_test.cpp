/*
 * Checks crb_trace, which turns one protocol block into a single trace line chosen by the block's
 * kind byte and the traits of a device generation, and param_trace_name, which names parameter
 * codes for those lines. Each case builds a test::Block from a kind and an id, which the trace
 * prints as the code and the ID, then writes fields at byte offsets. Kinds with the 0x80 bit are
 * the commands and the others the replies. traits_for picks the generation: 24 has no SPEW or
 * ECGSPEW report, so those blocks fall to the unknown-code line.
 */
#include <gtest/gtest.h>

#include <string>

#include "norvale/link/protocol.h"
#include "norvale/serial/params.h"
#include "test_blocks.h"

namespace nv::serial {

using namespace nv::link;
namespace {

using test::Block;

// Codes 1 to 64 have names, some of them numbered placeholders such as unknown3, while 0, 65 and
// anything above all read as plain unknown, so the table is bounded on both sides.
TEST(ParamTraceName, NamesCodesBelow65) {
  EXPECT_STREQ(param_trace_name(0), "unknown");
  EXPECT_STREQ(param_trace_name(3), "unknown3");
  EXPECT_STREQ(param_trace_name(14), "version");
  EXPECT_STREQ(param_trace_name(29), "battery");
  EXPECT_STREQ(param_trace_name(44), "boardnum_f");
  EXPECT_STREQ(param_trace_name(48), "fstr0");
  EXPECT_STREQ(param_trace_name(58), "offbodydelay");
  EXPECT_STREQ(param_trace_name(64), "spewdiv");
  EXPECT_STREQ(param_trace_name(65), "unknown");
  EXPECT_STREQ(param_trace_name(0xFFFF), "unknown");
}

// A SPEW report with id 4. The epoch word sits at 2, and heart rate, heartbeat interval and
// battery are 16-bit fields at 6, 8 and 10. Eight 3-byte pairs of 12-bit samples follow from 12:
// the first of each pair prints under acctr and the second under acclo, so 0xABC, 0x123 show as
// 2748 and 291. Pairs at 36 and 39 carry hf/gsr and tskin/tcov. Byte 42 is the timestamp, 43 the
// seq, and 44 the epoch's two-digit suffix.
Block spew_report() {
  Block b(0x0D, 4);
  b.u32(2, 1234567).u16(6, 72).u16(8, 833).u16(10, 3900);
  const unsigned pairs[8][2] = {{0xABC, 0x123}, {4095, 0}, {0, 4095}, {1, 2048},
                                {2048, 1}, {256, 16}, {15, 240}, {100, 200}};
  for (size_t i = 0; i < 8; ++i) b.pair12(12 + 3 * i, pairs[i][0], pairs[i][1]);
  b.pair12(36, 1000, 2000).pair12(39, 3000, 4000).u8(42, 9).u8(43, 7).u8(44, 5);
  return b;
}

// Pair i holds samples 2i and 2i+1, each 273 times its index, so the sixteen ECG samples run 0,
// 273, ... 4095 (15 * 273). Byte 34 is the timestamp, 35 the seq and 36 the epoch suffix printed
// as :00.
Block ecg_report() {
  Block b(0x10, 2);
  b.u32(2, 99).u16(6, 60).u16(8, 1000).u8(34, 200).u8(35, 12).u8(36, 0);
  for (unsigned i = 0; i < 8; ++i) b.pair12(10 + 3 * i, 2 * i * 273, (2 * i + 1) * 273);
  return b;
}

// Word i of the eleven words from offset 2 is 0x01010101 * (i + 1), the code sits at 46 and status
// 0xFE (-2) at 48. A named code prints twelve words, so the twelfth is read from 46 across code
// and status: with code 29 its bytes are 1D 00 FE 00, giving 0xfe001d. A numeric code prints only
// five words.
Block paramget_reply(uint16_t code) {
  Block b(0x07, 9);
  for (size_t i = 0; i < 11; ++i) b.u32(2 + 4 * i, 0x01010101u * static_cast<uint32_t>(i + 1));
  return b.u16(46, code).u8(48, 0xFE);
}

struct TraceCase {
  const char* what;
  int generation;
  Block block;
  const char* expected;
};

// gtest prints a failing case by its description instead of the bytes of its Block.
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.what; }

class CrbTrace : public ::testing::TestWithParam<TraceCase> {};

// The upload reply prints the 44 bytes from offset 8 as 88 hex digits, so the 0xff written at 51
// is the last pair, and the calibrate reply alone ends with a second CR LF.
TEST_P(CrbTrace, WritesTheKindLine) {
  const TraceCase& c = GetParam();
  EXPECT_EQ(crb_trace(c.block.data(), traits_for(c.generation)), c.expected) << c.what;
}

// Values print signed at their width (0xFFFE as -2, status 0xFD as -3, 0x80 as -128), but the FILE
// reply status is printed in hex after sign extension. Selector fields pick a name modulo their
// count: feedback type 6 gives audible and 5 wraps to the unknown name, file function 4 gives
// size, and calibrate function 7 gives delete. A negative file function is unknown. A kind with no
// trace, such as 0x11 or the channel kind 0x8B, gives the Unknown code line, and a spew kind sent
// as a command stops after the ID.
INSTANTIATE_TEST_SUITE_P(
    Kinds, CrbTrace,
    ::testing::Values(
        TraceCase{"noop command", 26, Block(0x80, 1).u16(2, 0xFFFE), "ID 1 NOOP/CMD  value: -2\r\n"},
        TraceCase{"noop reply", 26, Block(0x00, 255).u16(2, 300), "ID 255 NOOP/REP  value: 300\r\n"},
        TraceCase{"discover reply", 26,
                  Block(0x01, 2).u32(2, 1001).u32(6, 7).u32(10, 0xFFFFFFFFu).u32(14, 3).u8(18, 0xFD),
                  "ID 2 DISCOVER/REP status: -3 myserial: 1001 myboard: 7 hisserial: -1 hisboard: 3\r\n"},
        TraceCase{"upload command", 26, Block(0x82, 3).u32(2, 0x100).u32(6, 44),
                  "ID 3 UPLOAD/CMD  offset: 256 nbytes: 44\r\n"},
        TraceCase{"upload reply", 26,
                  Block(0x02, 3).u32(2, 0x100).u8(7, 44).bytes(8, {0x00, 0x0f, 0xa0}).u8(51, 0xff),
                  "ID 3 UPLOAD/REP  offset: 256 len: 44  000fa0"
                  "00000000000000000000000000000000000000000000000000000000000000000000000000000000ff\r\n"},
        TraceCase{"remind reply", 26, Block(0x03, 4).u8(8, 2).u8(9, 3).u8(10, 0xFF),
                  "ID 4 REMIND/REP  status: -1 func: 2 index: 3\r\n"},
        TraceCase{"reboot reply", 26, Block(0x04, 4), "ID 4 REBOOT/REP protocol violation\r\n"},
        TraceCase{"bootmode command", 26, Block(0x85, 4), "ID 4 BOOTMODE/CMD\r\n"},
        TraceCase{"paramset named", 26,
                  Block(0x86, 5).u32(2, 5).u32(6, 100).u32(10, 100).u32(22, 9).u16(50, 34),
                  "ID 5 PARAMSET/CMD  volume 0x5 0x64 0x64 0x0 0x0\r\n"},
        TraceCase{"paramset numeric", 26, Block(0x86, 5).u32(2, 0xDEADBEEF).u16(50, 107),
                  "ID 5 PARAMSET/CMD  param: 107  0xdeadbeef 0x0 0x0 0x0 0x0\r\n"},
        TraceCase{"paramset reply named", 26, Block(0x06, 5).u16(2, 17).u8(4, 0xFE),
                  "ID 5 PARAMSET/REP  serialnum 17 status: -2\r\n"},
        TraceCase{"paramset reply numeric", 26, Block(0x06, 5).u16(2, 65).u8(4, 0),
                  "ID 5 PARAMSET/REP  param: 65 status: 0\r\n"},
        TraceCase{"paramget code 70 numeric", 26, Block(0x87, 6).u16(2, 70), "ID 6 PARAMGET/CMD  param: 70\r\n"},
        TraceCase{"paramget code 14 named", 26, Block(0x87, 6).u16(2, 14), "ID 6 PARAMGET/CMD  version\r\n"},
        TraceCase{"paramget code 64 named", 26, Block(0x87, 6).u16(2, 64), "ID 6 PARAMGET/CMD  spewdiv\r\n"},
        TraceCase{"paramget reply named: twelve words, the last over code and status", 26, paramget_reply(29),
                  "ID 9 PARAMGET/REP  battery status: -2 0x1010101 0x2020202 0x3030303 0x4040404 0x5050505 "
                  "0x6060606 0x7070707 0x8080808 0x9090909 0xa0a0a0a 0xb0b0b0b 0xfe001d\r\n"},
        TraceCase{"paramget reply numeric: five words", 26, paramget_reply(116),
                  "ID 9 PARAMGET/REP  param: 116 status: -2 0x1010101 0x2020202 0x3030303 0x4040404 0x5050505\r\n"},
        TraceCase{"feedback type modulo 5", 26, Block(0x88, 7).u8(2, 6).u8(3, 0xFF),
                  "ID 7 FEEDBACK/CMD [7] audible index: -1\r\n"},
        TraceCase{"feedback type 5 wraps to unknown", 26, Block(0x88, 7).u8(2, 5).u8(3, 2),
                  "ID 7 FEEDBACK/CMD [7] unknown feedback type index: 2\r\n"},
        TraceCase{"feedback reply", 26, Block(0x08, 7).u8(2, 0xFF), "ID 7 FEEDBACK/REP [7] status: -1\r\n"},
        TraceCase{"file function modulo 3", 26, Block(0x89, 8).u16(2, 4), "ID 8 FILE/CMD  size\r\n"},
        TraceCase{"file function erase", 26, Block(0x89, 8).u16(2, 2), "ID 8 FILE/CMD  erase\r\n"},
        TraceCase{"file function negative", 26, Block(0x89, 8).u16(2, 0xFFFF), "ID 8 FILE/CMD  unknown file function\r\n"},
        TraceCase{"file reply status in hex", 26, Block(0x09, 8).u8(12, 0xFF), "ID 8 FILE/REP  status: 0xffffffff\r\n"},
        TraceCase{"calibrate function modulo 5", 26,
                  Block(0x8A, 1).u32(2, 10).u32(6, 20).u8(10, 7).u8(11, 1).u8(12, 0xFE),
                  "ID 1 CALIB/CMD  delete index: 1 channel: -2 input: 10 output: 20\r\n"},
        TraceCase{"calibrate reply", 26,
                  Block(0x0A, 1).u32(2, 10).u32(6, 20).u8(10, 4).u8(11, 1).u8(12, 2).u8(13, 3).u8(14, 0xFF),
                  "ID 1 CALIB/REP  status: -1 compress index: 1 state: 2 channel: 3 input: 10 output: 20\r\n\r\n"},
        TraceCase{"spew report", 26, spew_report(),
                  "ID 4 SPEW/REP seq:   7  epoch: 1234567:05\n acctr: 2748 4095 0 1 2048 256 15 100 "
                  "\n acclo: 291 0 4095 2048 1 16 240 200 \n hf: 1000\n gsr: 2000\n tskin: 3000\n tcov: 4000"
                  "\n batt: 3900\n heartrate: 72\n hbinterval: 833\n timestamp: 9\r\n"},
        TraceCase{"ecg report", 25, ecg_report(),
                  "ID 2 ECGSPEW/REP seq:  12  epoch: 99:00\n ECG: 0\n273\n546\n819\n1092\n1365\n1638\n1911\n"
                  "2184\n2457\n2730\n3003\n3276\n3549\n3822\n4095\n\n heartrate: 60\n hbinterval: 1000"
                  "\n timestamp: 200\r\n"},
        TraceCase{"spew kind sent as a command", 26, Block(0x8D, 1), "ID 1 "},
        TraceCase{"generation 24 has no spew report", 24, spew_report(), "ID 4 Unknown code: 0xd id: 0x4\r\n"},
        TraceCase{"generation 24 has no ecg report", 24, ecg_report(), "ID 2 Unknown code: 0x10 id: 0x2\r\n"},
        TraceCase{"logdata command", 26,
                  Block(0x8E, 3).u32(2, 1).u32(6, 2).u32(10, 3).u16(14, 4).u16(16, 5).u16(20, 0xFFFF).u16(22, 7)
                      .u16(24, 8).u16(26, 9),
                  "ID 3 LOGDATA/CMD listen: 1  timestamp: 2  epoch: 3  mfg: 4  model: 5  (-1, 7, 8, 9)\r\n"},
        TraceCase{"logdata reply", 26, Block(0x0E, 3).u32(2, 1700000000).u8(6, 0),
                  "ID 3 LOGDATA/REP epoch: 1700000000  status: 0\r\n"},
        TraceCase{"logtext text cut to 40", 26,
                  Block(0x8F, 3).u32(2, 1).u32(6, 2).text(10, "0123456789012345678901234567890123456789XY"),
                  "ID 3 LOGTEXT/CMD listen: 1  timestamp: 2  text: 0123456789012345678901234567890123456789\r\n"},
        TraceCase{"logtext reply", 26, Block(0x0F, 3).u32(2, 5).u8(6, 0x80),
                  "ID 3 LOGTEXT/REP epoch: 5  status: -128\r\n"},
        TraceCase{"kind 17", 26, Block(0x11, 5), "ID 5 Unknown code: 0x11 id: 0x5\r\n"},
        TraceCase{"kind 17 command", 26, Block(0x91, 5), "ID 5 Unknown code: 0x91 id: 0x5\r\n"},
        TraceCase{"channel kind has no trace", 26, Block(0x8B, 0), "ID 0 Unknown code: 0x8b id: 0x0\r\n"},
        TraceCase{"spew command of generation 24", 24, Block(0xA0, 1), "ID 1 Unknown code: 0xa0 id: 0x1\r\n"}));

// A null block yields an empty string instead of any line.
TEST(CrbTraceEdge, NullBlockGivesNoText) { EXPECT_EQ(crb_trace(nullptr, traits_for(26)), ""); }

}  // namespace
}  // namespace nv::serial
