// The registry's text form: the parser (a whole text, one part of it, or only a check with
// an index of its sections) and the writer.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "norvale/platform/registry.h"
#include "norvale/platform/text_file.h"

namespace nv::platform {

std::string RegParseError::text() const {
  if (line <= 0) return message;
  return "line " + std::to_string(line) + ": " + message;
}

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kAccessComment = "; access: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// How many bytes two texts begin with alike, a word at a time.
size_t common_prefix(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) return i + static_cast<size_t>(std::countr_zero(x ^ y) / 8);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// A quoted text at the start of `s` ("...", with the escapes \\, \", and \n and \r as the
// platform's editor writes line breaks; any other backslash stands for itself); `s` moves
// past it.
bool take_quoted(std::string_view& s, std::string& out) {
  if (s.empty() || s.front() != '"') return false;
  out.clear();
  size_t i = 1;
  size_t quote_at = s.find('"', 1);
  for (;;) {
    // Plain runs are copied whole, up to the next quote or backslash.
    if (quote_at == std::string_view::npos) return false;
    size_t stop = s.substr(0, quote_at).find('\\', i);
    if (stop == std::string_view::npos) stop = quote_at;
    out.append(s.data() + i, stop - i);
    if (s[stop] == '"') {
      s.remove_prefix(stop + 1);
      return true;
    }
    const char escaped = stop + 1 < s.size() ? s[stop + 1] : '\0';
    if (escaped == '\\' || escaped == '"' || escaped == 'n' || escaped == 'r') {
      out += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
      i = stop + 2;
      if (s[stop + 1] == '"') quote_at = s.find('"', i);  // that quote was text
    } else {
      out += '\\';
      i = stop + 1;
    }
  }
}

// Line breaks are escaped as the platform's editor writes them: a line of the text form
// never breaks inside a name or a text.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n' || c == '\r') {
      out += c == '\n' ? "\\n" : "\\r";
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// A text as a hex(1) value holds it: UTF-16LE with its terminator.
std::vector<uint8_t> to_utf16le(std::string_view text) {
  std::string units;
  append_utf16le(units, text);
  units.append(2, '\0');
  return {units.begin(), units.end()};
}

// A hex(1) value back to text: UTF-16LE without its terminator. A lone surrogate is
// marked (holds_lone_surrogate).
bool from_utf16le(const std::vector<uint8_t>& bytes, std::string& text) {
  if (bytes.size() % 2 != 0) return false;
  std::string raw = "\xFF\xFE";
  raw.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // One terminator ends the stored text; NULs before it belong to the text.
  if (raw.size() >= 4 && raw[raw.size() - 1] == 0 && raw[raw.size() - 2] == 0) raw.resize(raw.size() - 2);
  std::string reason;
  return decode_text_file(raw, text, reason, LoneSurrogate::Mark);
}

// Control characters other than line breaks (escaped in quotes) take the hex(1) form.
bool needs_hex(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\r') return true;
  }
  return false;
}

// What follows a value on its line: nothing, or a comment.
bool only_comment(std::string_view rest) {
  rest = trim(rest);
  return rest.empty() || rest.front() == ';';
}

// A value's data without the comment after it and the blanks before that.
std::string_view before_comment(std::string_view data) {
  data = data.substr(0, data.find(';'));
  while (!data.empty() && (data.back() == ' ' || data.back() == '\t')) data.remove_suffix(1);
  return data;
}

struct Parser {
  std::string_view source;
  size_t pos = 0;         // where the next line begins; past the end when there is none
  size_t line_start = 0;  // where the current line began

  bool next_line(std::string_view& line) {
    if (pos > source.size()) return false;
    size_t end = source.find('\n', pos);
    if (end == std::string_view::npos) end = source.size();
    line_start = pos;
    line = source.substr(pos, end - pos);
    pos = end + 1;
    return true;
  }

  // Offsets of the wanted sections' lines, when known from an index of the text.
  std::vector<size_t> wanted;
  bool jump = false;

