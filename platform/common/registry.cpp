// The registry tree, its text form and the operations by path. The backends (file,
// fixed tree, live view) are in their own files.
#include "norvale/platform/registry.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdio>

#include "norvale/platform/last_error.h"
#include "norvale/platform/text_file.h"

namespace nv::platform {

// Each factory sets the type and only the field that type uses; the other fields keep their
// defaults.
RegValue RegValue::string(std::string text) {
  RegValue v;
  v.type = kRegString;
  v.text = std::move(text);
  return v;
}

RegValue RegValue::dword(uint32_t number) {
  RegValue v;
  v.type = kRegNumber;
  v.number = number;
  return v;
}

RegValue RegValue::binary(std::vector<uint8_t> bytes, uint32_t type) {
  RegValue v;
  v.type = type;
  v.bytes = std::move(bytes);
  return v;
}

// Folds only ASCII A–Z; every other byte, including non-ASCII, is kept, so such names compare byte
// for byte.
std::string reg_fold(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {
inline unsigned char fold_char(char c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}
}  // namespace

// Gives the same answer as comparing the reg_fold of both names, without allocating.
bool reg_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold_char(a[i]) != fold_char(b[i])) return false;
  }
  return true;
}

// Orders by folded unsigned bytes, with a proper prefix sorting first. The first loop can skip
// identical bytes because they fold alike. For example, "Ab" < "aC": the bytes differ at 0, but
// the folded 'a' equals 'a', then 'b' < 'c'.
bool RegFoldLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;  // names mostly share their spelling
  for (; i < n; ++i) {
    unsigned char x = fold_char(a[i]), y = fold_char(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

size_t RegFoldHash::operator()(std::string_view name) const {
  // Hashing the folded bytes makes names that reg_equal calls equal land in the same bucket.
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : name) h = (h ^ fold_char(c)) * 1099511628211ull;
  return static_cast<size_t>(h);
}

// ---------------------------------------------------------------------------------------
// Tree

const RegKey* RegKey::child(std::string_view name) const {
  // children_ is ordered by RegFoldLess, so the lookup ignores ASCII case.
  auto it = children_.find(name);
  return it == children_.end() ? nullptr : it->second.get();
}

RegKey* RegKey::child(std::string_view name) {
  auto it = children_.find(name);
  return it == children_.end() ? nullptr : it->second.get();
}

// When a child with the same folded name exists, it is returned with its original spelling and
// named flag unchanged; `named` applies only to a new child.
RegKey& RegKey::make_child(std::string_view name, bool named) {
  // Stored text lists sub-keys in order, so a new one mostly goes last.
  auto it = !children_.empty() && RegFoldLess()(children_.rbegin()->first, name) ? children_.end()
                                                                                 : children_.lower_bound(name);
  // lower_bound stops on a folded-equal entry if one exists, so a duplicate is never inserted.
  if (it != children_.end() && reg_equal(it->first, name)) return *it->second;
  auto key = std::make_unique<RegKey>(std::string(name));
  RegKey& made = *key;
  made.named_ = named;
  // The map key is a view into the child's own name_; it stays valid because the child is owned
  // through unique_ptr and never moves.
  children_.emplace_hint(it, std::string_view(made.name_), std::move(key));
  return made;
}

bool RegKey::remove_child(std::string_view name) {
  auto it = children_.find(name);
  if (it == children_.end()) return false;
  children_.erase(it);
  return true;
}

std::vector<const RegKey*> RegKey::children() const {
  std::vector<const RegKey*> out;
  out.reserve(children_.size());
  for (const auto& [name, key] : children_) out.push_back(key.get());
  return out;
}

// Once value_index_ is filled, lookups go through it; before that, the values are scanned in order
// with reg_equal.
size_t RegKey::place_of(std::string_view name) const {
  if (!value_index_.empty()) {
    auto it = value_index_.find(name);
    return it == value_index_.end() ? kNoPlace : it->second;
  }
  for (size_t i = 0; i < values_.size(); ++i) {
    if (reg_equal(values_[i].first, name)) return i;
  }
  return kNoPlace;
}

const RegValue* RegKey::value(std::string_view name) const {
  size_t place = place_of(name);
  return place == kNoPlace ? nullptr : &values_[place].second;
}

// An existing name keeps its spelling and position and only gets the new value; a new name is
// appended at the end.
void RegKey::set_value(std::string_view name, RegValue value) {
  if (size_t place = place_of(name); place != kNoPlace) {
    values_[place].second = std::move(value);
    return;
  }
  values_.emplace_back(std::string(name), std::move(value));
  if (!value_index_.empty()) {
    value_index_.emplace(reg_fold(name), values_.size() - 1);
  } else if (values_.size() == kIndexFrom) {
    for (size_t i = 0; i < values_.size(); ++i) value_index_.emplace(reg_fold(values_[i].first), i);
  }
}

bool RegKey::remove_value(std::string_view name) {
  const size_t place = place_of(name);
  if (place == kNoPlace) return false;
  // Erasing shifts the later values down one place, so every index above `place` is decremented to
  // keep pointing at the same value.
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(place));
  if (!value_index_.empty()) {
    value_index_.erase(value_index_.find(name));
    for (auto& [folded, index] : value_index_)
      if (index > place) --index;
  }
  return true;
}

