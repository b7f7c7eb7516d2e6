/*
 * Checks ParamTable::parse_set, which stores the values of a set command into a parameter block's
 * value area according to the row's form: 32-bit words, text, a six-byte address or sixteen bytes
 * of link data. run_set mirrors the set command: it splits the values on whitespace, looks the
 * name up, then parses into an area prefilled with 0xAA and followed by four guard bytes. Cases
 * check what was stored and that bytes the form must not write keep the fill. Failures return -1.
 */
#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>
#include <vector>

#include "norvale/link/protocol.h"
#include "norvale/serial/params.h"

namespace nv::serial {

using namespace nv::link;
namespace {

constexpr uint8_t kFill = 0xAA;  // what the area held before: shows which bytes were written

struct SetResult {
  int rc;
  std::array<uint8_t, kParamSetValueSize + 4> area;  // 4 guard bytes after the value area
};

// Runs "set <name> <values...>" through lookup and the parser, as the set command does.
SetResult run_set(int generation, const char* name, const std::string& values) {
  // argv points into words, so words must outlive the parse_set call, and an empty value string
  // yields argc 0.
  std::vector<std::string> words;
  std::istringstream in(values);
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());

  // The area is value-initialised and then filled, so every byte the parser leaves alone reads as
  // kFill.
  SetResult r{};
  r.area.fill(kFill);
  ParamTable table(traits_for(generation));
  std::string message;
  const ParamRow* row = table.lookup(name, message);
  // -99 keeps a failed lookup apart from the parser's -1, and ADD_FAILURE reports the lookup's
  // message.
  if (row == nullptr) {
    ADD_FAILURE() << message;
    r.rc = -99;
    return r;
  }
  r.rc = table.parse_set(*row, static_cast<int>(argv.size()), argv.data(), r.area.data());
  return r;
}

// Reads word i least significant byte first. The top byte is widened to uint32_t before the shift
// by 24, so a byte of 0x80 or more is not shifted as a signed int.
uint32_t word_at(const SetResult& r, size_t i) {
  const uint8_t* p = r.area.data() + 4 * i;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct NumberCase {
  const char* name;
  const char* values;
  int rc;
  std::vector<uint32_t> words;  // expected leading words when rc is 0
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name << ' ' << c.values; }

class ParseSetNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseSetNumbers, StoresWords) {
  const NumberCase& c = GetParam();
  SetResult r = run_set(26, c.name, c.values);
  ASSERT_EQ(r.rc, c.rc) << c.name << ' ' << c.values;
  for (size_t i = 0; i < c.words.size(); ++i)
    EXPECT_EQ(word_at(r, i), c.words[i]) << c.name << ' ' << c.values << " word " << i;
  // The parser must never touch the guard bytes, whatever the form.
  for (size_t i = kParamSetValueSize; i < r.area.size(); ++i) EXPECT_EQ(r.area[i], kFill);
}

// Omitted trailing values take defaults: epoch's zone -5 and volume's 100 and 100. timezonechange
// needs exactly two values. serialnum accepts hex, octal and full unsigned 32-bit numbers, while
// led reads decimal only, so 0x10 stores 0. A third hrtarget value is ignored, birth and ipaddress
// need all their values, and read-only rows such as version and charge fail.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseSetNumbers,
    ::testing::Values(
        NumberCase{"epoch", "1700000000", 0, {1700000000, static_cast<uint32_t>(-5)}},
        NumberCase{"epoch", "1700000000 -7", 0, {1700000000, static_cast<uint32_t>(-7)}},
        NumberCase{"volume", "5", 0, {5, 100, 100}},
        NumberCase{"volume", "5 6", 0, {5, 6, 100}},
        NumberCase{"volume", "5 6 7", 0, {5, 6, 7}},
        NumberCase{"timezonechange", "1700000000", -1, {}},
        NumberCase{"timezonechange", "1700000000 2 3", -1, {}},
        NumberCase{"timezonechange", "1700000000 -4", 0, {1700000000, static_cast<uint32_t>(-4)}},
        NumberCase{"serialnum", "0x10", 0, {16}},
        NumberCase{"serialnum", "010", 0, {8}},
        NumberCase{"serialnum", "4000000000", 0, {4000000000u}},
        NumberCase{"led", "0x10", 0, {0}},  // decimal only
        NumberCase{"led", "17", 0, {17}},
        NumberCase{"gsrthresh", "5", -1, {}},
        NumberCase{"hrtarget", "60 170 9", 0, {60, 170}},
        NumberCase{"birth", "7 4", -1, {}},
        NumberCase{"birth", "7 4 1990", 0, {7, 4, 1990}},
        NumberCase{"ipaddress", "10 0 0", -1, {}},
        NumberCase{"ipaddress", "10 0 0 1", 0, {10, 0, 0, 1}},
        NumberCase{"version", "5", -1, {}},   // read-only
        NumberCase{"charge", "1", -1, {}}));

struct TextCase {
  const char* name;
  const char* values;
  int rc;
  std::string stored;   // the text and its NUL
  size_t cleared;       // bytes from 0 expected to be NUL after the text
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name << ' ' << c.values; }

class ParseSetText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ParseSetText, StoresTextWithinItsArea) {
  const TextCase& c = GetParam();
  SetResult r = run_set(26, c.name, c.values);
  ASSERT_EQ(r.rc, c.rc) << c.name << ' ' << c.values;
  // The loop starts at the text's NUL, so the NUL itself must lie within cleared, and bytes from
  // cleared on, guard bytes included, must keep kFill.
  if (c.rc == 0) {
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.area.data())), c.stored) << c.name;
    for (size_t i = c.stored.size(); i < r.area.size(); ++i)
      EXPECT_EQ(r.area[i], i < c.cleared ? 0 : kFill) << c.name << " byte " << i;
  }
}

