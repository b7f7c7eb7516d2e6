// The export text of small stored streams: each section, the labels, early section ends,
// the error dump, and a reply buffer that is too small.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "norvale/stored/stored_export.h"
#include "stream_builder.h"

namespace nv::stored {
namespace {

using test::StreamBuilder;
using test::TypeDef;

// Session start epochs below this value, such as 500 and 900, are the ones the label test expects
// to be reported as UNKNOWN-BEGIN when a restart follows them.
constexpr uint32_t kEpoch = 0x60000000;  // a clock that has been set (above 10^9 s)

// Holds the text export_stored left in the reply buffer together with the outcome it returned.
struct Exported {
  std::string text;
  ExportOutcome outcome;
};

// Sizes the buffer as outsize plus 16 guard bytes and fills it with '#'. It runs the export with
// used set to 0, so the export writes from the start, and then checks that no guard byte changed.
// The default of 1 << 20 (1048576 bytes) is far larger than any text these tests produce.
Exported run(const std::vector<uint8_t>& stream, ExportSettings settings = {}, size_t outsize = 1 << 20) {
  std::vector<char> out(outsize + 16, '#');  // guard bytes after the buffer
  // The buffer starts as an empty string; the last size test shows export_stored appends after the
  // first `used` bytes instead of overwriting them.
  out[0] = '\0';
  size_t used = 0;
  ExportOutcome outcome = export_stored(stream.data(), stream.size(), out.data(), outsize, &used, settings);
  for (size_t i = outsize; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "written past the buffer at " << i;
  // The text must end in a NUL at `used`, so a buffer exactly as long as the text has no room for
  // it and is refused.
  EXPECT_EQ(out[used], '\0');
  return {std::string(out.data(), used), outcome};
}

// Builds one section header line: label, fixed text, serial and epoch as 8 hex digits, a zero
// field, code and width as 2 hex digits, count as 8 hex digits, two 4-hex-digit fields, and the
// name left-aligned in 8 columns, ended by CRLF. Example: code 3, width 12, count 10 and 32 give
// "03", "0c", "0000000a", "0020".
std::string header(const char* label, uint32_t serial, uint32_t epoch, int code, int width, uint32_t count, int v1,
                   int v2, const char* name) {
  char text[128];
  std::snprintf(text, sizeof text, "%s0502Glimmer2_0000000%08x%08x00000000%02x%02x%08x%04x%04x%-8s\r\n", label,
                serial, epoch, code, width, count, v1, v2, name);
  return text;
}

// Five channels in slots 0 to 4 and one record type, HR, with divisor 32 on slot 3 (HEART), so
// data(0, …) samples land in HEART; the other four types stay UNUSED.
StreamBuilder recording_setup() {
  StreamBuilder b;
  b.channels({"ACCX", "ACCY", "GSR", "HEART", "RAWECG"}).definitions({{"HR", 32, {3}}});
  return b;
}

TEST(StoredExport, ChannelSectionOfOneRecordType) {
  StreamBuilder b = recording_setup();
  b.start(kEpoch);
  // Each record carries one 12-bit sample, 0x100 to 0x109, written later as three hex digits each
  // with no separators.
  for (uint16_t i = 0; i < 10; ++i) b.data(0, {static_cast<uint16_t>(0x100 + i)});
  b.end(kEpoch + 1).data_end();
  ExportSettings settings;
  settings.serial = 0x1234;
  // The stream has no serial record, so the header's serial 0x1234 can only come from the
  // settings.
  Exported e = run(b.bytes, settings);
  EXPECT_EQ(e.text,
            "SESSION-BEGIN0502Glimmer2_000000000001234" "60000000" "00000000" "03" "0c" "0000000a" "0020" "0020"
            "HEART   \r\n"
            "100101102103104105106107108109\r\n");
  EXPECT_TRUE(e.outcome.fits);
  EXPECT_TRUE(e.outcome.decoded_whole);
  EXPECT_EQ(e.outcome.sessions, 1u);
}

TEST(StoredExport, SamplesOfSeveralTypesGoToTheirChannelsInStoredOrder) {
  StreamBuilder b;
  // ACC spreads each record's two samples over slots 0 and 1; SKIN sends its one sample to slot 2.
  b.channels({"ACCX", "ACCY", "GSR"}).definitions({{"ACC", 4, {0, 1}}, {"SKIN", 64, {2}}});
  b.serial(77).start(kEpoch);
  b.data(0, {0x001, 0x002}).data(1, {0xabc}).data(0, {0x003, 0x004}).data(0, {0xfff, 0x000});
  b.data_end();
  Exported e = run(b.bytes);
  // Sections come in slot order. Each one lists its samples in stored order: ACCX gets 001, 003,
  // fff and ACCY gets 002, 004, 000 from the three ACC records. The fourth field in each header is
  // the type's divisor (4 or 64).
  std::string expected = header("SESSION-BEGIN", 77, kEpoch, 0, 12, 3, 32, 4, "ACCX") + "001003fff\r\n" +
                         header("SESSION-BEGIN", 77, kEpoch, 1, 12, 3, 32, 4, "ACCY") + "002004000\r\n" +
                         header("SESSION-BEGIN", 77, kEpoch, 2, 12, 1, 32, 64, "GSR") + "abc\r\n";
  EXPECT_EQ(e.text, expected);
  EXPECT_EQ(e.outcome.serial, 77) << "a serial record replaces the slot";
}

TEST(StoredExport, EverySectionInItsOrder) {
  StreamBuilder b = recording_setup();
  // Three glucose words; the expected line at 102 splits their bit fields, and the fourth stored
  // value is their check word.
  const uint16_t g0 = 0x5a3c, g1 = 0x0012, g2 = 0x1c7b;
  b.start(kEpoch);
  b.data(0, {0x0aa});
  // Beat times are hundredths of a second after the start: 150 gives kEpoch + 1.500 and 275 gives
  // kEpoch + 2.750.
  b.beat(150).beat(275);
  b.deltas({1, 2, 3, 4, 5, 6, 7, 8});
  // 1005 hundredths gives kEpoch + 10.050 in the TIMESTMP section.
  b.stamp(1005);
  b.external(3, 351, {812}, 0, kEpoch + 5);                       // weight
  b.external(4, 705, {120, 80, 66}, 0, kEpoch + 6);               // blood pressure and pulse
  b.external(2, 3, {static_cast<int16_t>(g0), g1, g2, static_cast<int16_t>(StreamBuilder::glucose_check(g0, g1, g2))},
             1234, kEpoch + 7);                                   // glucose, check passes
  // Only the glucose record that passes its check gets a line, even though the GLUCOSE header's
  // count field is 2.
  b.external(2, 3, {1, 2, 3, 4}, 0, kEpoch + 8);                  // glucose, check fails
  b.external(9, 9, {1}, 0, kEpoch + 9);                           // a device nobody exports
  b.ecg({0x111, 0x222, 0x333, 0x444});
  b.diagnostic(-2, 77, kEpoch + 10);
  b.end(kEpoch + 11).data_end();

  const char* L = "SESSION-BEGIN";
  // With default settings and no serial record, the header serial is 0xffffffff.
  const uint32_t S = 0xffffffff;
  char glucose[128];
  // The glucose line holds the epoch, g2's low 10 bits, the device epoch, g0's bits 11–15, 7–10
  // and 2–6, g1's low 5 bits, and g2 above bit 10, ended by '\n'. With these words that is
  // kEpoch+7 123 1234 11 4 15 18 7.
  std::snprintf(glucose, sizeof glucose, "%u %d %d %d %d %d %d %d\n", kEpoch + 7, g2 & 0x3FF, 1234, g0 >> 11,
                (g0 >> 7) & 0xF, (g0 >> 2) & 0x1F, g1 & 0x1F, g2 >> 10);
  // Section order: channel data, beats, deltas, timestamps, weight, blood pressure, glucose, raw
  // ECG. Sample sections end in CRLF, event lines in '\n', and the device 9 record gets no
  // section.
  std::string expected = header(L, S, kEpoch, 3, 12, 1, 32, 32, "HEART") + "0aa\r\n" +
                         header(L, S, kEpoch, 250, 0, 2, 0, 0, "HRTBEAT ") + std::to_string(kEpoch + 1) + ".500\n" +
                         std::to_string(kEpoch + 2) + ".750\n" +
                         header(L, S, kEpoch, 103, 8, 8, 32, 1, "HRTDELTA") + "0102030405060708\r\n" +
                         header(L, S, kEpoch, 249, 0, 1, 0, 0, "TIMESTMP") + std::to_string(kEpoch + 10) + ".050\n" +
                         header(L, S, kEpoch, 100, 16, 1, 0, 1, "WEIGHT") + std::to_string(kEpoch + 5) + " 812\n" +
                         header(L, S, kEpoch, 102, 16, 1, 0, 3, "BPPULSE") + std::to_string(kEpoch + 6) + " 120 80 66\n" +
                         header(L, S, kEpoch, 101, 16, 2, 0, 7, "GLUCOSE") + glucose +
                         header(L, S, kEpoch, 4, 12, 4, 128, 1, "RAWECG") + "111222333444\r\n";
  // The diagnostics section always comes last; each line holds the epoch, the code and the data
  // word.
  std::string diagnostics = header(L, S, kEpoch, 104, 16, 1, 0, 2, "DIAGNSTC") + std::to_string(kEpoch + 10) + " -2 77\n";

  EXPECT_EQ(run(b.bytes).text, expected + diagnostics);
  ExportSettings without;
  without.diagnostics = false;
  EXPECT_EQ(run(b.bytes, without).text, expected) << "older firmware exports no diagnostics";
}

TEST(StoredExport, LabelsFollowTheRestartsAndTheClock) {
  StreamBuilder b = recording_setup();
  // Three sessions; the first two are each followed by a reboot record.
  b.start(500).data(0, {1}).reboot().start(900).data(0, {2}).reboot().start(kEpoch).data(0, {3}).data_end();
  Exported e = run(b.bytes);
  // The first session is followed by a restart and its clock was never set; the second
  // is followed by one too, the third by none.
  size_t first = e.text.find("UNKNOWN-BEGIN");
  // The search starts past the first match so that it finds the second session's label.
  size_t second = e.text.find("UNKNOWN-BEGIN", first + 1);
  size_t third = e.text.find("SESSION-BEGIN");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  // Both UNKNOWN-BEGIN sections are written before the SESSION-BEGIN one, keeping stored order.
  EXPECT_LT(second, third);
  EXPECT_EQ(e.outcome.sessions, 3u);

  StreamBuilder last = recording_setup();
  last.start(500).data(0, {1}).reboot().start(900).data(0, {2}).data_end();
  Exported two = run(last.bytes);
  // The first session's label starts the text.
  EXPECT_EQ(two.text.find("UNKNOWN-BEGIN"), 0u);
  // The 900 session has no restart after it, and it gets SESSION-BEGIN although its clock value is
  // below kEpoch.
  EXPECT_NE(two.text.find("SESSION-BEGIN"), std::string::npos) << "the session after the last restart";
}

TEST(StoredExport, SessionsWithoutDataAreNotExported) {
  StreamBuilder b = recording_setup();
  // One session is empty and the other holds only a diagnostic; neither is exported or counted,
  // even with diagnostics on by default.
  b.start(kEpoch).end(kEpoch + 1).start(kEpoch + 2).diagnostic(1, 2, 3).end(kEpoch + 3).data_end();
  Exported e = run(b.bytes);
  EXPECT_EQ(e.text, "");
  EXPECT_EQ(e.outcome.sessions, 0u);
}

TEST(StoredExport, BrokenStreamsEndInTheErrorDump) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    // The offset the ERROR-ADDRESS line must name.
    size_t error_offset;
    // Whether any exported text is expected before the dump.
    bool session_before;
  };
  std::vector<Case> cases;
  {
    StreamBuilder b;
    // Definition 2 gets tag 19 instead of 18. No data_end follows, and the expected offset is the
    // stream's full length.
    b.channels({"A"}).definitions({{"HR", 32, {0}}, {"X", 32, {0}}, {"Y", 32, {0}}}, /*broken*/ 2);
    cases.push_back({"a definition with the wrong tag", b.bytes, b.bytes.size(), false});
  }
  {
    StreamBuilder b = recording_setup();
    b.start(kEpoch).data(0, {5});
    size_t at = b.bytes.size();
    // Tag 200 matches none of the tags 16 to 20, so the offset names that tag byte.
    b.u8(200).u8(0).u8(0).data_end();
    cases.push_back({"a tag that no definition names", b.bytes, at, true});
  }
  {
    StreamBuilder b = recording_setup();
    b.start(kEpoch).data(0, {5});
    size_t at = b.bytes.size();
    b.u8(53).u8(1);  // a diagnostic cut short by the end of the storage
    cases.push_back({"a record running past the end", b.bytes, at, true});
  }
  {
    StreamBuilder b;
    b.start(kEpoch);
    // A start record takes 5 bytes (tag plus u32), so the data tag 16 sits at offset 5 with no
    // definition before it.
    b.u8(16).u8(1).u8(2);
    cases.push_back({"data before any definition", b.bytes, 5, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Exported e = run(c.stream);
    EXPECT_FALSE(e.outcome.decoded_whole);
    EXPECT_EQ(e.outcome.error_offset, c.error_offset);
    std::string hex;
    char two[3];
    // The dump covers every byte of the stream as two upper-case hex digits, not just the bytes
    // from the fault on.
    for (uint8_t byte : c.stream) {
      std::snprintf(two, sizeof two, "%02X", byte);
      hex += two;
    }
    char address[32];
    // The offset is written as 8 lower-case hex digits.
    std::snprintf(address, sizeof address, "ERROR-ADDRESS%08zx\r\n", c.error_offset);
    std::string dump = std::string(address) + "ERROR-HEXDUMP" + hex + "\r\n";
    ASSERT_GE(e.text.size(), dump.size());
    // The dump must be the very end of the text.
    EXPECT_EQ(e.text.substr(e.text.size() - dump.size()), dump);
    EXPECT_EQ(e.text.size() > dump.size(), c.session_before) << "the session before the fault is exported";
  }
}

TEST(StoredExport, ARecordThatMatchesNothingOnRereadEndsTheSectionsEarly) {
  // The definitions change inside the session: when it is written, the earlier data
  // records match no definition any more.
  StreamBuilder b = recording_setup();
  // Two records of type 0 while it still means HR on slot 3.
  b.start(kEpoch).data(0, {0x0a1}).data(0, {0x0a2});
  b.ecg({1, 2, 3, 4}).deltas({9, 9, 9, 9, 9, 9, 9, 9}).beat(100);
  // Type 0 becomes UNUSED and type 1 (HR2) takes slot 3, so the data records from 208 no longer
  // match a used definition.
  b.definitions({{"UNUSED", 0, {}}, {"HR2", 32, {3}}});
  b.data(1, {0x0b1}).ecg({5, 6, 7, 8}).deltas({8, 8, 8, 8, 8, 8, 8, 8});
  b.end(kEpoch + 9).data_end();
  Exported e = run(b.bytes);
  const char* L = "SESSION-BEGIN";
  const uint32_t S = 0xffffffff;
  // The headers carry decoding's counts: 3 HEART samples (two old, one HR2), 1 beat, 16 deltas, 8
  // ECG samples. No section gets a data line because the reread stops at the first data record.
  std::string expected = header(L, S, kEpoch, 3, 12, 3, 32, 32, "HEART") +  // cut at the first record, no line end
                         header(L, S, kEpoch, 250, 0, 1, 0, 0, "HRTBEAT ") +  // ended before its beat
                         header(L, S, kEpoch, 103, 8, 16, 32, 1, "HRTDELTA") +
                         header(L, S, kEpoch, 4, 12, 8, 128, 1, "RAWECG");
  EXPECT_EQ(e.text, expected);
  EXPECT_TRUE(e.outcome.decoded_whole) << "decoding itself read every record";
}

TEST(StoredExport, SlotsThatMoveInsideASessionAreWrittenAsTheRereadingFindsThem) {
  // The headers announce what decoding counted (two samples of channel 3, one of 4);
  // the data are what a reading with the final definitions finds.
  StreamBuilder b = recording_setup();
  // Two samples while HR points at slot 3.
  b.start(kEpoch).data(0, {1}).data(0, {2});
  // HR moves to slot 4 (RAWECG) for the rest of the session.
  b.definitions({{"HR", 32, {4}}});
  b.data(0, {3}).data_end();
  const char* L = "SESSION-BEGIN";
  // HEART's header counts 2 but its data line is a bare CRLF. RAWECG's header counts 1 but it
  // holds all three samples, because the reread uses only the final definition.
  EXPECT_EQ(run(b.bytes).text, header(L, 0xffffffff, kEpoch, 3, 12, 2, 32, 32, "HEART") + "\r\n" +
                                   header(L, 0xffffffff, kEpoch, 4, 12, 1, 32, 32, "RAWECG") + "001002003\r\n");
}

TEST(StoredExport, TextThatDoesNotFitIsRefusedWhole) {
  StreamBuilder b = recording_setup();
  b.start(kEpoch);
  // 200 three-digit samples make the text well over 600 bytes.
  for (int i = 0; i < 200; ++i) b.data(0, {0x123});
  b.data_end();
  size_t full = run(b.bytes).text.size();

  // Exactly enough room (the NUL included) and one byte less.
  EXPECT_TRUE(run(b.bytes, {}, full + 1).outcome.fits);
  // A buffer exactly the text's length has no room for the NUL, so the export is refused and only
  // kExportTooLarge is written.
  Exported cut = run(b.bytes, {}, full);
  EXPECT_FALSE(cut.outcome.fits);
  EXPECT_EQ(cut.text, kExportTooLarge);

  // The text already in the buffer stays; with no room even for the failure text,
  // nothing is appended.
  std::vector<char> out(20, '#');
  // "CRB_FILE: 9 bytes\r\n" is 19 characters, leaving one free byte of the 20.
  std::snprintf(out.data(), out.size(), "CRB_FILE: 9 bytes\r\n");
  // `used` tells export_stored where the existing text ends, so anything it writes goes after it.
  size_t used = 19;
  ExportOutcome o = export_stored(b.bytes.data(), b.bytes.size(), out.data(), out.size(), &used, {});
  EXPECT_FALSE(o.fits);
  EXPECT_EQ(used, 19u);
  EXPECT_STREQ(out.data(), "CRB_FILE: 9 bytes\r\n");
}

TEST(StoredExport, ProgressRisesToCompletion) {
  StreamBuilder b = recording_setup();
  b.start(kEpoch);
  for (int i = 0; i < 1000; ++i) b.data(0, {7});
  b.data_end();
  std::vector<std::pair<int, int>> seen;
  std::vector<char> out(1 << 16);
  size_t used = 0;
  export_stored(b.bytes.data(), b.bytes.size(), out.data(), out.size(), &used, {},
                [&](int32_t done, int32_t percent) { seen.emplace_back(done, percent); });
  ASSERT_GE(seen.size(), 10u);
  // Percent must never fall; the loop stops before the final call, which is checked on its own
  // below.
  for (size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_LE(seen[i - 1].second, seen[i].second);
  // The last call reports done as 1 with 100 percent.
  EXPECT_EQ(seen.back(), std::make_pair(1, 100));
}

}  // namespace
}  // namespace nv::stored
