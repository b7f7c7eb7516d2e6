// CSV files: one per channel with the time of every sample from the session's start,
// and one of the events.
#include "norvale/recordings/csv_export.h"
#include "norvale/recordings/output_folder.h"
#include "recordings_fixture.h"
#include "stream_builder.h"

namespace nv::recordings::test {
namespace {

using nv::stored::test::StreamBuilder;

// The base name is the serial, the start time in UTC, then "_001": 1700000000 is 2023-11-14
// 22:13:20 UTC.
TEST(CsvExport, AFilePerChannelWithExactTimes) {
  StreamBuilder b;
  // A definition value of 4 gives ACCX samples 0.125 s apart (32/4 = 8 Hz). The three ACC records
  // give 0, 0.125 and 0.25, and the GSR record between them does not move that clock.
  b.channels({"ACCX", "ACCY", "GSR", "HEART", "RAWECG"}).definitions({{"ACC", 4, {0}}, {"SKIN", 96, {2}}});
  b.serial(31).start(1700000000);
  b.data(0, {10}).data(0, {11}).data(1, {4095}).data(0, {12});
  b.ecg({1, 2, 3, 4});
  // beat(150) lands at 1.50 s, in 10 ms units. The reading stamped 1699999990 is 10 s before the
  // start, so it gets the negative time -10.00.
  b.beat(150).external(4, 705, {120, 80, 66}, 0, 1699999990);
  b.data_end();
  Folder folder;
  CsvExporter csv(folder.path());
  ASSERT_TRUE(export_stream(b.bytes, {&csv}).ok) << csv.error();
  const std::string base = folder / "31_20231114T221320_001";
  // ACCY and HEART receive no samples and get no file, which is why the count below is 4: ACCX,
  // GSR, RAWECG and events.
  EXPECT_EQ(file_bytes(base + "_ACCX.csv"), "seconds,ACCX\n0,10\n0.125,11\n0.25,12\n");
  EXPECT_EQ(file_bytes(base + "_GSR.csv"), "seconds,GSR\n0,4095\n");
  EXPECT_EQ(file_bytes(base + "_RAWECG.csv"), "seconds,RAWECG\n0,1\n0.0078125,2\n0.015625,3\n0.0234375,4\n");
  EXPECT_EQ(file_bytes(base + "_events.csv"),
            "seconds,event\n-10.00,Blood pressure 120/80 pulse 66\n1.50,Heart beat\n");
  size_t files = 0;
  // Names starting with "." are left out of the count; any other leftover, such as a partial file,
  // would raise it.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) files += !entry.path().filename().string().starts_with(".");
  EXPECT_EQ(files, 4u) << "nothing else, no partial files left";
}

TEST(CsvExport, NamesFromTheStreamNeverLeaveTheFolder) {
  StreamBuilder b;
  // With no serial, the base starts with "unknown". Each '.', '/', ',' and '"' in a channel name
  // becomes '_', so "../x" gives "___x" and ".." gives "__".
  b.channels({"../x", "/etc", "..", "a,\"b\""}).definitions({{"A", 32, {0, 1, 2, 3}}});
  b.start(1700000000).data(0, {1, 2, 3, 4}).data_end();
  Folder folder;
  std::filesystem::create_directories(folder.path() / "out");
  CsvExporter csv(folder.path() / "out");
  ASSERT_TRUE(export_stream(b.bytes, {&csv}).ok) << csv.error();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path()))
    names.push_back(std::filesystem::relative(entry.path(), folder.path()).string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {"out", "out/unknown_20231114T221320_001___.csv",
                                       "out/unknown_20231114T221320_001_a__b_.csv",
                                       "out/unknown_20231114T221320_001____x.csv",
                                       "out/unknown_20231114T221320_001__etc.csv"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // The fourth channel's name a,"b" is written as a quoted field with doubled quotes. Its only
  // sample is 4, the fourth value of the one record.
  EXPECT_EQ(file_bytes(folder / "out/unknown_20231114T221320_001_a__b_.csv"), "seconds,\"a,\"\"b\"\"\"\n0,4\n")
      << "a name with a comma and quotes is one quoted field";
}

}  // namespace
}  // namespace nv::recordings::test
