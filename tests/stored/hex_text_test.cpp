/*
 * Tests decode_hex, which turns pairs of hex digits, in either case, into bytes in the caller's
 * buffer. The length goes in as the room given and comes back as the bytes written. The return
 * codes are 0 on success, -1 for an odd digit count ("abc"), -2 when the bytes do not fit, as with
 * five bytes into a room of 4, and -3 for a character that is not a hex digit, a space included. A
 * null buffer asks for the length only.
 */
#include <gtest/gtest.h>

#include <vector>

#include "norvale/stored/stored_export.h"

namespace nv::stored {
namespace {

TEST(HexText, DecodesOrRefuses) {
  struct Case {
    const char* text;
    size_t room;
    int result;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"", 4, 0, {}},
      {"00ff7Fa0", 4, 0, {0x00, 0xff, 0x7f, 0xa0}},
      {"ABCDEF", 3, 0, {0xab, 0xcd, 0xef}},
      {"abc", 4, -1, {}},
      {"0011223344", 4, -2, {}},
      {"0g", 4, -3, {}},
      {"g0", 4, -3, {}},
      {"12 4", 4, -3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // One byte more than the room is allocated and filled with 0xEE, so the last byte guards
    // against writes past the end.
    std::vector<uint8_t> buffer(c.room + 1, 0xEE);
    size_t length = c.room;
    EXPECT_EQ(decode_hex(c.text, buffer.data(), &length), c.result);
    if (c.result == 0) {
      EXPECT_EQ(length, c.bytes.size());
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(length)), c.bytes);
    }
    EXPECT_EQ(buffer[c.room], 0xEE) << "nothing written past the room given";
  }
}

TEST(HexText, LengthOnlyWithoutABuffer) {
  size_t length = 100;
  // With no buffer, 100 is only a room: the call gives back 3, the byte count of the six digits. A
  // room of 2 is still refused with -2.
  EXPECT_EQ(decode_hex("a1b2c3", nullptr, &length), 0);
  EXPECT_EQ(length, 3u);
  length = 2;
  EXPECT_EQ(decode_hex("a1b2c3", nullptr, &length), -2);
}

}  // namespace
}  // namespace nv::stored
