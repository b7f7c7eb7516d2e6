// Hexadecimal text into bytes (the stand-in armband's data, saved error dumps).
#include <cstring>

#include "norvale/stored/stored_export.h"

namespace nv::stored {

// Null text counts as empty, giving 0 and *length 0. Both size checks run before any write, so on
// -1 and -2 the buffer and *length are untouched. On -3 the bytes already written stay and *length
// is unchanged. "0A1f" gives 0x0A, 0x1F.
int decode_hex(const char* text, uint8_t* buffer, size_t* length) {
  size_t n = text ? std::strlen(text) : 0;
  if (n % 2) return -1;
  if (n / 2 > *length) return -2;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < n; i += 2) {
    int high = nibble(text[i]), low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return -3;
    if (buffer) buffer[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  *length = n / 2;
  return 0;
}

}  // namespace nv::stored
