/*
 * Writes and reads the upgrade journal, a line-based text holding one armband's identity,
 * firmware, clock, settings texts and port. `format_journal` writes a header with the version,
 * fixed keyed lines, then the transient, message and reminder lines, the port and "end";
 * `parse_journal` expects exactly that order. Parsing first checks the frame (header, version,
 * trailing "end"), then reads line by line through `JournalReader` and `Fields`, keeping only the
 * first fault with its line number, and fills the caller's journal only on full success.
 * `JournalStore` names one file per serial in a state folder, refuses journals that cannot be read
 * or belong to another serial, lists them, finds them by port, and writes and removes them.
 */
#include "norvale/wizard/journal.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <filesystem>

#include "norvale/platform/paths.h"
#include "norvale/platform/state_files.h"
#include "norvale/usb.h"
#include "norvale/wizard/strings.h"

namespace nv::wizard {
namespace {

// The trailing space is part of the header; the version number follows it directly.
constexpr std::string_view kHeader = "norvale upgrade journal ";

// Backslash and quote are escaped, printable ASCII is kept, and any other byte becomes \xHH in
// uppercase hex (a tab is written as "\x09"); `Fields::text` reverses this.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 32 && c <= 126) {
      out += static_cast<char>(c);
    } else {
      out += format_text("\\x%02X", c);
    }
  }
  return out + "\"";
}

// Returns -1 for a character that is not a hex digit, which the escape check relies on.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The fields of one line, taken from the left; each is followed by one space or the end.
class Fields {
 public:
  // `error` is shared with the reader, so a fault found here shows up in `JournalReader::reason`.
  Fields(std::string_view line, std::string& error) : rest_(line), error_(error) {}

  bool word(std::string_view expected) {
    std::string_view got = token();
    if (got == expected) return true;
    return fail("expected \"" + std::string(expected) + "\"");
  }
  template <typename Number>
  bool number(Number& out, const char* what) {
    std::string_view text = token();
    Number value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
      return fail(std::string("expected ") + what);
    out = value;
    return true;
  }
  bool text(std::string& out, const char* what) {
    // Quoted text is scanned byte by byte rather than split at spaces, so a value may hold spaces.
    if (rest_.empty() || rest_[0] != '"') return fail(std::string("expected ") + what + " in quotes");
    std::string value;
    size_t i = 1;
    for (;; ++i) {
      if (i >= rest_.size()) return fail(std::string(what) + " has no closing quote");
      unsigned char c = static_cast<unsigned char>(rest_[i]);
      if (c == '"') break;
      // The writer escapes every byte outside 32..126, so a raw one means the text was not written
      // by `format_journal`.
      if (c < 32 || c > 126) return fail(std::string(what) + " holds a byte that is not escaped");
      if (c != '\\') {
        value += static_cast<char>(c);
        continue;
      }
      if (++i >= rest_.size()) return fail(std::string(what) + " has no closing quote");
      if (rest_[i] == '\\' || rest_[i] == '"') {
        value += rest_[i];
      } else if (rest_[i] == 'x' && i + 2 < rest_.size() && hex_digit(rest_[i + 1]) >= 0 &&
                 hex_digit(rest_[i + 2]) >= 0) {
        int byte = hex_digit(rest_[i + 1]) * 16 + hex_digit(rest_[i + 2]);
        if (byte == 0) return fail(std::string(what) + " holds the character with code 0");
        value += static_cast<char>(byte);
        i += 2;
      } else {
        return fail(std::string(what) + " holds an unknown escape");
      }
    }
    // `i` is at the closing quote, so everything up to and including it is dropped before the
    // separator check.
    rest_.remove_prefix(i + 1);
    if (!separator()) return false;
    out = std::move(value);
    return true;
  }
  bool end() {
    // `trailing_space_` catches a line such as "serial 5 ", whose last separator left the rest
    // empty.
    if (rest_.empty() && !trailing_space_) return true;
    return fail("unexpected text at the end of the line");
  }

 private:
  // The result of `separator` is ignored here: two spaces leave a space at the front, so the next
  // token is empty and fails its check.
  std::string_view token() {
    size_t space = rest_.find(' ');
    std::string_view got = rest_.substr(0, space);
    rest_.remove_prefix(space == std::string_view::npos ? rest_.size() : space);
    separator();
    return got;
  }
  // One space between fields; none after the last.
  bool separator() {
    trailing_space_ = false;
    if (rest_.empty()) return true;
    if (rest_[0] != ' ') return fail("fields must be separated by one space");
    rest_.remove_prefix(1);
    // A space with nothing after it is remembered so that `end()` can refuse it.
    trailing_space_ = rest_.empty();
    return true;
  }
  bool fail(const std::string& what) {
    // Only the first message is kept, and false is always returned so callers can return the call
    // directly.
    if (error_.empty()) error_ = what;
    return false;
  }

