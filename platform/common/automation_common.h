// What both automation backends share: where classes are registered and what a class id
// may look like.
#pragma once
#include <string_view>

namespace nv::platform {

// Where classes are registered: the classes root itself, and the machine-wide classes it
// is a view of.
inline constexpr const char* kClassRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes"};

// Longest class id text with its NUL: "{" 36 digits and dashes "}".
inline constexpr size_t kClsidCapacity = 40;

// A class id is "{...}" of at most 38 characters and nothing that could leave the key.
inline bool plausible_clsid(std::string_view clsid) {
  return clsid.size() >= 3 && clsid.size() < kClsidCapacity && clsid.front() == '{' && clsid.back() == '}' &&
         clsid.find('\\') == std::string_view::npos;
}

// A program identifier is a key name of its own.
inline bool plausible_progid(std::string_view progid) {
  return !progid.empty() && progid.find('\\') == std::string_view::npos;
}

}  // namespace nv::platform
