#include "norvale/recordings/csv_export.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "norvale/recordings/events.h"
#include "norvale/recordings/output_folder.h"

namespace nv::recordings {
namespace {

// Lines are formatted into a block (the exporter's, kept for every file) that is written
// whole.
class Lines {
 public:
  Lines(std::FILE* file, std::vector<char>& block) : file_(file), block_(block) {
    if (block_.size() < (1 << 20)) block_.resize(1 << 20);
  }
  ~Lines() { flush(); }
  char* room(size_t n) {
    if (used_ + n > block_.size()) flush();
    return block_.data() + used_;
  }
  void wrote(size_t n) { used_ += n; }
  void text(const std::string& t) {
    std::memcpy(room(t.size()), t.data(), t.size());
    wrote(t.size());
  }
  void flush() {
    if (used_) std::fwrite(block_.data(), 1, used_, file_);
    used_ = 0;
  }

 private:
  std::FILE* file_;
  std::vector<char>& block_;
  size_t used_ = 0;
};

// Short texts (a time's parts) copied without a call.
inline size_t put_short(char* out, const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = text[i];
  return n;
}

size_t put_unsigned(char* out, uint32_t v) {
  char digits[12];
  char* p = digits + sizeof digits;
  do { *--p = static_cast<char>('0' + v % 10); v /= 10; } while (v);
  size_t n = static_cast<size_t>(digits + sizeof digits - p);
  std::memcpy(out, p, n);
  return n;
}

// A field as CSV readers take it: quoted when it holds a comma, a quote or a line end
// (channel names come from the stream and may hold anything).
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// ".5", ".0078125", ... for each 1/128 s; empty for a whole second.
const std::array<std::string, 128>& fractions() {
  static const std::array<std::string, 128> table = [] {
    std::array<std::string, 128> t;
    for (uint64_t f = 0; f < 128; ++f) {
      char text[32];
      size_t n = format_seconds_128ths(f, text);
      t[f] = f ? std::string(text + 1, n - 1) : std::string();  // without the leading 0
    }
    return t;
  }();
  return table;
}

}  // namespace

bool CsvExporter::session(const nv::stored::Session& s) {
  if (!error().empty()) return false;
  const std::string base = session_base_name(s);
  const std::vector<std::string> labels = channel_labels(s);
  for (size_t i = 0; i < s.channels.size(); ++i) {
    const nv::stored::Channel& c = s.channels[i];
    OutputFile file(folder_, base + "_" + safe_name_part(labels[i]) + ".csv");
    if (!file.ok()) return fail(file.error());
    {
      Lines lines(file.stream(), block_);
      lines.text("seconds," + csv_field(labels[i]) + "\n");
      // The time of a sample is whole seconds and one of 128 fractions: both texts are
      // made once and copied.
      const uint64_t period = c.period_128ths();
      uint64_t ticks = 0, whole_of_text = UINT64_MAX;
      char whole[24];
      size_t whole_length = 0;
      for (uint16_t v : c.samples) {
        if (ticks / 128 != whole_of_text) {
          whole_of_text = ticks / 128;
          whole_length = format_seconds_128ths(whole_of_text * 128, whole);
        }
        const std::string& fraction = fractions()[ticks % 128];
        char* p = lines.room(48);
        size_t n = put_short(p, whole, whole_length);
        n += put_short(p + n, fraction.data(), fraction.size());
        p[n++] = ',';
        n += put_unsigned(p + n, v);
        p[n++] = '\n';
        lines.wrote(n);
        ticks += period;
      }
    }
    if (!file.commit()) return fail(file.error());
    ++files_;
  }
  std::vector<Event> events = session_events(s);
  if (!events.empty()) {
    OutputFile file(folder_, base + "_events.csv");
    if (!file.ok()) return fail(file.error());
    {
      Lines lines(file.stream(), block_);
      lines.text("seconds,event\n");
      for (const Event& e : events) {
        char time[32];
        std::snprintf(time, sizeof time, "%s%lld.%02lld,", e.hundredths < 0 ? "-" : "",
                      static_cast<long long>((e.hundredths < 0 ? -e.hundredths : e.hundredths) / 100),
                      static_cast<long long>((e.hundredths < 0 ? -e.hundredths : e.hundredths) % 100));
        lines.text(time + e.text + "\n");
      }
    }
    if (!file.commit()) return fail(file.error());
    ++files_;
  }
  return true;
}

bool CsvExporter::finish(const RecordingSummary&) {
  note(std::to_string(files_) + " CSV files in " + folder_.string());
  return error().empty();
}

}  // namespace nv::recordings
