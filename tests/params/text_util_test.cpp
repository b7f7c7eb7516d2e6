/*
 * Tests three text helpers. cui_join joins words from a start index into a buffer with single
 * spaces, writing at most size characters. The other two read numbers and must answer as atoi and
 * strtoul do on a 32-bit target. Guard bytes after the join buffer catch any write past the
 * terminator, and the number cases trace signs, bases and wraparound.
 */
#include "norvale/serial/text_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace nv::serial {
namespace {

struct JoinCase {
  std::vector<const char*> words;
  int first;
  size_t size;
  const char* expected;
};

void PrintTo(const JoinCase& c, std::ostream* os) {
  for (const char* w : c.words) *os << '"' << w << "\" ";
  *os << "from " << c.first << " size " << c.size;
}

class CuiJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(CuiJoin, JoinsWithinSizeAndNeverWritesPastIt) {
  const JoinCase& c = GetParam();
  constexpr uint8_t kGuard = 0xA5;
  // The size characters and the terminator fit in size + 1 bytes. The eight bytes after them keep
  // kGuard unless the join writes too far.
  std::vector<char> buf(c.size + 1 + 8, static_cast<char>(kGuard));

  // Joins words[first] through words[count - 1].
  size_t len = cui_join(buf.data(), c.words.data(), c.first, static_cast<int>(c.words.size()), c.size);

  EXPECT_STREQ(buf.data(), c.expected);
  EXPECT_EQ(len, std::strlen(c.expected));
  for (size_t i = c.size + 1; i < buf.size(); ++i)
    EXPECT_EQ(static_cast<uint8_t>(buf[i]), kGuard) << "byte " << i << " written past size + 1";
}

// The first case skips the command words "set welcomemsg". Its size 40, like the 24 below, matches
// a text_size in the parameter table test. Size 7 cuts "there" after one letter, and a space that
// exactly fills the size is kept. A start index at or past the count, or below zero, gives an
// empty string.
INSTANTIATE_TEST_SUITE_P(
    Cases, CuiJoin,
    ::testing::Values(
        JoinCase{{"set", "welcomemsg", "Hello", "there"}, 2, 40, "Hello there"},
        JoinCase{{"Hello", "there"}, 0, 7, "Hello t"},            // cut inside a word
        JoinCase{{"Hello", "there"}, 0, 5, "Hello"},              // word fills it: no space
        JoinCase{{"Hello", "there"}, 0, 6, "Hello "},             // the space fills it
        JoinCase{{"abcdefghijklmnopqrstuvwxyz0123456789"}, 0, 24, "abcdefghijklmnopqrstuvwx"},
        JoinCase{{"a", "", "b"}, 0, 10, "a  b"},                  // empty word keeps its spaces
        JoinCase{{"one", "two"}, 0, 0, ""},
        JoinCase{{"one", "two"}, 2, 10, ""},                      // no words left
        JoinCase{{"one", "two"}, -1, 10, ""}));

TEST(CuiJoinEdge, NullWordsReadAsEmpty) {
  char buf[8];
  // A null array gives an empty string. A null entry inside an array, by contrast, reads as an
  // empty word and still gets its spaces, so "x  y" has 4 characters.
  EXPECT_EQ(cui_join(buf, nullptr, 0, 3, 7), 0u);
  EXPECT_STREQ(buf, "");
  const char* words[] = {"x", nullptr, "y"};
  EXPECT_EQ(cui_join(buf, words, 0, 3, 7), 4u);
  EXPECT_STREQ(buf, "x  y");
}

struct DecimalCase {
  const char* text;
  int32_t expected;
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ReadDecimal : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(ReadDecimal, FollowsAtoiAndWraps) {
  EXPECT_EQ(read_decimal(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// Leading whitespace and one sign are skipped, but "- 5" reads 0 because the sign must touch a
// digit. Only base 10 is read: "0x10" stops at the x, and "010" is ten. Values out of range wrap
// modulo 2^32: 2147483648 becomes INT32_MIN, 4294967297 (2^32 + 1) gives 1, and -4294967295 also
// gives 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadDecimal,
    ::testing::Values(DecimalCase{"42", 42}, DecimalCase{" \t\n-17", -17}, DecimalCase{"+8", 8},
                      DecimalCase{"12abc", 12}, DecimalCase{"abc", 0}, DecimalCase{"", 0},
                      DecimalCase{"- 5", 0}, DecimalCase{"0x10", 0}, DecimalCase{"010", 10},
                      DecimalCase{"2147483647", INT32_MAX}, DecimalCase{"2147483648", INT32_MIN},
                      DecimalCase{"-2147483648", INT32_MIN}, DecimalCase{"4294967297", 1},
                      DecimalCase{"-4294967295", 1}));

// A null pointer reads as 0.
TEST(ReadDecimalEdge, NullReadsAsZero) { EXPECT_EQ(read_decimal(nullptr), 0); }

struct UnsignedCase {
  const char* text;
  uint32_t expected;
};

void PrintTo(const UnsignedCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ReadUnsignedAuto : public ::testing::TestWithParam<UnsignedCase> {};

TEST_P(ReadUnsignedAuto, ChoosesBaseLikeStrtoul) {
  EXPECT_EQ(read_unsigned_auto(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// A leading 0 selects octal and a leading 0x hexadecimal, so "09" stops after the 0 and gives 0,
// as do "0x" and "0xg". A minus sign negates in unsigned arithmetic, so -1 becomes 0xFFFFFFFF and
// -5 becomes 0xFFFFFFFB. A magnitude past 32 bits saturates to all ones, and the sign does not
// change that.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadUnsignedAuto,
    ::testing::Values(UnsignedCase{"10", 10}, UnsignedCase{"0x10", 16}, UnsignedCase{"0X1f", 31},
                      UnsignedCase{"010", 8}, UnsignedCase{"0", 0}, UnsignedCase{"09", 0},
                      UnsignedCase{"0x", 0}, UnsignedCase{"0xg", 0}, UnsignedCase{"  +7z", 7},
                      UnsignedCase{"", 0}, UnsignedCase{"-1", 0xFFFFFFFFu}, UnsignedCase{"-5", 0xFFFFFFFBu},
                      UnsignedCase{"4294967295", 0xFFFFFFFFu}, UnsignedCase{"0xffffffff", 0xFFFFFFFFu},
                      // too large for 32 bits: all ones, as a 32-bit strtoul answers
                      UnsignedCase{"4294967296", 0xFFFFFFFFu}, UnsignedCase{"0x100000001", 0xFFFFFFFFu},
                      UnsignedCase{"-4294967296", 0xFFFFFFFFu}));

}  // namespace
}  // namespace nv::serial