  std::string_view rest_;
  std::string& error_;
  bool trailing_space_ = false;
};

// The journal's lines in order, each numbered for the reasons.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  // False at the end of the text.
  bool next(std::string_view& line) {
    // Text that ends in "\n" yields no empty last line, because the remainder is then empty.
    if (rest_.empty()) return false;
    size_t end = rest_.find('\n');
    line = rest_.substr(0, end);
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    ++number_;
    return true;
  }
  size_t number() const { return number_; }

 private:
  std::string_view rest_;
  size_t number_ = 0;
};

// The first line's version and the last line: a journal of this version, written whole.
bool check_frame(std::string_view text, std::string& reason) {
  // Any text that does not start with the header is refused as not being a journal.
  if (text.substr(0, kHeader.size()) != kHeader) {
    reason = "not an upgrade journal";
    return false;
  }
  size_t eol = text.find('\n');  // the header holds none, so it lies beyond it
  // With no newline, `npos` takes the rest of the text as the version.
  std::string_view first = text.substr(kHeader.size(), eol == std::string_view::npos ? eol : eol - kHeader.size());
  uint32_t version = 0;
  // Only plain decimal digits up to the line end are accepted as the version.
  auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), version, 10);
  if (first.empty() || ec != std::errc() || end != first.data() + first.size()) {
    reason = "not an upgrade journal";
    return false;
  }
  if (version != kJournalVersion) {
    reason = format_text("a journal of version %u; this wizard reads version %u", version, kJournalVersion);
    return false;
  }
  // Written whole or not at all: a text that stops before its last line was cut short
  // (or made by something else).
  constexpr std::string_view kEnd = "\nend\n";
  // A text ending in "end" without its newline is refused too.
  if (text.size() < kEnd.size() || text.substr(text.size() - kEnd.size()) != kEnd) {
    reason = "truncated: the journal does not end with its last line";
    return false;
  }
  return true;
}

// The lines after the header, one at a time; the first fault is kept with its line number.
class JournalReader {
 public:
  explicit JournalReader(std::string_view text) : lines_(text) { lines_.next(line_); }  // the header: checked

  // The next line; `key` names it where the text has no more.
  bool next(const char* key) {
    if (lines_.next(line_)) return true;
    // Running out of lines names the key that was expected next.
    error_ = std::string("missing \"") + key + "\"";
    return false;
  }
  // The next line, read field by field by `read`.
  template <typename Read>
  bool line(const char* key, Read read) {
    if (!next(key)) return false;
    Fields f = fields();
    return read(f);
  }
  Fields fields() { return Fields(line_, error_); }
  std::string_view current() const { return line_; }
  // True when nothing follows the line read last.
  bool at_end() {
    // Any further line, even an empty one, is a fault.
    if (!lines_.next(line_)) return true;
    error_ = "text after \"end\"";
    return false;
  }
  std::string reason() const {
    return format_text("line %zu: %s", lines_.number(), error_.empty() ? "unexpected end" : error_.c_str());
  }

 private:
  Lines lines_;
  std::string_view line_;
  std::string error_;
};

// The lines of one line each: which armband, its firmware and clock, the image, the stage.
bool read_fixed_lines(JournalReader& r, Journal& j) {
  ArmbandSettings& s = j.settings;
  uint32_t v[3] = {};
  // The `&&` chain stops at the first bad line, and the order matches `format_journal`.
  bool ok = r.line("serial", [&](Fields& f) {
    return f.word("serial") && f.number(j.serial, "a serial number") && f.end();
  }) && r.line("port-type", [&](Fields& f) {
    return f.word("port-type") && f.number(j.port_type, "a port type") && f.end();
  }) && r.line("model", [&](Fields& f) {
    // The model word must match `model_name` of the port type read just before it, so the two
    // lines must agree.
    return f.word("model") && f.word(model_name(j.port_type)) && f.end();
  }) && r.line("firmware", [&](Fields& f) {
    return f.word("firmware") && f.number(v[0], "a version number") && f.number(v[1], "a version number") &&
           f.number(v[2], "a version number") && f.end();
  }) && r.line("capabilities", [&](Fields& f) {
    return f.word("capabilities") && f.number(s.capabilities, "a capability word") && f.end();
  }) && r.line("clock", [&](Fields& f) {
    return f.word("clock") && f.number(s.clock.armband_time, "the armband's time") &&
           f.number(s.clock.zone, "a time zone") && f.number(s.clock.host_time_at_read, "the computer's time") &&
           f.end();
  }) && r.line("zone-change", [&](Fields& f) {
    return f.word("zone-change") && f.number(s.clock.zone_change_at, "a time") &&
           f.number(s.clock.zone_after_change, "a time zone") && f.end();
  }) && r.line("image", [&](Fields& f) {
    return f.word("image") && f.number(j.image_id, "an image id") && f.text(j.image_version, "the image version") &&
           f.end();
  }) && r.line("stage", [&](Fields& f) { return f.word("stage") && f.text(j.stage, "the stage") && f.end(); });
  // Versions are read into `v` and assigned only when every line passed.
  if (ok) j.firmware = {v[0], v[1], v[2]};
  return ok;
}

