#include "norvale/recordings/edf_export.h"

#include <edflib.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "norvale/recordings/events.h"
#include "norvale/recordings/output_folder.h"

namespace nv::recordings {
namespace {

using nv::stored::Channel;
using nv::stored::Session;

constexpr int kFill = -1;
constexpr int kDigitalMax = 4095;
constexpr int kMaxAnnotationSignals = 64;  // the most EDFlib writes
constexpr int kFirstYear = 1985, kLastYear = 2084;

struct Group {
  std::vector<size_t> channels;  // indexes into the session's channels
  uint64_t record = 0;           // data-record length in 1/128 s
};

// Channels sorted by period join a group while one data record of at most 60 s still
// holds a whole number of samples of each.
std::vector<Group> rate_groups(const Session& s, std::vector<size_t>* too_slow) {
  std::vector<size_t> order(s.channels.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return s.channels[a].period_128ths() < s.channels[b].period_128ths(); });
  std::vector<Group> groups;
  for (size_t i : order) {
    // Records are whole multiples of 1/32 s: EDFlib counts their length in 10 us steps.
    uint64_t period = std::lcm(s.channels[i].period_128ths(), uint64_t{4});
    if (period > EdfExporter::kMaxRecord128ths) {
      too_slow->push_back(i);
      continue;
    }
    if (!groups.empty() && std::lcm(groups.back().record, period) <= EdfExporter::kMaxRecord128ths) {
      groups.back().record = std::lcm(groups.back().record, period);
    } else {
      groups.push_back({{}, period});
    }
    groups.back().channels.push_back(i);
  }
  for (Group& g : groups) {
    std::sort(g.channels.begin(), g.channels.end());  // in the session's order within a file
    // Long records cost EDFlib fewer writes; a record no longer than the session keeps
    // the fill at its end short.
    uint64_t span = 0;
    for (size_t i : g.channels) span = std::max<uint64_t>(span, s.channels[i].samples.size() * s.channels[i].period_128ths());
    const uint64_t most = EdfExporter::kMaxRecord128ths / g.record;
    g.record *= std::clamp<uint64_t>((span + g.record - 1) / g.record, 1, most);
  }
  return groups;
}

// The session's start as the file's, or 1 January 1985 where the format cannot hold it.
UtcTime start_time(uint32_t epoch, bool* in_range) {
  UtcTime t = utc_time(epoch);
  *in_range = t.year >= kFirstYear && t.year <= kLastYear;
  return *in_range ? t : UtcTime{kFirstYear, 1, 1, 0, 0, 0};
}

class EdfFile {
 public:
  explicit EdfFile(const std::filesystem::path& path, int signals) {
    handle_ = edfopen_file_writeonly(path.c_str(), EDFLIB_FILETYPE_EDFPLUS, signals);
  }
  ~EdfFile() { close(); }
  bool ok() const { return handle_ >= 0; }
  int handle() const { return handle_; }
  bool close() {
    if (handle_ < 0) return true;
    int r = edfclose_file(handle_);
    handle_ = -1;
    return r == 0;
  }

 private:
  int handle_ = -1;
};

}  // namespace

bool EdfExporter::begin(const RecordingInfo& info) {
  equipment_ = "Norvale";
  if (!info.model.empty()) equipment_ += "_" + info.model;
  return true;
}

