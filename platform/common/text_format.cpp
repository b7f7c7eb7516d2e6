/*
 * Builds std::string from printf-style formats: vformat retries vsnprintf into a growing buffer,
 * and format collects the variadic arguments for it.
 */
#include "norvale/platform/text_format.h"

#include <cstdio>
#include <vector>

namespace nv::platform {

std::string vformat(const char* format, va_list args) {
  std::vector<char> buffer(256);
  for (;;) {
    va_list copy;
    // vsnprintf consumes the list, so each attempt needs a fresh copy; a 300-character result
    // grows the buffer to 301 and succeeds on the second pass.
    va_copy(copy, args);
    int n = std::vsnprintf(buffer.data(), buffer.size(), format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(static_cast<size_t>(n) + 1);
  }
}

std::string format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = vformat(format, args);
  va_end(args);
  return text;
}

}  // namespace nv::platform
