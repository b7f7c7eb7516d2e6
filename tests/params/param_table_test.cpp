/*
 * Checks the parameter table that ParamTable builds from traits_for(generation): how many rows
 * each generation gets, that names and codes never repeat, the code, set form and text size of
 * sample rows, how typed text is resolved to a row, and the usage listing. A failed lookup returns
 * nullptr and writes its explanation into the string the caller passes. print_usage writes to a
 * FILE, so usage_text captures its output through a temporary file. Kind 1 prints the get listing,
 * kind 2 the set listing, and any other kind prints nothing.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "norvale/link/protocol.h"
#include "norvale/serial/params.h"

namespace nv::serial {

using namespace nv::link;
namespace {

// Generations 24, 25 and 26 get 69, 70 and 79 rows. All of them start at "led" and each ends at a
// different row, which fits each generation taking a leading slice of one list.
TEST(ParamRows, EachGenerationUsesTheLeadingRows) {
  struct Case {
    int generation;
    size_t rows;
    const char* last;
  };
  for (const Case& c : {Case{24, 69, "timezonechange"}, Case{25, 70, "deepsleeptimeout"}, Case{26, 79, "bootdiagnostic"}}) {
    ParamTable table(traits_for(c.generation));
    // ASSERT ends the test on a wrong count, before front() and back() are read.
    ASSERT_EQ(table.rows().size(), c.rows) << c.generation;
    EXPECT_STREQ(table.rows().front().name, "led");
    EXPECT_STREQ(table.rows().back().name, c.last) << c.generation;
  }
}

TEST(ParamRows, NamesAndCodesAreUnique) {
  // A repeated code would give two rows one reply text; a repeated name would be unreachable.
  std::set<std::string> names;
  std::set<uint16_t> codes;
  // Generation 26 is the largest table tested here.
  for (const ParamRow& row : ParamTable(traits_for(26)).rows()) {
    // std::set::insert reports false in .second when the key is already present, so a duplicate
    // fails and names the second row that carries it.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(codes.insert(row.code).second) << row.name;
  }
}

TEST(ParamRows, SampleRowsCarryTheirCodesAndForms) {
  struct Case {
    const char* name;
    uint16_t code;
    SetForm form;
    uint8_t text_size;
  };
  ParamTable table(traits_for(26));
  std::string message;
  // Only the Text and NAME rows carry a text size (24, 40 and 29), and every other sampled form
  // has 0. Each sample has a get, including battery, whose form None goes with it being left out
  // of the set listing below.
  for (const Case& c : {Case{"led", 8, SetForm::LED, 0}, Case{"gsrthresh", 9, SetForm::I2, 0},
                        Case{"battery", 29, SetForm::None, 0}, Case{"epoch", 16, SetForm::EPOCH, 0},
                        Case{"subject", 48, SetForm::Text, 24}, Case{"welcomemsg", 107, SetForm::Text, 40},
                        Case{"timezonechange", 115, SetForm::TZ, 0}, Case{"bluetoothname", 120, SetForm::NAME, 29},
                        Case{"bt_link_data", 51, SetForm::LINK, 0}, Case{"bootdiagnostic", 121, SetForm::U, 0}}) {
    const ParamRow* row = table.lookup(c.name, message);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->code, c.code) << c.name;
    EXPECT_EQ(row->form, c.form) << c.name;
    EXPECT_EQ(row->text_size, c.text_size) << c.name;
    EXPECT_TRUE(row->has_get) << c.name;
  }
}

// One lookup: the generation, the text typed, and either the row name expected or the exact
// failure message.
struct LookupCase {
  int generation;
  const char* typed;
  const char* found;    // nullptr: the lookup fails with message
  const char* message;
};

// Gives gtest a readable label for each parameter, such as 26 "bt_l", instead of a byte dump.
void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.generation << " \"" << c.typed << '"'; }

class ParamLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(ParamLookup, FindsRowOrExplains) {
  const LookupCase& c = GetParam();
  ParamTable table(traits_for(c.generation));
  // The string starts non-empty so that the exact comparisons below show a failed lookup replaces
  // the message rather than appending to it.
  std::string message = "stale";
  const ParamRow* row = table.lookup(c.typed, message);
  if (c.found != nullptr) {
    ASSERT_NE(row, nullptr) << c.typed;
    EXPECT_STREQ(row->name, c.found);
  } else {
    EXPECT_EQ(row, nullptr) << c.typed;
    EXPECT_EQ(message, c.message);
  }
}

// Text that is the start of one row's name finds that row ("ver" gives version). Text that starts
// several names lists them in table order, each followed by a space, then "\r\n". Text longer than
// any name, or holding format characters such as "%s%n", is echoed literally as unrecognized. The
// same text can resolve differently per generation: "deep" is found in 25 but not in 24, and
// "bluetooth" is unknown in 25 but ambiguous in 26.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParamLookup,
    ::testing::Values(
        LookupCase{26, "ver", "version", nullptr},
        LookupCase{26, "epoch", "epoch", nullptr},
        LookupCase{26, "bt_lo", "bt_local_port", nullptr},
        LookupCase{26, "bt_l", nullptr, "# 'bt_l' is ambiguous: bt_link_data bt_local_port \r\n"},
        LookupCase{26, "v", nullptr,
                   "# 'v' is ambiguous: value version volume vigtarget vigtoday vigyesterday vigrunning "
                   "vigthreshold viggoalmsg \r\n"},
        LookupCase{26, "steps", nullptr, "# 'steps' is ambiguous: stepstoday stepsyesterday stepsrunning \r\n"},
        LookupCase{26, "versions", nullptr, "# 'versions' is an unrecognized command\r\n"},
        LookupCase{26, "%s%n", nullptr, "# '%s%n' is an unrecognized command\r\n"},
        LookupCase{25, "deep", "deepsleeptimeout", nullptr},
        LookupCase{24, "deep", nullptr, "# 'deep' is an unrecognized command\r\n"},
        LookupCase{25, "bluetooth", nullptr, "# 'bluetooth' is an unrecognized command\r\n"},
        LookupCase{26, "bluetooth", nullptr, "# 'bluetooth' is ambiguous: bluetoothaddr bluetoothname \r\n"}));

TEST(ParamLookupAmbiguous, MessageListsEveryMatchingName) {
  // The empty prefix matches every row: the message must not be cut short.
  ParamTable table(traits_for(26));
  std::string message;
  // The empty string is a prefix of every name, so all 79 rows match and the message must hold the
  // whole list.
  EXPECT_EQ(table.lookup("", message), nullptr);
  std::string expected = "# '' is ambiguous: ";
  for (const ParamRow& row : table.rows()) expected.append(row.name).append(" ");
  expected += "\r\n";
  EXPECT_EQ(message, expected);
}

// Runs print_usage into a std::tmpfile, rewinds it and reads it back byte by byte; the file is
// removed when it is closed. If no temporary file can be made, the function returns a marker that
// no expected text equals, so the test fails instead of comparing against empty output.
std::string usage_text(const ParamTable& table, const char* word, int kind) {
  std::FILE* f = std::tmpfile();
  if (f == nullptr) return "<no tmpfile>";
  table.print_usage(f, word, kind);
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(f);
  return text;
}

size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // Each search restarts one past the last hit, so overlapping pieces are counted: "aaa" holds
  // "aa" twice.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(ParamUsage, GetListsEveryRowOfTheGeneration) {
  std::string text = usage_text(ParamTable(traits_for(24)), "ge", 1);
  const std::string head =
      "usage: ge <parameter> [value [value value]]\r\n\nwhere <parameter> is one of:\r\n\n"
      "    led\r\n    value\r\n    banner\r\n    version\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // Each row after the first is preceded by "\r\n    ". The first row follows "\r\n\n" instead, so
  // 69 rows give 68 matches.
  EXPECT_EQ(count_of(text, "\r\n    "), 69u - 1u);
  EXPECT_NE(text.find("    memory\r\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("    orientation\r\n    timezonechange\r\n"));
}

TEST(ParamUsage, SetListsOnlySettableRows) {
  std::string text = usage_text(ParamTable(traits_for(26)), "set", 2);
  const std::string head =
      "usage: set <parameter> value [value [value]]\r\n\nwhere <parameter> is one of:\r\n\n"
      "    led\r\n    epoch\r\n    serialnum\r\n    boardnum\r\n    volume\r\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  // value, banner, version, battery, memory, charge, checksum and capabilities are read-only
  EXPECT_EQ(count_of(text, "\r\n    "), 79u - 8u - 1u);
  // Only five read-only names are searched for here. Value, banner and version come right after
  // led in the get listing, and the set head above goes from led straight to epoch, which already
  // shows those three are missing.
  for (const char* read_only : {"battery", "memory", "charge", "checksum", "capabilities"})
    EXPECT_EQ(text.find(std::string("    ") + read_only + "\r\n"), std::string::npos) << read_only;
  EXPECT_TRUE(text.ends_with("    bt_local_port\r\n    bootdiagnostic\r\n"));
}

TEST(ParamUsage, UnknownKindPrintsNothing) {
  // Kind 3 is neither get nor set, and not even a usage line is printed.
  EXPECT_EQ(usage_text(ParamTable(traits_for(26)), "get", 3), "");
}

}  // namespace
}  // namespace nv::serial
