// The language the user reads messages in, for programs without a window toolkit to ask.
#pragma once
#include <string>

namespace nv::platform {

// The locale name chosen for messages ("de_DE.UTF-8", "C"): on POSIX systems LC_ALL, else
// LC_MESSAGES, else LANG, the first that is set and not empty; empty when none is.
std::string user_language();

}  // namespace nv::platform
