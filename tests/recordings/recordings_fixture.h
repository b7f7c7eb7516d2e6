// What the recordings tests share: a private folder, generated storages, the sessions
// the export text shows of them (the expectation every outside reader is held to), and
// the sqlite3 shell.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "norvale/recordings/conversion.h"
#include "norvale/sim/storage_generator.h"
#include "norvale/stored/session.h"
#include "norvale/stored/stored_export.h"

namespace nv::recordings::test {

class Folder {
 public:
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nv-recordings-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
    EXPECT_FALSE(path_.empty());
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The sessions as the export text shows them: written by the text exporter, read back.
inline std::vector<nv::stored::Session> sessions_of_text(const std::vector<uint8_t>& stream, int32_t serial = -1) {
  std::string text;
  nv::stored::ExportSettings settings;
  settings.serial = serial;
  nv::stored::export_text(stream.data(), stream.size(), text, settings);
  std::vector<nv::stored::Session> sessions;
  std::string error;
  nv::stored::read_export_text(text, [&](const nv::stored::Session& s) {
    sessions.push_back(s);
    return true;
  }, nullptr, nullptr, &error);
  EXPECT_EQ(error, "");
  return sessions;
}

inline ConversionOutcome export_stream(const std::vector<uint8_t>& stream, const std::vector<Exporter*>& exporters,
                                       int32_t serial = -1, const std::string& model = "VX31") {
  RecordingInfo info;
  info.serial = serial;
  info.model = model;
  info.firmware = "11.00.03";
  info.source = "COM7";
  info.added_at = 1700000000;
  info.image = stream.data();
  info.image_size = stream.size();
  info.stored_bytes = static_cast<int64_t>(stream.size());
  return export_image(info, exporters);
}

// What the sqlite3 shell prints for a query (its lines joined by "\n").
inline std::string sqlite_shell(const std::string& file, const std::string& query) {
  std::string command = "sqlite3 -batch -noheader '" + file + "' \"" + query + "\" 2>&1";
  std::string out;
  if (std::FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline std::string file_bytes(const std::string& path) {
  std::string out;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
    std::fclose(f);
  }
  return out;
}

}  // namespace nv::recordings::test
