// Writing a whole file without sharing, below an open folder (files.cpp, own_folder.cpp).
#pragma once
#include <string>
#include <string_view>

#include "norvale/platform/files.h"

namespace nv::platform {

// write_unshared_file() for the entry `name` of the open folder `dir` (or a path, with
// AT_FDCWD); nothing of the folders is made.
FileWrite write_unshared_at(int dir, const std::string& name, std::string_view bytes);

}  // namespace nv::platform
