// Any stored stream: the export text or the error dump, never a read past the stream or
// a write past the reply buffer (a small buffer as well as a roomy one); the sessions
// through the EDF+, SQLite and CSV exporters into a private folder, never a file written
// anywhere else; and streams up to 16 MB (the input repeated) through the decoder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "norvale/recordings/conversion.h"
#include "norvale/recordings/csv_export.h"
#include "norvale/recordings/edf_export.h"
#include "norvale/recordings/sqlite_archive.h"
#include "norvale/stored/session.h"
#include "norvale/stored/stored_export.h"

namespace {

namespace fs = std::filesystem;

// The private folder, removed when the run ends.
struct Folder {
  fs::path path;
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& root() {
  static const Folder folder{[] {
    // In memory where the machine has it: the archive's commits then cost no disk flush.
    std::error_code ec;
    fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "nv-fuzz-stored-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) __builtin_trap();
    return fs::path(pattern);
  }()};
  return folder.path;
}

// Everything in the private folder is what the exporters may write: the output folders
// with plain files in them, and the archive.
void check_and_empty_folder() {
  for (const auto& entry : fs::directory_iterator(root())) {
    const std::string name = entry.path().filename().string();
    if (name == "archive.db") continue;
    if ((name != "edf" && name != "csv") || entry.is_symlink() || !entry.is_directory()) __builtin_trap();
    for (const auto& file : fs::directory_iterator(entry.path())) {
      if (!file.is_regular_file() || file.is_symlink()) __builtin_trap();
      const std::string f = file.path().filename().string();
      if (f.find('/') != std::string::npos || f[0] == '.') __builtin_trap();  // nothing partial left
    }
    fs::remove_all(entry.path());
  }
  // The archive grows with every new session: start afresh now and then.
  static int runs = 0;
  if (++runs % 64 == 0) fs::remove(root() / "archive.db");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The stream gets its own allocation so that the address sanitizer sees its exact end.
  std::vector<uint8_t> stream(data + 1, data + size);
  nv::stored::ExportSettings settings;
  settings.diagnostics = (data[0] & 1) != 0;
  for (size_t outsize : {size_t{64} + data[0], size_t{1} << 16}) {
    std::vector<char> out(outsize);
    out[0] = '\0';
    size_t used = 0;
    nv::stored::export_stored(stream.data(), stream.size(), out.data(), out.size(), &used, settings);
    if (used >= outsize || std::strlen(out.data()) != used) __builtin_trap();
  }

  nv::recordings::EdfExporter edf(root() / "edf");
  nv::recordings::CsvExporter csv(root() / "csv");
  nv::recordings::SqliteArchive archive((root() / "archive.db").string());
  nv::recordings::RecordingInfo info;
  info.serial = static_cast<int32_t>(data[0]);
  info.source = "fuzz";
  info.image = stream.data();
  info.image_size = stream.size();
  nv::recordings::ConversionOutcome outcome = nv::recordings::export_image(info, {&edf, &csv, &archive});
  if (!outcome.ok) __builtin_trap();  // a folder of our own and an archive of our own take anything
  check_and_empty_folder();

  // Large streams, now and then: the input over and over, up to 16 MB.
  if ((data[0] & 0xF0) == 0xF0) {
    const size_t big = (static_cast<size_t>(data[0] & 0x0F) + 1) << 20;
    std::vector<uint8_t> tiled(big);
    for (size_t i = 0; i < big; ++i) tiled[i] = stream.empty() ? 0 : stream[i % stream.size()];
    std::string text;
    nv::stored::ExportOutcome whole = nv::stored::export_text(tiled.data(), tiled.size(), text, settings);
    size_t sessions = 0;
    nv::stored::DecodeOutcome decoded = nv::stored::decode_sessions(tiled.data(), tiled.size(), -1,
                                                                    [&](const nv::stored::Session&) { return ++sessions; });
    if (decoded.sessions != whole.sessions || decoded.error_offset != whole.error_offset || sessions != decoded.sessions)
      __builtin_trap();
  }
  return 0;
}