// The settings' texts: the transient lines (as many as there are), the messages, the
// reminders.
bool read_texts(JournalReader& r, ArmbandSettings& s) {
  for (;;) {
    if (!r.next("message")) return false;
    // The first line not starting with "transient " ends the loop and stays current as the first
    // message line, which is why the message loop below skips `next` for index 0.
    if (r.current().substr(0, 10) != "transient ") break;
    Fields f = r.fields();
    std::string value;
    if (!f.word("transient") || !f.text(value, "the transient line") || !f.end()) return false;
    s.transient.push_back(std::move(value));
  }
  for (size_t i = 0; i < kMessageNames.size(); ++i) {
    if (i > 0 && !r.next("message")) return false;
    Fields f = r.fields();
    // Messages must come in `kMessageNames` order, each with its name.
    if (!f.word("message") || !f.word(kMessageNames[i]) || !f.text(s.messages[i], "the message") || !f.end())
      return false;
  }
  // As many reminder lines are read as `s.reminders` already holds, each with its index counting
  // from 0.
  for (size_t i = 0; i < s.reminders.size(); ++i) {
    if (!r.line("reminder", [&](Fields& f) {
          return f.word("reminder") && f.word(std::to_string(i)) && f.text(s.reminders[i], "the reminder") &&
                 f.end();
        }))
      return false;
  }
  return true;
}

// The port the armband was upgraded on, which finds it again when it cannot say who it is.
bool read_port(JournalReader& r, Journal& j) {
  return r.line("port", [&](Fields& f) { return f.word("port") && f.number(j.port, "a port number") && f.end(); }) &&
         r.line("end", [](Fields& f) { return f.word("end") && f.end(); });
}

}  // namespace

const char* model_name(uint32_t port_type) {
  switch (port_type) {
    case NV_PORT_TYPE_GL24: return "GL24";
    case NV_PORT_TYPE_MIDGE: return "Midge";
    case NV_PORT_TYPE_VX35: return "VX35";
    case NV_PORT_TYPE_VX31: return "VX31";
    // Unknown types write and expect "unknown", so a journal for an unrecognised port type still
    // reads back.
    default: return "unknown";
  }
}

std::string format_journal(const Journal& j) {
  const ArmbandSettings& s = j.settings;
  // `%.*s` prints the header from its string_view with an explicit length, because a view holds no
  // terminating NUL.
  std::string out = format_text("%.*s%u\n", static_cast<int>(kHeader.size()), kHeader.data(), kJournalVersion);
  out += format_text("serial %u\n", j.serial);
  out += format_text("port-type %u\n", j.port_type);
  out += format_text("model %s\n", model_name(j.port_type));
  out += format_text("firmware %u %u %u\n", j.firmware.major, j.firmware.minor, j.firmware.build);
  out += format_text("capabilities %u\n", s.capabilities);
  // PRId64 matches the 64-bit computer time in the clock line.
  out += format_text("clock %u %d %" PRId64 "\n", s.clock.armband_time, s.clock.zone, s.clock.host_time_at_read);
  out += format_text("zone-change %u %d\n", s.clock.zone_change_at, s.clock.zone_after_change);
  out += format_text("image %u ", j.image_id) + quote(j.image_version) + "\n";
  out += "stage " + quote(j.stage) + "\n";
  for (const std::string& line : s.transient) out += "transient " + quote(line) + "\n";
  for (size_t i = 0; i < kMessageNames.size(); ++i)
    out += format_text("message %s ", kMessageNames[i]) + quote(s.messages[i]) + "\n";
  for (size_t i = 0; i < s.reminders.size(); ++i) out += format_text("reminder %zu ", i) + quote(s.reminders[i]) + "\n";
  out += format_text("port %u\n", j.port);
  return out + "end\n";
}

