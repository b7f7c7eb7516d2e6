// Files that the EDF+ and CSV exporters write into a folder the user named: names made
// only of safe characters from the session (so that nothing a stored stream holds can
// name a file elsewhere), and each file written under a temporary name that is then
// renamed over the final one, so that a file is never seen half written and a link of
// that name is replaced rather than followed.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "norvale/stored/session.h"

namespace nv::recordings {

// "3100788_20231114T221320_001": serial number, start (UTC, or the armband's own clock
// when the start is unknown) and the session's number in the storage.
std::string session_base_name(const nv::stored::Session& session);
// Letters, digits, '-' and '_' kept, anything else '_'; never empty.
std::string safe_name_part(const std::string& text);

class OutputFile {
 public:
  // Makes the folder when it is missing. ok() tells whether the file could be begun.
  OutputFile(const std::filesystem::path& folder, const std::string& name);
  ~OutputFile();  // a file not committed is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // The temporary file: for a writer that opens it by name, or the stream to write.
  const std::filesystem::path& temporary() const { return temporary_; }
  std::FILE* stream() { return file_; }
  // Closes the (empty) stream for a writer that opens the temporary file by its name.
  void close_stream();
  // Closes the stream (when open) and renames the file to its final name.
  bool commit();
  const std::filesystem::path& path() const { return final_; }

 private:
  std::filesystem::path temporary_, final_;
  std::FILE* file_ = nullptr;
  bool ok_ = false;
  bool committed_ = false;
  std::string error_;
};

}  // namespace nv::recordings
