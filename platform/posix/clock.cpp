/*
 * Provides the program's time with an optional speed-up. A scale, read once from
 * NORVALE_TIME_SCALE or forced by tests, multiplies elapsed steady-clock time into a millisecond
 * tick count. The same scale shortens requested sleeps and moves a system time on from the wall
 * clock seen at first use. All of it goes through one lazily made Clock per module, so every
 * function here shares the same starting point and scale.
 */
#include "norvale/platform/clock.h"

#include <atomic>
#include <ctime>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace nv::platform {
namespace {

// Empty, unparsable, non-positive, NaN or above-1e6 values fall back to 1. For example "10" runs
// time ten times faster, while "10x" is rejected because end must reach the terminator.
double scale_from_environment() {
  const char* text = std::getenv("NORVALE_TIME_SCALE");
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value > 0.0) || value > 1e6) return 1.0;
  return value;
}

// The module's clock: where its tick count starts, its scale, and the wall-clock moment
// that its scaled system time runs on from. One per module, behind the functions below.
class Clock {
 public:
  // A positive override wins over the environment value.
  double scale() const {
    double forced = override_.load(std::memory_order_relaxed);
    return forced > 0.0 ? forced : from_environment_;
  }
  // Zero or a negative value clears the override.
  void set_override(double scale) { override_.store(scale > 0.0 ? scale : 0.0); }

  // The scale multiplies the whole elapsed time, so changing it shifts the tick count at once. For
  // example, 2 s of real time at scale 10 gives 20000.
  uint64_t tick_ms() const {
    auto real = std::chrono::steady_clock::now() - start_;
    double ms = std::chrono::duration<double, std::milli>(real).count() * scale();
    return static_cast<uint64_t>(ms);
  }

  // The wall clock when it was first asked, moved on by the scaled tick count.
  int64_t system_time_seconds() {
    // Anchors once, on the first call from any thread: the wall clock and the tick count at that
    // moment.
    std::call_once(wall_anchor_set_, [this] {
      wall_anchor_ = static_cast<int64_t>(std::time(nullptr));
      tick_anchor_ = tick_ms();
    });
    // Adds the ticks since the anchor in whole seconds. For example, tick 61500 with anchor 1500
    // adds 60.
    return wall_anchor_ + static_cast<int64_t>((tick_ms() - tick_anchor_) / 1000);
  }

 private:
  // Fixed when the Clock is built, which happens on the first call to module_clock().
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  const double from_environment_ = scale_from_environment();
  std::atomic<double> override_{0.0};  // tests only; 0 leaves the environment's
  std::once_flag wall_anchor_set_;
  int64_t wall_anchor_ = 0;
  uint64_t tick_anchor_ = 0;
};

// A function-local static, so it is built on first use and its construction is thread-safe.
Clock& module_clock() {
  static Clock clock;
  return clock;
}

}  // namespace

double time_scale() { return module_clock().scale(); }

void set_time_scale_for_tests(double scale) { module_clock().set_override(scale); }

uint64_t tick_ms() { return module_clock().tick_ms(); }

std::chrono::nanoseconds real_duration(uint32_t ms) {
  // Real time is scaled time divided by the scale: 1000 ms at scale 4 waits 250 ms.
  double ns = static_cast<double>(ms) * 1e6 / time_scale();
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

int64_t system_time_seconds() { return module_clock().system_time_seconds(); }

void sleep_ms(uint32_t ms) {
  // A zero sleep only gives up the rest of the thread's turn.
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(real_duration(ms));
}

namespace {
CalendarTime from_tm(const std::tm& t) {
  // tm_year counts from 1900. The month stays 0-based, as in tm.
  return {t.tm_year + 1900, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday};
}
}  // namespace

bool utc_calendar(int64_t seconds, CalendarTime* out) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  // gmtime_r fails for seconds that the platform's time_t or tm cannot hold.
  if (!::gmtime_r(&t, &utc)) return false;
  *out = from_tm(utc);
  return true;
}

bool local_calendar_now(CalendarTime* out) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return false;
  *out = from_tm(local);
  return true;
}

}  // namespace nv::platform
