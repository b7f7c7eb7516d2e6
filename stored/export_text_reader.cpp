// Sessions from a saved export text: its header lines name each section (label, serial
// number, session epoch, code, count, rate, name); a session ends where the sections
// start over or the label, serial number or epoch change.
#include <cctype>
#include <charconv>
#include <cstring>

#include "norvale/stored/session.h"
#include "norvale/stored/stored_export.h"

namespace nv::stored {
namespace {

// Both prefixes are 13 characters long. The prefix decides a session's known_begin.
constexpr std::string_view kKnown = "SESSION-BEGIN", kUnknown = "UNKNOWN-BEGIN";
constexpr std::string_view kFamily = "0502Glimmer2_0000000";
// The fixed fields total 77 characters: prefix 13, family 20, serial 8, epoch 8, a zero field 8,
// code 2, width 2, count 8, v1 4 and v2 4. The name starts at column 77.
constexpr size_t kHeaderFixed = 13 + 20 + 8 + 8 + 8 + 2 + 2 + 8 + 4 + 4;  // before the name

struct Header {
  bool known = true;
  uint32_t serial = 0, epoch = 0, count = 0;
  uint8_t code = 0, width = 0;
  uint16_t v1 = 0, v2 = 0;
  std::string name;
};

// The kinds of sections in the order a session writes them.
enum class Kind { Channel, Beats, Deltas, Stamps, Weight, Pressure, Glucose, Ecg, Diagnostics };

// The reader walks the text once through pos_. Sections accumulate into session_ until flush hands
// it to the sink. A sink returning false sets stopped_ and ends the walk.
class Reader {
 public:
  Reader(std::string_view text, const SessionSink& sink, ExportTextContent& content)
      : text_(text), sink_(sink), content_(content) {}
  bool run(DecodeOutcome& outcome, std::string& error);

 private:
  bool at_header() const { return rest().substr(0, 13) == kKnown || rest().substr(0, 13) == kUnknown; }
  std::string_view rest() const { return text_.substr(pos_); }
  std::string_view line();  // up to "\n" (a "\r" before it dropped), the line end consumed
  bool header(Header& h);
  bool hex_run(std::string& digits);  // hexadecimal digits up to anything else, and a line end after them
  bool numbers_line(int64_t* values, int count);
  // The error names the line starting at mark_. It always returns false, so callers can return it
  // directly.
  bool fail(const std::string& why) {
    error_ = "line " + std::to_string(line_number()) + ": " + why;
    return false;
  }
  size_t line_number() const;
  bool section(const Header& h);
  bool flush();
  bool dump(DecodeOutcome& outcome);

