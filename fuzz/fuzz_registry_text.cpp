// registry.reg as any program (or hand) may have left it: parsing never fails badly, and
// what parses is written back in a form that parses to the same text, no more than a few
// times as long as the text read however deep its keys nest (a section is written for a
// key only where it holds something or was named for itself) or however many lines its
// hex values span. The check made before reading parts agrees with the whole parse, and a
// part read through the index is what the whole parse says of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "norvale/platform/registry.h"
#include "norvale/platform/text_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  nv::platform::RegKey root;
  nv::platform::RegParseError error;
  const bool parsed = nv::platform::parse_registry_text(text, root, error);

  std::string utf8, reason;
  if (nv::platform::decode_text_file(text, utf8, reason)) {
    std::vector<nv::platform::RegSectionPlace> places;
    if (nv::platform::index_registry_text(utf8, places, error) != parsed) std::abort();
    if (parsed && !root.children().empty() && !root.children()[0]->children().empty()) {
      const nv::platform::RegKey* top = root.children()[0];
      const nv::platform::RegKey* key = top->children()[0];
      std::string path = top->name() + "\\" + key->name();
      nv::platform::RegKey part;
      if (!nv::platform::parse_registry_utf8(utf8, part, error, path, &places)) std::abort();
      const nv::platform::RegKey* got = part.find(path);
      if (!got || !nv::platform::reg_trees_equal(*got, *key)) std::abort();
    }
  }

  if (!parsed) return 0;
  std::string written = nv::platform::format_registry_text(root);
  // The widest form a byte read may take is a text character written as hex(1): "xx,00,"
  // with its share of a continuation line.
  if (written.size() > 8 * size + 256) std::abort();
  nv::platform::RegKey again;
  if (!nv::platform::parse_registry_text(written, again, error)) std::abort();
  if (nv::platform::format_registry_text(again) != written) std::abort();
  return 0;
}
