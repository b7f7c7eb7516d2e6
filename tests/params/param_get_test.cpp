/*
 * Checks ParamTable::format_get, which reads a PARAMGET reply block and writes the line for its
 * code, using the row that the chosen generation's table holds for that code. Blocks are built
 * with reply() and words(), which place the code at offset 46 and values in the area before it. A
 * formatted code returns 0 and exactly one line ending in CR LF. A code with no row for that
 * generation, the memory row or a null block returns -1.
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

// A PARAMGET reply carrying code at offset 46; the value area starts at offset 2.
Block reply(uint16_t code) { return Block(0x07, 1).u16(kParamGetReplyCode, code); }

// Writes each value as a 32-bit word at 4-byte steps from kParamGetValueOffset, so four values end
// at offset 18, well before the code at 46.
Block words(uint16_t code, std::initializer_list<uint32_t> values) {
  Block b = reply(code);
  size_t at = kParamGetValueOffset;
  for (uint32_t v : values) b.u32(at, v), at += 4;
  return b;
}

struct GetCase {
  const char* what;
  int generation;
  Block block;
  const char* expected;
};

// gtest prints a failing case by its description instead of the bytes of its Block.
void PrintTo(const GetCase& c, std::ostream* os) { *os << c.what; }

class FormatGet : public ::testing::TestWithParam<GetCase> {};

TEST_P(FormatGet, WritesTheReplyLine) {
  const GetCase& c = GetParam();
  std::string text;
  EXPECT_EQ(ParamTable(traits_for(c.generation)).format_get(c.block.data(), text), 0) << c.what;
  EXPECT_EQ(text, c.expected) << c.what;
}

// Battery words are divided by 1000 with three decimals using unsigned division, so 0xFFFFFFFF
// shows 4294967.295, while the charge percent is signed (-1). Version parts after the first are
// cut to 16 bits, 0x10003 to 3 and 0xFFFF to -1, and padded to two digits. The zone is the signed
// low byte of the epoch's second word, so 0xFB gives -5. Enumerated words pick a name or fall to
// unknown. Labels can change with generation, and addresses print last byte first. The
// 44-character text fills the area up to the code with no NUL, and exactly those characters print.
INSTANTIATE_TEST_SUITE_P(
    Layouts, FormatGet,
    ::testing::Values(
        GetCase{"one word", 26, words(8, {200}), "LED: 200\r\n"},
        GetCase{"no value", 26, words(12, {5}), "Not implemented\r\n"},
        GetCase{"battery", 26, words(29, {3700, 4200, 85}),
                "Battery voltage: 3.700  Max voltage: 4.200 Charged to 85%\r\n"},
        GetCase{"battery divides unsigned", 26, words(29, {0xFFFFFFFFu, 5, 0xFFFFFFFFu}),
                "Battery voltage: 4294967.295  Max voltage: 0.005 Charged to -1%\r\n"},
        GetCase{"version", 26, words(14, {5, 2, 7}), "Version: 5.02.07\r\n"},
        GetCase{"version minor parts are 16-bit", 26, words(14, {5, 0x10003, 0xFFFF}), "Version: 5.03.-1\r\n"},
        GetCase{"epoch, negative zone byte", 26, words(16, {1700000000, 0x12345FB}),
                "There have been 1700000000 seconds since the epoch.  Time zone -5.\r\n"},
        GetCase{"zone change", 24, words(115, {1700003600, 2}),
                "Time zone will be changed at epoch 1700003600 to zone 2.\r\n"},
        GetCase{"three words", 26, words(34, {5, 100, 100}), "Volume: 5 audible, 100 tactile, 100 status\r\n"},
        GetCase{"padded date", 26, words(65, {7, 4, 1990}), "birth: 07/04/1990\r\n"},
        GetCase{"four words", 26, words(80, {192, 168, 1, 20}), "IP address: 192.168.1.20\r\n"},
        GetCase{"long words are 32-bit signed", 26, words(79, {0xFFFFFFFFu, 2, 0x80000000u}),
                "Checksum: -1 2 -2147483648\r\n"},
        GetCase{"unsigned word", 26, words(49, {0xFFFFFFFFu}), "Bluetooth Mystery Byte: 4294967295\r\n"},
        GetCase{"signed word", 26, words(17, {0xFFFFFFFEu}), "Serial number: -2\r\n"},
        GetCase{"sex modulo 3", 26, words(38, {4}), "Sex: Male\r\n"},
        GetCase{"sex of a huge word", 26, words(38, {0xFFFFFFFFu}), "Sex: Unknown\r\n"},
        GetCase{"handed", 26, words(61, {2}), "Handed: Right \r\n"},
        GetCase{"smoker", 26, words(62, {5}), "Smoker: Non-smoker \r\n"},
        GetCase{"spew on", 24, words(73, {7}), "Spew is on\r\n"},
        GetCase{"spew off", 24, words(73, {0}), "Spew is off\r\n"},
        GetCase{"charge", 26, words(70, {4}), "Status: amber\r\n"},
        GetCase{"charge last", 26, words(70, {6}), "Status: missing\r\n"},
        GetCase{"charge out of range", 26, words(70, {7}), "Status: unknown\r\n"},
        GetCase{"charge negative", 26, words(70, {0xFFFFFFFFu}), "Status: unknown\r\n"},
        GetCase{"orientation", 26, words(114, {3}), "Status: disabled\r\n"},
        GetCase{"orientation out of range", 26, words(114, {4}), "Status: unknown\r\n"},
        GetCase{"deep sleep 25", 25, words(116, {600}), "Deepsleeptimeout: 600\r\n"},
        GetCase{"deep sleep 26", 26, words(116, {600}), "Deep Sleep Timeout: 600\r\n"},
        GetCase{"address last byte first", 26, reply(117).bytes(2, {0x01, 0x02, 0x03, 0x04, 0x05, 0xAB}),
                "Bluetooth address: ab:05:04:03:02:01\r\n"},
        GetCase{"remote address", 26, reply(50).bytes(2, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}),
                "Remote Bluetooth address: 60:50:40:30:20:10\r\n"},
        GetCase{"link data", 26,
                reply(51).bytes(2, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb,
                                    0xcc, 0xdd, 0xee, 0xff}),
                "Bluetooth Link Data: 00112233445566778899aabbccddeeff\r\n"},
        GetCase{"banner", 26, reply(13).text(2, "NV band 26"), "Banner: \"NV band 26\"\r\n"},
        GetCase{"text stops at its NUL", 26, reply(48).text(2, "Ann").text(6, "junk"), "Subject: Ann\r\n"},
        GetCase{"text never read past the value area", 26, reply(107).text(2, "0123456789012345678901234567890123456789ABCD"),
                "Welcome message: 0123456789012345678901234567890123456789ABCD\r\n"},
        GetCase{"seed id", 26, reply(119).text(2, "ABCDE12345"), "IAP Bundle Seed Id: ABCDE12345\r\n"}));

// With {1, 2, 3, 4} in the value area, every row of generations 24 to 26 must return 0 and one
// line whose only '\n' is its last character. The memory row is the single exception: it returns
// -1 with no text.
TEST(FormatGetAll, EveryRowButMemoryWritesExactlyOneLine) {
  for (int generation : {24, 25, 26}) {
    ParamTable table(traits_for(generation));
    for (const ParamRow& row : table.rows()) {
      std::string text;
      int rc = table.format_get(words(row.code, {1, 2, 3, 4}).data(), text);
      if (std::string_view(row.name) == "memory") {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(text, "");
        continue;
      }
      EXPECT_EQ(rc, 0) << row.name;
      ASSERT_TRUE(text.ends_with("\r\n")) << row.name;
      EXPECT_EQ(text.find('\n'), text.size() - 1) << row.name;
    }
  }
}

struct NoTextCase {
  int generation;
  uint16_t code;
};

// Names the case by generation and code in failure output.
void PrintTo(const NoTextCase& c, std::ostream* os) { *os << "generation " << c.generation << " code " << c.code; }

class FormatGetNoText : public ::testing::TestWithParam<NoTextCase> {};

// The text starts as "stale", so the check proves that a failing call empties it, not merely that
// it never wrote.
TEST_P(FormatGetNoText, FailsWithoutText) {
  std::string text = "stale";
  EXPECT_EQ(ParamTable(traits_for(GetParam().generation)).format_get(words(GetParam().code, {1}).data(), text), -1);
  EXPECT_EQ(text, "");
}

// Failing codes are the memory code 30 in two generations, unused codes inside and beyond the
// table, and codes that only newer generations define, such as 116, which is known from 25 but not
// in 24.
INSTANTIATE_TEST_SUITE_P(
    Codes, FormatGetNoText,
    ::testing::Values(NoTextCase{26, 30},     // memory
                      NoTextCase{24, 30}, NoTextCase{26, 7}, NoTextCase{26, 0},
                      NoTextCase{26, 10},     // in range, no row
                      NoTextCase{26, 122}, NoTextCase{26, 0xFFFF},
                      NoTextCase{25, 117},    // newer rows are unknown to older generations
                      NoTextCase{25, 49}, NoTextCase{24, 116}));

// A null block fails with -1.
TEST(FormatGetNoTextEdge, NullBlockFails) {
  std::string text;
  EXPECT_EQ(ParamTable(traits_for(26)).format_get(nullptr, text), -1);
}

}  // namespace
}  // namespace nv::serial
