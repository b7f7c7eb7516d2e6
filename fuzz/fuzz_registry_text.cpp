// registry.reg as any program (or hand) may have left it: parsing never fails badly, and
// what parses is written back in a form that parses to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "norvale/platform/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nv::platform::RegKey root;
  nv::platform::RegParseError error;
  if (!nv::platform::parse_registry_text(text, root, error)) return 0;
  std::string written = nv::platform::format_registry_text(root);
  nv::platform::RegKey again;
  if (!nv::platform::parse_registry_text(written, again, error)) std::abort();
  if (nv::platform::format_registry_text(again) != written) std::abort();
  return 0;
}
