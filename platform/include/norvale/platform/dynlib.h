// Loading libraries by file name and looking up entry points, as callers of the
// deliverables do. Names keep the ".dll" ending of the string tables; it is mapped to
// the platform's ending here ("qlusb5.dll" loads qlusb5.so).
#pragma once
#include <string>
#include <vector>

namespace nv::platform {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Loads by name: a name with a directory part is used as it is; a bare name is looked
  // for in the program's library folders (library_folders()), then by the system's
  // search. false on failure with last_error() 126 (not found) or 193 (not a loadable
  // library).
  bool load(const std::string& file_name);
  bool loaded() const { return handle_ != nullptr; }
  void unload();

  // The entry point, or nullptr with last_error() 127.
  void* symbol(const char* name) const;
  template <class Fn>
  Fn function(const char* name) const { return reinterpret_cast<Fn>(symbol(name)); }

  // The text of the last loader failure (for the log), empty when none.
  const std::string& error_text() const { return error_text_; }

 private:
  void* handle_ = nullptr;
  mutable std::string error_text_;
};

// Where the running program's own libraries are, in the order they are looked in: the
// program's folder (the build tree keeps everything side by side there), the folder of
// the library that holds this code (for a host program that links one of ours), then, for
// a program installed in <prefix>/bin, <prefix>/lib/norvale. Each ends in '/'. Found from
// the program's own location, so an installed tree works wherever it was put.
std::vector<std::string> library_folders();

// The first of those folders' files of that bare name, else the name as it is (for the
// system's own search).
std::string in_library_folders(const std::string& name);

// The ".dll" ending mapped to the platform's (".so"); other names unchanged.
std::string platform_library_name(const std::string& file_name);

// The folder part of a path with its closing separator ("/opt/x/" of "/opt/x/a.so"), empty
// when the path has none.
std::string folder_of(const std::string& path);

// Full path of the running program, empty when unknown.
std::string program_path();

// Full path of the shared object or program that contains the given address (for
// finding files next to a library), empty when unknown.
std::string module_path_of(const void* address);

// The exported name of a Java native as this platform spells it: on 32-bit Windows
// "_Name@N" with N the byte count of the arguments; elsewhere the plain name.
std::string java_native_symbol(const std::string& jni_name, int argument_bytes);

}  // namespace nv::platform
