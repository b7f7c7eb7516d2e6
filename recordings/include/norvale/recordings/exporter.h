// Where retrieved recordings go: EDF+ files, a SQLite archive, CSV files. Each exporter
// takes one recording (a storage image or a saved export text) session by session:
// begin, every session, finish. An exporter that fails keeps the reason in error() and
// takes nothing more; what it did is told in notes() (files written, sessions added).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "norvale/stored/session.h"

namespace nv::recordings {

struct RecordingInfo {
  int32_t serial = -1;         // the serial number slot before the stream
  std::string model;           // "VX31", when known
  std::string firmware;        // "11.00.03", when known
  std::string source;          // the port it was retrieved from, or the file converted
  int64_t added_at = 0;        // seconds since 1970 (UTC) of the retrieval or conversion
  const uint8_t* image = nullptr;  // the storage image, when there is one
  size_t image_size = 0;
  int64_t stored_bytes = -1;   // the size the armband reported, when known
};

struct RecordingSummary {
  bool decoded_whole = true;
  size_t error_offset = 0;     // where decoding stopped, when not whole
  size_t sessions = 0;
};

class Exporter {
 public:
  virtual ~Exporter() = default;
  virtual const char* name() const = 0;  // "EDF+", "SQLite", "CSV"
  virtual bool begin(const RecordingInfo&) { return true; }
  virtual bool session(const nv::stored::Session&) = 0;
  virtual bool finish(const RecordingSummary&) { return true; }
  // The recording cannot be taken whole: undo what can be undone.
  virtual void abort() {}
  const std::string& error() const { return error_; }
  const std::vector<std::string>& notes() const { return notes_; }

 protected:
  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  void note(std::string text) { notes_.push_back(std::move(text)); }

 private:
  std::string error_;
  std::vector<std::string> notes_;
};

}  // namespace nv::recordings
