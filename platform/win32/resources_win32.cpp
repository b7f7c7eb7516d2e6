// A module's resources are the system's own, put there by the resource compiler from the
// script that tools/embed_resources writes. They are looked up in the module that holds
// the calling code (each module carries this layer statically), never in the program.
// Type "STRING" is the system's string table; its texts are handed out as UTF-8.
#include "resources_win32.h"

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "norvale/platform/last_error.h"
#include "norvale/platform/resources.h"
#include "wide.h"

namespace nv::platform {
namespace {

constexpr uint32_t kErrResourceLangNotFound = 1815;

// The system's string tables hold 16 texts a block; block n + 1 holds ids 16n to 16n + 15.
constexpr uint32_t kStringsPerBlock = 16;

struct Found {
  std::string type;  // upper case, as the resource compiler stores the names
  std::string text;  // a string table's text
  Resource resource;
};

// What was handed out stays in place for good: callers keep the pointers.
std::mutex found_mutex;
std::map<std::tuple<HMODULE, std::string, uint32_t, uint16_t>, Found> found;

std::string upper_case(std::string_view text) {
  std::string upper(text);
  for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
  return upper;
}

BOOL CALLBACK collect_language(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list) {
  reinterpret_cast<std::vector<uint16_t>*>(list)->push_back(language);
  return TRUE;
}

// The languages the resource exists in, in the system's order; empty with the system's
// code set when there is none.
std::vector<uint16_t> languages_of(HMODULE module, LPCWSTR type, LPCWSTR name) {
  std::vector<uint16_t> languages;
  if (!::EnumResourceLanguagesW(module, type, name, collect_language, reinterpret_cast<LONG_PTR>(&languages))) {
    languages.clear();
  }
  return languages;
}

// The order in which a language is chosen: the one asked for, the neutral one, then the
// others as the system lists them.
std::vector<uint16_t> language_order(uint16_t language, const std::vector<uint16_t>& present) {
  std::vector<uint16_t> order{language, 0};
  order.insert(order.end(), present.begin(), present.end());
  return order;
}

bool contains(const std::vector<uint16_t>& list, uint16_t value) {
  for (uint16_t v : list) {
    if (v == value) return true;
  }
  return false;
}

struct Bytes {
  const unsigned char* data = nullptr;
  size_t size = 0;
};

// Finds, loads and locks one resource; false with the system's code set on failure.
bool load(HMODULE module, LPCWSTR type, LPCWSTR name, uint16_t language, Bytes* bytes) {
  HRSRC info = ::FindResourceExW(module, type, name, language);
  if (!info) return false;
  HGLOBAL handle = ::LoadResource(module, info);
  if (!handle) return false;
  const void* data = ::LockResource(handle);
  if (!data) return false;
  static const unsigned char kNothing[1] = {0};
  bytes->size = ::SizeofResource(module, info);
  bytes->data = bytes->size ? static_cast<const unsigned char*>(data) : kNothing;
  return true;
}

// Text `index` of a string-table block: counted UTF-16 texts, one after another. False
// when the block holds no text there (an empty one counts as none, as with the system).
bool block_text(const Bytes& block, uint32_t index, std::string* text) {
  size_t at = 0;
  for (uint32_t i = 0; i <= index; ++i) {
    if (at + 2 > block.size) return false;
    size_t length = block.data[at] | (static_cast<size_t>(block.data[at + 1]) << 8);
    at += 2;
    if (length * 2 > block.size - at) return false;
    if (i == index) {
      if (length == 0) return false;
      std::wstring wide_text(length, L'\0');
      for (size_t k = 0; k < length; ++k) {
        wide_text[k] = static_cast<wchar_t>(block.data[at + 2 * k] | (block.data[at + 2 * k + 1] << 8));
      }
      *text = win32::narrow(wide_text);
      return true;
    }
    at += length * 2;
  }
  return false;
}

// A module without any resources answers "no data"; for the callers that is no resource
// of that type, as on every other platform.
void set_not_found(uint32_t code) {
  if (code == kErrResourceDataNotFound) code = kErrResourceTypeNotFound;
  if (code != kErrResourceTypeNotFound) code = kErrResourceNameNotFound;
  set_last_error(code);
}

bool find_string(HMODULE module, uint32_t id, uint16_t language, Found* out) {
  if (id > 0xFFFF) {
    set_not_found(kErrResourceNameNotFound);
    return false;
  }
  LPCWSTR block_name = MAKEINTRESOURCEW(id / kStringsPerBlock + 1);
  const std::vector<uint16_t> present = languages_of(module, MAKEINTRESOURCEW(6), block_name);
  if (present.empty()) {
    set_not_found(last_error());
    return false;
  }
  for (uint16_t candidate : language_order(language, present)) {
    Bytes block;
    if (!contains(present, candidate) || !load(module, MAKEINTRESOURCEW(6), block_name, candidate, &block)) continue;
    if (!block_text(block, id % kStringsPerBlock, &out->text)) continue;
    out->resource.language = candidate;
    return true;
  }
  set_not_found(kErrResourceNameNotFound);
  return false;
}

bool find_custom(HMODULE module, const std::string& type, uint32_t id, uint16_t language, Found* out) {
  if (type.empty() || id > 0xFFFF) {
    set_not_found(type.empty() ? kErrResourceTypeNotFound : kErrResourceNameNotFound);
    return false;
  }
  const std::wstring wide_type = win32::wide(type);
  const std::vector<uint16_t> present = languages_of(module, wide_type.c_str(), MAKEINTRESOURCEW(id));
  if (present.empty()) {
    set_not_found(last_error());
    return false;
  }
  for (uint16_t candidate : language_order(language, present)) {
    Bytes bytes;
    if (!contains(present, candidate)) continue;
    if (!load(module, wide_type.c_str(), MAKEINTRESOURCEW(id), candidate, &bytes)) {
      // Listed but not loadable: the system's own reason.
      if (last_error() == kErrResourceLangNotFound) continue;
      return false;
    }
    out->resource.language = candidate;
    out->resource.data = bytes.data;
    out->resource.size = bytes.size;
    return true;
  }
  set_not_found(kErrResourceNameNotFound);
  return false;
}

HMODULE own_module() {
  static const char marker = 0;
  HMODULE module = nullptr;
  ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&marker), &module);
  return module;
}