bool parse_journal(std::string_view text, Journal& journal, std::string& reason) {
  // The caller's journal changes only on success, and `reason` is always reset.
  reason.clear();
  if (!check_frame(text, reason)) return false;
  Journal j;
  JournalReader reader(text);
  if (!read_fixed_lines(reader, j) || !read_texts(reader, j.settings) || !read_port(reader, j) || !reader.at_end()) {
    reason = reader.reason();
    return false;
  }
  journal = std::move(j);
  return true;
}

// ---------------------------------------------------------------------------------------
// JournalStore

JournalStore::JournalStore() : folder_(nv::platform::state_dir()) {}

JournalStore::JournalStore(std::string folder) : folder_(std::move(folder)) {
  // A separator is appended once, so `path_for` can append the file name directly; an empty folder
  // stays empty and turns storage off.
  if (!folder_.empty() && !nv::platform::is_path_separator(folder_.back())) folder_ += nv::platform::kPathSeparator;
}

std::string JournalStore::path_for(uint32_t serial) const {
  if (folder_.empty()) return {};
  // Serial 42, for example, gives the folder followed by "upgrade-42.journal".
  return folder_ + format_text("upgrade-%u.journal", serial);
}

JournalStore::Lookup JournalStore::find(uint32_t serial) const {
  Lookup found;
  found.path = path_for(serial);
  if (found.path.empty()) return found;
  std::string bytes, reason;
  using nv::platform::PrivateRead;
  switch (nv::platform::read_private_file(found.path, kJournalLimit, bytes, reason)) {
    case PrivateRead::Read: break;
    // A missing file returns the lookup with its default status and no reason.
    case PrivateRead::Missing: return found;
    default:
      found.status = Status::Refused;
      found.reason = reason;
      return found;
  }
  // Refused is set ahead of time, so each early return below reports a refusal with its reason.
  found.status = Status::Refused;
  if (!parse_journal(bytes, found.journal, reason)) {
    found.reason = found.path + ": " + reason;
    return found;
  }
  // A journal copied or renamed under another serial's name is refused instead of being applied to
  // the wrong armband.
  if (found.journal.serial != serial) {
    found.reason = format_text("%s holds the settings of another armband (serial number %u)", found.path.c_str(),
                               found.journal.serial);
    return found;
  }
  found.status = Status::Found;
  return found;
}

std::vector<JournalStore::Lookup> JournalStore::all() const {
  std::vector<Lookup> found;
  if (folder_.empty()) return found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    const std::string name = entry.path().filename().string();
    constexpr std::string_view kPrefix = "upgrade-", kSuffix = ".journal";
    if (name.size() <= kPrefix.size() + kSuffix.size() || name.rfind(kPrefix, 0) != 0 ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
      continue;
    std::string_view digits(name.data() + kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    uint32_t serial = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), serial, 10);
    // Only the names path_for gives ("upgrade-007.journal" is none of ours).
    if (error != std::errc() || end != digits.data() + digits.size() || path_for(serial) != folder_ + name) continue;
    // Journals that `find` refuses are left out of the list without a message.
    if (Lookup one = find(serial); one.status == Status::Found) found.push_back(std::move(one));
  }
  // Sorting by path makes the order independent of the directory; it is text order, so
  // "upgrade-10" comes before "upgrade-9".
  std::sort(found.begin(), found.end(), [](const Lookup& a, const Lookup& b) { return a.path < b.path; });
  return found;
}

JournalStore::Lookup JournalStore::find_for_port(uint32_t port) const {
  // Port 0 never matches, and the first match in path order wins.
  if (port != 0)
    for (Lookup& one : all())
      if (one.journal.port == port) return std::move(one);
  return Lookup{};
}

bool JournalStore::write(const Journal& journal, std::string& reason) const {
  std::string path = path_for(journal.serial);
  if (path.empty()) {
    reason = "there is no folder for the user's state (neither XDG_STATE_HOME nor HOME names one)";
    return false;
  }
  // The file is written atomically, so a reader sees the old journal or the new one but never a
  // part.
  return nv::platform::write_file_atomically(path, format_journal(journal), reason);
}

bool JournalStore::remove(uint32_t serial, std::string& reason) const {
  std::string path = path_for(serial);
  // With no folder there is nothing to remove, and true is returned without a reason.
  return path.empty() || nv::platform::remove_file(path, reason);
}

}  // namespace nv::wizard
