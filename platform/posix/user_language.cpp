/*
 * Returns the first non-empty value of LC_ALL, LC_MESSAGES and LANG, or empty.
 */
#include "norvale/platform/user_language.h"

#include <cstdlib>

namespace nv::platform {

std::string user_language() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

}  // namespace nv::platform
