/*
 * Gathers a session's events into one list sorted by time, formats 1/128-second tick counts as
 * exact decimal seconds, turns epoch seconds into UTC calendar fields, and labels channels. Beats
 * and stamps are taken as hundredths from the start as stored. Reminders, readings and diagnostics
 * carry epochs, which are rebased onto the session start.
 */
#include "norvale/recordings/events.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

namespace nv::recordings {

using nv::stored::External;
using nv::stored::Session;

std::vector<Event> session_events(const Session& s) {
  std::vector<Event> events;
  events.reserve(s.beats.size() + s.stamps.size() + s.reminders.size() + s.readings.size() + s.diagnostics.size());
  for (uint32_t t : s.beats) events.push_back({t, "Heart beat"});
  for (uint32_t t : s.stamps) events.push_back({t, "Time stamp"});
  // Signed 64-bit arithmetic, so an epoch before the start gives a negative time: 3 s before is
  // -300.
  auto since_start = [&](uint32_t epoch) { return (static_cast<int64_t>(epoch) - s.epoch) * 100; };
  for (uint32_t epoch : s.reminders) events.push_back({since_start(epoch), "Reminder"});
  // One buffer reused for every formatted text; snprintf cuts anything longer than 63 characters.
  char text[64];
  for (const nv::stored::Reading& r : s.readings) {
    switch (r.kind) {
      case External::Weight: std::snprintf(text, sizeof text, "Weight %d", r.values[0]); break;
      case External::BloodPressure:
        std::snprintf(text, sizeof text, "Blood pressure %d/%d pulse %d", r.values[0], r.values[1], r.values[2]);
        break;
      case External::Glucose:
        std::snprintf(text, sizeof text, "Glucose %d%s", static_cast<uint16_t>(r.values[2]) & 0x3FF,
                      r.check_passed ? "" : " (check failed)");
        break;
      case External::Other:
        std::snprintf(text, sizeof text, "Reading %u/%u: %d %d %d %d", r.mfg, r.model, r.values[0], r.values[1],
                      r.values[2], r.values[3]);
        break;
    }
    events.push_back({since_start(r.epoch), text});
  }
  for (const nv::stored::Diagnostic& d : s.diagnostics) {
    std::snprintf(text, sizeof text, "Diagnostic %d data %u", d.code, d.data);
    events.push_back({since_start(d.epoch), text});
  }
  // Stable, so events at the same time keep the order they were added in: beats, stamps,
  // reminders, readings, diagnostics.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.hundredths < b.hundredths; });
  return events;
}

size_t format_seconds_128ths(uint64_t ticks, char* out) {
  uint64_t whole = ticks / 128;
  // One tick is 0.0078125 s, which is 78125 units of 1e-7 s. For 1604 ticks: whole 12, fraction 68
  // * 78125 = 5312500.
  uint32_t fraction = static_cast<uint32_t>(ticks % 128) * 78125;  // in 1e-7 s
  char digits[24];
  char* p = digits + sizeof digits;
  do { *--p = static_cast<char>('0' + whole % 10); whole /= 10; } while (whole);
  size_t n = static_cast<size_t>(digits + sizeof digits - p);
  std::copy(p, digits + sizeof digits, out);
  if (fraction) {
    out[n++] = '.';
    char f[7];
    // Seven digits with leading zeros: 4 ticks give 312500, written as "0312500".
    for (int i = 6; i >= 0; --i, fraction /= 10) f[i] = static_cast<char>('0' + fraction % 10);
    int last = 6;
    while (f[last] == '0') --last;
    for (int i = 0; i <= last; ++i) out[n++] = f[i];
  }
  return n;
}

UtcTime utc_time(int64_t epoch) {
  using namespace std::chrono;
  sys_seconds t{seconds{epoch}};
  // floor, not truncation, so a negative epoch falls on the day before 1970 rather than on 1
  // January.
  auto day = floor<days>(t);
  year_month_day date{day};
  hh_mm_ss time{t - day};
  return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count())};
}

std::vector<std::string> channel_labels(const Session& s) {
  std::vector<std::string> labels;
  std::multiset<std::string> names;
  for (const nv::stored::Channel& c : s.channels) names.insert(c.name.empty() ? "" : c.name);
  for (const nv::stored::Channel& c : s.channels) {
    std::string label = c.name.empty() ? "CH" + std::to_string(c.number) : c.name;
    // A repeated name gets "-ECG" or "-<number>": two "GSR" channels numbered 3 and 5 become
    // "GSR-3" and "GSR-5". Unnamed channels are always "CH<n>", with no suffix.
    if (!c.name.empty() && names.count(c.name) > 1) label += (c.ecg ? "-ECG" : "-" + std::to_string(c.number));
    labels.push_back(label);
  }
  return labels;
}

}  // namespace nv::recordings
