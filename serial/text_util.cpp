#include "norvale/serial/text_util.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "norvale/platform/text_format.h"

namespace nv::serial {

namespace {

// The C locale's white space, as atoi and strtoul skip it.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

size_t cui_join(char* dst, const char* const* argv, int first, int argc, size_t size) {
  if (dst == nullptr) return 0;
  dst[0] = '\0';
  if (argv == nullptr || first < 0) return 0;

  size_t len = 0;
  for (int i = first; i < argc && len < size; ++i) {
    const char* word = argv[i] != nullptr ? argv[i] : "";
    size_t n = std::strlen(word);
    if (n > size - len) n = size - len;
    std::memcpy(dst + len, word, n);
    len += n;
    if (len >= size) break;
    if (i + 1 < argc) dst[len++] = ' ';
  }
  dst[len] = '\0';
  return len;
}

int32_t read_decimal(const char* text) {
  if (text == nullptr) return 0;
  while (is_space(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  // Unsigned arithmetic wraps where atoi's signed overflow would be undefined.
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

uint32_t read_unsigned_auto(const char* text) {
  if (text == nullptr) return 0;
  while (is_space(*text)) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';

  int base = 10;
  if (text[0] == '0') {
    if ((text[1] == 'x' || text[1] == 'X') && digit_value(text[2]) < 16) {
      base = 16;
      text += 2;
    } else {
      base = 8;
    }
  }

  // An unsigned long of 32 bits: a value too large for it reads as all ones, and the sign
  // of an in-range value negates it modulo 2^32.
  uint64_t value = 0;
  bool overflow = false;
  for (int d; (d = digit_value(*text)) < base; ++text) {
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (value > 0xFFFFFFFFu) {
      overflow = true;
      value = 0xFFFFFFFFu;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  uint32_t result = static_cast<uint32_t>(value);
  return negative ? 0u - result : result;
}

void appendf(std::string& out, const char* format, ...) {
  va_list args;
  va_start(args, format);
  out += nv::platform::vformat(format, args);
  va_end(args);
}

}  // namespace nv::serial
