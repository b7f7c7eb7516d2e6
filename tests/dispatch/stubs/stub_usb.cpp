// Stands for the USB library: GetPortType answers from NVTEST_PORT_TYPES ("11=2,12=8"),
// read on every call, and notes each call in the call log.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stub_log.h"

extern "C" __attribute__((visibility("default"))) int32_t GetPortType(int32_t port) {
  nvtest::note("qlusb5 GetPortType %d", port);
  const char* table = std::getenv("NVTEST_PORT_TYPES");
  while (table && *table) {
    char* end = nullptr;
    long number = std::strtol(table, &end, 10);
    if (*end != '=') break;
    long type = std::strtol(end + 1, &end, 10);
    if (number == port) return static_cast<int32_t>(type);
    table = std::strchr(end, ',');
    if (table) ++table;
  }
  return -1;
}