const RegKey* RegKey::find(std::string_view path) const {
  // Walks the path one part at a time. An empty path, an empty part (as from "A\\\\B" or a
  // trailing backslash), an over-long part or a missing child gives null.
  if (path.empty()) return nullptr;
  const RegKey* key = this;
  for (;;) {
    size_t end = path.find('\\');
    std::string_view part = path.substr(0, end);
    if (part.empty() || part.size() > kRegMaxKeyName) return nullptr;
    key = key->child(part);
    if (!key) return nullptr;
    if (end == std::string_view::npos) return key;
    path.remove_prefix(end + 1);
  }
}

RegKey* RegKey::find(std::string_view path) {
  // The non-const form reuses the const walk; the cast is sound because this object itself is
  // non-const.
  return const_cast<RegKey*>(static_cast<const RegKey*>(this)->find(path));
}

// The parts are views into `path`, so they are valid only while `path` is. Empty parts, parts
// longer than kRegMaxKeyName, or more than kRegMaxDepth parts make it fail.
bool split_reg_path(std::string_view path, std::vector<std::string_view>& parts) {
  parts.clear();
  if (path.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part.size() > kRegMaxKeyName || parts.size() == kRegMaxDepth) return false;
    parts.push_back(part);
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Applies the same rules as split_reg_path but collects nothing.
bool reg_valid_path(std::string_view path) {
  if (path.empty()) return false;
  for (size_t start = 0, depth = 1;; ++depth) {
    size_t end = path.find('\\', start);
    size_t length = (end == std::string_view::npos ? path.size() : end) - start;
    if (length == 0 || length > kRegMaxKeyName || depth > kRegMaxDepth) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

bool reg_trees_equal(const RegKey& a, const RegKey& b) {
  // Names are compared exactly, not folded. Values are compared in stored order and children in
  // map order, so differently spelled or reordered trees are unequal.
  if (a.name() != b.name() || a.values() != b.values() || a.access() != b.access()) return false;
  auto ac = a.children(), bc = b.children();
  if (ac.size() != bc.size()) return false;
  for (size_t i = 0; i < ac.size(); ++i) {
    if (!reg_trees_equal(*ac[i], *bc[i])) return false;
  }
  return true;
}

bool reg_tree_deletable(const RegKey& key, RegAccess inherited) {
  // A key set to Inherit takes its parent's effective access. A single SystemOnly key anywhere in
  // the subtree makes the whole subtree undeletable.
  RegAccess own = key.access() == RegAccess::Inherit ? inherited : key.access();
  if (own == RegAccess::SystemOnly) return false;
  for (const RegKey* child : key.children()) {
    if (!reg_tree_deletable(*child, own)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Text form

std::string RegParseError::text() const {
  // A line of 0 or less means the error has no line, as with a text that cannot be decoded.
  if (line <= 0) return message;
  return "line " + std::to_string(line) + ": " + message;
}

namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kAccessComment = "; access: ";

// Trims only spaces and tabs; parse removes a line's '\r' before calling this.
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
  // In a little-endian load, byte k of the text is bits 8k..8k+7. The lowest set bit of x ^ y
  // divided by 8 is therefore the first differing byte; a difference at byte 3 sets a bit in
  // 24..31 and gives i + 3.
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

// A quoted text at the start of `s` ("...", with \\ and \" escapes); `s` moves past it.
bool take_quoted(std::string_view& s, std::string& out) {
  if (s.empty() || s.front() != '"') return false;
  out.clear();
  size_t i = 1;
  // quote_at is the first quote not yet known to be escaped; without one the text is unterminated.
  size_t quote_at = s.find('"', 1);
  for (;;) {
    // Plain runs are copied whole, up to the next quote or backslash.
    if (quote_at == std::string_view::npos) return false;
    // Only backslashes before quote_at matter, because anything after it lies beyond the end of
    // this text.
    size_t stop = s.substr(0, quote_at).find('\\', i);
    if (stop == std::string_view::npos) stop = quote_at;
    out.append(s.data() + i, stop - i);
    if (s[stop] == '"') {
      s.remove_prefix(stop + 1);
      return true;
    }
    if (stop + 1 < s.size() && (s[stop + 1] == '\\' || s[stop + 1] == '"')) {
      out += s[stop + 1];
      i = stop + 2;
      if (s[stop + 1] == '"') quote_at = s.find('"', i);  // that quote was text
    } else {
      out += '\\';
      i = stop + 1;
    }
  }
}

// Escapes exactly the two characters that take_quoted unescapes, so the pair round-trips any text.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// UTF-16LE bytes of a UTF-8 text; bytes that are not valid UTF-8 stand for themselves.
std::vector<uint8_t> to_utf16le(std::string_view text) {
  std::vector<uint8_t> out;
  auto unit = [&](uint32_t u) {
    out.push_back(static_cast<uint8_t>(u & 0xFF));
    out.push_back(static_cast<uint8_t>(u >> 8));
  };
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<uint8_t>(text[i]);
    uint32_t cp = b;
    size_t len = 1;
    // A lead byte of 0xC0 or more sets the length, and the mask keeps its payload bits: 0x1F for
    // two bytes, 0x0F for three, 0x07 for four.
    if (b >= 0xC0) {
      len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      cp = b & (0x3F >> (len - 1));
      bool ok = i + len <= text.size();
      for (size_t k = 1; ok && k < len; ++k) {
        auto cont = static_cast<uint8_t>(text[i + k]);
        if ((cont & 0xC0) != 0x80) ok = false;
        cp = (cp << 6) | (cont & 0x3F);
      }
      // A truncated sequence, a bad continuation byte or a value above 0x10FFFF makes the lead
      // byte stand alone as one unit.
      if (!ok || cp > 0x10FFFF) {
        cp = b;
        len = 1;
      }
    }
    i += len;
    // Code points above the BMP become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, which
    // gives 0xD83D then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  unit(0);  // the stored form carries its terminator
  return out;
}

// A hex(1) value back to text: UTF-16LE without its terminator.
bool from_utf16le(const std::vector<uint8_t>& bytes, std::string& text) {
  if (bytes.size() % 2 != 0) return false;
  // FF FE is the UTF-16LE byte order mark, put in front so that the decoder is told the encoding
  // of the bytes that follow.
  std::string raw = "\xFF\xFE";
  raw.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // One terminator ends the stored text; NULs before it belong to the text.
  if (raw.size() >= 4 && raw[raw.size() - 1] == 0 && raw[raw.size() - 2] == 0) raw.resize(raw.size() - 2);
  std::string reason;
  return decode_text_file(raw, text, reason);
}

// Text holding any control character, such as a newline or tab, is written as hex(1) instead of as
// a quoted text.
bool needs_hex(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

// Reads a registry text line by line in a single pass. It keeps the cursor, where errors go, and
// the previous section's path and key chain so that neighbouring sections reuse them. It can also
// keep a sorted list of section offsets to jump between.
struct Parser {
  std::string_view source;
  size_t pos = 0;         // where the next line begins; past the end when there is none
  size_t line_start = 0;  // where the current line began

  bool next_line(std::string_view& line) {
    // pos past the end means no lines are left; a text ending in '\n' still yields one final empty
    // line.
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
  // Set only when an index and a `below` path are both given.
  bool jump = false;

  // Moves to the next line whose first character after blanks is '[' (a section), or to
  // the end: the lines in between are not looked at. With an index, straight to the next
  // wanted section.
  void skip_to_section() {
    if (jump) {
      // The offsets are in text order, because the index records sections as it meets them, so
      // lower_bound finds the next wanted section at or after pos.
      auto next = std::lower_bound(wanted.begin(), wanted.end(), pos);
      pos = next == wanted.end() ? source.size() + 1 : *next;
      return;
    }
    // A '[' only starts a section when everything before it on its line is spaces or tabs; any
    // other '[' is skipped.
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
    // The line number is 1 plus the newlines before the current line's start.
    error->line = 1 + static_cast<int>(std::count(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
    error->message = message;
    return false;
  }

  // Continuation lines are taken with next_line, so pos moves past them and an error is reported
  // on the last line read. For example, "01,02,\" followed by "  03" joins to "01,02,03".
  bool parse_hex(std::string_view data, std::vector<uint8_t>& bytes) {
    // A long value goes on over lines that end in a backslash: each line is joined on in
    // place, in the value's own buffer.
    std::string joined(trim(data));
    for (;;) {
      size_t last = joined.find_last_not_of(" \t");
      if (last == std::string::npos || joined[last] != '\\') break;
      joined.resize(last);
      std::string_view next;
      if (!next_line(next)) return fail("hex value continues past the end of the file");
      if (!next.empty() && next.back() == '\r') next.remove_suffix(1);
      joined += trim(next);
    }
    std::string_view rest = trim(joined);
    bytes.clear();
    while (!rest.empty()) {
      std::string_view item = rest.substr(0, rest.find(','));
      // The min covers the last item, which has no comma after it.
      rest.remove_prefix(std::min(rest.size(), item.size() + 1));
      item = trim(item);
      // Each byte must be exactly two hex digits; "1" and "001" are both rejected.
      if (item.size() != 2 || hex_digit(item[0]) < 0 || hex_digit(item[1]) < 0) {
        return fail("bad byte '" + std::string(item) + "' in hex value");
      }
      bytes.push_back(static_cast<uint8_t>(hex_digit(item[0]) * 16 + hex_digit(item[1])));
      // An empty data part, as in hex:, is valid and gives zero bytes.
      if (rest.empty() && joined.back() == ',') return fail("hex value ends in a comma");
    }
    return true;
  }

  // Reused for every value line, so that checking one allocates nothing.
  std::string value_name, value_text;

  // Checks the value line and, with a key, stores the value in it.
  bool parse_value(std::string_view line, bool in_section, RegKey* key) {
    // With no key the line is still fully checked, but nothing is stored; this is how the index
    // pass validates.
    if (!in_section) return fail("value outside a key section");
    std::string& name = value_name;
    std::string_view rest = line;
    // '@' names the key's default value, stored under the empty name.
    if (rest.front() == '@') {
      name.clear();
      rest.remove_prefix(1);
    } else if (!take_quoted(rest, name)) {
      return fail("unterminated value name");
    }
    if (name.size() > kRegMaxValueName) return fail("value name too long");
    rest = trim(rest);
    if (rest.empty() || rest.front() != '=') return fail("'=' missing after the value name");
    rest = trim(rest.substr(1));
    RegValue value;
    if (!rest.empty() && rest.front() == '"') {
      if (!take_quoted(rest, value_text)) return fail("unterminated text value");
      if (!trim(rest).empty()) return fail("text after the closing quote");
      if (key) value = RegValue::string(value_text);
    } else if (rest.substr(0, 6) == "dword:") {
      std::string_view digits = rest.substr(6);
      // At most 8 hex digits, so the number always fits in 32 bits.
      if (digits.empty() || digits.size() > 8) return fail("dword value needs 1 to 8 hex digits");
      uint32_t n = 0;
      for (char c : digits) {
        if (hex_digit(c) < 0) return fail("bad digit in dword value");
        n = n * 16 + static_cast<uint32_t>(hex_digit(c));
      }
      value = RegValue::dword(n);
    } else if (rest.substr(0, 4) == "hex:" || rest.substr(0, 4) == "hex(") {
      uint32_t type = kRegBinary;
      // The type is the hex number between the parentheses: hex(7): gives 7. A close at 4 means
      // empty parentheses; past 12 means more than 8 digits.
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
      // String-typed bytes are decoded back into text. Number-typed bytes become a dword only when
      // there are exactly four of them; every other case stays binary with its type.
      if (type == kRegString) {
        std::string text;
        if (!from_utf16le(bytes, text)) return fail("hex(1) value is not UTF-16 text");
        value = RegValue::string(std::move(text));
      } else if (type == kRegNumber && bytes.size() == 4) {
        // The bytes are little-endian: 78 56 34 12 gives 0x12345678. The top byte is widened first
        // so that the shift cannot overflow an int.
        value = RegValue::dword(bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24));
      } else {
        value = RegValue::binary(std::move(bytes), type);
      }
    } else if (rest == "-") {
      return fail("value deletions have no place in a stored registry");
    } else {
      return fail("unknown value data");
    }
    if (key) key->set_value(name, std::move(value));
    return true;
  }

  // Whether a section's key is `below` or lies under it.
  static bool within(std::string_view path, std::string_view below) {
    // `path` must equal `below` or continue with '\' right after it, so "A\BC" is not within
    // "A\B". After the exactly equal head, the rest is compared without case.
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
      // In a skipped section no line is read, so errors in it go unreported.
      if (skipping) skip_to_section();
      if (!next_line(line)) break;
      // The '\r' is cut so that files with "\r\n" line ends parse the same.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      std::string_view t = trim(line);
      if (t.empty()) continue;
      // The first non-blank line must be the header; anything else means the file is not a
      // registry text.
      if (!header_seen) {
        if (t != kHeader) return fail("not a registry file (\"" + std::string(kHeader) + "\" expected)");
        header_seen = true;
        continue;
      }
      if (t.front() == ';') {
        // Access comments count only inside a section; every other ';' line is ignored.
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
        // With a `below` path, sections outside it are skipped before the deletion and depth
        // checks, so those checks never apply to them.
        skipping = !below.empty() && !within(path, below);
        if (skipping) continue;
        if (!path.empty() && path.front() == '-') return fail("key deletions have no place in a stored registry");
        // N backslashes mean N + 1 parts; this gives a clearer message than split_reg_path's
        // failure below.
        if (static_cast<size_t>(std::count(path.begin(), path.end(), '\\')) >= kRegMaxDepth) {
          return fail("key nested deeper than " + std::to_string(kRegMaxDepth) + " levels");
        }
        std::vector<std::string_view>& parts = scratch_parts;
        if (!split_reg_path(path, parts)) return fail("bad key path '" + std::string(path) + "'");
        if (parts[0].substr(0, 5) != "HKEY_") return fail("key path must start at a root (HKEY_...)");
        in_section = true;
        // The recorded path is a view into the source text, valid only while that text is.
        if (places) places->push_back({path, line_start});
        if (!root) continue;
        // Sections mostly share a long head with the one before: only the rest is looked up.
        size_t shared = 0;
        // Parts inside the bytes both paths begin with are the same parts; others may
        // still match in another spelling.
        std::string_view before = section_path;
        // For example, with "HKEY_X\A\B" before "HKEY_X\A\C", same is 9. Parts HKEY_X (ending at
        // 6) and A (ending at 8) are shared, and C is made under the cached A.
        size_t same = common_prefix(path, before);
        auto ends_at = [&](std::string_view part) { return static_cast<size_t>(part.data() - path.data()) + part.size(); };
        // A part ending exactly at `same` is shared only if the previous path's part ends there
        // too: after "HKEY_X\AB", the part "A" of "HKEY_X\A" is not shared.
        while (shared < parts.size() && shared < section_parts.size() &&
               (ends_at(parts[shared]) < same ||
                (ends_at(parts[shared]) == same && (same == before.size() || before[same] == '\\'))))
          ++shared;
        // Parts spelled with other case, such as "a" after "A", are matched here without case.
        while (shared < parts.size() && shared < section_parts.size() && reg_equal(parts[shared], section_parts[shared]))
          ++shared;
        // Each cached entry is the key for the matching part. The pointers stay valid because the
        // parse only ever adds children, which are heap-owned.
        section_keys.resize(shared);
        key = shared ? section_keys.back() : root;
        // Intermediate keys are made unnamed, and only the section's own key is marked named, so
        // an empty section still gets written back out.
        for (size_t i = shared; i < parts.size(); ++i) section_keys.push_back(key = &key->make_child(parts[i], false));
        key->set_named(true);
        // The swap keeps these parts for the next section and gives scratch_parts the old vector's
        // storage to reuse.
        std::swap(section_parts, scratch_parts);
        section_path = path;
        continue;
      }
      if (t.front() == '"' || t.front() == '@') {
        if (!parse_value(t, in_section, key)) return false;
        continue;
      }
      // Any other line, including a value not starting with '"' or '@', is an error.
      return fail("unexpected text");
    }
    return true;
  }
};

void format_hex(std::string& out, size_t prefix_len, const std::vector<uint8_t>& bytes) {
  // After a comma, a column past 76 wraps to a continuation line that starts with two spaces. With
  // an 8-character prefix such as "x"=hex:, 23 bytes fit on the first line.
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
  // A key with no children is always written, even when empty, so that it survives a round trip.
  if (!key.named() && key.values().empty() && key.access() == RegAccess::Inherit && key.child_count() > 0) return;
  out += '[';
  out += path;
  out += "]\n";
  // The access comment goes directly under the header, which is the only place parse reads it.
  if (key.access() == RegAccess::SystemOnly) out += "; access: system\n";
  if (key.access() == RegAccess::Everyone) out += "; access: everyone\n";
  for (const auto& [name, value] : key.values()) {
    std::string line = name.empty() ? "@" : quote(name);
    line += '=';
    if (value.type == kRegString && !needs_hex(value.text)) {
      line += quote(value.text);
    } else if (value.type == kRegNumber) {
      char digits[16];
      // A dword is always written as 8 lowercase hex digits.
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
        // Other types are written with their type number in hex, which parse reads back into the
        // same type.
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
  if (!decode_text_file(bytes, text, error.message)) {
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
  // With no root every line is checked and only the section places are collected.
  return parser.parse(nullptr, {}, &places);
}

bool parse_registry_utf8(std::string_view text, RegKey& root, RegParseError& error, std::string_view below,
                         const std::vector<RegSectionPlace>* index) {
  Parser parser;
  parser.error = &error;
  parser.source = text;
  // The index must come from index_registry_text on this same text, because its offsets are
  // positions in it.
  if (index && !below.empty()) {
    for (const RegSectionPlace& place : *index) {
      if (Parser::within(place.path, below)) parser.wanted.push_back(place.offset);
    }
    parser.jump = true;
  }
  // The tree is built in a fresh key and moved in only on success, so `root` is left untouched by
  // a failed parse.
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
  // The root gets no section of its own; sections start at its children, in the map's
  // case-insensitive order.
  levels.push_back({root.children(), 0, 0});
  std::string path;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.keys.size()) {
      levels.pop_back();
      continue;
    }
    const RegKey& key = *level.keys[level.next++];
    // Cutting the path back to the parent's length undoes the sibling that came before.
    path.resize(level.path_length);
    if (!path.empty()) path += '\\';
    path += key.name();
    format_section(out, key, path);
    levels.push_back({key.children(), 0, path.size()});
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Operations by path

namespace {

// The key at a path of the snapshot, or an error.
uint32_t find_in_snapshot(Registry& reg, std::string_view path, std::shared_ptr<const RegKey>& root,
                          const RegKey*& key) {
  // The shared root keeps the backend's snapshot alive for as long as the caller uses `key`.
  if (!reg_valid_path(path)) return kErrInvalidParameter;
  if (uint32_t rc = reg.snapshot_below(path, root)) return rc;
  key = root->find(path);
  return key ? kErrSuccess : kErrFileNotFound;
}

}  // namespace

uint32_t reg_open_key(Registry& reg, std::string_view path) {
  std::shared_ptr<const RegKey> root;
  const RegKey* key = nullptr;
  // Only reports whether the key exists; the snapshot is released on return.
  return find_in_snapshot(reg, path, root, key);
}

uint32_t reg_get_value(Registry& reg, std::string_view path, std::string_view name, RegValue& out) {
  std::shared_ptr<const RegKey> root;
  const RegKey* key = nullptr;
  if (uint32_t rc = find_in_snapshot(reg, path, root, key)) return rc;
  const RegValue* value = key->value(name);
  if (!value) return kErrFileNotFound;
  out = *value;
  return kErrSuccess;
}

uint32_t reg_list_subkeys(Registry& reg, std::string_view path, std::vector<std::string>& names) {
  names.clear();
  std::shared_ptr<const RegKey> root;
  const RegKey* key = nullptr;
  if (uint32_t rc = find_in_snapshot(reg, path, root, key)) return rc;
  for (const RegKey* child : key->children()) names.push_back(child->name());
  return kErrSuccess;
}

uint32_t reg_create_key(Registry& reg, std::string_view path) {
  std::vector<std::string_view> parts;
  if (!split_reg_path(path, parts)) return kErrInvalidParameter;
  // Keys missing along the path are created and existing ones reused, all within one modify call.
  return reg.modify([&](RegKey& root) {
    RegKey* key = &root;
    for (auto part : parts) key = &key->make_child(part);
    return kErrSuccess;
  });
}

uint32_t reg_set_value(Registry& reg, std::string_view path, std::string_view name, RegValue value) {
  std::vector<std::string_view> parts;
  if (!split_reg_path(path, parts) || name.size() > kRegMaxValueName) return kErrInvalidParameter;
  // The keys on the path are created as needed, so setting a value never fails for a missing key.
  return reg.modify([&](RegKey& root) {
    RegKey* key = &root;
    for (auto part : parts) key = &key->make_child(part);
    key->set_value(name, value);
    return kErrSuccess;
  });
}

uint32_t reg_delete_value(Registry& reg, std::string_view path, std::string_view name) {
  std::vector<std::string_view> parts;
  if (!split_reg_path(path, parts)) return kErrInvalidParameter;
  return reg.modify([&](RegKey& root) {
    // A missing key and a missing value both give kErrFileNotFound, which register_class treats as
    // nothing to remove.
    RegKey* key = root.find(path);
    if (!key || !key->remove_value(name)) return kErrFileNotFound;
    return kErrSuccess;
  });
}

uint32_t reg_delete_tree(Registry& reg, std::string_view path) {
  std::vector<std::string_view> parts;
  if (!split_reg_path(path, parts)) return kErrInvalidParameter;
  return reg.modify([&](RegKey& root) {
    RegKey* parent = &root;
    // Effective access starts as Everyone at the top, and each key on the way down that is not
    // Inherit replaces it.
    RegAccess inherited = RegAccess::Everyone;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      parent = parent->child(parts[i]);
      if (!parent) return kErrFileNotFound;
      if (parent->access() != RegAccess::Inherit) inherited = parent->access();
    }
    const RegKey* key = parent->child(parts.back());
    if (!key) return kErrFileNotFound;
    if (parts.size() == 1) return kErrAccessDenied;  // the roots stay
    // The check uses the access the key inherits from its ancestors, so a SystemOnly parent
    // protects a key set to Inherit.
    if (!reg_tree_deletable(*key, inherited)) return kErrAccessDenied;
    parent->remove_child(parts.back());
    return kErrSuccess;
  });
}

namespace {
void open_up(RegKey& key) {
  for (const RegKey* child : key.children()) {
    // The child is looked up again through the non-const child(), because children() only gives
    // const pointers.
    RegKey* c = key.child(child->name());
    if (c->access() == RegAccess::SystemOnly) c->set_access(RegAccess::Inherit);
    open_up(*c);
  }
}
}  // namespace

uint32_t reg_grant_delete(Registry& reg, std::string_view path) {
  std::vector<std::string_view> parts;
  if (!split_reg_path(path, parts)) return kErrInvalidParameter;
  return reg.modify([&](RegKey& root) {
    RegKey* key = root.find(path);
    if (!key) return kErrFileNotFound;
    // Setting Everyone on the key itself overrides anything inherited from above, and with
    // SystemOnly cleared below, reg_tree_deletable then accepts the whole subtree.
    key->set_access(RegAccess::Everyone);
    open_up(*key);  // the grant is inherited by the keys below
    return kErrSuccess;
  });
}

}  // namespace nv::platform