// --- the whole table of the own module, for those who list it ---

BOOL CALLBACK collect_name(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) {
  if (IS_INTRESOURCE(name)) reinterpret_cast<std::vector<uint16_t>*>(list)->push_back(LOWORD(name));
  return TRUE;
}

BOOL CALLBACK collect_type(HMODULE, LPWSTR type, LONG_PTR list) {
  // Named types are ours; of the numbered ones only the string table is.
  auto* types = reinterpret_cast<std::vector<std::wstring>*>(list);
  if (!IS_INTRESOURCE(type)) {
    types->emplace_back(type);
  } else if (LOWORD(type) == 6) {
    types->emplace_back();
  }
  return TRUE;
}

std::vector<uint16_t> ids_of(HMODULE module, LPCWSTR type) {
  std::vector<uint16_t> ids;
  ::EnumResourceNamesW(module, type, collect_name, reinterpret_cast<LONG_PTR>(&ids));
  return ids;
}

}  // namespace

namespace win32 {

const Resource* find_module_resource(HMODULE module, std::string_view type, uint32_t id, uint16_t language) {
  std::string upper = upper_case(type);
  std::lock_guard lock(found_mutex);
  auto key = std::make_tuple(module, upper, id, language);
  auto at = found.find(key);
  if (at != found.end()) return &at->second.resource;
  Found entry;
  bool ok = upper == "STRING" ? find_string(module, id, language, &entry)
                              : find_custom(module, upper, id, language, &entry);
  if (!ok) return nullptr;
  Found& kept = found.emplace(key, std::move(entry)).first->second;
  kept.type = std::move(upper);
  kept.resource.type = kept.type;
  kept.resource.id = id;
  if (kept.type == "STRING") {
    kept.resource.data = reinterpret_cast<const unsigned char*>(kept.text.c_str());
    kept.resource.size = kept.text.size();
  }
  return &kept.resource;
}

}  // namespace win32

const ResourceTable& module_resources() {
  static std::vector<Resource> entries;
  static std::once_flag listed;
  std::call_once(listed, [] {
    HMODULE module = own_module();
    std::vector<std::wstring> types;
    ::EnumResourceTypesW(module, collect_type, reinterpret_cast<LONG_PTR>(&types));
    for (const std::wstring& type : types) {
      if (type.empty()) {
        for (uint16_t block : ids_of(module, MAKEINTRESOURCEW(6))) {
          for (uint16_t language : languages_of(module, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(block))) {
            for (uint32_t i = 0; i < kStringsPerBlock; ++i) {
              uint32_t id = (block - 1u) * kStringsPerBlock + i;
              const Resource* r = win32::find_module_resource(module, "STRING", id, language);
              if (r && r->language == language) entries.push_back(*r);
            }
          }
        }
        continue;
      }
      const std::string name = win32::narrow(type);
      for (uint16_t id : ids_of(module, type.c_str())) {
        for (uint16_t language : languages_of(module, type.c_str(), MAKEINTRESOURCEW(id))) {
          const Resource* r = win32::find_module_resource(module, name, id, language);
          if (r) entries.push_back(*r);
        }
      }
    }
  });
  static const ResourceTable table{entries.data(), entries.size()};
  return table;
}

const Resource* find_resource(std::string_view type, uint32_t id, uint16_t language) {
  return win32::find_module_resource(own_module(), type, id, language);
}

const Resource* find_resource(std::string_view type, uint32_t id) { return find_resource(type, id, 0); }

}  // namespace nv::platform
