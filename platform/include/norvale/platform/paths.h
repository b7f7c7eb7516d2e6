// Paths as the system spells them: its separator, and names joined with it.
#pragma once
#include <string>
#include <string_view>

namespace nv::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The system's separator; on Windows '/' too, which it takes as well.
constexpr bool is_path_separator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// `folder` and `name` with one separator between them (`name` alone for an empty folder).
inline std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && !is_path_separator(path.back())) path += kPathSeparator;
  return path.append(name);
}

// The last part of a path ("qlserial26.dll" of "C:\x\qlserial26.dll").
inline std::string_view file_name_of(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !is_path_separator(path[i - 1])) --i;
  return path.substr(i);
}

}  // namespace nv::platform
