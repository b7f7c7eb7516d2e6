// Any text handed over as hexadecimal retrieval data.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "norvale/stored/stored_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Room for only a third of the text's length, less than two hex digits per byte would fill, so a
  // success (0) reporting more bytes than that room traps.
  size_t room = size / 3;
  std::vector<uint8_t> buffer(room);
  size_t length = room;
  int r = nv::stored::decode_hex(text.c_str(), buffer.data(), &length);
  if (r == 0 && length > room) __builtin_trap();
  return 0;
}
