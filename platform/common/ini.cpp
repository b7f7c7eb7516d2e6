/*
 * Reads an INI file into named sections of raw, trimmed lines, then answers key and section
 * queries by scanning those lines. load reads the bytes, and parse decodes them and splits them
 * into sections. get_string and get_section cut their results to a capacity that counts a closing
 * NUL. The ini_get_ helpers load the file afresh on each call; an unreadable file leaves no
 * sections, so the fallback or an empty list comes back.
 */
#include "norvale/platform/ini.h"

#include "norvale/platform/registry.h"
#include "norvale/platform/text_file.h"

namespace nv::platform {
namespace {

// Carriage returns are trimmed along with blanks, so lines ending in "\r\n" lose the '\r'.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool IniFile::load(const std::string& path) {
  sections_.clear();
  std::string bytes;
  if (!read_whole_file(path, bytes)) return false;
  parse(bytes);
  return true;
}

void IniFile::parse(std::string_view bytes) {
  sections_.clear();
  std::string text, reason;
  // Text that cannot be decoded leaves the file with no sections at all.
  if (!decode_text_file(bytes, text, reason)) return;
  Section* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = trim(std::string_view(text).substr(start, end - start));
    start = end + 1;
    // Blank lines and ';' comments are dropped. Lines before the first section have no current
    // section and are dropped further down.
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      size_t close = line.find(']');
      // Without a ']' the rest of the line is the name; "[ Main ]x" gives "Main".
      std::string_view name = trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      // A repeated section name makes a second section; find only ever returns the first.
      sections_.push_back({std::string(name), {}});
      current = &sections_.back();
      continue;
    }
    if (current) current->lines.emplace_back(line);
  }
}

const IniFile::Section* IniFile::find(std::string_view section) const {
  for (const Section& s : sections_) {
    // Section names match without regard to ASCII case.
    if (reg_equal(s.name, section)) return &s;
  }
  return nullptr;
}

std::string IniFile::get_string(std::string_view section, std::string_view key, std::string_view fallback,
                                size_t capacity) const {
  // Keeps at most capacity - 1 characters, leaving room for the NUL; a capacity of 0 gives an
  // empty string.
  auto cut = [capacity](std::string_view s) {
    if (capacity == 0) return std::string();
    return std::string(s.substr(0, capacity - 1));
  };
  const Section* s = find(section);
  if (!s) return cut(fallback);
  for (const std::string& line : s->lines) {
    size_t eq = line.find('=');
    // A line without '=' is taken whole as the key name, with an empty value.
    std::string_view name = trim(std::string_view(line).substr(0, eq));
    if (!reg_equal(name, key)) continue;
    std::string_view value = eq == std::string::npos ? std::string_view() : trim(std::string_view(line).substr(eq + 1));
    // One pair of matching outer quotes is removed, so "\"ab\"" gives ab, while "\"ab'" is kept as
    // it is.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return cut(value);
  }
  return cut(fallback);
}

std::vector<std::string> IniFile::get_section(std::string_view section, size_t capacity) const {
  std::vector<std::string> out;
  const Section* s = find(section);
  // Each line costs its length plus a separator. With capacity 10 (room 9), "ab" leaves room 6;
  // "cdefgh" needs 7, so it is cut to "cdefg" and the list ends.
  if (!s || capacity < 2) return out;
  size_t room = capacity - 1;  // the closing NUL
  for (const std::string& line : s->lines) {
    if (room < 2) break;
    if (line.size() + 1 > room) {
      out.push_back(line.substr(0, room - 1));
      break;
    }
    out.push_back(line);
    room -= line.size() + 1;
  }
  return out;
}

std::string ini_get_string(const std::string& path, std::string_view section, std::string_view key,
                           std::string_view fallback, size_t capacity) {
  IniFile file;
  // A failed load is not reported; it just leaves no sections, so the fallback is returned.
  file.load(path);
  return file.get_string(section, key, fallback, capacity);
}

std::vector<std::string> ini_get_section(const std::string& path, std::string_view section, size_t capacity) {
  IniFile file;
  file.load(path);
  return file.get_section(section, capacity);
}

}  // namespace nv::platform
