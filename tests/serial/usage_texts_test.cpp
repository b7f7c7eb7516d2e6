// The usage and syntax texts of the service commands, word for word, per generation:
// these forms are answered before anything is sent, so no armband is needed.
#include <gtest/gtest.h>

#include <string>

#include "library_bench.h"

namespace {

// One expected answer: the command line, the whole text written, and the result cui_execute
// returns.
struct Usage {
  const char* line;
  const char* text;
  int result;
};

// One bench with no armband serves every case of a generation, so each form here must be answered
// without an exchange. A fresh zero-filled 4096-byte buffer per case means the compared text is
// exactly what cui_execute wrote, up to its first NUL, with nothing left from the previous case.
void check(int generation, const std::vector<Usage>& cases) {
  nv::test::LibraryBench bench(generation);
  for (const Usage& u : cases) {
    std::string out(4096, '\0');
    // The full buffer size is passed, so no case is cut off by the buffer.
    int r = bench.lib.cui_execute(u.line, out.data(), out.size());
    EXPECT_EQ(r, u.result) << u.line;
    EXPECT_EQ(std::string(out.c_str()), u.text) << u.line;
  }
}

// Printed for every remind form that misses its syntax. "remind 3 frobnicate" shows that some
// wrong forms get only the closing 501 line instead.
const char* kRemindUsage =
    "# usage: remind N at hhmm\r\n#        remind N cancel\r\n#        remind list\r\n#        remind N gettext\r\n"
    "#        remind N settext <text>\r\n501 Syntax error in parameters or arguments.\r\n";

// Each text is matched byte for byte, quirks included: the trailing space in "bin show " after
// "bin list", the different wording for "record xyz" and "log data 1", and "usage:" without "#"
// for value. Results differ too: most forms return -1, audible and wav return 0 with their usage,
// and "log text 10 hello" returns 0 with no text. Channels 12 and -1 fall outside 0-11 and get the
// range message.
TEST(UsageTexts, EveryGeneration) {
  for (int generation : {24, 25, 26}) {
    SCOPED_TRACE(generation);
    check(generation, {
        {"remind", kRemindUsage, -1},
        {"remind 3 frobnicate now", kRemindUsage, -1},
        {"remind 3 at 0730 sharp", kRemindUsage, -1},
        {"remind 3 frobnicate", "501 Syntax error in parameters or arguments.\r\n", -1},
        {"transient", "# usage: transient get\r\n# usage: transient reset\r\n", -1},
        {"transient get now", "# usage: transient get\r\n# usage: transient reset\r\n", -1},
        {"bin", "# usage: bin show\r\n# usage: bin set <index> <value>\r\n# usage: bin reset\r\n", -1},
        {"bin list", "# usage: bin show \r\n# usage: bin set <index> <value>\r\n# usage: bin reset\r\n", -1},
        {"bin set 2", "# usage: bin set <index> <value>\r\n", -1},
        {"audible 3", "# usage: audible <audible-number> <count>\r\n", 0},
        {"wav", "# usage: wav <audible-number> <count>\r\n", 0},
        {"value", "usage: value <chan> [delay-count-in-msec]\r\n", -1},
        {"value 12", "cui_value(): Channels range from 0-11 inclusive\r\n", -1},
        {"value -1", "cui_value(): Channels range from 0-11 inclusive\r\n", -1},
        {"channel", "# usage: channel show\r\n", -1},
        {"record",
         "# usage: record show\r\n# usage: record define <index> <type> <name> <divisor> <channels[1..8]> <bytes>\r\n"
         "# usage: record commit\r\n",
         -1},
        {"record define 1 2 hr 5 1 2 3 4 5 6 7 8",
         "# usage: record define <index> <type> <name> <divisor> <channels[1..8]> <bytes>\r\n", -1},
        {"record xyz",
         "# usage: record show \r\n# usage: record define <index> <type> <divisor> <channels[1..8]> <bytes>\r\n", -1},
        {"diag", "# usage: diag log\r\n# usage: diag state\r\n# usage: diag clear [ log | state | all ]\r\n", -1},
        {"diag clear everything", "# usage: diag log\r\n# usage: diag state\r\n# usage: diag clear [ log | state | all ]\r\n", -1},
        {"log",
         "# usage: log text <listen_timeout> <text>\r\n# usage: log data <listen_timeout> <mfg> <units> <data ...>\r\n", -1},
        {"log data 1",
         "# usage: log text <listen_timeout> <msg>\r\n"
         "# usage: log data <listen_timeout> <timestamp> <device_epoch> <mfg> <model> <data ...>\r\n",
         -1},
        {"log text 10 hello", "", 0},
        {"retrieve Q", "# usage: retrieve PDP\r\n", -1},
        {"retrieve PDP Q", "# usage: retrieve PDP\r\n", -1},
        {"retrieve RAW", "# usage: retrieve RAW <offset> <count>\r\n", -1},
        {"retrieve RAW 5 -1", "# usage: retrieve RAW <offset> <count>\r\n", -1},
        {"retrieve RAW x 5", "# usage: retrieve RAW <offset> <count>\r\n", -1},
        {"retrieve RAW 1 2 3", "# usage: retrieve RAW <offset> <count>\r\n", -1},
    });
  }
  // Generation 24's calibrate usage lacks the "calibrate clear" line that generation 26 prints;
  // the byte and long forms are checked only on 26.
  check(24, {{"calibrate",
              "# usage: calibrate create <channel-name> <input> <output>\r\n"
              "# usage: calibrate delete | lookup <index>\r\n# usage: calibrate dump | DUMP \r\n",
              -1}});
  check(26, {{"calibrate",
              "# usage: calibrate create <channel-name> <input> <output>\r\n"
              "# usage: calibrate delete | lookup <index>\r\n# usage: calibrate clear\r\n"
              "# usage: calibrate dump | DUMP \r\n",
              -1},
             {"byte", "usage: byte address [value]\r\n", -1},
             {"long 1 2 3", "usage: long address [value]\r\n", -1}});
}

}  // namespace
