// CSV files for spreadsheets: one file per channel of every session
// ("<session>_<channel>.csv": "seconds,<channel>" then one line per sample, the time in
// seconds from the session's start) and one of its events ("<session>_events.csv").
#pragma once
#include <filesystem>
#include <vector>

#include "norvale/recordings/exporter.h"

namespace nv::recordings {

class CsvExporter : public Exporter {
 public:
  explicit CsvExporter(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const char* name() const override { return "CSV"; }
  bool session(const nv::stored::Session& session) override;
  bool finish(const RecordingSummary&) override;

 private:
  std::filesystem::path folder_;
  size_t files_ = 0;
  std::vector<char> block_;  // where lines are formatted before they are written
};

}  // namespace nv::recordings
