// The reply parsers against the reply shapes the armband and the protocol library produce,
// and against the malformed ones that must be refused without touching the outputs.
#include "norvale/wizard/reply_parsing.h"

#include <gtest/gtest.h>

namespace nv::wizard::parse {
namespace {

// One row of the version table: the reply, whether it should parse, the triple wanted on success,
// and the exact error text expected on failure.
struct VersionCase {
  const char* reply;
  bool ok;
  Version want;
  const char* error;  // expected error text when !ok
};

// The error prefixes group refusals by the check that made them: a wrong count of dot-separated
// fields or an empty field shares one, a bad major field has another, then minor, then build. A
// label up to ': ', trailing spaces and CRLF are ignored, and a bare triple parses. Major 0 is
// refused, but minor and build may be 0.
TEST(ReplyParsing, VersionTable) {
  const VersionCase cases[] = {
      {"version: 9.2.22", true, {9, 2, 22}, nullptr},
      {"Firmware version: 11.0.7   ", true, {11, 0, 7}, nullptr},
      {"version: 9.2.22\r\n", true, {9, 2, 22}, nullptr},
      {"9.2.22", true, {9, 2, 22}, nullptr},
      {"version: 9.2", false, {}, "197: ParseVersion invalid input: version: 9.2"},
      {"version: 9.2.22.1", false, {}, "197: ParseVersion invalid input: version: 9.2.22.1"},
      {"version: 9..22", false, {}, "197: ParseVersion invalid input: version: 9..22"},
      {"version: 9.2.", false, {}, "197: ParseVersion invalid input: version: 9.2."},
      {"version: 0.2.22", false, {}, "206: ParseVersion invalid input: version: 0.2.22"},
      {"version: x.2.22", false, {}, "206: ParseVersion invalid input: version: x.2.22"},
      {"version: 4294967295.2.22", false, {}, "206: ParseVersion invalid input: version: 4294967295.2.22"},
      {"version: 99999999999.2.22", false, {}, "206: ParseVersion invalid input: version: 99999999999.2.22"},
      {"version: 9a.2.22", false, {}, "206: ParseVersion invalid input: version: 9a.2.22"},
      {"version: 9.x.22", false, {}, "212: ParseVersion invalid input: version: 9.x.22"},
      {"version: 9.4294967295.22", false, {}, "212: ParseVersion invalid input: version: 9.4294967295.22"},
      {"version: 9.2.22b", false, {}, "218: ParseVersion invalid input: version: 9.2.22b"},
      {"version: 9.2.-1", false, {}, "218: ParseVersion invalid input: version: 9.2.-1"},
      {"version: 9.0.0", true, {9, 0, 0}, nullptr},
      {"version:", false, {}, "197: ParseVersion invalid input: version:"},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.reply);
    // The output is seeded with 1.1.1 so a failed parse that still writes to it is caught. After a
    // failure only major is checked.
    Version v{1, 1, 1};
    std::string error;
    EXPECT_EQ(version(c.reply, v, error), c.ok);
    if (c.ok) {
      EXPECT_EQ(v.major, c.want.major);
      EXPECT_EQ(v.minor, c.want.minor);
      EXPECT_EQ(v.build, c.want.build);
      EXPECT_EQ(error, "");
    } else {
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(v.major, 1u) << "output touched on failure";
    }
  }
  // A null reply is refused with its own error text, which carries no numeric prefix.
  std::string error;
  Version v;
  EXPECT_FALSE(version(nullptr, v, error));
  EXPECT_EQ(error, "ParseVersion NULL input.");
}

// One row shared by the unsigned and the signed tables. want is int64_t so it can hold both
// 4294967294 and -5.
struct NumberCase {
  const char* reply;
  const char* key;
  bool allow_zero;
  bool ok;
  int64_t want;
};

// The key match is case-sensitive and only its first occurrence counts. Spaces and a '+' before
// the digits are skipped, and text after them is ignored. Zero passes only with allow_zero.
// 4294967295 is refused although it fits a uint32, while 4294967294 passes. The reply is trimmed
// first, so "Charged to" loses the key's final space and fails.
TEST(ReplyParsing, NumbersAfterKeyTable) {
  const NumberCase unsigned_cases[] = {
      {"Battery: Charged to 87%", "Charged to ", true, true, 87},
      {"  Charged to 0% ", "Charged to ", true, true, 0},
      {"Charged to 0%", "Charged to ", false, false, 0},
      {"charged to 87%", "Charged to ", true, false, 0},  // case-sensitive
      {"Charged to", "Charged to ", true, false, 0},      // trimmed: the key's space is gone
      {"Charged to x", "Charged to ", true, false, 0},
      {"Charged to -1", "Charged to ", true, false, 0},
      {"Charged to -5", "Charged to ", true, false, 0},
      {"Charged to 4294967295", "Charged to ", true, false, 0},
      {"Charged to 4294967294", "Charged to ", true, true, 4294967294},
      {"Charged to 4294967296", "Charged to ", true, false, 0},
      {"Charged to  +12 and more", "Charged to ", true, true, 12},
      {"Charged to 5, Charged to 6", "Charged to ", true, true, 5},  // the first key counts
  };
  for (const NumberCase& c : unsigned_cases) {
    SCOPED_TRACE(c.reply);
    // 77 marks an untouched output: every failing case must leave it at 77.
    uint32_t v = 77;
    EXPECT_EQ(unsigned_after(c.reply, c.key, c.allow_zero, v), c.ok);
    EXPECT_EQ(v, c.ok ? static_cast<uint32_t>(c.want) : 77u);
  }
  // The signed form accepts a minus sign but refuses both int32 extremes. One below the maximum
  // still passes.
  const NumberCase signed_cases[] = {
      {"zone -5", "zone ", true, true, -5},
      {"zone 0", "zone ", true, true, 0},
      {"zone 0", "zone ", false, false, 0},
      {"zone 2147483647", "zone ", true, false, 0},
      {"zone -2147483648", "zone ", true, false, 0},
      {"zone 2147483646", "zone ", true, true, 2147483646},
      {"zone 99999999999", "zone ", true, false, 0},
      {"zone", "zone ", true, false, 0},
  };
  for (const NumberCase& c : signed_cases) {
    SCOPED_TRACE(c.reply);
    int32_t v = 77;
    EXPECT_EQ(signed_after(c.reply, c.key, c.allow_zero, v), c.ok);
    EXPECT_EQ(v, c.ok ? static_cast<int32_t>(c.want) : 77);
  }
  uint32_t u = 0;
  int32_t s = 0;
  // A null reply is refused by both forms rather than matched against the key.
  EXPECT_FALSE(unsigned_after(nullptr, "x", true, u));
  EXPECT_FALSE(signed_after(nullptr, "x", true, s));
}

TEST(ReplyParsing, ArmbandValues) {
  std::string error;
  uint32_t level = 9;
  // A battery level of 0% is accepted, unlike the serial number below.
  EXPECT_TRUE(battery("Battery: Charged to 0%", level, error));
  EXPECT_EQ(level, 0u);
  EXPECT_FALSE(battery("Battery: flat", level, error));
  EXPECT_EQ(error, "170: ParseBattery invalid input: Battery: flat");

  uint32_t serial = 9;
  EXPECT_TRUE(serial_number("Serial number: 123456", serial, error));
  EXPECT_EQ(serial, 123456u);
  // A zero serial is refused, and the serial from the earlier good parse stays in place.
  EXPECT_FALSE(serial_number("Serial number: 0", serial, error));
  EXPECT_EQ(error, "328: invalid input: Serial number: 0");
  EXPECT_EQ(serial, 123456u);

  Clock c{5, 5};
  // The clock needs a nonzero epoch after 'have been ' and a zone; the comma between them is
  // optional. Without a zone the parse fails and the earlier epoch of 5 is kept.
  EXPECT_TRUE(clock("Seconds since 1970: have been 1700000000, zone -300", c, error));
  EXPECT_EQ(c.epoch, 1700000000u);
  EXPECT_EQ(c.zone, -300);
  EXPECT_TRUE(clock("have been 1700000000 zone 0", c, error));
  EXPECT_EQ(c.zone, 0);
  Clock kept{5, 5};
  EXPECT_FALSE(clock("have been 0 zone 60", kept, error));
  EXPECT_EQ(error, "315: invalid input: have been 0 zone 60");
  EXPECT_FALSE(clock("have been 1700000000", kept, error));  // no zone
  EXPECT_EQ(kept.epoch, 5u);

  ZoneChange z;
  // Unlike the clock, a zone change may happen at epoch 0, but it fails without its zone part.
  EXPECT_TRUE(zone_change("Change at epoch 0 to zone -60", z, error));
  EXPECT_EQ(z.at, 0u);
  EXPECT_EQ(z.zone, -60);
  EXPECT_FALSE(zone_change("Change at epoch 100", z, error));
  EXPECT_EQ(error, "301: invalid input: Change at epoch 100");
}

// clean_text drops everything up to the first colon and the spaces after it, and trims the end. A
// control character such as \x01 or \x7f empties the result. A reply with no colon is kept whole,
// and an empty reply still succeeds.
TEST(ReplyParsing, CleanTextAndNumber) {
  struct Case {
    const char* reply;
    const char* want;
  } cases[] = {
      {"welcomemsg: Hello there  ", "Hello there"},
      {"welcomemsg:    ", ""},
      {"welcomemsg: \x01", ""},
      {"welcomemsg: \x7f" "abc", ""},
      {"no colon here", "no colon here"},
      {"a: b: c", "b: c"},  // only up to the first colon
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    std::string out = "old", error;
    EXPECT_TRUE(clean_text(c.reply, false, out, error));
    EXPECT_EQ(out, c.want);
  }
  // With the second argument true, a null reply counts as empty text. With false it is refused
  // with an error and the output keeps "old".
  std::string out = "old", error;
  EXPECT_TRUE(clean_text(nullptr, true, out, error));
  EXPECT_EQ(out, "");
  out = "old";
  EXPECT_FALSE(clean_text(nullptr, false, out, error));
  EXPECT_EQ(error, "CleanString NULL input.");
  EXPECT_EQ(out, "old");

  uint32_t n = 9;
  // clean_number accepts a zero value.
  EXPECT_TRUE(clean_number("capabilities: 0", n, error));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(clean_number(nullptr, n, error));
  EXPECT_EQ(error, "CleanDWord NULL input.");
}

// When a capabilities reply is given, the number after its ': ' is the word. Without one, the
// version alone decides: 8.1.5 gives 2 and 8.2.5 gives 0, and an unparsable version fails.
TEST(ReplyParsing, Capabilities) {
  std::string error;
  uint32_t caps = 99;
  EXPECT_TRUE(capabilities("version: 11.0.7", "capabilities: 106", caps, error));
  EXPECT_EQ(caps, 106u);
  // Older firmware without the command: the version decides.
  EXPECT_TRUE(capabilities("version: 8.1.5", nullptr, caps, error));
  EXPECT_EQ(caps, 2u);
  EXPECT_TRUE(capabilities("version: 8.2.5", nullptr, caps, error));
  EXPECT_EQ(caps, 0u);
  EXPECT_FALSE(capabilities("version: 8", nullptr, caps, error));
  // A capabilities reply without ": " fails even when the version would give a word.
  caps = 99;
  EXPECT_FALSE(capabilities("version: 8.1.5", "capabilities 2", caps, error));
  EXPECT_EQ(caps, 99u);
  EXPECT_FALSE(error.empty());
}

// A reply with no line end yields no lines, but after an earlier CRLF an unterminated last line
// still counts. Bare line feeds split lines too, yet a reply opening with a bare line feed yields
// none. An empty line between two CRLFs is kept as "".
TEST(ReplyParsing, TransientLines) {
  struct Case {
    const char* reply;
    std::vector<std::string> want;
  } cases[] = {
      {"transient set a 1\r\ntransient set b 2\r\n", {"transient set a 1", "transient set b 2"}},
      {"transient set a 1\r\ntransient set b 2", {"transient set a 1", "transient set b 2"}},
      {"one line without end", {}},
      {"\r\n", {""}},
      {"\nx\r\n", {}},
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"bare\nfeeds\n", {"bare", "feeds"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(transient_lines(c.reply), c.want);
  }
  std::string line;
  // transient_line indexes lines from 0. A null reply, or an index past the last line, returns
  // false.
  EXPECT_FALSE(transient_line(nullptr, 0, line));
  EXPECT_TRUE(transient_line("a\r\nb\r\n", 1, line));
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(transient_line("a\r\nb\r\n", 2, line));
}

}  // namespace
}  // namespace nv::wizard::parse
