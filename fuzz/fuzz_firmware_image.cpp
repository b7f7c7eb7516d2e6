// Any bytes as a firmware image: the header and version reading, the payload tests of both
// payload kinds and the record-line formatting of a whole record stream, as an upload
// walks it. Nothing may read past the bytes given or write past the line buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "norvale/upgrade/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that a read past the end is caught.
  std::vector<uint8_t> image(data, data + size);
  char version[32];
  uint32_t length = data && size ? data[0] % 20 : 16;
  nv::upgrade::image_version(image.data(), static_cast<uint32_t>(image.size()), version, &length);
  if (!nv::upgrade::valid_header(image.data(), image.size())) return 0;
  const uint8_t* payload = image.data() + nv::upgrade::kHeaderSize;
  size_t rest = image.size() - nv::upgrade::kHeaderSize;
  nv::upgrade::block_payload_problem(rest);
  bool sendable = nv::upgrade::record_stream_problem(payload, rest).empty();
  char line[nv::upgrade::kLineBuffer];
  size_t at = 0;
  for (;;) {
    size_t n = nv::upgrade::format_record_line(payload + at, rest - at, line);
    if (n == 0) {
      if (sendable) __builtin_trap();  // a stream found sendable must format to its end
      break;
    }
    if (line[1] == '9') break;
    at += (n - 3) / 2;
  }
  return 0;
}
