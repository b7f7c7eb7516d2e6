// Writing whole files, shared by the Windows file code (files_win32.cpp,
// own_folder_win32.cpp).
#pragma once
#include <windows.h>

#include <string_view>

#include "norvale/platform/files.h"

namespace nv::platform::win32 {

// Makes the open file (at its start) hold exactly `bytes`: kWritten, or kNotWritten with
// the code; the last error is left as the result says.
FileWrite write_whole(HANDLE file, std::string_view bytes);

}  // namespace nv::platform::win32