  std::string_view text_;
  const SessionSink& sink_;
  ExportTextContent& content_;
  size_t pos_ = 0;
  size_t mark_ = 0;  // where the line being read starts
  std::string error_;
  Session session_;
  bool open_ = false;
  int rank_ = -1;  // of the last section of the open session
  size_t sessions_ = 0;
  bool stopped_ = false;
};

// Counts the newlines before mark_, giving a 1-based line number. The scan is linear, but runs
// only when reporting an error.
size_t Reader::line_number() const {
  size_t n = 1;
  for (size_t i = 0; i < mark_ && i < text_.size(); ++i) n += text_[i] == '\n';
  return n;
}

// Without a newline, the whole rest of the text is taken as the last line.
std::string_view Reader::line() {
  mark_ = pos_;
  std::string_view r = rest();
  size_t end = r.find('\n');
  std::string_view l = r.substr(0, end);
  pos_ += end == std::string_view::npos ? r.size() : end + 1;
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

// The field must be exactly width hexadecimal characters: a shorter parse, a sign or a "0x" fails.
// The caller guarantees the span lies inside text. The value is narrowed without a range check.
template <typename T>
bool hex_field(std::string_view text, size_t at, size_t width, T& value) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + width, v, 16);
  if (ec != std::errc() || end != text.data() + at + width) return false;
  value = static_cast<T>(v);
  return true;
}

// The fields sit at fixed columns: serial 33, epoch 41, zero 49, code 57, width 59, count 61, v1
// 69, v2 73. The zero field must read 0. It starts at 1 so that an unparsed field is not taken as
// zero. Trailing spaces are trimmed from the name.
bool Reader::header(Header& h) {
  std::string_view l = line();
  if (l.size() < kHeaderFixed || l.substr(13, kFamily.size()) != kFamily) return fail("not a section header");
  h.known = l.substr(0, 13) == kKnown;
  size_t at = 13 + kFamily.size();
  uint32_t zero = 1;
  if (!hex_field(l, at, 8, h.serial) || !hex_field(l, at + 8, 8, h.epoch) || !hex_field(l, at + 16, 8, zero) ||
      zero != 0 || !hex_field(l, at + 24, 2, h.code) || !hex_field(l, at + 26, 2, h.width) ||
      !hex_field(l, at + 28, 8, h.count) || !hex_field(l, at + 36, 4, h.v1) || !hex_field(l, at + 40, 4, h.v2))
    return fail("a section header with a field that is not hexadecimal");
  std::string_view name = l.substr(kHeaderFixed);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  h.name = name;
  return true;
}

// mark_ is set so an error reports the data line. The run may end at a line end, at the end of the
// text, at a header, or at ERROR-ADDRESS.
bool Reader::hex_run(std::string& digits) {
  mark_ = pos_;
  size_t n = 0;
  std::string_view r = rest();
  while (n < r.size() && std::isxdigit(static_cast<unsigned char>(r[n]))) ++n;
  digits.assign(r.substr(0, n));
  pos_ += n;
  // A section cut short runs straight into the next header, without its line end.
  if (rest().substr(0, 2) == "\r\n") pos_ += 2;
  else if (rest().substr(0, 1) == "\n") pos_ += 1;
  else if (!rest().empty() && !at_header() && rest().substr(0, 13) != "ERROR-ADDRESS")
    return fail("a character that is not a hexadecimal digit in a data section");
  return true;
}

// The line must hold exactly count signed decimals separated by single spaces, with no leading or
// trailing space.
bool Reader::numbers_line(int64_t* values, int count) {
  std::string_view l = line();
  const char* p = l.data();
  const char* end = l.data() + l.size();
  for (int i = 0; i < count; ++i) {
    if (i) {
      if (p == end || *p != ' ') return fail("expected " + std::to_string(count) + " numbers");
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, values[i]);
    if (ec != std::errc()) return fail("expected " + std::to_string(count) + " numbers");
    p = next;
  }
  if (p != end) return fail("more than " + std::to_string(count) + " numbers on a line");
  return true;
}

// Sessions are numbered from 1 in the order they are handed over. A declined session is still
// closed, and false is returned so the caller stops.
bool Reader::flush() {
  if (!open_) return true;
  open_ = false;
  session_.number = ++sessions_;
  if (!sink_(session_)) stopped_ = true;
  return !stopped_;
}

// A known code whose width, or v1, does not match falls through to the rate test. Weight at width
// 12, for example, is read as a channel.
Kind kind_of(const Header& h) {
  switch (h.code) {
    case section::kHeartBeats: if (h.width == 0 && h.v1 == 0) return Kind::Beats; break;
    case section::kHeartDeltas: if (h.width == 8) return Kind::Deltas; break;
    case section::kTimeStamps: if (h.width == 0 && h.v1 == 0) return Kind::Stamps; break;
    case section::kWeight: if (h.width == 16) return Kind::Weight; break;
    case section::kBloodPressure: if (h.width == 16) return Kind::Pressure; break;
    case section::kGlucose: if (h.width == 16) return Kind::Glucose; break;
    case section::kDiagnostics: if (h.width == 16) return Kind::Diagnostics; break;
    default: break;
  }
  return h.v1 == kEcgPerSecond ? Kind::Ecg : Kind::Channel;
}

// Channels rank by their code. Other kinds rank at kMaxChannels plus their position in Kind, so
// Beats ranks kMaxChannels + 1. A rank that does not rise, or a change of begin kind, serial or
// epoch, closes the session. When the sink stops, this returns true and the run loop ends on
// stopped_ rather than with an error.
bool Reader::section(const Header& h) {
  Kind kind = kind_of(h);
  int rank = kind == Kind::Channel ? h.code : kMaxChannels + static_cast<int>(kind);
  if (open_ && (rank <= rank_ || h.known != session_.known_begin || static_cast<int32_t>(h.serial) != session_.serial ||
                h.epoch != session_.epoch)) {
    if (!flush()) return true;
  }
  if (!open_) {
    session_ = Session{};
    session_.known_begin = h.known;
    session_.serial = static_cast<int32_t>(h.serial);
    session_.epoch = h.epoch;
    open_ = true;
  }
  rank_ = rank;
  Session& s = session_;
  std::string digits;
  int64_t v[8];
  auto lines_until_header = [&](int count, const auto& take) {
    while (!rest().empty() && !at_header() && rest().substr(0, 13) != "ERROR-ADDRESS") {
      if (!numbers_line(v, count)) return false;
      take();
    }
    return true;
  };
  switch (kind) {
    case Kind::Channel:
    case Kind::Ecg: {
      // Samples are 12 bits wide, three hex digits each, and only the two known rates are
      // accepted.
      if (h.width != 12 || h.v2 == 0 || (h.v1 != kTicksPerSecond && h.v1 != kEcgPerSecond))
        return fail("a channel section with an unknown rate");
      if (!hex_run(digits)) return false;
      if (digits.size() % 3) return fail("a channel section whose digits are not three per sample");
      Channel& c = s.channels.emplace_back();
      c.number = h.code;
      c.name = h.name;
      c.ecg = kind == Kind::Ecg;
      c.per_second = h.v1;
      c.divisor = h.v2;
      c.samples.reserve(digits.size() / 3);
      for (size_t i = 0; i < digits.size(); i += 3) {
        uint16_t value = 0;
        // The result can be ignored here: hex_run returned only hex digits and the length is a
        // multiple of three.
        hex_field(std::string_view(digits), i, 3, value);
        c.samples.push_back(value);
      }
      return true;
    }
    case Kind::Deltas: {
      if (!hex_run(digits)) return false;
      // Each delta takes 2 * kHeartDeltaBytes digits, two per byte.
      if (digits.size() % (2 * kHeartDeltaBytes)) return fail("heart deltas that are not 8 bytes each");
      for (size_t i = 0; i < digits.size(); i += 2 * kHeartDeltaBytes) {
        auto& d = s.heart_deltas.emplace_back();
        for (size_t k = 0; k < kHeartDeltaBytes; ++k) hex_field(std::string_view(digits), i + 2 * k, 2, d[k]);
      }
      return true;
    }
    case Kind::Beats:
    case Kind::Stamps: {
      std::vector<uint32_t>& list = kind == Kind::Beats ? s.beats : s.stamps;
      while (!rest().empty() && !at_header() && rest().substr(0, 13) != "ERROR-ADDRESS") {
        std::string_view l = line();
        size_t dot = l.find('.');
        int64_t seconds = 0, millis = 0;
        // A time is seconds, a dot and exactly three millisecond digits that are a multiple of 10.
        // It is stored in hundredths since the session epoch: with epoch 1000, "1012.340" gives 12
        // * 100 + 34 = 1234.
        if (dot == std::string_view::npos || l.size() - dot != 4 ||
            std::from_chars(l.data(), l.data() + dot, seconds).ptr != l.data() + dot ||
            std::from_chars(l.data() + dot + 1, l.data() + l.size(), millis).ptr != l.data() + l.size() ||
            millis % 10)
          return fail("expected a time as seconds.milliseconds");
        uint32_t whole = static_cast<uint32_t>(seconds) - s.epoch;  // as the export added them, modulo 2^32
        list.push_back(whole * 100 + static_cast<uint32_t>(millis / 10));
      }
      return true;
    }
    case Kind::Weight:
    case Kind::Pressure: {
      // The first number is the reading's epoch, and the rest fill values in order.
      int count = kind == Kind::Weight ? 2 : 4;
      return lines_until_header(count, [&] {
        Reading& r = s.readings.emplace_back();
        r.kind = kind == Kind::Weight ? External::Weight : External::BloodPressure;
        r.mfg = kind == Kind::Weight ? 3 : 4;
        r.model = kind == Kind::Weight ? 351 : 705;
        r.epoch = static_cast<uint32_t>(v[0]);
        for (int i = 1; i < count; ++i) r.values[static_cast<size_t>(i - 1)] = static_cast<int16_t>(v[i]);
      });
    }
    case Kind::Glucose:
      return lines_until_header(8, [&] {
        // The listed fields give back data value 2 whole, value 0 but its lowest two
        // bits and the lowest five bits of value 1.
        Reading& r = s.readings.emplace_back();
        r.kind = External::Glucose;
        r.mfg = 2;
        r.model = 3;
        // The second number is the data's value 1 low bits, and the third is the device's own
        // epoch.
        r.epoch = static_cast<uint32_t>(v[0]);
        r.device_epoch = static_cast<uint32_t>(v[2]);
        // Packing example: v[3] = 1, v[4] = 0, v[5] = 1 gives 0x800 | 0x4 = 2052.
        r.values[0] = static_cast<int16_t>((v[3] & 0x1F) << 11 | (v[4] & 0xF) << 7 | (v[5] & 0x1F) << 2);
        r.values[1] = static_cast<int16_t>(v[6] & 0x1F);
        r.values[2] = static_cast<int16_t>((v[7] & 0x3F) << 10 | (v[1] & 0x3FF));
      });
    case Kind::Diagnostics:
      return lines_until_header(3, [&] {
        // The line's first number becomes the entry's third field.
        s.diagnostics.push_back({static_cast<int16_t>(v[1]), static_cast<uint32_t>(v[2]), static_cast<uint32_t>(v[0])});
      });
  }
  return true;
}

// Expects "ERROR-ADDRESS" followed by 8 hex digits giving the error offset, then "ERROR-HEXDUMP"
// followed by the dump's bytes as hex.
bool Reader::dump(DecodeOutcome& outcome) {
  std::string_view address = line();
  size_t offset = 0;
  if (address.size() != 13 + 8 || !hex_field(address, 13, 8, offset)) return fail("a broken ERROR-ADDRESS line");
  std::string_view l = line();
  if (l.substr(0, 13) != "ERROR-HEXDUMP") return fail("expected ERROR-HEXDUMP");
  l.remove_prefix(13);
  std::string hex(l);
  size_t length = hex.size() / 2;
  content_.dump.assign(length, 0);
  if (decode_hex(hex.c_str(), content_.dump.data(), &length) != 0) return fail("a dump that is not hexadecimal bytes");
  content_.dump_error_offset = offset;
  // The dump is the whole stream: its sessions are those the sections showed and more
  // exactly (the device's own records, readings the text leaves out).
  // The serial number slot the text was written with, from the first section header.
  int32_t serial = -1;
  // The 8 digits after the first family string before pos_ are the first header's serial field. -1
  // is kept when there is none.
  size_t header = text_.find(kFamily);
  if (header != std::string_view::npos && header < pos_ && header + kFamily.size() + 8 <= text_.size())
    hex_field(text_, header + kFamily.size(), 8, serial);
  // The dump's decoding replaces the outcome, including its session count.
  outcome = decode_sessions(content_.dump.data(), content_.dump.size(), serial, sink_);
  sessions_ = outcome.sessions;
  return true;
}

// Dispatches on each line's prefix. A successful dump returns at once with the outcome it decoded.
// Otherwise the final open session is flushed, and outcome and error are filled at the end.
bool Reader::run(DecodeOutcome& outcome, std::string& error) {
  // With a dump, nothing before it is handed over: the dump holds it all.
  size_t dump_at = text_.find("ERROR-ADDRESS");
  bool ok = true;
  while (ok && !stopped_ && pos_ < text_.size()) {
    std::string_view r = rest();
    if (r.substr(0, 2) == "\r\n" || r.substr(0, 1) == "\n") {
      line();
    } else if (r.substr(0, 10) == "CRB_FILE: ") {
      std::string_view l = line();
      uint64_t bytes = 0;
      auto [end, ec] = std::from_chars(l.data() + 10, l.data() + l.size(), bytes);
      // The line must read "CRB_FILE: " followed by a decimal count, then exactly " bytes".
      if (ec != std::errc() || std::string_view(end, static_cast<size_t>(l.data() + l.size() - end)) != " bytes")
        ok = fail("a broken CRB_FILE line");
      content_.stored_bytes = bytes;
    } else if (r.substr(0, 7) == "No Data") {
      line();
      content_.no_data = true;
    } else if (r.substr(0, 13) == "ERROR-ADDRESS") {
      if (dump(outcome)) return true;
      error = error_;
      return false;
    } else if (dump_at != std::string_view::npos) {
      pos_ = dump_at;
    } else if (at_header()) {
      Header h;
      ok = header(h) && section(h);
    } else {
      // mark_ is set here because no line was consumed, so the error names this line.
      mark_ = pos_;
      ok = fail("not export text");
    }
  }
  if (ok) flush();
  outcome.decoded_whole = true;
  outcome.stopped = stopped_;
  outcome.sessions = sessions_;
  if (!ok) error = error_;
  return ok;
}

}  // namespace

// With content null, a local scratch object is used. outcome and error are written whenever given,
// and error is left empty on success.
bool read_export_text(std::string_view text, const SessionSink& sink, ExportTextContent* content,
                      DecodeOutcome* outcome, std::string* error) {
  ExportTextContent local;
  DecodeOutcome out;
  std::string why;
  bool ok = Reader(text, sink, content ? *content : local).run(out, why);
  if (outcome) *outcome = out;
  if (error) *error = why;
  return ok;
}

}  // namespace nv::stored
