// The one clock of the system. Every sleep, tick count and serial time-out goes through
// here so that NORVALE_TIME_SCALE (a positive number, default 1) can run the long waits of
// an upgrade quickly in tests: a scale of 10 makes every wait ten times shorter, and tick
// counts run ten times faster, so "elapsed" checks keep agreeing with the waits.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace nv::platform {

// The scale read once from NORVALE_TIME_SCALE; values that do not parse as a positive
// number, or that are missing, give 1.
double time_scale();

// Tests may override the scale for the process (0 or below restores the environment's).
void set_time_scale_for_tests(double scale);

// Scaled milliseconds since an arbitrary start (like a tick count). Wraps like a 32-bit
// millisecond counter when truncated by the caller.
uint64_t tick_ms();

// Seconds since 1 January 1970 by the system clock, running as much faster as the tick
// count does (so "30 seconds later" agrees with a scaled 30-second sleep).
int64_t system_time_seconds();

// Sleeps ms scaled milliseconds; 0 yields the processor.
void sleep_ms(uint32_t ms);

// A moment of the calendar, in UTC.
struct CalendarTime {
  int year;    // e.g. 2026
  int month;   // 0..11
  int day;     // 1..31
  int hour, minute, second;
  int weekday; // 0 Sunday .. 6
};
// Seconds since 1970 as a UTC calendar time; false when the system cannot convert them.
bool utc_calendar(int64_t seconds, CalendarTime* out);
// The wall-clock time now, in the user's time zone; false when it cannot be read.
bool local_calendar_now(CalendarTime* out);

// Turns a scaled millisecond wait into the real duration to wait for.
std::chrono::nanoseconds real_duration(uint32_t ms);

// Waits on cv until pred() holds or ms scaled milliseconds have passed; true when pred held.
template <class Pred>
bool wait_for(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t ms, Pred pred) {
  return cv.wait_for(lock, real_duration(ms), pred);
}

}  // namespace nv::platform
