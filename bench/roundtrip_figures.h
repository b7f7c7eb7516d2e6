// Round trips of "get battery" through a protocol library's SendCommand: the median, the
// 99th percentile and the failed calls (shared by the benchmarks on a pseudo-terminal and
// on a Windows COM port).
#pragma once
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "norvale/armband.h"

namespace nv::bench {

struct RoundTrips {
  double median_ms;
  double p99_ms;
  int failures;
};

inline RoundTrips round_trips(decltype(&SendCommand) send, const std::string& port, int rounds) {
  std::vector<double> times;
  int failures = 0;
  char out[512];
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    int32_t r = send(port.c_str(), 14, 0xFFFFFFFF, 0, nullptr, "get battery", out, sizeof out - 1);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (r < 0) ++failures;
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)], failures};
}

// The floor the protocol itself sets: the wire time of a 69-byte packet out and a 66-byte
// packet back at 921600 8N2 (11 bits a byte); the 5 ms pause after sending comes on top.
constexpr double kRoundTripWireMs = (69 + 66) * 11.0 / 921600.0 * 1000.0;

}  // namespace nv::bench
