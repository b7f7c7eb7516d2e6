// Reading INI files (and INF files, which share the form) by the platform's rules:
//   [Section]           names compare without regard to case; the first section of a
//   key = value         name counts, and in it the first line with the key
//   ; comment           lines that begin with ';' are no keys
// A value loses the blanks around it and one pair of matching quotes around it. Files in
// UTF-16LE with a byte-order mark are read as UTF-8. Each read opens the file afresh.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nv::platform {

// The parsed lines of a file, for readers that ask many questions of one file.
class IniFile {
 public:
  // False when the file cannot be read (last_error() set); the file is then empty.
  bool load(const std::string& path);
  // From text already in memory (fuzzing, tests).
  void parse(std::string_view bytes);

  // The value of the key in the section, cut to capacity - 1 characters as a buffer of
  // `capacity` would hold it; `fallback` when the section or key is missing.
  std::string get_string(std::string_view section, std::string_view key, std::string_view fallback,
                         size_t capacity) const;
  // The lines of the section ("key=value" with the blanks around each line removed,
  // comments left out), as many whole lines as fit a buffer of `capacity` characters with
  // each line ending in a NUL and one more NUL at the end; an over-long line is cut.
  // Empty for a missing section.
  std::vector<std::string> get_section(std::string_view section, size_t capacity) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::string> lines;  // trimmed, comments and blanks left out
  };
  const Section* find(std::string_view section) const;
  std::vector<Section> sections_;
};

// One-shot forms: read the file and answer; a file that cannot be read answers as missing.
std::string ini_get_string(const std::string& path, std::string_view section, std::string_view key,
                           std::string_view fallback, size_t capacity);
std::vector<std::string> ini_get_section(const std::string& path, std::string_view section, size_t capacity);

}  // namespace nv::platform
