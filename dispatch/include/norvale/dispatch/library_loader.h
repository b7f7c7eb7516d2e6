// Loading a generation library: by name first, then, when the system did not find it,
// next to the library that does the loading. A failure is logged as
// "Cannot load library %s, rc=%d\n".
#pragma once
#include <string>

#include "norvale/diag/log.h"
#include "norvale/platform/dynlib.h"

namespace nv::dispatch {

// Loads file_name into lib; false after logging to log on failure.
bool load_library(nv::platform::DynamicLibrary& lib, const std::string& file_name, nv::diag::RotatingLog& log);

}  // namespace nv::dispatch
