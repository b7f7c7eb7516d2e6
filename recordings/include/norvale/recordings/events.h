// The events of a session in time order, with their texts, as the EDF+ annotations and
// the CSV event files show them: heart beats, time stamps, reminders, readings from
// other devices and diagnostics.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "norvale/stored/session.h"

namespace nv::recordings {

struct Event {
  int64_t hundredths = 0;  // since the session's start; readings received before it are negative
  std::string text;        // at most 40 characters
};

std::vector<Event> session_events(const nv::stored::Session& session);

// "12.5", "0.03125", "3": seconds from the start for a time in 1/128 s, exact, without
// trailing zeros. Writes into at least 24 characters and returns their count.
size_t format_seconds_128ths(uint64_t ticks, char* out);

// Seconds since 1970 as a UTC calendar time.
struct UtcTime {
  int year, month, day, hour, minute, second;
};
UtcTime utc_time(int64_t epoch);

// The label each channel of a session is shown with: its name, or "CH<n>" when it has
// none, made unique within the session by its number.
std::vector<std::string> channel_labels(const nv::stored::Session& session);

}  // namespace nv::recordings
