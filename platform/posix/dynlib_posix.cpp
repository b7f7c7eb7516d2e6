// Loading libraries through the POSIX loader. Where the program and each module live only
// the system itself can tell (linux/module_paths_linux.cpp).
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "norvale/platform/dynlib.h"
#include "norvale/platform/last_error.h"

namespace nv::platform {
namespace {

bool ends_with_dll(const std::string& name) {
  if (name.size() < 4) return false;
  const char* tail = name.c_str() + name.size() - 4;
  return tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'l' && (tail[3] | 0x20) == 'l';
}

bool file_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// dlopen reports only text; the code our callers log is told from it. The texts carry
// strerror() in the current locale, so compare with that rather than with English.
uint32_t load_failure_code(const std::string& text) {
  if (text.find(std::strerror(ENOENT)) != std::string::npos) return kErrModNotFound;
  // A library whose own imports are missing, as the platform's loader reports it.
  if (text.find("undefined symbol") != std::string::npos) return kErrProcNotFound;
  return kErrBadExeFormat;
}

}  // namespace

bool DynamicLibrary::load(const std::string& file_name) {
  unload();
  error_text_.clear();
  const std::string name = platform_library_name(file_name);
  if (name.empty()) {
    error_text_ = "empty library name";
    set_last_error(kErrModNotFound);
    return false;
  }

  // dlopen searches only with a bare name; a path makes it take that file.
  std::string candidate = name;
  if (name.find('/') == std::string::npos) {
    candidate = in_library_folders(name);
  } else if (!file_exists(name)) {
    error_text_ = name + ": " + std::strerror(ENOENT);
    set_last_error(kErrModNotFound);
    return false;
  }

  handle_ = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) {
    set_last_error(kErrSuccess);
    return true;
  }
  const char* text = ::dlerror();
  error_text_ = text ? text : "cannot load " + candidate;
  set_last_error(load_failure_code(error_text_));
  return false;
}

void DynamicLibrary::unload() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

void* DynamicLibrary::symbol(const char* name) const {
  if (!handle_ || !name) {
    error_text_ = "no library loaded";
    set_last_error(handle_ ? kErrInvalidParameter : kErrInvalidHandle);
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (!address) {
    const char* text = ::dlerror();
    error_text_ = text ? text : std::string("no entry point ") + name;
    set_last_error(kErrProcNotFound);
    return nullptr;
  }
  set_last_error(kErrSuccess);
  return address;
}

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string platform_library_name(const std::string& file_name) {
  if (!ends_with_dll(file_name)) return file_name;
  return file_name.substr(0, file_name.size() - 4) + ".so";
}

// On 32-bit Windows the natives are exported as "_Name@N", N the byte count of the
// arguments; every other platform, this one included, exports the plain name.
std::string java_native_symbol(const std::string& jni_name, int /*argument_bytes*/) { return jni_name; }

}  // namespace nv::platform
