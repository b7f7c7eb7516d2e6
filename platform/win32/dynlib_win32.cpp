// Loading libraries through the system loader. A bare name is looked for in our own
// folders first (full path), then by the system's search; the loader's codes (126, 127,
// 193) are the ones our callers log, and its message is the error text.
#include <windows.h>

#include "norvale/platform/dynlib.h"
#include "norvale/platform/last_error.h"
#include "wide.h"

namespace nv::platform {
namespace {

std::string module_file_name(HMODULE module) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) return win32::narrow(std::wstring_view(path.data(), n));
    path.resize(path.size() * 2);
  }
}

}  // namespace

bool DynamicLibrary::load(const std::string& file_name) {
  unload();
  error_text_.clear();
  if (file_name.empty()) {
    error_text_ = "empty library name";
    set_last_error(kErrModNotFound);
    return false;
  }
  const std::string candidate =
      file_name.find_first_of("\\/") == std::string::npos ? in_library_folders(file_name) : file_name;
  // No dialog box for a library the system cannot load: the caller reports it.
  DWORD old_mode = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
  HMODULE module = ::LoadLibraryExW(win32::wide(candidate).c_str(), nullptr,
                                    candidate == file_name ? 0 : LOAD_WITH_ALTERED_SEARCH_PATH);
  DWORD code = ::GetLastError();
  ::SetThreadErrorMode(old_mode, nullptr);
  if (module) {
    handle_ = reinterpret_cast<void*>(module);
    set_last_error(kErrSuccess);
    return true;
  }
  // A missing file is "module not found", whichever way the loader put it.
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) code = kErrModNotFound;
  error_text_ = candidate + ": " + win32::system_message(code);
  set_last_error(code);
  return false;
}

void DynamicLibrary::unload() {
  if (handle_) ::FreeLibrary(reinterpret_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

void* DynamicLibrary::symbol(const char* name) const {
  if (!handle_ || !name) {
    error_text_ = "no library loaded";
    set_last_error(handle_ ? kErrInvalidParameter : kErrInvalidHandle);
    return nullptr;
  }
  FARPROC address = ::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name);
  if (!address) {
    DWORD code = ::GetLastError();
    error_text_ = std::string(name) + ": " + win32::system_message(code);
    set_last_error(code ? static_cast<uint32_t>(code) : static_cast<uint32_t>(kErrProcNotFound));
    return nullptr;
  }
  set_last_error(kErrSuccess);
  return reinterpret_cast<void*>(address);
}

std::string folder_of(const std::string& path) {
  auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string platform_library_name(const std::string& file_name) { return file_name; }

std::string program_path() { return module_file_name(nullptr); }

std::string module_path_of(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
    return {};
  }
  return module_file_name(module);
}

#if defined(_WIN64)
std::string java_native_symbol(const std::string& jni_name, int /*argument_bytes*/) { return jni_name; }
#else
// The standard calling convention's decoration, as the 32-bit natives are exported.
std::string java_native_symbol(const std::string& jni_name, int argument_bytes) {
  return "_" + jni_name + "@" + std::to_string(argument_bytes);
}
#endif

}  // namespace nv::platform
