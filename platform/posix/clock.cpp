#include "norvale/platform/clock.h"

#include <atomic>
#include <ctime>
#include <cstdlib>
#include <thread>

namespace nv::platform {
namespace {

double scale_from_environment() {
  const char* text = std::getenv("NORVALE_TIME_SCALE");
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value > 0.0) || value > 1e6) return 1.0;
  return value;
}

std::atomic<double> g_override{0.0};

const std::chrono::steady_clock::time_point g_start = std::chrono::steady_clock::now();

}  // namespace

double time_scale() {
  double forced = g_override.load(std::memory_order_relaxed);
  if (forced > 0.0) return forced;
  static const double from_env = scale_from_environment();
  return from_env;
}

void set_time_scale_for_tests(double scale) { g_override.store(scale > 0.0 ? scale : 0.0); }

uint64_t tick_ms() {
  auto real = std::chrono::steady_clock::now() - g_start;
  double ms = std::chrono::duration<double, std::milli>(real).count() * time_scale();
  return static_cast<uint64_t>(ms);
}

std::chrono::nanoseconds real_duration(uint32_t ms) {
  double ns = static_cast<double>(ms) * 1e6 / time_scale();
  return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

int64_t system_time_seconds() {
  // The wall clock when the module started, moved on by the scaled tick count.
  static const int64_t start_wall = static_cast<int64_t>(std::time(nullptr));
  static const uint64_t start_tick = tick_ms();
  return start_wall + static_cast<int64_t>((tick_ms() - start_tick) / 1000);
}

void sleep_ms(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(real_duration(ms));
}

namespace {
CalendarTime from_tm(const std::tm& t) {
  return {t.tm_year + 1900, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday};
}
}  // namespace

bool utc_calendar(int64_t seconds, CalendarTime* out) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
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
