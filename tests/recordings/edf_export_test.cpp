// EDF+ files read back by EDFlib's own reader: labels, rates, every sample, the fill
// after a channel's end, the start time, annotations; the files per rate group; a
// session whose start is unknown.
#include <edflib.h>

#include <chrono>
#include <cmath>
#include <cstring>

#include "norvale/recordings/edf_export.h"
#include "norvale/recordings/events.h"
#include "norvale/recordings/output_folder.h"
#include "recordings_fixture.h"
#include "stream_builder.h"

namespace nv::recordings::test {
namespace {

using nv::stored::Session;
using nv::stored::test::StreamBuilder;

// EDF pads text fields with spaces, so labels are compared without the trailing ones.
std::string trimmed(const char* text) {
  std::string s = text;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

struct EdfRead {
  edf_hdr_struct header{};
  std::vector<std::string> labels;
  std::vector<double> rates;
  std::vector<std::vector<int>> samples;
  std::vector<std::pair<long long, std::string>> annotations;  // onset in 100 ns, text
};

// Returns false only when EDFlib cannot open the file. Otherwise it gathers, for each signal, the
// label, the rate and every digital sample, checks each signal's value range, and then reads every
// annotation in file order.
bool read_edf(const std::string& path, EdfRead* r) {
  if (edfopen_file_readonly(path.c_str(), &r->header, EDFLIB_READ_ALL_ANNOTATIONS) != 0) return false;
  const int h = r->header.handle;
  for (int k = 0; k < r->header.edfsignals; ++k) {
    const edf_param_struct& p = r->header.signalparam[k];
    r->labels.push_back(trimmed(p.label));
    // datarecord_duration is in 100 ns units, so multiplying by 1e7 gives Hz: 80 samples in a 10 s
    // record (1e8) gives 8 Hz.
    r->rates.push_back(p.smp_in_datarecord * 1e7 / static_cast<double>(r->header.datarecord_duration));
    std::vector<int> values(static_cast<size_t>(p.smp_in_file));
    edfread_digital_samples(h, k, static_cast<int>(values.size()), values.data());
    r->samples.push_back(std::move(values));
    // Digital and physical ranges are both -1 to 4095, so the digital values read back equal the
    // stored 12-bit samples.
    EXPECT_EQ(p.dig_min, -1);
    EXPECT_EQ(p.dig_max, 4095);
    EXPECT_EQ(p.phys_min, -1.0) << "raw units: physical values are the digital ones";
    EXPECT_EQ(p.phys_max, 4095.0);
  }
  for (long long i = 0; i < r->header.annotations_in_file; ++i) {
    edf_annotation_struct a{};
    edf_get_annotation(h, static_cast<int>(i), &a);
    r->annotations.emplace_back(a.onset, a.annotation);
  }
  edfclose_file(h);
  return true;
}

// One session's file against the session the export text shows.
void expect_session_file(const std::string& path, const Session& s) {
  SCOPED_TRACE(path);
  EdfRead r;
  ASSERT_TRUE(read_edf(path, &r));
  EXPECT_EQ(r.header.filetype, EDFLIB_FILETYPE_EDFPLUS);
  std::vector<std::string> labels = channel_labels(s);
  ASSERT_EQ(r.labels, labels);
  for (size_t c = 0; c < s.channels.size(); ++c) {
    SCOPED_TRACE(labels[c]);
    EXPECT_DOUBLE_EQ(r.rates[c], s.channels[c].rate_hz());
    const std::vector<uint16_t>& expected = s.channels[c].samples;
    // The file can hold more samples than were stored, because the last data record is padded to
    // full length.
    ASSERT_GE(r.samples[c].size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), r.samples[c].begin())) << "every sample as stored";
    EXPECT_TRUE(std::all_of(r.samples[c].begin() + static_cast<long>(expected.size()), r.samples[c].end(),
                            [](int v) { return v == -1; }))
        << "the rest of the last data record is filled below the 12-bit range";
  }
  if (s.known_begin) {
    using namespace std::chrono;
    // The date and time are taken in UTC from the session's epoch. For 1700000000, the date is
    // 2023-11-14, and 1700000000 % 86400 = 80000 s, which is 22:13:20.
    sys_seconds start{seconds{s.epoch}};
    year_month_day date{floor<days>(start)};
    EXPECT_EQ(r.header.startdate_year, static_cast<int>(date.year()));
    EXPECT_EQ(r.header.startdate_month, static_cast<int>(static_cast<unsigned>(date.month())));
    EXPECT_EQ(r.header.startdate_day, static_cast<int>(static_cast<unsigned>(date.day())));
    EXPECT_EQ(r.header.starttime_hour * 3600 + r.header.starttime_minute * 60 + r.header.starttime_second,
              static_cast<int>(s.epoch % 86400));
  }
  // Every beat is an annotation at its time.
  std::vector<long long> beats;
  for (const auto& [onset, text] : r.annotations)
    if (text == "Heart beat") beats.push_back(onset);
  ASSERT_EQ(beats.size(), s.beats.size());
  // Beats are in 10 ms units and onsets in 100 ns units, so beat 150 becomes 15,000,000, which is
  // 1.5 s.
  for (size_t i = 0; i < beats.size(); ++i) EXPECT_EQ(beats[i], static_cast<long long>(s.beats[i]) * 100000);
  // The total must equal session_events, so every other event is present too and nothing extra was
  // added.
  EXPECT_EQ(r.annotations.size(), session_events(s).size());
}

TEST(EdfExport, GeneratedRecordingsReadBackThroughEdflib) {
  // The sizes are 100 bytes, 60000 bytes and 3 MiB. The serial is passed both to the expected
  // sessions and to the export, so both name files the same way.
  for (size_t size : {size_t{100}, size_t{60000}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    Folder folder;
    auto stream = nv::sim::generate_storage({.size = size, .seed = 8, .serial = 3100788});
    std::vector<Session> sessions = sessions_of_text(stream, 3100788);
    EdfExporter edf(folder.path());
    ConversionOutcome outcome = export_stream(stream, {&edf}, 3100788);
    ASSERT_TRUE(outcome.ok) << edf.error();
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) files += entry.path().extension() == ".edf";
    // Counts only ".edf" entries in the folder.
    EXPECT_EQ(files, sessions.size()) << "one file per session: the generated rates share 10-second records";
    for (const Session& s : sessions) expect_session_file(folder / (session_base_name(s) + ".edf"), s);
  }
}

TEST(EdfExport, RatesWithoutACommonRecordGetAFileEach) {
  // 32/3 Hz and 32/1919 Hz need records of 0.09375 s and 59.97 s: no record of at most
  // 60 s holds whole samples of both. A channel of one sample in 60.03 s fits no record.
  StreamBuilder b;
  // The values 3, 1919 and 1921 give 32/3, 32/1919 and 32/1921 Hz. A one-sample record for the
  // last would be 60.03 s, over the 60 s cap, so SLOWER goes into no file.
  b.channels({"FAST", "SLOW", "SLOWER"}).definitions({{"F", 3, {0}}, {"S", 1919, {1}}, {"T", 1921, {2}}});
  b.serial(5).start(1700000000);
  for (int i = 0; i < 700; ++i) b.data(0, {static_cast<uint16_t>(i)});
  b.data(1, {7}).data(1, {8}).data(2, {9}).data_end();
  Folder folder;
  EdfExporter edf(folder.path());
  ConversionOutcome outcome = export_stream(b.bytes, {&edf});
  ASSERT_TRUE(outcome.ok);
  Session s = sessions_of_text(b.bytes)[0];
  const std::string base = session_base_name(s);
  EdfRead fast, slow;
  // When the rates need separate files, each rate group gets the session's base name with "-a",
  // "-b" and so on.
  ASSERT_TRUE(read_edf(folder / (base + "-a.edf"), &fast));
  ASSERT_TRUE(read_edf(folder / (base + "-b.edf"), &slow));
  EXPECT_EQ(fast.labels, std::vector<std::string>{"FAST"});
  EXPECT_DOUBLE_EQ(fast.rates[0], 32.0 / 3);
  EXPECT_EQ(slow.labels, std::vector<std::string>{"SLOW"});
  // Each SLOW record holds one sample, so two records hold exactly 7 and 8 with no fill.
  EXPECT_EQ(slow.samples[0], (std::vector<int>{7, 8}));
  bool told = false;
  for (const std::string& m : outcome.messages) told = told || m.find("SLOWER") != std::string::npos;
  EXPECT_TRUE(told) << "the channel left out is named";
}

TEST(EdfExport, AnUnknownStartIsSaidInTheRecordingField) {
  StreamBuilder b;
  b.channels({"A"}).definitions({{"A", 32, {0}}});
  // Two sessions, split by the reboot: the first, started at 500, is read back with its start
  // unknown, as checked below.
  b.start(500).data(0, {1}).data(0, {2}).reboot().start(1700000000).data(0, {3}).data_end();
  Folder folder;
  EdfExporter edf(folder.path());
  ASSERT_TRUE(export_stream(b.bytes, {&edf}).ok);
  std::vector<Session> s = sessions_of_text(b.bytes);
  ASSERT_EQ(s.size(), 2u);
  ASSERT_FALSE(s[0].known_begin);
  EdfRead unknown, known;
  ASSERT_TRUE(read_edf(folder / (session_base_name(s[0]) + ".edf"), &unknown));
  ASSERT_TRUE(read_edf(folder / (session_base_name(s[1]) + ".edf"), &known));
  EXPECT_NE(std::string(unknown.header.recording_additional).find("UNKNOWN-BEGIN"), std::string::npos)
      << unknown.header.recording_additional;
  // The unknown start is written as the earliest date EDF can hold, and the recording field
  // carries UNKNOWN-BEGIN.
  EXPECT_EQ(unknown.header.startdate_year, 1985) << "the first date the format holds";
  EXPECT_EQ(std::string(known.header.recording_additional).find("UNKNOWN"), std::string::npos);
}

TEST(EdfExport, EveryEventFindsRoomAmongTheAnnotations) {
  // Two data records (2 s) and 300 events: EDFlib keeps only as many as its annotation
  // signals have room for, so the file gets enough of them.
  StreamBuilder b;
  b.channels({"A"}).definitions({{"A", 32, {0}}});
  b.start(1700000000).data(0, {1}).data(0, {2});
  for (uint32_t i = 0; i < 250; ++i) b.beat(i);
  // Fifty diagnostics, each of which becomes an annotation starting with "Diagnostic 1 data ".
  // With the 250 beats, the file must hold all 300.
  for (uint32_t i = 0; i < 50; ++i) b.diagnostic(1, i, 1700000001);
  b.data_end();
  Folder folder;
  EdfExporter edf(folder.path());
  ASSERT_TRUE(export_stream(b.bytes, {&edf}).ok);
  EdfRead r;
  ASSERT_TRUE(read_edf(folder / (session_base_name(sessions_of_text(b.bytes)[0]) + ".edf"), &r));
  EXPECT_EQ(r.annotations.size(), 300u);
  EXPECT_EQ(std::count_if(r.annotations.begin(), r.annotations.end(),
                          [](const auto& a) { return a.second.rfind("Diagnostic 1 data ", 0) == 0; }),
            50);
}

}  // namespace
}  // namespace nv::recordings::test
