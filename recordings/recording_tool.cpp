/*
 * Runs the two entry points of the recording tool: retrieve_recording reads an armband's storage
 * through the protocol library, and convert_recording reads a saved file that holds either export
 * text or a storage image. Both paths write the export text and then hand the image or the text to
 * every exporter requested in RecordingTargets. Exporters is chosen at build time, with EDF+,
 * SQLite and CSV or with CSV only, and its available check refuses forms the build cannot write
 * before anything is read. Messages and the exit code gather in ToolOutcome; a failed text output
 * sets exit code 1, but the exports that follow still run.
 */
#include "norvale/recordings/recording_tool.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include "norvale/recordings/conversion.h"
#include "norvale/recordings/csv_export.h"
#ifndef NORVALE_NO_EDF_SQLITE
#include "norvale/recordings/edf_export.h"
#include "norvale/recordings/sqlite_archive.h"
#endif

namespace nv::recordings {
namespace {

#ifndef NORVALE_NO_EDF_SQLITE
// all holds raw pointers into the owned exporters, in the order EDF+, SQLite, CSV, so it is valid
// only while this object lives.
struct Exporters {
  std::unique_ptr<EdfExporter> edf;
  std::unique_ptr<SqliteArchive> archive;
  std::unique_ptr<CsvExporter> csv;
  std::vector<Exporter*> all;

  explicit Exporters(const RecordingTargets& t) {
    if (!t.edf_folder.empty()) all.push_back((edf = std::make_unique<EdfExporter>(t.edf_folder)).get());
    if (!t.sqlite_file.empty()) all.push_back((archive = std::make_unique<SqliteArchive>(t.sqlite_file)).get());
    if (!t.csv_folder.empty()) all.push_back((csv = std::make_unique<CsvExporter>(t.csv_folder)).get());
  }
  // Every form asked for can be written by this build.
  static bool available(const RecordingTargets&, ToolOutcome&) { return true; }
  // An archive that cannot be written is found before the armband is read.
  bool open_archive(ToolOutcome& outcome) {
    // When no SQLite archive was asked for, there is nothing to check and this counts as success.
    if (!archive || archive->open()) return true;
    outcome.exit_code = 1;
    outcome.messages.push_back("SQLite: " + archive->error());
    return false;
  }
};
#else
// A build without EDFlib and SQLite (Windows): the text and CSV only.
struct Exporters {
  std::unique_ptr<CsvExporter> csv;
  std::vector<Exporter*> all;

  explicit Exporters(const RecordingTargets& t) {
    if (!t.csv_folder.empty()) all.push_back((csv = std::make_unique<CsvExporter>(t.csv_folder)).get());
  }
  // Refuses, before any armband is read, a form that this build cannot write.
  static bool available(const RecordingTargets& t, ToolOutcome& outcome) {
    if (!t.edf_folder.empty()) outcome.messages.push_back("EDF+ files are not supported on this system");
    if (!t.sqlite_file.empty()) outcome.messages.push_back("SQLite archives are not supported on this system");
    if (outcome.messages.empty()) return true;
    outcome.exit_code = 1;
    return false;
  }
  bool open_archive(ToolOutcome&) { return true; }
};
#endif

// A text file named in the targets wins over text_into and text_to and is written in binary, so
// "\r\n" line ends stay as they are. When no target is set the text is dropped and true is
// returned; a write to text_to is not checked.
bool write_text(const RecordingTargets& targets, std::string text, ToolOutcome& outcome) {
  if (!targets.text_file.empty()) {
    std::FILE* file = std::fopen(targets.text_file.c_str(), "wb");
    if (!file) {
      outcome.messages.push_back("cannot write " + targets.text_file + ": " + std::strerror(errno));
      return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    ok = std::fclose(file) == 0 && ok;
    if (!ok) outcome.messages.push_back("writing " + targets.text_file + " failed");
    return ok;
  }
  if (targets.text_into) *targets.text_into = std::move(text);
  else if (targets.text_to) std::fwrite(text.data(), 1, text.size(), targets.text_to);
  return true;
}

// Messages are appended in order, and the exit code is only ever raised to 1, never reset.
void take(ToolOutcome& outcome, ConversionOutcome conversion) {
  for (std::string& m : conversion.messages) outcome.messages.push_back(std::move(m));
  if (!conversion.ok) outcome.exit_code = 1;
}

}  // namespace

ToolOutcome retrieve_recording(const CommandSender& send, const std::string& source, int64_t now,
                               const RecordingTargets& targets, const std::function<void(int, int)>& part_progress) {
  ToolOutcome outcome;
  // Availability and then the archive are checked before fetch_storage, so a target that cannot be
  // written costs no armband read.
  if (!Exporters::available(targets, outcome)) return outcome;
  Exporters exporters(targets);
  if (!exporters.open_archive(outcome)) return outcome;
  FetchedStorage storage;
  std::string error;
  if (!fetch_storage(send, &storage, &error, part_progress)) {
    outcome.exit_code = 1;
    outcome.messages.push_back("retrieve failed: " + error);
    return outcome;
  }
  outcome.messages.push_back("retrieved " + std::to_string(storage.in_use) + " bytes of " +
                             std::to_string(storage.capacity));
  // A failed text output sets the exit code but does not stop the exports below.
  if (!write_text(targets, retrieve_text(storage), outcome)) outcome.exit_code = 1;
  if (exporters.all.empty()) return outcome;
  RecordingInfo info;
  info.serial = storage.serial;
  info.model = storage.model;
  info.firmware = storage.firmware;
  info.source = source;
  info.added_at = now;
  // info.image points into storage.image, which lives until this function returns, past the
  // export_image call.
  info.image = storage.image.data();
  info.image_size = storage.image.size();
  info.stored_bytes = static_cast<int64_t>(storage.in_use);
  take(outcome, export_image(info, exporters.all));
  return outcome;
}

ToolOutcome convert_recording(const std::string& input, int64_t now, const RecordingTargets& targets) {
  ToolOutcome outcome;
  std::ifstream file(input, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  // The input stream's own state is tested, so a file that could not be opened is reported here.
  if (!file) {
    outcome.exit_code = 1;
    outcome.messages.push_back("cannot read " + input);
    return outcome;
  }
  const std::string bytes = content.str();
  if (!Exporters::available(targets, outcome)) return outcome;
  Exporters exporters(targets);
  RecordingInfo info;
  info.source = input;
  info.added_at = now;
  // Export text is written only to text_file or text_into, never to text_to, and is then exported
  // as it was read.
  if (looks_like_export_text(bytes)) {
    if ((!targets.text_file.empty() || targets.text_into) && !write_text(targets, bytes, outcome))
      outcome.exit_code = 1;
    take(outcome, export_saved_text(bytes, info, exporters.all));
    return outcome;
  }
  // A storage image: its export text as "retrieve" would have written it.
  FetchedStorage storage;
  // A bare image carries no sizes, so in_use and capacity are both the file's size; serial,
  // generation, model and firmware keep their defaults.
  storage.image.assign(bytes.begin(), bytes.end());
  storage.in_use = storage.capacity = storage.image.size();
  if (!write_text(targets, retrieve_text(storage), outcome)) outcome.exit_code = 1;
  info.image = storage.image.data();
  info.image_size = storage.image.size();
  info.stored_bytes = static_cast<int64_t>(storage.in_use);
  take(outcome, export_image(info, exporters.all));
  return outcome;
}

}  // namespace nv::recordings