bool EdfExporter::session(const Session& s) {
  if (!error().empty()) return false;
  std::vector<size_t> too_slow;
  std::vector<Group> groups = rate_groups(s, &too_slow);
  const std::string base = session_base_name(s);
  for (size_t i : too_slow)
    note(base + ": channel " + s.channels[i].name + " (one sample in more than a minute) has no place in EDF+");
  if (groups.empty()) {
    if (!s.channels.empty() || !s.beats.empty()) note(base + ": no sampled channel for an EDF+ file");
    return true;
  }
  const std::vector<std::string> labels = channel_labels(s);
  const std::vector<Event> events = session_events(s);
  bool in_range = true;
  const UtcTime start = start_time(s.epoch, &in_range);
  for (size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    // "-a" to "-z" for the groups of a session (fastest first), then "-27" and on.
    std::string suffix = g < 26 ? std::string(1, static_cast<char>('a' + g)) : std::to_string(g + 1);
    std::string name = base + (groups.size() > 1 ? "-" + suffix : "") + ".edf";
    OutputFile file(folder_, name);
    if (!file.ok()) return fail(file.error());
    // EDFlib opens the file by name: the empty temporary file is ours, made afresh.
    file.close_stream();

    const int signals = static_cast<int>(group.channels.size());
    uint64_t records = 1;
    for (size_t i : group.channels) {
      const Channel& c = s.channels[i];
      uint64_t span = c.samples.size() * c.period_128ths();
      records = std::max(records, (span + group.record - 1) / group.record);
    }
    EdfFile edf(file.temporary(), signals);
    if (!edf.ok()) return fail("EDFlib cannot write " + file.path().string() + " (error " + std::to_string(edf.handle()) + ")");
    const int h = edf.handle();
    bool set = edf_set_datarecord_duration(h, static_cast<int>(group.record * 100000 / 128)) == 0;
    std::vector<int> per_record;
    for (int k = 0; k < signals; ++k) {
      const Channel& c = s.channels[group.channels[static_cast<size_t>(k)]];
      per_record.push_back(static_cast<int>(group.record / c.period_128ths()));
      set = set && edf_set_samplefrequency(h, k, per_record.back()) == 0 &&
            edf_set_digital_maximum(h, k, kDigitalMax) == 0 && edf_set_digital_minimum(h, k, kFill) == 0 &&
            edf_set_physical_maximum(h, k, kDigitalMax) == 0 && edf_set_physical_minimum(h, k, kFill) == 0 &&
            edf_set_label(h, k, labels[group.channels[static_cast<size_t>(k)]].c_str()) == 0 &&
            edf_set_physical_dimension(h, k, "raw") == 0 && edf_set_transducer(h, k, "Norvale armband") == 0;
    }
    // Every event finds room: EDFlib drops what does not fit its annotation signals, so a
    // session with more events than those of its records hold gets filled records more.
    records = std::max<uint64_t>(records, (events.size() + kMaxAnnotationSignals - 1) / kMaxAnnotationSignals);
    uint64_t slots = (events.size() + records - 1) / records;
    int annotation_signals = static_cast<int>(std::clamp<uint64_t>(slots, 1, kMaxAnnotationSignals));
    set = set && edf_set_number_of_annotation_signals(h, annotation_signals) == 0;
    set = set && edf_set_startdatetime(h, start.year, start.month, start.day, start.hour, start.minute, start.second) == 0;
    std::string recording = "session " + std::to_string(s.number);
    if (!s.known_begin) recording = "UNKNOWN-BEGIN start time unknown, " + recording;
    else if (!in_range) recording = "start outside 1985-2084, " + recording;
    set = set && edf_set_recording_additional(h, recording.c_str()) == 0 &&
          edf_set_equipment(h, equipment_.c_str()) == 0 &&
          edf_set_patientcode(h, ("armband_" + std::to_string(s.serial)).c_str()) == 0;
    if (!set) return fail("EDFlib refused the header of " + file.path().string());

    // One data record at a time, every signal's part of it in turn.
    std::vector<short> block(static_cast<size_t>(std::accumulate(per_record.begin(), per_record.end(), 0)));
    for (uint64_t r = 0; r < records; ++r) {
      short* out = block.data();
      for (int k = 0; k < signals; ++k) {
        const std::vector<uint16_t>& samples = s.channels[group.channels[static_cast<size_t>(k)]].samples;
        const size_t n = static_cast<size_t>(per_record[static_cast<size_t>(k)]);
        const size_t first = static_cast<size_t>(r) * n;
        for (size_t j = 0; j < n; ++j)
          *out++ = static_cast<short>(first + j < samples.size() ? samples[first + j] : kFill);
      }
      if (edf_blockwrite_digital_short_samples(h, block.data()) != 0)
        return fail("writing " + file.path().string() + " failed");
    }
    size_t written = 0;
    const uint64_t capacity = records * static_cast<uint64_t>(annotation_signals);
    for (const Event& e : events) {
      if (written == capacity) break;
      // Readings handed over before the start are shown at the start.
      std::string text = e.hundredths < 0 ? e.text.substr(0, 31) + " (before)" : e.text;
      if (edfwrite_annotation_utf8(h, std::max<int64_t>(e.hundredths, 0) * 100, -1, text.c_str()) != 0)
        return fail("writing the annotations of " + file.path().string() + " failed");
      ++written;
    }
    if (written < events.size())
      note(file.path().filename().string() + ": " + std::to_string(events.size() - written) +
           " events did not fit the file's annotations");
    if (!edf.close()) return fail("writing " + file.path().string() + " failed");
    if (!file.commit()) return fail(file.error());
    ++files_;
  }
  return true;
}

bool EdfExporter::finish(const RecordingSummary&) {
  note(std::to_string(files_) + " EDF+ files in " + folder_.string());
  return error().empty();
}

}  // namespace nv::recordings
