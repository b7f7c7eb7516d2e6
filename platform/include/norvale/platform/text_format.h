// printf-style formatting into a string that grows to fit, so a message of any length is
// kept whole. An encoding error gives an empty string.
#pragma once
#include <cstdarg>
#include <string>

#include "norvale/platform/compiler.h"

namespace nv::platform {

std::string vformat(const char* format, va_list args);
std::string format(const char* format, ...) NV_PRINTF(1, 2);

}  // namespace nv::platform
