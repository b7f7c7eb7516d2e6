// The stub libraries note every call, with its arguments, as one line of the file named by
// NVTEST_CALL_LOG, so that a test can see which library a dispatch library reached and
// what it passed on.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace nvtest {
__attribute__((format(printf, 1, 2))) inline void note(const char* format, ...) {
  const char* path = std::getenv("NVTEST_CALL_LOG");
  if (!path) return;
  std::FILE* file = std::fopen(path, "a");
  if (!file) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fputc('\n', file);
  std::fclose(file);
}
}  // namespace nvtest
