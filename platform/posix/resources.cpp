/*
 * Looks up resources by type, numeric id and language in the table the module was linked with, or
 * in a weak empty table when it has none. Types match without regard to ASCII letter case.
 */
#include "norvale/platform/resources.h"

#include "norvale/platform/last_error.h"

namespace nv::platform {
namespace {

// Only ASCII letters are folded; every other byte must match exactly.
bool same_type(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The generated source of a module with resources defines the strong version; a module
// without one gets this empty table.
__attribute__((weak)) const ResourceTable& module_resources() {
  static const ResourceTable empty{nullptr, 0};
  return empty;
}

const Resource* find_resource(std::string_view type, uint32_t id, uint16_t language) {
  const ResourceTable& table = module_resources();
  bool type_seen = false;
  const Resource* first = nullptr;
  const Resource* neutral = nullptr;
  for (size_t i = 0; i < table.count; ++i) {
    const Resource& r = table.entries[i];
    if (!same_type(r.type, type)) continue;
    type_seen = true;
    if (r.id != id) continue;
    // Preference: the exact language, then the first language-neutral (0) entry, then the first
    // entry of that id in any language.
    if (r.language == language) return &r;
    if (r.language == 0 && !neutral) neutral = &r;
    if (!first) first = &r;
  }
  if (neutral) return neutral;
  if (first) return first;
  // Tells a type absent from the table apart from a type that is present without this id.
  set_last_error(type_seen ? kErrResourceNameNotFound : kErrResourceTypeNotFound);
  return nullptr;
}

// With language 0 the first neutral entry matches exactly; failing that, the first entry of the id
// in any language.
const Resource* find_resource(std::string_view type, uint32_t id) { return find_resource(type, id, 0); }

}  // namespace nv::platform