  // Moves to the next line whose first character after blanks is '[' (a section), or to
  // the end: the lines in between are not looked at. With an index, straight to the next
  // wanted section.
  void skip_to_section() {
    if (jump) {
      auto next = std::lower_bound(wanted.begin(), wanted.end(), pos);
      pos = next == wanted.end() ? source.size() + 1 : *next;
      return;
    }
    for (size_t from = pos; from <= source.size();) {
      size_t bracket = source.find('[', from);
      if (bracket == std::string_view::npos) break;
      size_t begin = source.rfind('\n', bracket);
      begin = begin == std::string_view::npos ? 0 : begin + 1;
      if (source.substr(begin, bracket - begin).find_first_not_of(" \t") == std::string_view::npos) {
        pos = begin;
        return;
      }
      from = bracket + 1;
    }
    pos = source.size() + 1;
  }
  RegParseError* error = nullptr;
  // The path of the last section and its keys, from the root down.
  std::string_view section_path;
  std::vector<std::string_view> section_parts;
  std::vector<RegKey*> section_keys;
  std::vector<std::string_view> scratch_parts;  // reused: one allocation for the whole file

  bool fail(const std::string& message) {
    error->line = 1 + static_cast<int>(std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    error->message = message;
    return false;
  }

  bool parse_hex(std::string_view data, std::vector<uint8_t>& bytes) {
    // A long value goes on over lines that end in a backslash: each line is joined on in
    // place, in the value's own buffer. Any line may end in a comment.
    std::string joined(trim(before_comment(data)));
    for (;;) {
      size_t last = joined.find_last_not_of(" \t");
      if (last == std::string::npos || joined[last] != '\\') break;
      joined.resize(last);
      std::string_view next;
      if (!next_line(next)) return fail("hex value continues past the end of the file");
      if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
      joined += trim(before_comment(next));
    }
    std::string_view rest = trim(joined);
    bytes.clear();
    while (!rest.empty()) {
      std::string_view item = rest.substr(0, rest.find(','));
      rest.remove_prefix(std::min(rest.size(), item.size() + 1));
      item = trim(item);
      if (item.size() != 2 || hex_digit(item[0]) < 0 || hex_digit(item[1]) < 0) {
        return fail("bad byte '" + std::string(item) + "' in hex value");
      }
      bytes.push_back(static_cast<uint8_t>(hex_digit(item[0]) * 16 + hex_digit(item[1])));
      if (rest.empty() && joined.back() == ',') return fail("hex value ends in a comma");
    }
    return true;
  }

  // Reused for every value line, so that checking one allocates nothing.
  std::string value_name, value_text;

  // Checks the value line and, with a key, stores the value in it.
  bool parse_value(std::string_view line, bool in_section, RegKey* key) {
    if (!in_section) return fail("value outside a key section");
    std::string& name = value_name;
    std::string_view rest = line;
    if (rest.front() == '@') {
      name.clear();
      rest.remove_prefix(1);
    } else if (!take_quoted(rest, name)) {
      return fail("unterminated value name");
    }
    if (name.size() > kRegMaxValueName) return fail("value name too long");
    // UTF-16 that no UTF-8 text can hold: the value is left out, the rest is read.
    bool refused = holds_lone_surrogate(name);
    rest = trim(rest);
    if (rest.empty() || rest.front() != '=') return fail("'=' missing after the value name");
    rest = trim(rest.substr(1));
    RegValue value;
    if (!rest.empty() && rest.front() == '"') {
      if (!take_quoted(rest, value_text)) return fail("unterminated text value");
      if (!only_comment(rest)) return fail("text after the closing quote");
      refused = refused || holds_lone_surrogate(value_text);
      if (key) value = RegValue::string(value_text);
    } else if (rest.substr(0, 6) == "dword:") {
      std::string_view digits = before_comment(rest.substr(6));
      if (digits.empty() || digits.size() > 8) return fail("dword value needs 1 to 8 hex digits");
      uint32_t n = 0;
      for (char c : digits) {
        if (hex_digit(c) < 0) return fail("bad digit in dword value");
        n = n * 16 + static_cast<uint32_t>(hex_digit(c));
      }
      value = RegValue::dword(n);
    } else if (rest.substr(0, 4) == "hex:" || rest.substr(0, 4) == "hex(") {
      uint32_t type = kRegBinary;
      if (rest[3] == '(') {
        size_t close = rest.find("):");
        if (close == std::string_view::npos || close == 4 || close > 12) return fail("bad hex(type) value");
        type = 0;
        for (char c : rest.substr(4, close - 4)) {
          if (hex_digit(c) < 0) return fail("bad type in hex(type) value");
          type = type * 16 + static_cast<uint32_t>(hex_digit(c));
        }
        rest.remove_prefix(close + 2);
      } else {
        rest.remove_prefix(4);
      }
      std::vector<uint8_t> bytes;
      if (!parse_hex(rest, bytes)) return false;
      if (type == kRegString) {
        std::string text;
        if (!from_utf16le(bytes, text)) return fail("hex(1) value is not UTF-16 text");
        refused = refused || holds_lone_surrogate(text);
        value = RegValue::string(std::move(text));
      } else if (type == kRegNumber && bytes.size() == 4) {
        value = RegValue::dword(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
      } else {
        value = RegValue::binary(std::move(bytes), type);
      }
    } else if (before_comment(rest) == "-") {
      return fail("value deletions have no place in a stored registry");
    } else {
      return fail("unknown value data");
    }
    if (key && !refused) key->set_value(name, std::move(value));
    return true;
  }

  // Whether a section's key is `below` or lies under it.
  static bool within(std::string_view path, std::string_view below) {
    if (path.size() < below.size() || (path.size() > below.size() && path[below.size()] != '\\')) return false;
    size_t same = common_prefix(path, below);
    return same == below.size() || reg_equal(path.substr(same, below.size() - same), below.substr(same));
  }

  // Builds the tree under `root`, or with no root only checks every line and notes where
  // each section begins.
  bool parse(RegKey* root, std::string_view below, std::vector<RegSectionPlace>* places = nullptr) {
    bool header_seen = false;
    bool skipping = false;  // inside a section that is not wanted: its lines are not read
    bool in_section = false;
    RegKey* key = nullptr;
    std::string_view line;
    for (;;) {
      if (skipping) skip_to_section();
      if (!next_line(line)) break;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::string_view t = trim(line);
      if (t.empty()) continue;
      if (!header_seen) {
        if (t != kHeader) return fail("not a registry file (\"" + std::string(kHeader) + "\" expected)");
        header_seen = true;
        continue;
      }
      if (t.front() == ';') {
        if (in_section && t.substr(0, kAccessComment.size()) == kAccessComment) {
          std::string_view what = trim(t.substr(kAccessComment.size()));
          RegAccess access = what == "system" ? RegAccess::SystemOnly : RegAccess::Everyone;
          if (what != "system" && what != "everyone") return fail("unknown access setting '" + std::string(what) + "'");
          if (key) key->set_access(access);
        }
        continue;
      }
      if (t.front() == '[') {
        if (t.back() != ']') return fail("section without its closing ']'");
        std::string_view path = t.substr(1, t.size() - 2);
        skipping = !below.empty() && !within(path, below);
        if (skipping) continue;
        if (!path.empty() && path.front() == '-') return fail("key deletions have no place in a stored registry");
        if (static_cast<size_t>(std::count(path.begin(), path.end(), '\\')) >= kRegMaxDepth) {
          return fail("key nested deeper than " + std::to_string(kRegMaxDepth) + " levels");
        }
        std::vector<std::string_view>& parts = scratch_parts;
        if (!split_reg_path(path, parts)) return fail("bad key path '" + std::string(path) + "'");
        if (holds_lone_surrogate(path)) return fail("lone surrogate in the key path");
        if (parts[0].substr(0, 5) != "HKEY_") return fail("key path must start at a root (HKEY_...)");
        in_section = true;
        if (places) places->push_back({path, line_start});
        if (!root) continue;
        // Sections mostly share a long head with the one before: only the rest is looked up.
        size_t shared = 0;
        // Parts inside the bytes both paths begin with are the same parts; others may
        // still match in another spelling.
        std::string_view before = section_path;
        size_t same = common_prefix(path, before);
        auto ends_at = [&](std::string_view part) { return static_cast<size_t>(part.data() - path.data()) + part.size(); };
        while (shared < parts.size() && shared < section_parts.size() &&
               (ends_at(parts[shared]) < same ||
                (ends_at(parts[shared]) == same && (same == before.size() || before[same] == '\\'))))
          ++shared;
        while (shared < parts.size() && shared < section_parts.size() && reg_equal(parts[shared], section_parts[shared]))
          ++shared;
        section_keys.resize(shared);
        key = shared ? section_keys.back() : root;
        for (size_t i = shared; i < parts.size(); ++i) section_keys.push_back(key = &key->make_child(parts[i], false));
        key->set_named(true);
        std::swap(section_parts, scratch_parts);
        section_path = path;
        continue;
      }
      if (t.front() == '"' || t.front() == '@') {
        if (!parse_value(t, in_section, key)) return false;
        continue;
      }
      return fail("unexpected text");
    }
    return true;
  }
};

void format_hex(std::string& out, size_t prefix_len, const std::vector<uint8_t>& bytes) {
  size_t col = prefix_len;
  char item[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(item, sizeof item, "%02x", bytes[i]);
    out += item;
    col += 2;
    if (i + 1 < bytes.size()) {
      out += ',';
      ++col;
      if (col > 76) {
        out += "\\\n  ";
        col = 2;
      }
    }
  }
}

// The key's section, when it needs one of its own: a key only implied by the keys below it
// and holding nothing is left to them.
void format_section(std::string& out, const RegKey& key, std::string_view path) {
  if (!key.named() && key.values().empty() && key.access() == RegAccess::Inherit && key.child_count() > 0) return;
  out += '[';
  out += path;
  out += "]\n";
  if (key.access() == RegAccess::SystemOnly) out += "; access: system\n";
  if (key.access() == RegAccess::Everyone) out += "; access: everyone\n";
  for (const auto& [name, value] : key.values()) {
    std::string line = name.empty() ? "@" : quote(name);
    line += '=';
    if (value.type == kRegString && !needs_hex(value.text)) {
      line += quote(value.text);
    } else if (value.type == kRegNumber) {
      char digits[16];
      std::snprintf(digits, sizeof digits, "dword:%08x", value.number);
      line += digits;
    } else if (value.type == kRegString) {
      line += "hex(1):";
      format_hex(line, line.size(), to_utf16le(value.text));
    } else {
      if (value.type == kRegBinary) {
        line += "hex:";
      } else {
        char head[24];
        std::snprintf(head, sizeof head, "hex(%x):", value.type);
        line += head;
      }
      format_hex(line, line.size(), value.bytes);
    }
    out += line;
    out += '\n';
  }
  out += '\n';
}

}  // namespace

bool parse_registry_text(std::string_view bytes, RegKey& root, RegParseError& error, std::string_view below) {
  std::string text;
  if (!decode_text_file(bytes, text, error.message, LoneSurrogate::Mark)) {
    error.line = 0;
    return false;
  }
  return parse_registry_utf8(text, root, error, below);
}

bool index_registry_text(std::string_view text, std::vector<RegSectionPlace>& places, RegParseError& error) {
  places.clear();
  Parser parser;
  parser.error = &error;
  parser.source = text;
  return parser.parse(nullptr, {}, &places);
}

bool parse_registry_utf8(std::string_view text, RegKey& root, RegParseError& error, std::string_view below,
                         const std::vector<RegSectionPlace>* index) {
  Parser parser;
  parser.error = &error;
  parser.source = text;
  if (index && !below.empty()) {
    for (const RegSectionPlace& place : *index) {
      if (Parser::within(place.path, below)) parser.wanted.push_back(place.offset);
    }
    parser.jump = true;
  }
  RegKey fresh;
  if (!parser.parse(&fresh, below)) return false;
  root = std::move(fresh);
  return true;
}

std::string format_registry_text(const RegKey& root) {
  std::string out(kHeader);
  out += "\n\n";
  // Every key in order, depth first without recursion; one path grows and is cut back.
  struct Level {
    std::vector<const RegKey*> keys;
    size_t next;
    size_t path_length;  // of the parent's path
  };
  std::vector<Level> levels;
  levels.push_back({root.children(), 0, 0});
  std::string path;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.keys.size()) {
      levels.pop_back();
      continue;
    }
    const RegKey& key = *level.keys[level.next++];
    path.resize(level.path_length);
    if (!path.empty()) path += '\\';
    path += key.name();
    format_section(out, key, path);
    levels.push_back({key.children(), 0, path.size()});
  }
  return out;
}

}  // namespace nv::platform
