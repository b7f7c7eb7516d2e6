/*
 * Builds safe file names for session outputs and writes each output through a hidden ".partial"
 * file beside its final name. The constructor makes the folder and the partial file, commit closes
 * the stream and renames the partial file to the final name, and the destructor removes the
 * partial file when the file was opened but never committed. Errors are kept as text in error_,
 * and ok_ records whether the constructor got as far as opening the file.
 */
#include "norvale/recordings/output_folder.h"

#include "norvale/platform/state_files.h"
#include "norvale/recordings/events.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace nv::recordings {

// Every byte other than A–Z, a–z, 0–9, '-' and '_' becomes '_', so "a b/c" gives "a_b_c"; an empty
// text gives "_" so a name part is never empty.
std::string safe_name_part(const std::string& text) {
  std::string out;
  for (char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    out += keep ? c : '_';
  }
  return out.empty() ? "_" : out;
}

// The result is the serial, then the UTC start as YYYYMMDDTHHMMSS, then the session number padded
// to three digits, e.g. "1234_YYYYMMDDTHHMMSS_007" for session 7; a negative serial is written as
// "unknown".
std::string session_base_name(const nv::stored::Session& session) {
  const UtcTime t = utc_time(session.epoch);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d_%03zu", t.year, t.month, t.day, t.hour, t.minute,
                t.second, session.number);
  std::string serial = session.serial < 0 ? "unknown" : std::to_string(session.serial);
  return serial + "_" + text;
}

OutputFile::OutputFile(const std::filesystem::path& folder, const std::string& name)
    : temporary_(folder / ("." + name + ".partial")), final_(folder / name) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    error_ = "cannot make the folder " + folder.string() + ": " + ec.message();
    return;
  }
  // A partial file left by an interrupted run goes (a link of that name too, never what
  // it points to); the new one is made afresh, never through a link.
  std::filesystem::remove(temporary_, ec);
  file_ = nv::platform::create_new_file(temporary_.string());
  if (!file_) {
    error_ = "cannot write " + temporary_.string() + ": " + std::strerror(errno);
    return;
  }
  ok_ = true;
}

// The partial file is removed only when the constructor succeeded and commit did not, so a file
// renamed into place is never deleted.
OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
  if (ok_ && !committed_) {
    std::error_code ec;
    std::filesystem::remove(temporary_, ec);
  }
}

// Closing here does not commit, so committed_ stays false and the destructor still removes the
// partial file.
void OutputFile::close_stream() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// The stream's error flag is read before fclose, because fclose also flushes buffered data and can
// fail on its own; either failure stops the rename. When the stream was already closed, the rename
// is still attempted.
bool OutputFile::commit() {
  if (file_) {
    bool failed = std::ferror(file_) != 0;
    failed = std::fclose(file_) != 0 || failed;
    file_ = nullptr;
    if (failed) {
      error_ = "writing " + final_.string() + " failed";
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary_, final_, ec);
  if (ec) {
    error_ = "cannot name " + final_.string() + ": " + ec.message();
    return false;
  }
  committed_ = true;
  return true;
}

}  // namespace nv::recordings
