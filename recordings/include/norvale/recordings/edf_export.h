// EDF+ files through EDFlib: one file per session, or one per group of channels whose
// rates share a data-record length (at most 60 s) when they do not all share one.
//
// Each sampled channel is a signal at its own rate, the ECG at 128 samples a second; the
// 12-bit values are the digital values, in raw units (physical = digital). Where a
// signal's samples end before the file's last data record ends, the rest is filled with
// -1, below every 12-bit value. The session's start is the file's start time; events are
// annotations (events.h). A session whose start is unknown says so in the recording
// field (and starts on 1 January 1985, the first date the format can hold, when its own
// clock reading is earlier).
#pragma once
#include <filesystem>

#include "norvale/recordings/exporter.h"

namespace nv::recordings {

class EdfExporter : public Exporter {
 public:
  explicit EdfExporter(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const char* name() const override { return "EDF+"; }
  bool begin(const RecordingInfo& info) override;
  bool session(const nv::stored::Session& session) override;
  bool finish(const RecordingSummary&) override;

  // Channels slower than one sample a minute fit no data record that the format allows.
  static constexpr uint64_t kMaxRecord128ths = 60 * 128;

 private:
  std::filesystem::path folder_;
  std::string equipment_;
  size_t files_ = 0;
};

}  // namespace nv::recordings
