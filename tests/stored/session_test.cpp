// Sessions as values: decoded from a stream with the definitions in force when each
// record was stored, and read back from a saved export text as the same sessions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norvale/sim/storage_generator.h"
#include "norvale/stored/session.h"
#include "norvale/stored/stored_export.h"
#include "stream_builder.h"

namespace nv::stored {
namespace {

using test::StreamBuilder;

// Base timestamp: the records below are stamped at small offsets from it.
constexpr uint32_t kEpoch = 0x60000000;

std::vector<Session> decode(const std::vector<uint8_t>& stream, DecodeOutcome* outcome = nullptr, int32_t serial = -1) {
  std::vector<Session> sessions;
  // The callback keeps a copy of every session it is handed and returns true for each one.
  DecodeOutcome o = decode_sessions(stream.data(), stream.size(), serial, [&](const Session& s) {
    sessions.push_back(s);
    return true;
  });
  if (outcome) *outcome = o;
  return sessions;
}

std::vector<Session> read_text(const std::string& text, ExportTextContent* content = nullptr,
                               std::string* error = nullptr, bool* ok = nullptr) {
  std::vector<Session> sessions;
  bool done = read_export_text(text, [&](const Session& s) {
    sessions.push_back(s);
    return true;
  }, content, nullptr, error);
  if (ok) *ok = done;
  return sessions;
}

std::string text_of(const std::vector<uint8_t>& stream, int32_t serial = -1) {
  std::string text;
  ExportSettings settings;
  settings.serial = serial;
  export_text(stream.data(), stream.size(), text, settings);
  return text;
}

TEST(Sessions, EveryKindOfRecordLandsInItsSession) {
  StreamBuilder b;
  // Definition ACC takes channels 0 and 1 (ACCX, ACCY) at divisor 4, and SKIN takes channel 2
  // (GSR) at divisor 64. HEART is in no definition.
  b.channels({"ACCX", "ACCY", "GSR", "HEART", "RAWECG"}).definitions({{"ACC", 4, {0, 1}}, {"SKIN", 64, {2}}});
  b.serial(77).start(kEpoch);
  // Samples fill the definition's channels in order: the two ACC records give ACCX {1, 3} and ACCY
  // {2, 4}, and the SKIN record gives GSR {0xabc}.
  b.data(0, {0x001, 0x002}).data(1, {0xabc}).data(0, {0x003, 0x004});
  b.beat(150).stamp(1005).deltas({1, 2, 3, 4, 5, 6, 7, 8}).ecg({0x111, 0x222, 0x333, 0x444});
  b.u8(51).u32(kEpoch + 3);  // a reminder
  // Kind 3 reads back as Weight with value 812. Kind 2 reads back as Glucose, with its check not
  // passed.
  b.external(3, 351, {812}, 0, kEpoch + 5).external(2, 3, {1, 2, 3, 4}, 9, kEpoch + 7);
  b.diagnostic(-2, 77, kEpoch + 10);
  // The first session ends, the armband restarts, and a second session holds one data record.
  b.end(kEpoch + 11).reboot().start(kEpoch + 100).data(1, {0x5}).data_end();
  DecodeOutcome outcome;
  std::vector<Session> s = decode(b.bytes, &outcome);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_TRUE(outcome.decoded_whole);
  EXPECT_EQ(outcome.serial, 77);
  const Session& first = s[0];
  EXPECT_EQ(first.number, 1u);
  EXPECT_EQ(first.epoch, kEpoch);
  EXPECT_EQ(first.serial, 77);
  EXPECT_TRUE(first.known_begin);
  // Four channels: the three that received samples, plus RAWECG from the ECG record. HEART got
  // nothing and is not listed.
  ASSERT_EQ(first.channels.size(), 4u);
  EXPECT_EQ(first.channels[0].name, "ACCX");
  EXPECT_EQ(first.channels[0].samples, (std::vector<uint16_t>{1, 3}));
  EXPECT_EQ(first.channels[0].divisor, 4u);
  // The expected rates fit 32 divided by the divisor: 32 / 4 = 8 Hz for ACC and 32 / 64 = 0.5 Hz
  // for SKIN.
  EXPECT_DOUBLE_EQ(first.channels[0].rate_hz(), 8.0);
  EXPECT_EQ(first.channels[1].samples, (std::vector<uint16_t>{2, 4}));
  EXPECT_EQ(first.channels[2].samples, (std::vector<uint16_t>{0xabc}));
  EXPECT_DOUBLE_EQ(first.channels[2].rate_hz(), 0.5);
  const Channel& ecg = first.channels[3];
  EXPECT_TRUE(ecg.ecg);
  // The number 4 is RAWECG's zero-based place in the channel list.
  EXPECT_EQ(ecg.number, 4);
  EXPECT_EQ(ecg.name, "RAWECG");
  EXPECT_DOUBLE_EQ(ecg.rate_hz(), 128.0);
  EXPECT_EQ(ecg.samples, (std::vector<uint16_t>{0x111, 0x222, 0x333, 0x444}));
  EXPECT_EQ(first.beats, (std::vector<uint32_t>{150}));
  EXPECT_EQ(first.stamps, (std::vector<uint32_t>{1005}));
  EXPECT_EQ(first.reminders, (std::vector<uint32_t>{kEpoch + 3}));
  ASSERT_EQ(first.readings.size(), 2u);
  EXPECT_EQ(first.readings[0].kind, External::Weight);
  EXPECT_EQ(first.readings[0].values[0], 812);
  EXPECT_EQ(first.readings[1].kind, External::Glucose);
  EXPECT_FALSE(first.readings[1].check_passed);
  ASSERT_EQ(first.diagnostics.size(), 1u);
  EXPECT_EQ(first.diagnostics[0].code, -2);
  EXPECT_EQ(first.stream_offset + first.stream_length, s[1].stream_offset - 1) << "the restart lies between them";
  EXPECT_EQ(s[1].channels.size(), 1u);
  EXPECT_TRUE(s[1].beats.empty()) << "nothing carries over into the next session";
}

TEST(Sessions, SamplesKeepTheChannelTheyWereRecordedFor) {
  // The export text reads a session again with its last definitions; the sessions keep
  // every sample with the definition it was stored under.
  StreamBuilder b;
  // HR first takes channel 3 (D) at divisor 32. The second definition moves it to channel 4 (E) at
  // divisor 64 in the middle of the session, so the session ends with two channels.
  b.channels({"A", "B", "C", "D", "E"}).definitions({{"HR", 32, {3}}});
  b.start(kEpoch).data(0, {1}).data(0, {2});
  b.definitions({{"HR", 64, {4}}});
  b.data(0, {3}).data_end();
  std::vector<Session> s = decode(b.bytes);
  ASSERT_EQ(s.size(), 1u);
  ASSERT_EQ(s[0].channels.size(), 2u);
  EXPECT_EQ(s[0].channels[0].samples, (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(s[0].channels[0].divisor, 32u);
  EXPECT_EQ(s[0].channels[1].samples, (std::vector<uint16_t>{3}));
  EXPECT_EQ(s[0].channels[1].divisor, 64u);
}

// The export text of generated recordings reads back as the sessions the stream
// decodes to: the same digest, so an archive stores a session once whichever it came
// from. Long sessions hold several readings of each kind, which the text lists kind by
// kind and the stream in the order they were taken.
TEST(Sessions, ExportTextReadsBackAsTheSameSessions) {
  // The seeds vary the run: seed 7 starts at epoch 500, and seed 20 uses 12000-byte sessions
  // instead of 4000.
  for (uint32_t seed : {1u, 7u, 12u, 20u}) {
    SCOPED_TRACE(seed);
    auto stream = nv::sim::generate_storage({.size = 60000,
                                             .seed = seed,
                                             .serial = 0x31,
                                             .first_epoch = seed == 7 ? 500u : 1700000000u,
                                             .session_bytes = seed == 20 ? 12000u : 4000u});
    // Serial 99 is passed in, yet the sessions read back carry 0x31, the serial held in the
    // generated stream.
    std::vector<Session> decoded = decode(stream, nullptr, 99);
    ASSERT_GE(decoded.size(), 5u);
    ExportTextContent content;
    std::string error;
    bool ok = false;
    // The CRB_FILE line is what gives stored_bytes its value of 60000.
    std::vector<Session> read = read_text("CRB_FILE: 60000 bytes\r\n" + text_of(stream, 99), &content, &error, &ok);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(content.stored_bytes, 60000u);
    ASSERT_EQ(read.size(), decoded.size());
    for (size_t i = 0; i < read.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(read[i].number, i + 1);
      EXPECT_EQ(read[i].known_begin, decoded[i].known_begin);
      EXPECT_EQ(read[i].serial, 0x31);
      ASSERT_EQ(read[i].channels.size(), decoded[i].channels.size());
      for (size_t c = 0; c < read[i].channels.size(); ++c) {
        EXPECT_EQ(read[i].channels[c].name, decoded[i].channels[c].name);
        EXPECT_EQ(read[i].channels[c].samples, decoded[i].channels[c].samples);
      }
      EXPECT_EQ(read[i].beats, decoded[i].beats);
      EXPECT_EQ(read[i].digest(), decoded[i].digest());
    }
    // The first two sessions must differ, so matching digests above do not come from a constant
    // digest.
    EXPECT_NE(decoded[0].digest(), decoded[1].digest());
  }
}

TEST(Sessions, ATextWithAnErrorDumpIsDecodedFromTheDump) {
  // The stream is damaged at byte 20000. Its export text carries a dump of the whole stream, and
  // reading the text must give the decoder's error offset and the same sessions.
  auto stream = nv::sim::generate_storage({.size = 30000, .seed = 3, .serial = 0x44, .corrupt_at = 20000});
  DecodeOutcome outcome;
  std::vector<Session> decoded = decode(stream, &outcome);
  ASSERT_FALSE(outcome.decoded_whole);
  ExportTextContent content;
  bool ok = false;
  std::vector<Session> read = read_text(text_of(stream), &content, nullptr, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(content.dump, stream);
  EXPECT_EQ(content.dump_error_offset, outcome.error_offset);
  ASSERT_EQ(read.size(), decoded.size());
  for (size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].digest(), decoded[i].digest());
}

TEST(Sessions, TextThatIsNotExportTextIsRefusedWithItsLine) {
  auto stream = nv::sim::generate_storage({.size = 9000, .seed = 5});
  std::string good = "CRB_FILE: 9000 bytes\r\n" + text_of(stream);
  struct Case {
    const char* what;
    std::string text;
    size_t line;
  };
  std::string first_header = good.substr(0, good.find("\r\n", 30) + 2);  // CRB_FILE and the first header
  const Case cases[] = {
      {"a stray line", "CRB_FILE: 10 bytes\r\nhello\r\n", 2},
      {"a broken size line", "CRB_FILE: ten bytes\r\n", 1},
      {"samples that are not hexadecimal", first_header + "12x\r\n", 3},
      {"samples not three digits each", first_header + "1234\r\n", 3},
      {"a header with a broken field", "SESSION-BEGIN0502Glimmer2_0000000zz" + std::string(60, '0') + "\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    bool ok = true;
    read_text(c.text, nullptr, &error, &ok);
    EXPECT_FALSE(ok);
    // Each refusal must begin its error with "line N: ", N being the bad line of the text.
    EXPECT_EQ(error.rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << error;
  }
  ExportTextContent none;
  bool ok = false;
  // A "No Data" text counts as read: no sessions, success, and no_data set.
  EXPECT_TRUE(read_text("CRB_FILE: 100 bytes\r\nNo Data\r\n", &none, nullptr, &ok).empty());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(none.no_data);
}

}  // namespace
}  // namespace nv::stored

namespace nv::stored {
namespace {

// Streams up to 16 MB, twice the largest armband's storage: the export text and the
// sessions agree, and a fault far in is told at its offset.
TEST(Sessions, SixteenMegabyteStreams) {
  const size_t size = size_t{16} << 20;
  // There are 1 MB sessions up to a fault placed at 15 MB.
  auto stream = nv::sim::generate_storage({.size = size, .seed = 2, .session_bytes = 1 << 20, .corrupt_at = 15u << 20});
  DecodeOutcome outcome;
  std::vector<Session> sessions = decode(stream, &outcome);
  ASSERT_FALSE(outcome.decoded_whole);
  // The decoder may notice the fault at its offset or later, never before.
  EXPECT_GE(outcome.error_offset, size_t{15} << 20);
  EXPECT_EQ(sessions.size(), outcome.sessions);
  EXPECT_GE(sessions.size(), 15u) << "a session a megabyte, up to the fault";
  std::string text;
  ExportOutcome exported = export_text(stream.data(), stream.size(), text, {});
  EXPECT_EQ(exported.sessions, outcome.sessions);
  char address[40];
  // The address appears as 8 hex digits between ERROR-ADDRESS and the ERROR-HEXDUMP line. The
  // 40-byte buffer holds the 36 characters plus the terminator.
  std::snprintf(address, sizeof address, "ERROR-ADDRESS%08zx\r\nERROR-HEXDUMP", outcome.error_offset);
  EXPECT_NE(text.find(address), std::string::npos);
  // The dump takes 13 characters for its label, two hex digits for each of the 16777216 bytes, and
  // 2 more, 33554447 in all.
  EXPECT_EQ(text.size() - text.find("ERROR-HEXDUMP"), 13 + 2 * size + 2) << "every byte in the dump";
}

}  // namespace
}  // namespace nv::stored
