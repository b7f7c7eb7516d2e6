// What a command-line tool does with recordings, apart from its option parsing: retrieve
// an armband's whole storage (through a protocol library) and convert a saved storage
// image or export text, each into the export text and any of EDF+, the SQLite archive
// and CSV. nvcmd and norvale use it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "norvale/recordings/storage_fetch.h"

namespace nv::recordings {

struct RecordingTargets {
  std::string text_file;    // the export text ("retrieve"'s reply); empty: see text_to
  std::FILE* text_to = nullptr;  // where the text goes without a file (null: nowhere)
  std::string* text_into = nullptr;  // or kept here, for a caller that writes it itself
  std::string edf_folder;
  std::string sqlite_file;
  std::string csv_folder;
  bool any_export() const { return !edf_folder.empty() || !sqlite_file.empty() || !csv_folder.empty(); }
};

struct ToolOutcome {
  int exit_code = 0;        // 0 done, 1 failed (messages say why)
  std::vector<std::string> messages;
};

// source names the armband in the archive ("COM7"); now is the time of the retrieval.
ToolOutcome retrieve_recording(const CommandSender& send, const std::string& source, int64_t now,
                               const RecordingTargets& targets,
                               const std::function<void(int low, int high)>& part_progress = {});

// input: a storage image as retrieved, or a saved export text.
ToolOutcome convert_recording(const std::string& input, int64_t now, const RecordingTargets& targets);

}  // namespace nv::recordings
