/*
 * Supplies one shared English text table and a printf-style formatter that passes its variable
 * arguments to the platform's vformat.
 */
#include "norvale/wizard/strings.h"

#include <cstdarg>
#include <cstdio>

#include "norvale/platform/text_format.h"

namespace nv::wizard {

const Strings& english_strings() {
  // Built once on the first call, with initialisation that C++11 makes thread-safe; every caller
  // gets the same table.
  static const Strings table;
  return table;
}

std::string format_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = nv::platform::vformat(format, args);
  va_end(args);
  return text;
}

}  // namespace nv::wizard
