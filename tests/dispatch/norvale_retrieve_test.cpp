// norvale retrieve and convert, run as a user runs them, against a virtual armband that the
// system reports as its model: the dispatch library finds its generation, the whole
// storage comes in parts, and the recordings' forms are written beside the export text.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "armband_system.h"
#include "norvale/sim/storage_generator.h"
#include "norvale/stored/stored_export.h"

namespace {

using nv::itest::read_file;

size_t files_ending(const std::string& folder, const std::string& ending) {
  size_t n = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    n += name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0;
  }
  return n;
}

std::string last_line(const std::string& text) {
  const size_t end = text.find_last_not_of('\n');
  if (end == std::string::npos) return {};
  const size_t begin = text.rfind('\n', end);
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

std::string sessions_in(const std::string& archive) {
  const std::string command = "sqlite3 " + archive + " 'SELECT count(*) FROM sessions'";
  std::string text;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[64];
    while (std::fgets(buffer, sizeof buffer, p)) text += buffer;
    ::pclose(p);
  }
  return text;
}

// A full VX31 (8388608 bytes, more than a protocol library's retrieval buffer takes at
// once): the export text of the whole storage, a file per session in each export folder,
// every session in the archive; the saved text converts later to the same sessions.
TEST(NorvaleRetrieve, FetchesAFullArmbandWholeWithItsExports) {
  nvtest::ArmbandSystem system;
  nv::itest::LiveArmband& a = system.add(nv::sim::Model::VX31);
  const auto storage = nv::sim::generate_storage({.size = 8u << 20, .seed = 17, .serial = 3100788, .session_bytes = 400000});
  a.armband().set_storage(storage);
  nvtest::TempFolder f;
  const std::string norvale = std::string(NV_BIN_DIR) + "/norvale --json ", err = f / "err.txt", out = f / "out.txt";
  const std::string retrieve = norvale + "retrieve " + a.port() + " --output " + (f / "day.txt") + " --edf " +
                               (f / "edf") + " --sqlite " + (f / "a.db") + " --csv " + (f / "csv") + " >" + out +
                               " 2>" + err;
  ASSERT_EQ(std::system(retrieve.c_str()), 0) << read_file(err) << read_file(out);

  std::string expected = "CRB_FILE: 8388608 bytes\r\n";
  nv::stored::ExportSettings settings;
  settings.serial = 3100788;
  nv::stored::export_text(storage.data(), storage.size(), expected, settings);
  EXPECT_TRUE(read_file(f / "day.txt") == expected) << "the export text of the whole storage";
  const std::string result = last_line(read_file(out));
  EXPECT_NE(result.find("\"bytes\":" + std::to_string(expected.size())), std::string::npos) << result;
  EXPECT_NE(result.find("retrieved 8388608 bytes of 8388608"), std::string::npos) << result;
  EXPECT_NE(result.find("\"ok\":true"), std::string::npos) << result;

  size_t sessions = 0;
  for (size_t at = expected.find("HRTBEAT "); at != std::string::npos; at = expected.find("HRTBEAT ", at + 1)) ++sessions;
  ASSERT_GE(sessions, 20u);
  EXPECT_EQ(files_ending(f / "edf", ".edf"), sessions);
  EXPECT_EQ(files_ending(f / "csv", "_events.csv"), sessions);
  EXPECT_EQ(sessions_in(f / "a.db"), std::to_string(sessions) + "\n");

  // Later, without the armband: the saved text into a new archive and a new CSV folder.
  const std::string convert = norvale + "convert " + (f / "day.txt") + " --sqlite " + (f / "b.db") + " --csv " +
                              (f / "csv-again") + " >" + out + " 2>" + err;
  ASSERT_EQ(std::system(convert.c_str()), 0) << read_file(err) << read_file(out);
  EXPECT_EQ(sessions_in(f / "b.db"), std::to_string(sessions) + "\n");
  EXPECT_EQ(files_ending(f / "csv-again", "_events.csv"), sessions);

  // Nothing to write is a usage error.
  const std::string nothing = norvale + "convert " + (f / "day.txt") + " >" + out + " 2>" + err;
  EXPECT_EQ(WEXITSTATUS(std::system(nothing.c_str())), 64) << read_file(err);
}

}  // namespace