// Words after the first are joined with one space, and the text is cut to fit its row, so subject
// keeps 24 characters and bluetoothname 29. iapprotocol rejects 44 characters, and iapbundleseedid
// takes exactly ten. A leading \0 word stores an empty text, yet \00 is stored as written.
INSTANTIATE_TEST_SUITE_P(
    Forms, ParseSetText,
    ::testing::Values(
        TextCase{"welcomemsg", "\\0", 0, "", 40},
        TextCase{"welcomemsg", "Hello there", 0, "Hello there", 40},
        TextCase{"welcomemsg", "\\0 more", 0, "", 40},
        TextCase{"welcomemsg", "\\00", 0, "\\00", 40},
        TextCase{"subject", "abcdefghijkl mnopqrstuvwxyz", 0, "abcdefghijkl mnopqrstuvw", 25},
        TextCase{"username", "u", 0, "u", 32},
        TextCase{"bluetoothname", "Band of Ann", 0, "Band of Ann", 44},
        TextCase{"bluetoothname", "abcdefghijklmnopqrstuvwxyz0123456789", 0, "abcdefghijklmnopqrstuvwxyz012", 44},
        TextCase{"iapprotocol", "com.example.band", 0, "com.example.band", 44},
        TextCase{"iapprotocol", "a", 0, "a", 44},
        TextCase{"iapprotocol", "ppppppppppppppppppppppppppppppppppppppppppp", 0, std::string(43, 'p'), 44},
        TextCase{"iapprotocol", "pppppppppppppppppppppppppppppppppppppppppppp", -1, "", 0},
        TextCase{"iapbundleseedid", "ABCDE12345", 0, "ABCDE12345", 11},
        TextCase{"iapbundleseedid", "ABCDE1234", -1, "", 0},
        TextCase{"iapbundleseedid", "ABCDE123456", -1, "", 0}));

TEST(ParseSetMac, StoresLastByteFirst) {
  struct Case {
    const char* name;
    const char* value;
    int rc;
    std::array<uint8_t, 6> bytes;
  };
  // Six colon-separated groups of one or two hex digits, in either case, are accepted. Fewer or
  // more groups, a non-hex digit, a three-digit group, dashes or no value fail. The stored bytes
  // are reversed, and byte 6 stays untouched.
  for (const Case& c : {Case{"bluetoothaddr", "01:02:03:04:05:06", 0, {6, 5, 4, 3, 2, 1}},
                        Case{"bt_remote_address", "a:B:c:D:e:ff", 0, {0xff, 0xe, 0xd, 0xc, 0xb, 0xa}},
                        Case{"bluetoothaddr", "01:02:03:04:05", -1, {}},
                        Case{"bluetoothaddr", "01:02:03:04:05:0g", -1, {}},
                        Case{"bluetoothaddr", "01:02:03:04:05:06:07", -1, {}},
                        Case{"bluetoothaddr", "001:02:03:04:05:06", -1, {}},
                        Case{"bluetoothaddr", "01-02-03-04-05-06", -1, {}},
                        Case{"bluetoothaddr", "", -1, {}}}) {
    SetResult r = run_set(26, c.name, c.value);
    ASSERT_EQ(r.rc, c.rc) << c.value;
    if (c.rc != 0) continue;
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(r.area[i], c.bytes[i]) << c.value << " byte " << i;
    EXPECT_EQ(r.area[6], kFill);
  }
}

// Both letter cases are read. 31 or 33 digits, a non-hex digit or a 0x prefix fail, and nothing
// past the sixteenth byte is written.
TEST(ParseSetLink, NeedsExactlyThirtyTwoHexDigits) {
  SetResult r = run_set(26, "bt_link_data", "00112233445566778899AaBbCcDdEeFf");
  ASSERT_EQ(r.rc, 0);
  const uint8_t expected[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(r.area[i], expected[i]) << i;
  EXPECT_EQ(r.area[16], kFill);

  for (const char* bad : {"00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeff0",
                          "00112233445566778899aabbccddeefg", "0x112233445566778899aabbccddeeff"})
    EXPECT_EQ(run_set(26, "bt_link_data", bad).rc, -1) << bad;
}

// argc 0, a null argument and a null area each make parse_set fail.
TEST(ParseSetEdge, NoValuesOrNullArgumentsFail) {
  ParamTable table(traits_for(26));
  std::string message;
  const ParamRow* row = table.lookup("age", message);
  ASSERT_NE(row, nullptr);
  uint8_t area[kParamSetValueSize] = {};
  const char* none[] = {nullptr};
  EXPECT_EQ(table.parse_set(*row, 0, none, area), -1);
  EXPECT_EQ(table.parse_set(*row, 1, none, area), -1);
  const char* one[] = {"3"};
  EXPECT_EQ(table.parse_set(*row, 1, one, nullptr), -1);
}

// A row whose length exceeds the value area is bounded by kParamSetValueSize: the last byte of the
// area gets the NUL and the guard bytes keep the fill.
TEST(ParseSetEdge, OversizedTextRowStaysInsideTheValueArea) {
  // A hand-made row asking for more text than the block holds.
  ParamTable table(traits_for(26));
  ParamRow row{"made_up", 200, SetForm::Text, 255, true};
  std::string long_word(100, 'x');
  const char* values[] = {long_word.c_str()};
  std::array<uint8_t, kParamSetValueSize + 4> area;
  area.fill(kFill);
  ASSERT_EQ(table.parse_set(row, 1, values, area.data()), 0);
  EXPECT_EQ(area[kParamSetValueSize - 1], 0);
  for (size_t i = kParamSetValueSize; i < area.size(); ++i) EXPECT_EQ(area[i], kFill);
}

}  // namespace
}  // namespace nv::serial
