// Any stored stream: the export text or the error dump, never a read past the stream or
// a write past the reply buffer (a small buffer as well as a roomy one).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "norvale/stored/stored_export.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The stream gets its own allocation so that the address sanitizer sees its exact end.
  std::vector<uint8_t> stream(data + 1, data + size);
  nv::stored::ExportSettings settings;
  settings.diagnostics = (data[0] & 1) != 0;
  for (size_t outsize : {size_t{64} + data[0], size_t{1} << 16}) {
    std::vector<char> out(outsize);
    out[0] = '\0';
    size_t used = 0;
    nv::stored::export_stored(stream.data(), stream.size(), out.data(), out.size(), &used, settings);
    if (used >= outsize || std::strlen(out.data()) != used) __builtin_trap();
  }
  return 0;
}
