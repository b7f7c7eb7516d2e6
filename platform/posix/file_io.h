// Writing whole files, shared by the POSIX file code (files.cpp, own_folder.cpp,
// state_files.cpp).
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

#include "norvale/platform/files.h"

namespace nv::platform {

// Makes `path` and the folders above it that are missing, outermost first, with `mode`: 0,
// or the code with `failed` naming the folder that could not be made (errno as the system
// left it).
uint32_t make_folders(const std::string& path, mode_t mode, std::string& failed);

// Writes every byte, retrying short writes; false with errno set (ENOSPC when the system
// took nothing).
bool write_all(int fd, std::string_view bytes);

// write_unshared_file() for the entry `name` of the open folder `dir` (or a path, with
// AT_FDCWD); nothing of the folders is made.
FileWrite write_unshared_at(int dir, const std::string& name, std::string_view bytes);

}  // namespace nv::platform
