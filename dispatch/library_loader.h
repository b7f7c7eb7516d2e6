// Loading a generation library: by name first, then, when the system did not find it,
// next to the library that does the loading. A failure is logged as
// "Cannot load library %s, rc=%d\n".
#pragma once
#include <string>

#include "diag_log.h"
#include "norvale/platform/dynlib.h"

namespace nv::diag {

// Loads file_name into lib; false after logging to log on failure.
bool load_library(nv::platform::DynamicLibrary& lib, const std::string& file_name, RotatingLog& log);

}  // namespace nv::diag
